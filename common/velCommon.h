// The common module: settings, activity log, message codec, function list
// and validation, response files and the result sink.
#ifndef VELSTORE_COMMON_VELCOMMON_H_
#define VELSTORE_COMMON_VELCOMMON_H_

#include "common/activity_log.h"
#include "common/framing.h"
#include "common/function_list.h"
#include "common/message.h"
#include "common/response_files.h"
#include "common/result_sink.h"
#include "common/settings.h"

#endif  // VELSTORE_COMMON_VELCOMMON_H_
