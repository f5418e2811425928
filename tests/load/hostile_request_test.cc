// Request files no clinical system should write: each is answered exactly
// once (or refused in the log), none is handled twice, and the service goes
// on polling.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "load/load_support.h"
#include "support/bridge_process.h"
#include "support/mock_store.h"
#include "support/soap_replies.h"
#include "support/test_environment.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(std::make_unique<StoreTestEnvironment>().release());

// 50 MB, scaled down (to no less than 10 MB) for slow builds.
std::size_t HugeBytes() { return static_cast<std::size_t>(Scaled(50, 10)) << 20; }

// Bytes of every value but the field separator and NUL, so that the text
// holds a single field and cannot be taken for a request.
std::string Garbage(std::size_t size) {
  std::mt19937 random(20241214);
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    do {
      c = static_cast<char>(random() & 0xFF);
    } while (c == '\0' || c == '\x1C');
  }
  return bytes;
}

std::string Huge() {
  std::string argument = "<Big>";
  argument.append(HugeBytes(), 'x');
  argument += "</Big>";
  return RequestText("HUGE.12Q", "FindPatient", argument);
}

struct HostileCase {
  std::string name;
  std::optional<std::string> data;  // absent: no data file
  bool control_is_directory = false;
  std::string response;             // the whole response, or a part of it
  bool whole_response = true;
  std::string log_line;             // logged exactly once, when not empty
};

std::vector<HostileCase> Cases() {
  return {
      {"GARBAGE.12Q", Garbage(64 << 10), false, "GARBAGE.12Q\x1C" "3\x1CNo Function specified\r\n",
       true, ""},
      // Nothing after the NUL is read: the request ends inside its parameter.
      {"NULMID.12Q",
       std::string("\x02NULMID.12Q\x1C\x1C" "FindPatient\x1CXML;<a>before</a>") + '\0' +
           "\x1C" "after\x03",
       false, "NULMID.12Q\x1C" "FindPatient\x1C<a>before</a>\r\n", true, ""},
      // Not UTF-8, the process's codeset: the argument cannot be converted
      // for the store, which is never called.
      {"CODESET.12Q", RequestText("CODESET.12Q", "FindPatient", "<a>\xFF\xFE\xC3\x28</a>"), false,
       "<FindPatient><code>1009</code>", false, ""},
      {"BAD\xE9NAME.12Q", RequestText("BAD\xE9NAME.12Q", "FindPatient", "<a/>"), false,
       "BAD\xE9NAME.12Q\x1C" "FindPatient\x1C<a/>\r\n", true, ""},
      {"HUGE.12Q", Huge(), false, "HUGE.12Q\x1C" "FindPatient\x1Creceived ", false, ""},
      {"NODATA.12Q", std::nullopt, false, "NODATA.12Q\x1C" "1\x1CMessage Empty\r\n", true,
       ">InFile \"NODATA.12Q\" could not be loaded."},
      // A directory cannot be deleted like a control file: the request is
      // handled once and the entry skipped from then on.
      {"CTLDIR.12Q", RequestText("CTLDIR.12Q", "FindPatient", "<a/>"), true,
       "CTLDIR.12Q\x1C" "FindPatient\x1C<a/>\r\n", true,
       ">Control file \"CTLDIR.12Q\" could not be deleted"},
  };
}

// A store that echoes small arguments and answers a huge one with its size.
class CountingStore {
 public:
  CountingStore()
      : store_([this](const RecordedRequest& request) {
          std::lock_guard<std::mutex> hold(lock_);
          if (request.body.size() > (std::size_t{1} << 20)) {
            ++calls_["HUGE.12Q"];
            return SoapResultReply(OperationOf(request), "received " + std::to_string(request.body.size()));
          }
          ++calls_[ArgumentOf(request)];
          return EchoReply(request);
        }, MockStoreOptions{0, /*record=*/false}) {}

  std::string Url() const { return store_.Url(); }
  std::size_t RequestCount() const { return store_.RequestCount(); }
  // Calls whose argument was `argument` (or, for the huge one, its name).
  int Calls(const std::string& argument) {
    std::lock_guard<std::mutex> hold(lock_);
    return calls_[argument];
  }

 private:
  std::mutex lock_;
  std::map<std::string, int> calls_;
  MockStore store_;
};

TEST(HostileRequests, EachIsAnsweredOnceAndPollingGoesOn) {
  CountingStore store;
  BridgeProcess bridge(VELSTORESVC_PATH, {"ServiceURL=" + store.Url()});
  const std::vector<HostileCase> cases = Cases();
  for (const HostileCase& c : cases) {
    if (c.data) WriteFile(bridge.RequestDir() + c.name, *c.data);
    if (c.control_is_directory) {
      fs::create_directory(bridge.RequestDir() + "control/" + c.name);
    } else {
      WriteFile(bridge.RequestDir() + "control/" + c.name, "");
    }
  }
  bridge.Start({"LC_ALL=C.UTF-8"});

  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string response_name = ResponseNameFor(c.name);
    ASSERT_TRUE(bridge.WaitForResponse(response_name, 120s)) << bridge.Log().substr(0, 4000);
    const std::string response = bridge.Response(response_name);
    if (c.whole_response) {
      EXPECT_EQ(response, c.response);
    } else {
      EXPECT_NE(response.find(c.response), std::string::npos) << response.substr(0, 400);
    }
    if (!c.log_line.empty()) {
      EXPECT_EQ(bridge.LogCount(c.log_line), 1);
    }
  }
  const std::string huge = bridge.Response("HUGE.12R");
  const std::size_t size_at = huge.find("received ");
  ASSERT_NE(size_at, std::string::npos);
  EXPECT_GT(std::stoull(huge.substr(size_at + 9)), HugeBytes()) << "the whole file reached the store";

  // Exactly once: answers taken away are not written again by later polls,
  // and no request reaches the store a second time.
  for (const HostileCase& c : cases) {
    fs::remove(bridge.ResponseDir() + ResponseNameFor(c.name));
    fs::remove(bridge.ResponseDir() + "control/" + ResponseNameFor(c.name));
  }
  const std::size_t calls = store.RequestCount();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(bridge.ResponseNames(), std::vector<std::string>{});
  EXPECT_EQ(store.RequestCount(), calls);
  EXPECT_EQ(store.Calls("<a>before</a>"), 1);
  EXPECT_EQ(store.Calls("<a/>"), 2) << "BAD\\xE9NAME.12Q and CTLDIR.12Q";
  EXPECT_EQ(store.Calls("HUGE.12Q"), 1);
  EXPECT_EQ(static_cast<int>(calls), 4);
  for (const HostileCase& c : cases) {
    if (!c.log_line.empty()) {
      EXPECT_EQ(bridge.LogCount(c.log_line), 1) << c.name;
    }
  }
  EXPECT_TRUE(fs::is_directory(bridge.RequestDir() + "control/CTLDIR.12Q"));

  // Still polling.
  bridge.DropRequest("AFTER.12Q", RequestText("AFTER.12Q", "FindPatient", "<after/>"));
  ASSERT_TRUE(bridge.WaitForResponse("AFTER.12R", 20s)) << bridge.Log().substr(0, 4000);
  EXPECT_EQ(bridge.Response("AFTER.12R"), "AFTER.12Q\x1C" "FindPatient\x1C<after/>\r\n");
  EXPECT_TRUE(StillRunning(bridge.pid()));
  EXPECT_EQ(bridge.Stop(), 0);
  EXPECT_EQ(bridge.Err(), "");
}

}  // namespace
