// Stand-in for request_intake.cc while the call worker it starts cannot be
// built yet: the request service's cycle polls nothing. Drop this file from
// service/CMakeLists.txt when request_intake.cc is added there.
#include "service/request_intake.h"

TVELMessage RequestMessage;
std::string LastRequestText;

void PollRequests() {}
