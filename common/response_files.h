// Response files: one framed response becomes a response file in RESPONSEPATH
// and, once that is complete, a control file announcing it.
#ifndef VELSTORE_COMMON_RESPONSE_FILES_H_
#define VELSTORE_COMMON_RESPONSE_FILES_H_

#include <string>
#include <string_view>

// Writes the response and its control file; problems go to the activity log.
void WriteResponseFile(std::string_view framed);

// "yymmddhhnnsszzz" of the local time followed by NameCounter, which advances.
std::string MakeUniqueName();

#endif  // VELSTORE_COMMON_RESPONSE_FILES_H_
