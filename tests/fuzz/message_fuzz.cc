// Parses arbitrary request texts, validates them, and checks that copying a
// parsed message (render, then parse) gives back the same message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/function_list.h"
#include "common/message.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::optional<std::vector<std::string>> list = BuildFunctionList();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  TVELMessage source;
  try {
    ParseMessage(source, text);
  } catch (const MessageParseError& e) {
    Require(e.MissingField() >= 0 && e.MissingField() <= 2);
    return 0;
  }
  const int status = ValidateMessage(source, list);
  Require(status == 0 || (status >= 4 && status <= 6));

  TVELMessage copy;
  CopyMessage(source, copy);
  Require(copy.MessageID == source.MessageID);
  Require(copy.URL == source.URL);
  Require(copy.FunctionName == source.FunctionName);
  Require(copy.ParamCount == source.ParamCount);
  Require(copy.Params.size() == source.Params.size());
  for (size_t i = 0; i < source.Params.size(); ++i) {
    Require(copy.Params[i].ParamType == source.Params[i].ParamType);
    Require(copy.Params[i].IntValue == source.Params[i].IntValue);
    if (source.Params[i].ParamType != ptInteger) {
      Require(copy.Params[i].Value == source.Params[i].Value);
    }
  }
  Require(ValidateMessage(copy, list) == status);
  return 0;
}
