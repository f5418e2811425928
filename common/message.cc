#include "common/message.h"

#include <limits>

#include "common/TextUtils.h"
#include "common/framing.h"

namespace {

const char* const kFieldNames[] = {"message id", "URL", "function name"};

std::string ParseErrorText(int missing_field) {
  return std::string("Message has no ") + kFieldNames[missing_field] +
         " (field " + std::to_string(missing_field) + " is missing)";
}

TVELparam ParseParamField(const std::string& field) {
  TVELparam param;
  std::string type_text = TextBefore(field, ";");
  std::string value_text = TextAfter(field, ";");
  for (char& c : type_text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (type_text == "xml") {
    param.ParamType = ptXML;
    param.Value = std::move(value_text);
  } else if (type_text == "string") {
    param.ParamType = ptString;
    param.Value = std::move(value_text);
  } else if (type_text == "integer") {
    param.ParamType = ptInteger;
    param.IntValue = ReadInt32(Trim(value_text));
  } else {
    param.ParamType = ptUnknown;
    param.IntValue = ReadInt32(Trim(value_text));
    param.Value = std::move(value_text);
  }
  return param;
}

}  // namespace

MessageParseError::MessageParseError(int missing_field)
    : std::runtime_error(ParseErrorText(missing_field)),
      missing_field_(missing_field) {}

void ParseMessage(TVELMessage& message, std::string_view text) {
  const std::string unframed =
      RemoveChars(text, std::string{kFrameStart, kFrameEnd});
  const std::vector<std::string> lines =
      TextToLines(ReplaceAll(unframed, std::string(1, kFieldSeparator), "\r\n"));

  std::string* const text_fields[] = {&message.MessageID, &message.URL,
                                      &message.FunctionName};
  for (int i = 0; i < 3; ++i) {
    if (lines.size() <= static_cast<std::size_t>(i)) throw MessageParseError(i);
    *text_fields[i] = lines[static_cast<std::size_t>(i)];
  }

  const std::size_t param_lines = lines.size() - 3;
  if (param_lines > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
    throw std::overflow_error("Message has too many parameters");
  }
  message.Params.clear();
  message.ParamCount = 0;
  for (std::size_t i = 3; i < lines.size(); ++i) {
    message.Params.push_back(ParseParamField(lines[i]));
    ++message.ParamCount;
  }
}

std::string MessageToText(const TVELMessage& message) {
  std::string text;
  text += kFrameStart;
  text += message.MessageID;
  text += kFieldSeparator;
  text += message.URL;
  text += kFieldSeparator;
  text += message.FunctionName;
  text += kFieldSeparator;
  for (int32_t i = 0; i < message.ParamCount; ++i) {
    const TVELparam& param = message.Params.at(static_cast<std::size_t>(i));
    text += ParamTypeName.at(param.ParamType);
    text += ';';
    text += param.ParamType == ptInteger ? std::to_string(param.IntValue)
                                         : param.Value;
    text += kFieldSeparator;
  }
  text += kFrameEnd;
  return text;
}

void CopyMessage(const TVELMessage& source, TVELMessage& target) {
  ParseMessage(target, MessageToText(source));
}
