#include "common/result_sink.h"

ResultHandler ResultSink;

void DeliverToResultSink(const std::string& framed_result) {
  if (ResultSink) ResultSink(framed_result);
}
