// The built-in list of store functions a request may name, the check of a
// parsed request against it, and the numbered status texts of the answers.
#ifndef VELSTORE_COMMON_FUNCTION_LIST_H_
#define VELSTORE_COMMON_FUNCTION_LIST_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/message.h"

// Status codes and their texts; ValidateMessage gives 0, 4, 5, 6 or 7.
inline constexpr std::string_view MessageStatusText[] = {
    "OK",
    "Message Empty",
    "No Message ID included",
    "No Function specified",
    "Function Unknown",
    "Not enough Parameters supplied",
    "Parameter is of wrong type",
    "Function List has not been defined",
};

enum MessageStatus : int {
  msOK = 0,
  msMessageEmpty = 1,
  msNoMessageID = 2,
  msNoFunction = 3,
  msFunctionUnknown = 4,
  msParameterCount = 5,
  msParameterType = 6,
  msNoFunctionList = 7,
};

// The status text of a code; throws std::out_of_range for an unknown code.
std::string_view StatusText(int code);

// The 25 built-in entries "Name=(XML:1):1" in their fixed order.
std::vector<std::string> BuildFunctionList();

// Position of the first entry whose name equals `name` ignoring letter case.
std::optional<std::size_t> FindFunction(const std::vector<std::string>& list,
                                        std::string_view name);

// Checks a parsed message against a function list (absent list: 7).
int ValidateMessage(const TVELMessage& message,
                    const std::optional<std::vector<std::string>>& function_list);
// Checks a parsed message against Settings.FunctionList.
int ValidateMessage(const TVELMessage& message);

#endif  // VELSTORE_COMMON_FUNCTION_LIST_H_
