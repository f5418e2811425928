// The banner each service object writes to the activity log when created.
#ifndef VELSTORE_SERVICE_SERVICE_BANNER_H_
#define VELSTORE_SERVICE_SERVICE_BANNER_H_

#include <string>
#include <string_view>

// CR LF, "<>" 32 times, CR LF, then `title`: one log entry whose time stamp
// stands alone on its first line.
inline std::string CreationBanner(std::string_view title) {
  std::string banner = "\r\n";
  for (int i = 0; i < 32; ++i) banner += "<>";
  banner += "\r\n";
  banner += title;
  return banner;
}

#endif  // VELSTORE_SERVICE_SERVICE_BANNER_H_
