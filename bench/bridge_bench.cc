// End-to-end benchmark of the bridge: the real executable in console mode
// against a fast multi-threaded mock store on 127.0.0.1, fed through the
// file exchange the way the clinical system feeds it.
//
//   scripts/bench.sh                      (builds in Release, then runs this)
//   build-bench/bench/bridge_bench [--json FILE] [--requests N] [--latency-requests N]
//       [--runs N] [--hold-ms MS] [--idle-seconds S] [--dir DIR] [--exe PATH]
//
// Figures: burst wall time and rate against a bare client making the same
// calls with the same model; latency of single requests; peak resident
// memory with every request held by the store; CPU per request and while
// idle. Every wait is bounded; the process, the mock store and the
// temporary directory are cleaned up on every way out. Exit status 0 when
// every request was answered correctly (targets missed or not), 1 when the
// run failed, 2 for a usage error.
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/bare_burst.h"
#include "bench/bench_bridge.h"
#include "bench/bench_exchange.h"
#include "bench/bench_report.h"
#include "store/velstore2.h"
#include "support/mock_store.h"
#include "support/soap_replies.h"
#include "support/test_environment.h"

namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::duration<double, std::milli>;
using Seconds = std::chrono::duration<double>;

constexpr double kMB = 1000.0 * 1000.0;

struct Options {
  std::string exe = VELSTORESVC_PATH;
  std::string json = "bridge_bench.json";
  std::string dir = std::filesystem::temp_directory_path().string();
  int requests = 2000;
  int latency_requests = 200;
  int runs = 3;
  int hold_ms = 3000;
  int idle_seconds = 10;
};

std::atomic<bool> interrupted{false};

void OnInterrupt(int) { interrupted = true; }

void CheckInterrupted() {
  if (interrupted) throw std::runtime_error("interrupted");
}

// Sleeps in short slices so that Ctrl-C ends the run soon.
void Pause(std::chrono::nanoseconds duration) {
  const auto end = BenchClock::now() + duration;
  while (BenchClock::now() < end) {
    CheckInterrupted();
    std::this_thread::sleep_for(std::min<BenchClock::duration>(end - BenchClock::now(), 50ms));
  }
}

bool ParseInt(const char* text, int low, int high, int& value) {
  const std::string_view view(text);
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
  return error == std::errc() && end == view.data() + view.size() && value >= low && value <= high;
}

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    bool ok = true;
    if (arg == "--exe") {
      options.exe = value;
    } else if (arg == "--json") {
      options.json = value;
    } else if (arg == "--dir") {
      options.dir = value;
    } else if (arg == "--requests") {
      ok = ParseInt(value, 1, 100000, options.requests);
    } else if (arg == "--latency-requests") {
      ok = ParseInt(value, 1, 100000, options.latency_requests);
    } else if (arg == "--runs") {
      ok = ParseInt(value, 1, 20, options.runs);
    } else if (arg == "--hold-ms") {
      ok = ParseInt(value, 0, 60000, options.hold_ms);
    } else if (arg == "--idle-seconds") {
      ok = ParseInt(value, 1, 600, options.idle_seconds);
    } else {
      ok = false;
    }
    if (!ok) return false;
  }
  return true;
}

double Median(std::vector<double> values) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Nearest rank: the smallest value with at least p% of the values at or
// below it.
double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size())));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

std::string CpuModel() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  }
  return "unknown";
}

std::chrono::nanoseconds Ticks(unsigned long long ticks) {
  return std::chrono::nanoseconds(ticks * (1000000000ULL / static_cast<unsigned long long>(::sysconf(_SC_CLK_TCK))));
}

// CPU time all processes of the machine have used (user, nice, system,
// interrupts; not idle, I/O wait or time stolen by the hypervisor).
std::chrono::nanoseconds MachineBusyTime() {
  std::ifstream stat("/proc/stat");
  std::string cpu;
  unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0;
  stat >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq;
  return Ticks(user + nice + system + irq + softirq);
}

// CPU time of this process: the mock store, the bare client, the drops.
std::chrono::nanoseconds OwnCpuTime() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto micros = [](const timeval& t) { return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec); };
  return micros(usage.ru_utime) + micros(usage.ru_stime);
}

// Everything one run of the benchmark shares.
class Bench {
 public:
  Bench(MockStore& store, BenchBridge& bridge)
      : store_(store),
        bridge_(bridge),
        pickups_(bridge.RequestDir() + "control", IN_DELETE),
        answers_(bridge.ResponseDir() + "control", IN_MOVED_TO | IN_CREATE),
        base_threads_(bridge.Threads()) {}

  struct Single {
    double total_ms;   // control file written to the answer's control file
    double pickup_ms;  // control file written to control file taken away
  };

  // Requests dropped one at a time, each after a random pause of up to one
  // poll period so that drops fall at every point of the poll cycle.
  std::vector<Single> DropOneByOne(const std::string& prefix, int count) {
    std::vector<Single> latencies;
    std::uniform_int_distribution<int> pause_us(0, 99999);
    for (int i = 1; i <= count; ++i) {
      Pause(std::chrono::microseconds(pause_us(random_)));
      const std::string name = RequestName(prefix, i);
      pickups_.Expect({name});
      answers_.Expect({ResponseNameFor(name)});
      WriteRequestFile(bridge_.RequestDir() + name, BenchRequestText(name));
      const auto written = BenchClock::now();
      WriteRequestFile(bridge_.RequestDir() + "control/" + name, "");
      if (!Await(written + 10s)) {
        ++failures_;
        std::cerr << "  no answer to " << name << " within 10 s\n";
        continue;
      }
      latencies.push_back({Ms(answers_.Last() - written).count(), Ms(pickups_.Last() - written).count()});
      CheckAnswers({name});
    }
    Settle();
    return latencies;
  }

  struct Burst {
    double seconds = NAN;         // first control file to last answer
    double pickup_seconds = NAN;  // first control file to last one taken away
    double bridge_cpu_seconds = NAN;
    double own_cpu_seconds = NAN;  // mock store and drops
  };

  // `count` requests dropped at once: every data file, then every control
  // file.
  Burst DropBurst(const std::string& prefix, int count) {
    const std::vector<std::string> names = Names(prefix, count);
    const std::vector<std::string> answers = Answers(names);
    for (const std::string& name : names) WriteRequestFile(bridge_.RequestDir() + name, BenchRequestText(name));
    pickups_.Expect(names);
    answers_.Expect(answers);
    const auto bridge_cpu = bridge_.CpuTime();
    const auto own_cpu = OwnCpuTime();
    const auto start = BenchClock::now();
    for (const std::string& name : names) WriteRequestFile(bridge_.RequestDir() + "control/" + name, "");
    const bool complete = Await(start + 120s);
    const auto own_cpu_after = OwnCpuTime();
    Burst burst;
    if (complete) {
      burst.seconds = Seconds(answers_.Last() - start).count();
      burst.pickup_seconds = Seconds(pickups_.Last() - start).count();
    }
    burst.own_cpu_seconds = Seconds(own_cpu_after - own_cpu).count();
    failures_ += static_cast<int>(answers_.Remaining());
    Settle();
    burst.bridge_cpu_seconds = Seconds(bridge_.CpuTime() - bridge_cpu).count();
    CheckAnswers(names);
    Settle();
    return burst;
  }

  struct Hold {
    double peak_rss_mb = NAN;
    int max_in_flight = 0;  // worker threads seen at once
    double seconds = NAN;
  };

  // `count` requests dropped at once while the store holds every call for
  // `hold`: the peak resident memory of the bridge meanwhile.
  Hold HoldInFlight(const std::string& prefix, int count, std::chrono::milliseconds hold) {
    // The connection's own thread sleeps: the mock's delayed replies all
    // wait on one condition variable that every new request wakes, and with
    // thousands of them the store, not the bridge, would be measured.
    store_.SetHandler([hold](const RecordedRequest& request) {
      std::this_thread::sleep_for(hold);
      return EchoReply(request);
    });
    const std::vector<std::string> names = Names(prefix, count);
    for (const std::string& name : names) WriteRequestFile(bridge_.RequestDir() + name, BenchRequestText(name));
    pickups_.Expect(names);
    answers_.Expect(Answers(names));
    bridge_.ResetPeakResident();
    Hold result;
    const auto start = BenchClock::now();
    for (const std::string& name : names) WriteRequestFile(bridge_.RequestDir() + "control/" + name, "");
    const auto deadline = start + hold + 120s;
    bool complete = false;
    while (!complete && BenchClock::now() < deadline) {
      complete = Await(std::min(deadline, BenchClock::now() + 20ms));
      result.max_in_flight = std::max(result.max_in_flight, bridge_.Threads() - base_threads_);
    }
    result.peak_rss_mb = static_cast<double>(bridge_.StatusBytes("VmHWM")) / kMB;
    if (complete) result.seconds = Seconds(answers_.Last() - start).count();
    failures_ += static_cast<int>(answers_.Remaining());
    store_.SetHandler(EchoReply);
    CheckAnswers(names);
    Settle();
    return result;
  }

  // CPU the bridge uses while nothing arrives, in % of one core.
  double IdleCpuPercent(std::chrono::seconds duration) {
    Settle();
    Pause(1s);
    const auto cpu_before = bridge_.LiveThreadsCpuTime();
    const auto start = BenchClock::now();
    Pause(duration);
    const auto cpu_after = bridge_.LiveThreadsCpuTime();
    const auto elapsed = BenchClock::now() - start;
    bridge_.CheckRunning();
    return 100.0 * Seconds(cpu_after - cpu_before).count() / Seconds(elapsed).count();
  }

  int failures() const { return failures_; }
  void AddFailures(int count) { failures_ += count; }

 private:
  static std::vector<std::string> Names(const std::string& prefix, int count) {
    std::vector<std::string> names;
    for (int i = 1; i <= count; ++i) names.push_back(RequestName(prefix, i));
    return names;
  }

  static std::vector<std::string> Answers(const std::vector<std::string>& names) {
    std::vector<std::string> answers;
    for (const std::string& name : names) answers.push_back(ResponseNameFor(name));
    return answers;
  }

  // Waits until every expected request has been picked up and answered,
  // or `deadline`; true when they all have.
  bool Await(BenchClock::time_point deadline) {
    for (;;) {
      CheckInterrupted();
      bridge_.CheckRunning();
      if (WaitForWatchers({&pickups_, &answers_}, std::min(deadline, BenchClock::now() + 200ms))) return true;
      if (BenchClock::now() >= deadline) return false;
    }
  }

  // Every answer holds the store's echo.
  void CheckAnswers(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      const std::string answer = ResponseNameFor(name);
      std::ifstream in(bridge_.ResponseDir() + answer, std::ios::binary);
      std::ostringstream body;
      body << in.rdbuf();
      if (in && body.str() != BenchResponseBody(name)) {
        ++failures_;
        if (failures_ <= 5) std::cerr << "  unexpected answer " << answer << ": " << body.str() << "\n";
      }
    }
  }

  // Waits until the workers of earlier requests have ended and the store
  // has no connection left, then clears the response directories.
  void Settle() {
    if (!bridge_.WaitForThreadsAtMost(base_threads_, 30s)) std::cerr << "  workers still running after 30 s\n";
    const auto deadline = BenchClock::now() + 10s;
    while (store_.OpenConnections() > 0 && BenchClock::now() < deadline) std::this_thread::sleep_for(5ms);
    RemoveFilesIn(bridge_.ResponseDir());
    RemoveFilesIn(bridge_.ResponseDir() + "control");
    pickups_.Expect({});
    answers_.Expect({});
  }

  MockStore& store_;
  BenchBridge& bridge_;
  DirectoryWatcher pickups_;
  DirectoryWatcher answers_;
  const int base_threads_;
  std::mt19937 random_{20241214};
  int failures_ = 0;
};

void Run(const Options& options, BenchReport& report) {
  MockStoreOptions store_options;
  store_options.record = false;
  MockStore store(EchoReply, store_options);
  BenchBridge bridge(options.exe, store.Url(), options.dir);
  std::cerr << "bridge: pid " << bridge.pid() << " in " << bridge.dir() << "\n";
  Bench bench(store, bridge);
  const int n = options.requests;
  const auto machine_before = MachineBusyTime();
  const auto own_before = OwnCpuTime();
  const auto run_start = BenchClock::now();

  std::cerr << "warm-up\n";
  bench.DropOneByOne("W", 20);

  std::cerr << "latency: " << options.latency_requests << " requests one at a time\n";
  const std::vector<Bench::Single> singles = bench.DropOneByOne("L", options.latency_requests);
  std::vector<double> totals, pickups, processing;
  for (const Bench::Single& single : singles) {
    totals.push_back(single.total_ms);
    pickups.push_back(single.pickup_ms);
    processing.push_back(single.total_ms - single.pickup_ms);
  }

  std::vector<double> bridge_runs, pickup_runs, bare_runs, cpu_runs, bridge_side_runs, bare_side_runs;
  for (int run = 1; run <= options.runs; ++run) {
    CheckInterrupted();
    const auto own_cpu = OwnCpuTime();
    const BareBurstResult bare = RunBareBurst(store.Url(), n, 120s);
    bare_side_runs.push_back(Seconds(OwnCpuTime() - own_cpu).count());
    bench.AddFailures(bare.failed);
    bare_runs.push_back(Seconds(bare.wall).count());
    Pause(500ms);
    std::string prefix = "B";
    prefix += static_cast<char>('A' + run - 1);
    const Bench::Burst burst = bench.DropBurst(prefix, n);
    bridge_runs.push_back(burst.seconds);
    pickup_runs.push_back(burst.pickup_seconds);
    cpu_runs.push_back(burst.bridge_cpu_seconds);
    bridge_side_runs.push_back(burst.own_cpu_seconds);
    std::cerr << "burst run " << run << "/" << options.runs << ": bare client " << bare_runs.back()
              << " s, bridge " << burst.seconds << " s (all picked up after " << burst.pickup_seconds
              << " s), bridge CPU " << burst.bridge_cpu_seconds << " s\n";
  }

  std::cerr << "memory: " << n << " requests held " << options.hold_ms << " ms by the store\n";
  const uint64_t run_peak = bridge.StatusBytes("VmHWM");
  const Bench::Hold hold = bench.HoldInFlight("M", n, std::chrono::milliseconds(options.hold_ms));

  std::cerr << "idle: " << options.idle_seconds << " s\n";
  const double idle = bench.IdleCpuPercent(std::chrono::seconds(options.idle_seconds));
  const auto bridge_cpu = bridge.CpuTime();
  const auto run_time = BenchClock::now() - run_start;
  const auto others = (MachineBusyTime() - machine_before) - (OwnCpuTime() - own_before) - bridge_cpu;
  const double others_percent =
      100.0 * Seconds(others).count() / Seconds(run_time).count() / std::thread::hardware_concurrency();
  const int exit_status = bridge.Stop();
  if (exit_status != 0) {
    std::cerr << "the bridge stopped with status " << exit_status << "\n";
    bench.AddFailures(1);
  }

  const double bridge_s = Median(bridge_runs);
  const double bare_s = Median(bare_runs);
  report.Add({"burst", "requests", "", static_cast<double>(n), "", 0, {}});
  report.Add({"burst", "runs", "", static_cast<double>(options.runs), "", 0, {}});
  report.Add({"burst", "bridge_seconds", "bridge: wall time (median of runs)", bridge_s, "s", 3, {}});
  report.Add({"burst", "bridge_requests_per_second", "bridge: requests per second", n / bridge_s, "/s", 0, {}});
  report.Add({"burst", "bridge_pickup_seconds", "bridge: all requests picked up after", Median(pickup_runs), "s", 3, {}});
  report.Add({"burst", "bare_seconds", "bare client: wall time (median)", bare_s, "s", 3, {}});
  report.Add({"burst", "bare_requests_per_second", "bare client: requests per second", n / bare_s, "/s", 0, {}});
  report.Add({"burst", "ratio", "bridge / bare client", bridge_s / bare_s, "x", 2, BenchTarget{false, 1.5}});
  for (std::size_t i = 0; i < bridge_runs.size(); ++i) {
    const std::string run = std::to_string(i + 1);
    report.Add({"burst", "bridge_seconds_run" + run, "", bridge_runs[i], "s", 3, {}});
    report.Add({"burst", "bare_seconds_run" + run, "", bare_runs[i], "s", 3, {}});
  }

  report.Add({"latency", "requests", "", static_cast<double>(options.latency_requests), "", 0, {}});
  report.Add({"latency", "median_ms", "median", Median(totals), "ms", 1, BenchTarget{false, 60}});
  report.Add({"latency", "p99_ms", "99th percentile", Percentile(totals, 99), "ms", 1, BenchTarget{false, 130}});
  report.Add({"latency", "min_ms", "fastest", Percentile(totals, 0), "ms", 1, {}});
  report.Add({"latency", "max_ms", "slowest", Percentile(totals, 100), "ms", 1, {}});
  report.Add({"latency", "pickup_median_ms", "of which waiting for the poll (median)", Median(pickups), "ms", 1, {}});
  report.Add({"latency", "processing_median_ms", "pick-up to answer (median)", Median(processing), "ms", 1, {}});
  report.Add({"latency", "processing_p99_ms", "pick-up to answer (99th percentile)", Percentile(processing, 99), "ms", 1,
              {}});

  report.Add({"memory", "in_flight", "", static_cast<double>(n), "", 0, {}});
  report.Add({"memory", "hold_ms", "", static_cast<double>(options.hold_ms), "ms", 0, {}});
  report.Add({"memory", "peak_rss_mb", "peak resident (VmHWM), all held", hold.peak_rss_mb, "MB", 1,
              BenchTarget{false, 150}});
  report.Add({"memory", "max_workers_seen", "worker threads seen at once", static_cast<double>(hold.max_in_flight),
              "", 0, {}});
  report.Add({"memory", "hold_phase_seconds", "", hold.seconds, "s", 3, {}});
  report.Add({"memory", "peak_rss_before_mb", "peak resident before (latency, bursts)",
              static_cast<double>(run_peak) / kMB, "MB", 1, {}});

  report.Add({"cpu", "ms_per_request", "bridge CPU per request (burst, median)", 1000.0 * Median(cpu_runs) / n, "ms",
              3, {}});
  report.Add({"cpu", "store_and_drops_ms_per_request", "mock store + file drops per request", 1000.0 * Median(bridge_side_runs) / n,
              "ms", 3, {}});
  report.Add({"cpu", "bare_and_store_ms_per_request", "bare client + mock store per call", 1000.0 * Median(bare_side_runs) / n,
              "ms", 3, {}});
  report.Add({"cpu", "idle_seconds", "", static_cast<double>(options.idle_seconds), "s", 0, {}});
  report.Add({"cpu", "idle_percent_of_one_core", "idle CPU, % of one core", idle, "%", 2, BenchTarget{true, 1.0}});

  report.Add({"checks", "failures", "requests lost or answered wrongly", static_cast<double>(bench.failures()), "", 0,
              {}});
  report.Add({"checks", "other_processes_cpu_percent", "machine CPU used by other processes", others_percent, "%", 1,
              {}});
  if (bench.failures() != 0) throw std::runtime_error(std::to_string(bench.failures()) + " requests failed");
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::cerr << "usage: bridge_bench [--json FILE] [--requests N] [--latency-requests N] [--runs N]\n"
                 "                    [--hold-ms MS] [--idle-seconds S] [--dir DIR] [--exe PATH]\n";
    return 2;
  }

  // Thousands of connections on both ends of the loopback: take every
  // descriptor allowed (the bridge inherits the limit).
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  ::signal(SIGPIPE, SIG_IGN);
  struct sigaction stop {};
  stop.sa_handler = OnInterrupt;
  ::sigaction(SIGINT, &stop, nullptr);
  ::sigaction(SIGTERM, &stop, nullptr);
  IsolateFromProxies();
  InitStoreClientLibraries();

  BenchReport report;
  utsname system{};
  ::uname(&system);
  report.AddNote("machine", std::to_string(std::thread::hardware_concurrency()) + " cores, " + CpuModel() + ", " +
                                system.sysname + " " + system.release);
  report.AddNote("build", VELSTORE_BUILD_TYPE);
  report.AddNote("exchange", options.dir);
  report.AddNote("store", "mock store on 127.0.0.1, echo answers, one thread per connection");

  bool failed = false;
  try {
    Run(options, report);
  } catch (const std::exception& e) {
    std::cerr << "bridge_bench: " << e.what() << "\n";
    failed = true;
  }
  if (interrupted) return 1;

  std::cout << "\n";
  report.PrintTable(std::cout);
  std::cout << "\n";
  report.PrintJson(std::cout);
  std::ofstream json(options.json, std::ios::trunc);
  report.PrintJson(json);
  if (!json) std::cerr << "bridge_bench: cannot write " << options.json << "\n";
  std::cout << "\nJSON written to " << options.json << "\n";
  return failed || !json ? 1 : 0;
}
