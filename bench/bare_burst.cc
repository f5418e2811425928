/*
 * Starts `count` detached threads at once; each binds its own store connection and makes the
 * benchmark's call. It then waits on a shared BurstState until every call has reported or the
 * timeout passes. Each thread that ran reports through Finish, and the loop calls Finish itself
 * for a thread that could not be started. Finish counts the outcome, lowers running and advances
 * last_done under the lock, then wakes the waiter.
 */
#include "bench/bare_burst.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "bench/bench_exchange.h"
#include "common/detached_thread.h"
#include "store/velThread.h"
#include "store/velstore2.h"

namespace {

// Shared with the threads, which may outlive a run that timed out.
struct BurstState {
  std::mutex lock;
  std::condition_variable done;
  int running = 0;
  int completed = 0;
  int failed = 0;
  BenchClock::time_point last_done;
};

void Finish(const std::shared_ptr<BurstState>& state, bool ok) {
  const auto now = BenchClock::now();
  {
    const std::lock_guard<std::mutex> guard(state->lock);
    (ok ? state->completed : state->failed) += 1;
    --state->running;
    // Threads may take the lock in a different order from their clock reads, so only a later time
    // replaces last_done.
    if (now > state->last_done) state->last_done = now;
  }
  state->done.notify_all();
}

}  // namespace

BareBurstResult RunBareBurst(const std::string& url, int count, std::chrono::milliseconds timeout) {
  const std::size_t operation = FindStoreOperation(kBenchFunction).value();
  const std::string argument = BenchArgument();
  auto state = std::make_shared<BurstState>();
  state->running = count;

  const auto start = BenchClock::now();
  for (int i = 0; i < count; ++i) {
    const std::string failure = StartDetachedThread(
        [state, url, operation, argument] {
          bool ok = false;
          try {
            const std::shared_ptr<StoreSrvSoap> store = BindStoreService(url);
            ok = store->Invoke(operation, argument) == argument;
          } catch (const std::exception&) {
          }
          Finish(state, ok);
        },
        kWorkerStackSize);
    if (!failure.empty()) Finish(state, false);
  }

  std::unique_lock<std::mutex> guard(state->lock);
  // The predicate guards against spurious wakeups; the wait returns at start + timeout even with
  // threads left.
  state->done.wait_until(guard, start + timeout, [&] { return state->running == 0; });
  BareBurstResult result;
  result.completed = state->completed;
  // Calls still running at the timeout count as failed: for example, count 100 with 97 completed,
  // 2 failed and 1 running gives failed 3.
  result.failed = count - state->completed;
  // Only when every call finished is wall the time to the last finish; otherwise it is the whole
  // timeout.
  result.wall = state->running == 0 ? state->last_done - start : std::chrono::nanoseconds(timeout);
  return result;
}
