// The process-wide result sink: every call worker hands its framed result to
// it. Filled once by the return service's creation, read without a lock after.
#ifndef VELSTORE_COMMON_RESULT_SINK_H_
#define VELSTORE_COMMON_RESULT_SINK_H_

#include <functional>
#include <string>

using ResultHandler = std::function<void(const std::string& framed_result)>;

extern ResultHandler ResultSink;

// Calls the sink when it is filled; drops the result otherwise.
void DeliverToResultSink(const std::string& framed_result);

#endif  // VELSTORE_COMMON_RESULT_SINK_H_
