// The host's handling of control requests, seen through a probe service
// whose handlers count their calls and can refuse (clear their flag) or fail.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/error_report.h"
#include "host/hosted_service.h"
#include "host/service_host.h"

namespace {

using namespace std::chrono_literals;
using S = ServiceState;

constexpr auto kWait = 10s;

class ProbeService : public HostedService {
 public:
  explicit ProbeService(const std::string& name = "Probe", const std::string& fail_on = {})
      : HostedService(ServiceDefinition{name, name + " display"}), fail_on(fail_on) {
    ServiceHandlers h;
    h.on_create = [this] {
      ++creates;
      MaybeFail("create");
    };
    h.on_start = [this](bool& started) { Handle("start", started); };
    h.on_execute = [this] {
      MaybeFail("execute");
      while (!Terminated()) {
        ++cycles;
        std::this_thread::sleep_for(5ms);
        ProcessPendingRequests();
      }
    };
    h.on_stop = [this](bool& stopped) { Handle("stop", stopped); };
    h.on_pause = [this](bool& paused) { Handle("pause", paused); };
    h.on_continue = [this](bool& continued) { Handle("continue", continued); };
    h.on_shutdown = [this] {
      ++calls["shutdown"];
      MaybeFail("shutdown");
    };
    h.on_custom_control = [this](int code) {
      custom_codes.push_back(code);
      MaybeFail("custom");
    };
    BindHandlers(std::move(h));
  }

  // Changed only while the service thread is not running.
  std::string fail_on;           // the event whose handler throws
  std::set<std::string> refuse;  // events whose handler clears its flag

  std::atomic<int> creates{0};
  std::atomic<int> cycles{0};
  std::map<std::string, int> calls;  // read once the thread has stopped
  std::vector<int> custom_codes;     // likewise

 private:
  void Handle(const std::string& event, bool& flag) {
    ++calls[event];
    MaybeFail(event);
    if (refuse.count(event) != 0) flag = false;
  }
  void MaybeFail(const std::string& event) {
    if (fail_on == event) throw std::runtime_error(event + " went wrong");
  }
};

struct Bystander : ProbeService {
  Bystander() : ProbeService("Bystander") {}
};

// A host with a status listener and the error report captured. Declare the
// service references before it, so the host stops them before they go.
class Harness {
 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, S>> statuses_;
  std::vector<std::pair<std::string, std::string>> reports_;

 public:
  Harness() : host(std::vector<std::string>{}) {
    SetHostErrorHookForTesting([this](std::string_view source, std::string_view text) {
      std::lock_guard<std::mutex> lock(mutex_);
      reports_.emplace_back(std::string(source), std::string(text));
    });
    host.SetStatusListener([this](const HostedService& s, const ServiceStatus& status) {
      std::lock_guard<std::mutex> lock(mutex_);
      statuses_.emplace_back(s.Name(), status.state);
    });
  }
  ~Harness() {
    for (HostedService* s : host.Services()) host.SendControl(s->Name(), kControlStop);
    host.WaitUntilAllStopped();
    SetHostErrorHookForTesting(nullptr);
  }

  // Polls: some conditions (error reports) come with no status change.
  static bool WaitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  bool WaitForState(const HostedService& s, S state) {
    return WaitFor([&] { return s.State() == state; });
  }

  // Waits until the probe has made `n` more cycles.
  static bool WaitForCycles(ProbeService& s, int n) {
    const int target = s.cycles.load() + n;
    return WaitFor([&] { return s.cycles.load() >= target; });
  }

  // Starts a service and waits until its loop turns.
  void StartRunning(ProbeService& s) {
    ASSERT_TRUE(host.StartService(s.Name()));
    ASSERT_TRUE(WaitForState(s, S::kRunning));
    ASSERT_TRUE(WaitForCycles(s, 1));
  }

  void ClearStatuses() {
    std::lock_guard<std::mutex> lock(mutex_);
    statuses_.clear();
  }
  std::vector<S> StatesOf(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<S> states;
    for (const auto& [n, state] : statuses_) {
      if (n == name) states.push_back(state);
    }
    return states;
  }
  std::vector<std::pair<std::string, std::string>> Reports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }

  ServiceHost host;  // last: destroyed first
};

TEST(ControlPass, StartRunsTheLoopAndStopEndsIt) {
  std::unique_ptr<ProbeService> probe;
  Harness h;
  ProbeService& p = h.host.CreateServiceObject(probe);
  EXPECT_EQ(p.creates, 1);
  EXPECT_EQ(p.State(), S::kStopped);
  EXPECT_FALSE(p.Terminated());
  h.StartRunning(p);
  EXPECT_EQ(p.Status().controls_accepted, 7u);
  EXPECT_EQ(p.Status().wait_hint_ms, 5000u);
  EXPECT_EQ(p.Status().service_type, 0x20u);
  EXPECT_FALSE(p.Terminated());

  ASSERT_TRUE(h.host.SendControl("PROBE", kControlStop));  // letter case ignored
  h.host.WaitUntilAllStopped();
  EXPECT_TRUE(p.Terminated());
  EXPECT_EQ(h.StatesOf("Probe"), (std::vector<S>{S::kStartPending, S::kStartPending, S::kRunning,
                                                 S::kStopPending, S::kStopped}));
  EXPECT_EQ(p.calls["stop"], 1);
  EXPECT_FALSE(h.host.SendControl("Probe", kControlStop)) << "no thread, nothing is queued";
  EXPECT_FALSE(h.host.SendControl("Nobody", kControlStop));
  EXPECT_TRUE(h.Reports().empty());
}

// Each control code, with its handler leaving the flag true or clearing it:
// the states reported from the request on, and whether the loop turns.
TEST(ControlPass, ControlCodesFollowTheStatusTable) {
  struct Case {
    const char* label;
    bool paused_first;
    int code;
    std::string refuse;
    std::vector<S> states;
    S final_state;
  };
  const Case cases[] = {
      {"stop", false, kControlStop, "", {S::kStopPending, S::kStopped}, S::kStopped},
      {"stop refused", false, kControlStop, "stop", {S::kStopPending, S::kRunning}, S::kRunning},
      {"pause", false, kControlPause, "", {S::kPausePending, S::kPaused}, S::kPaused},
      {"pause refused", false, kControlPause, "pause", {S::kPausePending, S::kRunning},
       S::kRunning},
      {"continue", true, kControlContinue, "", {S::kContinuePending, S::kRunning}, S::kRunning},
      {"continue refused", true, kControlContinue, "continue", {S::kContinuePending, S::kPaused},
       S::kPaused},
      {"stop while paused", true, kControlStop, "", {S::kStopPending, S::kStopped}, S::kStopped},
      {"stop refused while paused", true, kControlStop, "stop", {S::kStopPending, S::kPaused},
       S::kPaused},
      {"shutdown", false, kControlShutdown, "", {S::kStopPending, S::kStopped}, S::kStopped},
      {"interrogate", false, kControlInterrogate, "", {S::kRunning}, S::kRunning},
      {"interrogate while paused", true, kControlInterrogate, "", {S::kPaused}, S::kPaused},
      {"custom", false, 200, "", {}, S::kRunning},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::unique_ptr<ProbeService> probe;
    Harness h;
    ProbeService& p = h.host.CreateServiceObject(probe);
    if (!c.refuse.empty()) p.refuse.insert(c.refuse);
    h.StartRunning(p);
    if (c.paused_first) {
      ASSERT_TRUE(h.host.SendControl("Probe", kControlPause));
      ASSERT_TRUE(h.WaitForState(p, S::kPaused));
    }
    h.ClearStatuses();
    ASSERT_TRUE(h.host.SendControl("Probe", c.code));
    if (c.final_state == S::kStopped) {
      h.host.WaitUntilAllStopped();
    } else if (c.states.empty()) {
      // Handled once a request queued behind it has been.
      ASSERT_TRUE(h.host.SendControl("Probe", kControlInterrogate));
      ASSERT_TRUE(h.WaitFor([&] { return !h.StatesOf("Probe").empty(); }));
      h.ClearStatuses();
    } else {
      ASSERT_TRUE(h.WaitFor([&] { return h.StatesOf("Probe").size() >= c.states.size(); }));
    }
    EXPECT_EQ(h.StatesOf("Probe"), c.states);
    EXPECT_EQ(p.State(), c.final_state);
    if (c.final_state == S::kRunning) {
      EXPECT_TRUE(Harness::WaitForCycles(p, 3)) << "the loop goes on";
    } else if (c.final_state == S::kPaused) {
      const int before = p.cycles.load();
      std::this_thread::sleep_for(150ms);
      EXPECT_EQ(p.cycles.load(), before) << "a paused service takes no cycle";
    }
    p.refuse.clear();  // the thread only reads it inside a handler, none runs now
    if (p.Live()) {
      ASSERT_TRUE(h.host.SendControl("Probe", kControlStop));
      h.host.WaitUntilAllStopped();
    }
    if (c.code == 200) {
      EXPECT_EQ(p.custom_codes, std::vector<int>{200});
    }
    EXPECT_TRUE(h.Reports().empty());
  }
}

TEST(ControlPass, StopAndStartAgainRunsTheStartHandlerAgainButNotCreate) {
  std::unique_ptr<ProbeService> probe;
  Harness h;
  ProbeService& p = h.host.CreateServiceObject(probe);
  h.StartRunning(p);
  EXPECT_FALSE(h.host.StartService("Probe")) << "already running";
  ASSERT_TRUE(h.host.SendControl("Probe", kControlStop));
  h.host.WaitUntilAllStopped();
  ASSERT_TRUE(p.Terminated());

  h.StartRunning(p);
  EXPECT_FALSE(p.Terminated()) << "a new run starts unterminated";
  ASSERT_TRUE(h.host.SendControl("Probe", kControlShutdown));
  h.host.WaitUntilAllStopped();
  EXPECT_EQ(p.calls["start"], 2);
  EXPECT_EQ(p.calls["shutdown"], 1);
  EXPECT_EQ(p.creates, 1);
}

TEST(ControlPass, StartHandlerClearingItsFlagEndsTheServiceBeforeItRuns) {
  std::unique_ptr<ProbeService> probe;
  Harness h;
  ProbeService& p = h.host.CreateServiceObject(probe);
  p.refuse.insert("start");
  ASSERT_TRUE(h.host.StartService("Probe"));
  h.host.WaitUntilAllStopped();
  EXPECT_EQ(h.StatesOf("Probe"), (std::vector<S>{S::kStartPending, S::kStartPending, S::kStopped}));
  EXPECT_EQ(p.cycles, 0);
}

// A failure escaping a handler: the report, and whether the service goes on.
// A second service runs beside the failing one throughout.
TEST(ControlPass, FailuresEscapingHandlersAreReportedUnderTheServiceName) {
  struct Case {
    std::string fail_on;
    bool paused_first;
    int code;  // 0: the failure comes from start or execute
    std::string report;
    S state_after;
  };
  const Case cases[] = {
      {"start", false, 0, "Service failed on start: start went wrong", S::kStopped},
      {"execute", false, 0, "Service failed on execute: execute went wrong", S::kStopped},
      {"stop", false, kControlStop, "Service failed on stop: stop went wrong", S::kRunning},
      {"pause", false, kControlPause, "Service failed on pause: pause went wrong", S::kRunning},
      {"continue", true, kControlContinue, "Service failed on continue: continue went wrong",
       S::kPaused},
      {"shutdown", false, kControlShutdown, "Service failed on shutdown: shutdown went wrong",
       S::kStopped},
      {"custom", false, 130, "Service failed in custom message(130): custom went wrong",
       S::kRunning},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail_on);
    std::unique_ptr<ProbeService> failing;
    std::unique_ptr<Bystander> bystander;
    Harness h;
    ProbeService& f = h.host.CreateServiceObject(failing);
    h.StartRunning(h.host.CreateServiceObject(bystander));
    if (c.code == 0) {
      f.fail_on = c.fail_on;
      ASSERT_TRUE(h.host.StartService("Probe"));
    } else {
      h.StartRunning(f);
      if (c.paused_first) {
        ASSERT_TRUE(h.host.SendControl("Probe", kControlPause));
        ASSERT_TRUE(h.WaitForState(f, S::kPaused));
      }
      // Set while the thread is inside the pass or the sleep; it reads the
      // field only inside a handler, which runs after the request is queued.
      f.fail_on = c.fail_on;
      ASSERT_TRUE(h.host.SendControl("Probe", c.code));
    }
    ASSERT_TRUE(h.WaitFor([&] { return !h.Reports().empty(); }));
    if (c.state_after == S::kStopped) {
      ASSERT_TRUE(h.WaitFor([&] { return !f.Live(); }));
    } else {
      ASSERT_TRUE(h.WaitForState(f, c.state_after));
    }
    const auto reports = h.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, "Probe");
    EXPECT_EQ(reports[0].second, c.report);
    EXPECT_EQ(f.State(), c.state_after);
    if (c.state_after == S::kRunning) {
      EXPECT_TRUE(Harness::WaitForCycles(f, 2)) << "goes on";
    }
    EXPECT_EQ(bystander->State(), S::kRunning) << "the other service is not affected";
    EXPECT_TRUE(Harness::WaitForCycles(*bystander, 2));
    f.fail_on.clear();  // lets the closing stop through
  }
}

TEST(ControlPass, FailingCreateHandlerIsReportedAndTheObjectExistsAllTheSame) {
  struct FailingProbe : ProbeService {
    FailingProbe() : ProbeService("Probe", "create") {}
  };
  std::unique_ptr<FailingProbe> probe;
  Harness h;
  FailingProbe& p = h.host.CreateServiceObject(probe);
  EXPECT_EQ(&p, probe.get());
  EXPECT_EQ(h.host.FindService("probe"), probe.get());
  EXPECT_EQ(h.Reports(),
            (std::vector<std::pair<std::string, std::string>>{{"Probe", "create went wrong"}}));
  p.fail_on.clear();
  h.StartRunning(p);
}

}  // namespace
