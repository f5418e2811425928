/*
 * Holds the built-in function list as lines, finds functions by name and checks a message against
 * its declaration. ValidateMessage returns the first failing check in this order: no list, unknown
 * function, wrong parameter count, wrong parameter type. If all checks pass it returns msOK.
 */
#include "common/function_list.h"

#include <iterator>

#include "common/TextUtils.h"
#include "common/settings.h"

namespace {

// Each line pairs a function name with its declaration after '='. Every entry declares one
// parameter, XML:1. The last line has no trailing CRLF.
constexpr std::string_view kBuiltInFunctionList =
    "Login=(XML:1):1\r\n"
    "Logout=(XML:1):1\r\n"
    "FindPatient=(XML:1):1\r\n"
    "PatientReplicate=(XML:1):1\r\n"
    "ExtendedPatientReplicate=(XML:1):1\r\n"
    "FindResult=(XML:1):1\r\n"
    "ResultReplicate=(XML:1):1\r\n"
    "FindHealthCareProfessionalID=(XML:1):1\r\n"
    "FindOrganisationID=(XML:1):1\r\n"
    "eBizCount=(XML:1):1\r\n"
    "eBizPeek=(XML:1):1\r\n"
    "eBizDelete=(XML:1):1\r\n"
    "InterfaceStatus=(XML:1):1\r\n"
    "MergePatient=(XML:1):1\r\n"
    "UnmergePatient=(XML:1):1\r\n"
    "FindMerge=(XML:1):1\r\n"
    "SubscribeToStore=(XML:1):1\r\n"
    "UnSubscribeToStore=(XML:1):1\r\n"
    "AddPatientSubscription=(XML:1):1\r\n"
    "AmendPatientSubscription=(XML:1):1\r\n"
    "AddResultSubscription=(XML:1):1\r\n"
    "AmendResultSubscription=(XML:1):1\r\n"
    "GetMySubscriptions=(XML:1):1\r\n"
    "DeleteSubscription=(XML:1):1\r\n"
    "GetTimeoutValue=(XML:1):1";

}  // namespace

std::string_view StatusText(int code) {
  // Codes outside the bounds of MessageStatusText throw instead of indexing past it.
  if (code < 0 || code >= static_cast<int>(std::size(MessageStatusText))) {
    throw std::out_of_range("Unknown message status code " + std::to_string(code));
  }
  return MessageStatusText[code];
}

std::vector<std::string> BuildFunctionList() {
  return TextToLines(kBuiltInFunctionList);
}

std::optional<std::size_t> FindFunction(const std::vector<std::string>& list,
                                        std::string_view name) {
  return FindNameIndex(list, name);
}

int ValidateMessage(const TVELMessage& message,
                    const std::optional<std::vector<std::string>>& function_list) {
  // An absent list, as opposed to one with no match, gives its own status.
  if (!function_list) return msNoFunctionList;
  const std::optional<std::string> declaration =
      FindNameValue(*function_list, message.FunctionName);
  // A name declared with an empty declaration counts as unknown.
  if (!declaration || declaration->empty()) return msFunctionUnknown;

  // "(XML:1):1" becomes "XML:1," : one item per declared parameter.
  const std::string reduced = RemoveChars(TextBefore(*declaration, ")"), "()") + ",";
  // "XML:1," holds one comma, so only a message with ParamCount 1 passes.
  if (CountOccurrences(reduced, ",") != message.ParamCount) return msParameterCount;

  std::string rest = reduced;
  // For "XML:1," the first pass takes the item "XML:1" and leaves rest empty, ending the loop. The
  // declared type is the integer in field 2 of the item, split at ':'.
  for (std::size_t i = 0; !rest.empty(); ++i) {
    const std::string item = TextBefore(rest, ",");
    rest = TextAfter(rest, ",");
    const int32_t declared_type = ReadInt32(Trim(ExtractField(item, ':', 2)));
    if (declared_type != message.Params.at(i).ParamType) return msParameterType;
  }
  return msOK;
}

// Validates against the list held in Settings.
int ValidateMessage(const TVELMessage& message) {
  return ValidateMessage(message, Settings.FunctionList);
}
