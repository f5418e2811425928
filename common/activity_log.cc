#include "common/activity_log.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>

#include "common/file_system.h"
#include "common/path_rules.h"
#include "common/settings.h"

namespace {

std::atomic<bool> echo_to_stdout{false};

// Created by the first call that writes and kept until the process ends.
std::mutex& LogLock() {
  static std::mutex lock;
  return lock;
}

void WriteEntry(const std::string& entry) {
  if (Settings.LogFile.empty()) {
    Settings.LogFile = Settings.ExeDir + std::string(kDefaultLogFileName);
  }
  const std::string dir = DirectoryPart(Settings.LogFile);
  if (dir.empty()) return;
  if (!DirectoryExists(dir) && !ForceDirectories(dir)) return;
  AppendToFile(Settings.LogFile, entry);
}

}  // namespace

void Log(std::string_view text) {
  if (!Settings.LOGGING) return;
  try {
    std::lock_guard<std::mutex> hold(LogLock());
    // The stamp is the time at which this call got the lock, so stamps in
    // the file never go backwards.
    std::string entry = FormatLogTimeStamp(LocalNow(), LocaleDateSeparator(),
                                           LocaleTimeSeparator());
    entry += '>';
    entry += text;
    entry += "\r\n";
    try {
      WriteEntry(entry);
    } catch (const std::exception&) {
      // Dropped; the next call tries again.
    }
    if (echo_to_stdout.load(std::memory_order_relaxed)) {
      std::fwrite(entry.data(), 1, entry.size(), stdout);
      std::fflush(stdout);
    }
  } catch (...) {
    // Logging must never fail its caller.
  }
}

void SetLogEchoToStdout(bool on) {
  echo_to_stdout.store(on, std::memory_order_relaxed);
}

std::string FormatLogTimeStamp(const LocalDateTime& t, char date_separator,
                               char time_separator) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02d%c%02d%c%04d %02d%c%02d%c%02d", t.day,
                date_separator, t.month, date_separator, t.year, t.hour,
                time_separator, t.minute, time_separator, t.second);
  return buf;
}
