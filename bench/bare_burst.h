// The yardstick for the bridge's burst: the same store calls made by a bare
// client with the bridge's model (one new thread and one new connection per
// call, all started at once) but without files, log or code-page work.
#ifndef VELSTORE_BENCH_BARE_BURST_H_
#define VELSTORE_BENCH_BARE_BURST_H_

#include <chrono>
#include <string>

struct BareBurstResult {
  std::chrono::nanoseconds wall{0};  // first thread started to last call done
  int completed = 0;                 // calls that returned the expected answer
  int failed = 0;                    // calls that failed or answered otherwise
};

// Makes `count` calls of the benchmark's operation against `url`, each on a
// thread of its own with the call worker's stack size, all started at once.
// Waits at most `timeout` for them; calls still running then count as failed.
BareBurstResult RunBareBurst(const std::string& url, int count, std::chrono::milliseconds timeout);

#endif  // VELSTORE_BENCH_BARE_BURST_H_
