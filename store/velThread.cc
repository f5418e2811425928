/*
 * Runs each request on a detached worker thread and turns its outcome into one framed result for
 * the result sink. Start moves the worker into a shared_ptr captured by the thread, so the worker
 * lives until its thread body ends. A global atomic counts workers in flight for the intake's cap.
 * Execute binds a client, maps the function name to a store operation and calls it. DeliverResult
 * wraps failures in ErrorDocument and frames the text with FrameResult.
 */
#include "store/velThread.h"

#include <atomic>
#include <exception>

#include "common/code_page.h"
#include "common/component_runtime.h"
#include "common/detached_thread.h"
#include "common/framing.h"
#include "common/function_list.h"
#include "common/result_sink.h"
#include "common/settings.h"
#include "store/velstore2.h"

namespace {

// Raised before a thread is started and lowered only after its worker is destroyed, so a running
// worker is always counted.
std::atomic<int> workers_in_flight{0};

// Error texts from the store libraries are UTF-8; they are quoted in the
// result in the system's code page where they can be.
std::string ErrorText(const std::exception& e) {
  // Falls back to the raw UTF-8 text when it has no form in the system code page, so a conversion
  // failure does not replace the error being reported.
  try {
    return Utf8ToSystem(e.what());
  } catch (const CodePageError&) {
    return e.what();
  }
}

// Escapes only &, < and >, because the text goes into element content, where quotes need no
// escaping.
std::string EscapeMarkup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

TVELThread::TVELThread() = default;
TVELThread::~TVELThread() = default;

int WorkersInFlight() { return workers_in_flight.load(); }

WorkersInFlightHeldForTesting::WorkersInFlightHeldForTesting(int count) : count_(count) {
  workers_in_flight += count_;
}

WorkersInFlightHeldForTesting::~WorkersInFlightHeldForTesting() { workers_in_flight -= count_; }

void TVELThread::Start(std::unique_ptr<TVELThread> worker) {
  std::shared_ptr<TVELThread> owned(std::move(worker));
  ++workers_in_flight;
  const std::string failure = StartDetachedThread(
      [owned]() mutable {
        try {
          owned->Execute();
        } catch (...) {
          // A failure of the result sink ends this worker and nothing else.
        }
        // The worker, and with it its store client, is destroyed before the count drops.
        owned.reset();
        --workers_in_flight;
      },
      kWorkerStackSize);
  // A non-empty text means no thread started and the lambda never ran. The increment is therefore
  // undone here, and the answer is delivered on the calling thread.
  if (failure.empty()) return;
  --workers_in_flight;
  owned->ErrorCode = kResultBindFailedOrEmpty;
  owned->DeliverResult("Error: The store call could not be started: " + failure);
}

void TVELThread::Execute() {
  const ThreadComponentRuntime component_runtime;
  ErrorCode = 0;
  std::string result;

  // A URL in the message overrides the configured service URL. When both are empty,
  // BindStoreService falls back to DefaultStoreURL.
  const std::string url = Message.URL.empty() ? Settings.ServiceURL : Message.URL;
  try {
    Store = BindStoreService(url);
    // The nested try separates bind failures (code 1008) from anything after binding (code 1009).
    // The inner catch takes every std::exception, including StoreFaultError and the out_of_range
    // that Params.at(0) throws when the message has no parameters.
    try {
      const std::optional<std::size_t> position =
          Settings.FunctionList ? FindFunction(*Settings.FunctionList, Message.FunctionName)
                                : std::nullopt;
      const std::optional<std::size_t> operation =
          position ? StoreOperationForFunction(*position) : std::nullopt;
      // No function list, an unknown name or a list entry that names no store operation all give
      // the not-recognised text. ErrorCode stays 0 here, so that text is delivered as it is, not
      // as an error document.
      if (!operation) {
        result = "Error: function " + Message.FunctionName + " not recognised.";
      } else {
        const std::string argument = SystemToUtf8(Message.Params.at(0).Value);
        result = Utf8ToSystem(Store->Invoke(*operation, argument));
      }
    } catch (const std::exception& e) {
      result = "Error: Vel Function returned \"" + ErrorText(e) + "\"";
      ErrorCode = kResultCallFailed;
    }
  } catch (const StoreBindError& e) {
    ErrorCode = kResultBindFailedOrEmpty;
    result = "Error: Create Interface Instance generated " + ErrorText(e);
  }
  // An empty answer from the store also ends up here and is reported with code 1008.
  if (result.empty()) {
    result = "Error: No action performed.";
    ErrorCode = kResultBindFailedOrEmpty;
  }
  DeliverResult(std::move(result));
}

void TVELThread::DeliverResult(std::string text) {
  if (ErrorCode != 0) text = ErrorDocument(Message.FunctionName, ErrorCode, text);
  DeliverToResultSink(FrameResult(Message.MessageID, Message.FunctionName, text));
}

std::string ErrorDocument(std::string_view function, int32_t code, std::string_view text) {
  // Drops the text up to its first colon. For example, "Error: No action performed." becomes " No
  // action performed.", keeping the leading space.
  const std::size_t colon = text.find(':');
  const std::string_view desc = colon == std::string_view::npos ? text : text.substr(colon + 1);
  std::string doc = "<?xml version=\"1.0\" encoding=\"utf-8\" ?><";
  doc += function;
  doc += "><code>";
  doc += std::to_string(code);
  doc += "</code><desc>";
  doc += EscapeMarkup(desc);
  doc += "</desc></";
  doc += function;
  doc += ">";
  return doc;
}

std::string FrameResult(std::string_view id, std::string_view function, std::string_view result) {
  std::string framed;
  // The 4 covers the start marker, the two separators and the end marker.
  framed.reserve(id.size() + function.size() + result.size() + 4);
  framed += kFrameStart;
  framed += id;
  framed += kFieldSeparator;
  framed += function;
  framed += kFieldSeparator;
  framed += result;
  framed += kFrameEnd;
  return framed;
}
