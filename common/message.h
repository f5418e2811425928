// The request message and its framed text form:
//   0x02 id 0x1C url 0x1C function 0x1C (type;value 0x1C)* 0x03
#ifndef VELSTORE_COMMON_MESSAGE_H_
#define VELSTORE_COMMON_MESSAGE_H_

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Parameter type codes.
enum : uint8_t { ptUnknown = 0, ptXML = 1, ptString = 2, ptInteger = 3 };

// The type names written for each type code.
inline constexpr std::array<std::string_view, 4> ParamTypeName = {
    "Unknown", "XML", "String", "Integer"};

struct TVELparam {
  uint8_t ParamType = ptUnknown;
  int32_t IntValue = 0;
  std::string Value;
};

using TVELParams = std::vector<TVELparam>;

// One request. Fields are in the order the record declares them; the framed
// text carries the URL before the function name.
struct TVELMessage {
  std::string MessageID;
  std::string FunctionName;
  std::string URL;
  int32_t ParamCount = 0;
  TVELParams Params;
};

// A framed text with fewer than three fields. MissingField() is the 0-based
// index of the first field that is not there: 0 (id), 1 (URL) or 2 (function).
class MessageParseError : public std::runtime_error {
 public:
  explicit MessageParseError(int missing_field);
  int MissingField() const { return missing_field_; }

 private:
  int missing_field_;
};

// Fills `message` from a framed text. Throws MessageParseError when the text
// holds fewer than three fields; the fields before the missing one are set.
void ParseMessage(TVELMessage& message, std::string_view text);

// The framed text of a message.
std::string MessageToText(const TVELMessage& message);

// Copies a message the only way messages are copied: render, then parse.
void CopyMessage(const TVELMessage& source, TVELMessage& target);

#endif  // VELSTORE_COMMON_MESSAGE_H_
