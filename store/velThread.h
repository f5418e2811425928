// The call worker: one thread per accepted request. It binds a store client,
// calls the operation the request names, turns the outcome into a result
// text (the store's answer or an XML error document), frames it with the
// request's id and function name and hands it to the result sink. The
// worker owns itself: it is destroyed when its thread ends.
#ifndef VELSTORE_STORE_VELTHREAD_H_
#define VELSTORE_STORE_VELTHREAD_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/message.h"

class StoreSrvSoap;

// At most this many workers run at once; the request intake leaves further
// requests in the request directory until workers have finished.
inline constexpr int kMaxWorkersInFlight = VELSTORE_MAX_WORKERS;
// Stack of each worker thread: small, so that thousands can run at once.
inline constexpr std::size_t kWorkerStackSize = 256 * 1024;

// Result codes of a worker.
inline constexpr int32_t kResultBindFailedOrEmpty = 1008;
inline constexpr int32_t kResultCallFailed = 1009;

class TVELThread {
 public:
  // A worker is created suspended: its message is empty and no thread runs
  // until Start.
  TVELThread();
  ~TVELThread();
  TVELThread(const TVELThread&) = delete;
  TVELThread& operator=(const TVELThread&) = delete;

  // Starts the worker's thread, which owns the worker from then on. When no
  // thread can be started the worker delivers a code 1008 error document on
  // the calling thread instead, so the request is still answered.
  static void Start(std::unique_ptr<TVELThread> worker);

  // The thread body; public so that tests can run a worker synchronously.
  void Execute();

  TVELMessage Message;

 private:
  void DeliverResult(std::string text);

  std::shared_ptr<StoreSrvSoap> Store;
  int32_t ErrorCode = 0;
};

// Number of workers whose threads have been started and not yet ended.
int WorkersInFlight();

// For tests: counts `count` more workers as in flight while it lives, so
// that the intake's cap can be reached without thousands of threads.
class WorkersInFlightHeldForTesting {
 public:
  explicit WorkersInFlightHeldForTesting(int count);
  ~WorkersInFlightHeldForTesting();
  WorkersInFlightHeldForTesting(const WorkersInFlightHeldForTesting&) = delete;
  WorkersInFlightHeldForTesting& operator=(const WorkersInFlightHeldForTesting&) = delete;

 private:
  int count_;
};

// The XML error document that replaces the result text of a failed call.
std::string ErrorDocument(std::string_view function, int32_t code, std::string_view text);
// 0x02 id 0x1C function 0x1C result 0x03.
std::string FrameResult(std::string_view id, std::string_view function, std::string_view result);

#endif  // VELSTORE_STORE_VELTHREAD_H_
