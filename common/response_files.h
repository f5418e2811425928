// Response files: one framed response becomes a response file in RESPONSEPATH
// and, once that is complete, a control file announcing it in
// RESPONSEPATH/control.
#ifndef VELSTORE_COMMON_RESPONSE_FILES_H_
#define VELSTORE_COMMON_RESPONSE_FILES_H_

#include <string>
#include <string_view>

#include "common/local_clock.h"

// Writes the response and then its control file; problems go to the
// activity log, nothing is thrown. Does nothing while RESPONSEPATH is empty.
// Both files appear under their names complete or not at all; no control
// file is written for a response that could not be written.
void WriteResponseFile(std::string_view framed);

// "yymmddhhnnsszzz" of the local time followed by NameCounter, which
// advances in the same atomic step and starts again at 1 after 2147483647.
std::string MakeUniqueName();

// The parts of a response, exposed for tests.
// The body: 0x02 and 0x03 removed, every line ended by CR LF.
std::string ResponseBody(std::string_view framed);
// The file name for a body: its id (the text before the first 0x1C) with the
// last character replaced by "R"; a generated ".UKR" name for an empty id or
// one holding a backslash, a slash or a colon.
std::string ResponseName(std::string_view body);
// The control text: the first 100 bytes of the body, then "....", every line
// ended by CR LF.
std::string ControlText(std::string_view body);
// "yymmddhhnnsszzz" of `t`.
std::string FormatNameTimeStamp(const LocalDateTime& t);

#endif  // VELSTORE_COMMON_RESPONSE_FILES_H_
