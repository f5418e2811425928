// The request intake: one poll of the request directory. Each control file
// "<REQUESTPATH>control/*.??Q" announces a data file of the same name in
// REQUESTPATH; the request is read, removed, parsed and validated, then
// either answered at once with an error response or handed to a call worker.
#ifndef VELSTORE_SERVICE_REQUEST_INTAKE_H_
#define VELSTORE_SERVICE_REQUEST_INTAKE_H_

#include <string>
#include <string_view>

#include "common/message.h"

// The request service's working message: every request is parsed into it.
extern TVELMessage RequestMessage;
// The request text of the request read last (CR and LF removed).
extern std::string LastRequestText;

// One complete pass over the request directory.
void PollRequests();

// Answers a refused request: 0x02 id 0x1C code 0x1C text 0x03.
void SendErrorResponse(const std::string& id, int code, std::string_view text);

// Logs ACKNOWLEDGED:>"<text>".
void LogAcknowledged(const std::string& text);

// Acknowledges RequestMessage and hands a copy of it to a new call worker.
void DispatchRequest();

// Forgets the control files that could not be deleted (between tests).
void ResetRequestIntakeForTesting();

#endif  // VELSTORE_SERVICE_REQUEST_INTAKE_H_
