/*
 * Builds the benchmark's request files and names, and tracks their arrival in, or removal from, a
 * directory with inotify. A DirectoryWatcher is armed with Expect, which first drains stale events
 * and then sets the names to wait for. Drain reads pending events and passes each name to Seen,
 * which counts an expected name once and keeps the latest first-seen time. After a queue overflow,
 * Rescan checks the directory itself instead. WaitForWatchers alternates draining every watcher
 * with a poll on their descriptors until none has names remaining or the deadline passes.
 */
#include "bench/bench_exchange.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace {

// The bridge writes each file under a hidden temporary name first.
bool IsTemporary(const std::string& name) { return !name.empty() && name[0] == '.'; }

// Must run right after the failing call, before anything else can change errno.
std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

std::string BenchArgument() {
  return "<FindPatient><Criteria><Surname>Whitfield</Surname><Forename>Anna</Forename>"
         "<DateOfBirth>1970-04-12</DateOfBirth><Sex>F</Sex><Postcode>AB1 2CD</Postcode>"
         "<Organisation>RX1</Organisation></Criteria><MaxResults>25</MaxResults></FindPatient>";
}

std::string BenchRequestText(const std::string& id) {
  return "\x02" + id + "\x1C\x1C" + std::string(kBenchFunction) + "\x1C" + "XML;" + BenchArgument() + "\x1C\x03";
}

std::string BenchResponseBody(const std::string& id) {
  return id + "\x1C" + std::string(kBenchFunction) + "\x1C" + BenchArgument() + "\r\n";
}

// For example, prefix "L" and i 42 give "L0000042.12Q"; the 16-byte buffer holds any int.
std::string RequestName(const std::string& prefix, int i) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%07d", i);
  return prefix + digits + ".12Q";
}

std::string ResponseNameFor(const std::string& request_name) {
  std::string name = request_name;
  // back() needs a non-empty name; "L0000042.12Q" becomes "L0000042.12R".
  name.back() = 'R';
  return name;
}

void WriteRequestFile(const std::string& path, const std::string& content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error(SystemError("cannot create " + path));
  // Empty content, as for control files, skips the write, and 0 then matches the size; the close
  // result is checked as well, since a write error can first show up there.
  const ssize_t written = content.empty() ? 0 : ::write(fd, content.data(), content.size());
  const bool closed = ::close(fd) == 0;
  if (written != static_cast<ssize_t>(content.size()) || !closed) {
    throw std::runtime_error(SystemError("cannot write " + path));
  }
}

void RemoveFilesIn(const std::string& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    // Directories are kept, so a control subdirectory survives while its files go.
    if (!entry.is_directory()) std::filesystem::remove(entry.path());
  }
}

DirectoryWatcher::DirectoryWatcher(const std::string& dir, uint32_t events) : dir_(dir), events_(events) {
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error(SystemError("inotify_init1"));
  // The descriptor is closed here because the destructor does not run for a throwing constructor.
  if (::inotify_add_watch(fd_, dir_.c_str(), events_ | IN_Q_OVERFLOW) < 0) {
    ::close(fd_);
    throw std::runtime_error(SystemError("cannot watch " + dir_));
  }
}

DirectoryWatcher::~DirectoryWatcher() { ::close(fd_); }

void DirectoryWatcher::Expect(const std::vector<std::string>& names) {
  // Draining first consumes the previous batch's events against the old expected set, so none of
  // them can count for the new names.
  Drain();
  expected_ = std::set<std::string>(names.begin(), names.end());
  seen_.clear();
  remaining_ = expected_.size();
  last_ = BenchClock::time_point{};
}

void DirectoryWatcher::Seen(const std::string& name, BenchClock::time_point at) {
  // Hidden temporaries, unexpected names and names already seen change nothing, so remaining_
  // drops exactly once per expected name.
  if (IsTemporary(name) || expected_.count(name) == 0 || !seen_.insert(name).second) return;
  --remaining_;
  last_ = std::max(last_, at);
}

// After an overflow of the event queue: expected names now present (or,
// when removals are watched, now absent) count as seen now.
void DirectoryWatcher::Rescan() {
  const auto now = BenchClock::now();
  const bool removals = (events_ & IN_DELETE) != 0;
  for (const std::string& name : expected_) {
    const bool present = ::access((dir_ + "/" + name).c_str(), F_OK) == 0;
    // A creation watch counts a name that is present, a deletion watch one that is absent.
    if (present != removals) Seen(name, now);
  }
}

void DirectoryWatcher::Drain() {
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    // The descriptor is non-blocking, so an empty queue gives -1 with EAGAIN and ends the drain.
    if (got <= 0) return;
    // Every event from one read gets the same arrival time.
    const auto now = BenchClock::now();
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if ((event->mask & IN_Q_OVERFLOW) != 0) {
        Rescan();
      } else if (event->len > 0) {
        Seen(event->name, now);
      }
      // Events vary in length: len covers the name together with its padding.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

bool WaitForWatchers(const std::vector<DirectoryWatcher*>& watchers, BenchClock::time_point deadline) {
  std::vector<pollfd> fds;
  for (DirectoryWatcher* watcher : watchers) fds.push_back({watcher->fd(), POLLIN, 0});
  for (;;) {
    bool done = true;
    for (DirectoryWatcher* watcher : watchers) {
      watcher->Drain();
      done = done && watcher->Remaining() == 0;
    }
    if (done) return true;
    // Polls in slices of at most 100 ms; the poll result is not used because the next pass drains
    // and checks again anyway.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - BenchClock::now());
    if (wait.count() <= 0) return false;
    ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(wait.count(), 100)));
  }
}
