// The clinical system's side of the file exchange, for the benchmark:
// request files written the way the clinical system writes them (data file
// first, control file after it), and the exchange directories watched with
// inotify: control files taken away by the bridge, responses and their
// control files renamed into place.
#ifndef VELSTORE_BENCH_BENCH_EXCHANGE_H_
#define VELSTORE_BENCH_BENCH_EXCHANGE_H_

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

using BenchClock = std::chrono::steady_clock;

// The request a benchmark drops: FindPatient with a small XML document.
inline constexpr std::string_view kBenchFunction = "FindPatient";
std::string BenchArgument();
// 0x02 id 0x1C 0x1C function 0x1C "XML;" argument 0x1C 0x03
std::string BenchRequestText(const std::string& id);
// What the bridge writes back for it when the store echoes the argument.
std::string BenchResponseBody(const std::string& id);

// "<prefix><7 digits>.12Q" for i = 1, 2, ...
std::string RequestName(const std::string& prefix, int i);
// The request name with its last character replaced by "R".
std::string ResponseNameFor(const std::string& request_name);

// Writes `path` with `content` (no flush to disk: the clinical system's own
// writes are not what is measured). Throws on failure.
void WriteRequestFile(const std::string& path, const std::string& content);

// Removes every entry of `dir` that is not a directory.
void RemoveFilesIn(const std::string& dir);

// Expected names that appear in (or vanish from) one directory, with the
// time each was first seen, from inotify. Hidden names (the bridge's
// temporary files) are ignored.
class DirectoryWatcher {
 public:
  // `events`: an inotify mask, e.g. IN_MOVED_TO | IN_CREATE for files
  // renamed or created into the directory, IN_DELETE for files removed.
  DirectoryWatcher(const std::string& dir, uint32_t events);
  ~DirectoryWatcher();
  DirectoryWatcher(const DirectoryWatcher&) = delete;
  DirectoryWatcher& operator=(const DirectoryWatcher&) = delete;

  // Forgets what was seen and waits for these names from now on.
  void Expect(const std::vector<std::string>& names);

  // Reads the events pending now; records the expected names among them.
  void Drain();

  // Expected names not seen yet.
  std::size_t Remaining() const { return remaining_; }
  // When the last expected name seen so far was first seen.
  BenchClock::time_point Last() const { return last_; }

  int fd() const { return fd_; }

 private:
  void Seen(const std::string& name, BenchClock::time_point at);
  void Rescan();

  std::string dir_;
  uint32_t events_;
  int fd_ = -1;
  std::set<std::string> expected_;
  std::set<std::string> seen_;
  std::size_t remaining_ = 0;
  BenchClock::time_point last_{};
};

// Waits until every watcher has seen all its names, or `deadline`; true
// when they all have. Events are read as they come, so the times recorded
// are the times of arrival.
bool WaitForWatchers(const std::vector<DirectoryWatcher*>& watchers, BenchClock::time_point deadline);

#endif  // VELSTORE_BENCH_BENCH_EXCHANGE_H_
