/*
 * Test helpers for the load tests: a request-count scale factor read from the environment,
 * builders and parsers for request names and framed request texts, a polling wait, directory
 * scans, and a liveness check for a child process. The functions share no state; Scaled reads the
 * environment again on every call.
 */
#include "load/load_support.h"

#include <sys/wait.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

double LoadScale() {
  const char* text = std::getenv("VELSTORE_LOAD_SCALE");
  if (text == nullptr || *text == '\0') return 1.0;
  const std::string_view value(text);
  double scale = 0;
  // from_chars must consume the whole text, so "1.5x" is rejected; !(scale > 0) rejects zero,
  // negatives and NaN, and isfinite rejects infinity.
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), scale);
  if (error != std::errc() || end != value.data() + value.size() || !(scale > 0) ||
      !std::isfinite(scale)) {
    throw std::invalid_argument("VELSTORE_LOAD_SCALE must be a positive number, not \"" +
                                std::string(value) + "\"");
  }
  return scale;
}

int Scaled(int count, int minimum) {
  // Example: count 5000 at scale 0.01 rounds to 50, below a minimum of 200, so 200 is returned.
  const double scaled = std::round(count * LoadScale());
  if (scaled < minimum) return minimum;
  // The upper bound keeps the static_cast within int range.
  if (scaled > 1e8) throw std::invalid_argument("VELSTORE_LOAD_SCALE is too large");
  return static_cast<int>(scaled);
}

std::string RequestName(std::string_view prefix, int n) {
  char digits[16];
  // %08d zero-pads to at least eight digits; the 16-byte buffer also fits a minus sign or longer
  // numbers.
  std::snprintf(digits, sizeof digits, "%08d", n);
  return std::string(prefix) + digits + ".12Q";
}

std::string ResponseNameFor(std::string_view request_name) {
  std::string name(request_name);
  // An empty name stays empty.
  if (!name.empty()) name.back() = 'R';
  return name;
}

std::string RequestText(std::string_view id, std::string_view function,
                        std::string_view argument) {
  std::string text = "\x02";
  text += id;
  text += "\x1C\x1C";
  text += function;
  text += "\x1CXML;";
  text += argument;
  text += "\x03";
  return text;
}

std::string ArgumentFor(std::string_view name) {
  return "<FindPatient><RequestName>" + std::string(name) + "</RequestName></FindPatient>";
}

std::string NameInArgument(std::string_view argument) {
  constexpr std::string_view open = "<RequestName>";
  const std::size_t from = argument.find(open);
  const std::size_t to = argument.find("</RequestName>");
  // A missing tag, or a closing tag found before the end of the opening one, gives an empty name.
  if (from == std::string_view::npos || to == std::string_view::npos || to < from + open.size()) {
    return {};
  }
  return std::string(argument.substr(from + open.size(), to - from - open.size()));
}

bool WaitSlowly(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                std::chrono::milliseconds period) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    // done() is checked before the deadline on each round, so a condition that already holds
    // returns true even with a zero timeout.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(period);
  }
  return true;
}

std::size_t CountVisible(const std::string& dir) {
  std::size_t count = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (!it->path().filename().string().starts_with(".")) ++count;
  }
  return count;
}

std::vector<std::string> HiddenNames(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(".")) names.push_back(name);
  }
  return names;
}

bool StillRunning(pid_t pid) {
  if (pid <= 0) return false;
  // WNOWAIT leaves an ended child to be reaped by its owner.
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return false;
  }
  // With WNOHANG, a child that has not changed state leaves si_pid zero; if waitid fails, for
  // example because pid is not a child, the result is false.
  return info.si_pid == 0;
}
