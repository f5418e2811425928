// Both real service objects in a host of their own, with the settings file
// and the activity log in a scratch directory standing in for the
// executable's directory.
#ifndef VELSTORE_TESTS_SERVICE_SERVICE_FIXTURE_H_
#define VELSTORE_TESTS_SERVICE_SERVICE_FIXTURE_H_

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/local_clock.h"
#include "common/result_sink.h"
#include "support/scratch_dir.h"
#include "common/settings.h"
#include "host/error_report.h"
#include "host/service_host.h"
#include "service/velreturnform.h"
#include "service/velstoresvcform.h"

// Polls `done` until it holds; false after ten seconds.
inline bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class ServiceFixture : public ::testing::Test {
 protected:

  void SetUp() override {
    ResetSettingsForTesting();
    SetExeDirForTesting(dir_.path());
    SetHostErrorHookForTesting([this](std::string_view source, std::string_view text) {
      std::lock_guard<std::mutex> lock(mutex_);
      reports_.push_back(std::string(source) + ": " + std::string(text));
    });
  }

  void TearDown() override {
    host_.reset();  // stops whatever still runs
    VelStore.reset();
    VelStoreReturn.reset();
    ResultSink = nullptr;
    SetRequestPollForTesting(nullptr);
    SetDaysClockForTesting(nullptr);
    SetHostErrorHookForTesting(nullptr);
    SetExeDirForTesting("");
    ResetSettingsForTesting();
  }

  std::string Dir() const { return dir_.path(); }
  std::string Req() const { return dir_.path() + "req/"; }
  std::string Resp() const { return dir_.path() + "resp/"; }

  // Writes velstore.inf (lines joined with CR LF), then creates the request
  // service and the return service as the process entry does.
  void CreateServices(const std::vector<std::string>& settings_lines) {
    std::string text;
    for (const std::string& line : settings_lines) text += line + "\r\n";
    WriteFile(dir_.path() + "velstore.inf", text);
    host_ = std::make_unique<ServiceHost>(std::vector<std::string>{});
    host_->CreateServiceObject(VelStore);
    host_->CreateServiceObject(VelStoreReturn);
  }

  // Settings with existing request and response directories.
  void CreateServicesWithDirectories(std::vector<std::string> extra = {}) {
    std::filesystem::create_directory(Req());
    std::filesystem::create_directory(Resp());
    extra.push_back("REQUESTPATH=" + Req());
    extra.push_back("RESPONSEPATH=" + Resp());
    CreateServices(extra);
  }

  std::string LogText() const { return ReadFile(dir_.path() + "velStorelog.txt"); }
  int LogCount(const std::string& needle) const { return CountOf(LogText(), needle); }

  static bool WaitFor(const std::function<bool()>& done) { return WaitUntil(done); }
  bool WaitForLog(const std::string& needle, int count = 1) {
    return WaitFor([&] { return LogCount(needle) >= count; });
  }
  bool WaitForState(const HostedService& s, ServiceState state) {
    return WaitFor([&] { return s.State() == state; });
  }

  void Start(const HostedService& s) {
    ASSERT_TRUE(host_->StartService(s.Name()));
    ASSERT_TRUE(WaitForState(s, ServiceState::kRunning));
  }
  void Control(const HostedService& s, int code) {
    ASSERT_TRUE(host_->SendControl(s.Name(), code));
  }
  void StopAndWait(const HostedService& s) {
    Control(s, kControlStop);
    ASSERT_TRUE(WaitFor([&] { return !s.Live(); }));
  }

  std::vector<std::string> Reports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }

  std::unique_ptr<ServiceHost> host_;

 private:
  ScratchDir dir_;
  std::mutex mutex_;
  std::vector<std::string> reports_;
};

// The two lines the request service's execute handler starts with.
inline const std::string kExecuting = ">VEL Service started executing. \r\n";
inline const std::string kNotTerminated = ">VEL Service is NOT terminated.\r\n";

#endif  // VELSTORE_TESTS_SERVICE_SERVICE_FIXTURE_H_
