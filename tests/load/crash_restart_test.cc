// The process ended in the middle of a burst, by SIGKILL or by a stop
// (SIGTERM, which does not wait for running store calls), and started again.
// What happens to the requests is a known limit, checked here so that it
// stays what the operations notes say:
// - answered before the end: answered, once;
// - still announced in the request directory: answered after the restart;
// - picked up (control file deleted) and not yet answered: lost; the store
//   may or may not have carried the call out. Nothing is answered twice and
//   no store call is repeated.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <set>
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

// Echoes after a delay of up to 2 s drawn from the request's name, so that
// calls end at different times and many are under way at any moment.
MockReply SlowEcho(const RecordedRequest& request) {
  const std::string name = NameInArgument(ArgumentOf(request));
  std::seed_seq seed(name.begin(), name.end());
  std::mt19937 random(seed);
  MockReply reply = EchoReply(request);
  reply.delay = std::chrono::milliseconds(random() % 2000);
  return reply;
}

std::set<std::string> VisibleNames(const std::string& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(".") && it->is_regular_file()) names.insert(name);
  }
  return names;
}

struct EndCase {
  const char* name;
  int signal;
  int exit_status;  // as BridgeProcess::WaitForExit gives it
};

// Names the case in test listings.
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class EndedMidBurst : public ::testing::TestWithParam<EndCase> {};

TEST_P(EndedMidBurst, RequestsInFlightAreLostAndNoneIsAnsweredTwice) {
  MockStore store(SlowEcho);
  BridgeProcess bridge(VELSTORESVC_PATH, {"ServiceURL=" + store.Url()});
  const int count = Scaled(2000, 300);
  std::vector<std::string> names;
  for (int n = 1; n <= count; ++n) names.push_back(RequestName("K", n));
  bridge.Start();

  // The clinical system drops the burst over about two seconds and goes on
  // dropping while the bridge is down.
  std::thread dropper([&] {
    const int batch = std::max(1, count / 40);
    for (int n = 0; n < count; ++n) {
      bridge.DropRequest(names[n], RequestText(names[n], "FindPatient", ArgumentFor(names[n])));
      if ((n + 1) % batch == 0) std::this_thread::sleep_for(50ms);
    }
  });
  const bool under_way = store.WaitForRequests(count / 3, 120s);
  ::kill(bridge.pid(), GetParam().signal);
  EXPECT_EQ(bridge.WaitForExit(), GetParam().exit_status);
  dropper.join();
  ASSERT_TRUE(under_way) << "the burst never reached the store";
  if (GetParam().signal != SIGKILL) {
    EXPECT_EQ(bridge.Err(), "") << "the first run ended cleanly";
  }

  // What the kill left behind.
  const std::string control_dir = bridge.ResponseDir() + "control/";
  std::set<std::string> answered_before;
  for (const std::string& r : VisibleNames(control_dir)) answered_before.insert(r);
  const std::set<std::string> waiting = VisibleNames(bridge.RequestDir() + "control/");
  int orphan_data = 0;
  for (const std::string& name : VisibleNames(bridge.RequestDir())) orphan_data += waiting.count(name) == 0 ? 1 : 0;
  int response_without_control = 0;
  for (const std::string& r : VisibleNames(bridge.ResponseDir())) {
    response_without_control += answered_before.count(r) == 0 ? 1 : 0;
  }
  const std::size_t temporary =
      HiddenNames(bridge.ResponseDir()).size() + HiddenNames(control_dir).size();
  std::map<std::string, int> calls;
  for (const RecordedRequest& request : store.Requests()) ++calls[NameInArgument(ArgumentOf(request))];
  const std::string first_log = bridge.Log();

  std::vector<std::string> in_flight;
  int in_flight_called = 0;
  int in_flight_unlogged = 0;
  for (const std::string& name : names) {
    if (answered_before.count(ResponseNameFor(name)) != 0 || waiting.count(name) != 0) continue;
    in_flight.push_back(name);
    in_flight_called += calls[name] > 0 ? 1 : 0;
    in_flight_unlogged += first_log.find(">" + name + " Received.") == std::string::npos ? 1 : 0;
  }

  // Started again, it answers what is still announced, and nothing else.
  const auto restarted = std::chrono::steady_clock::now();
  bridge.Start();
  const std::size_t expected = answered_before.size() + waiting.size();
  ASSERT_TRUE(WaitSlowly([&] { return CountVisible(control_dir) >= expected; }, 180s))
      << CountVisible(control_dir) << " of " << expected;
  const auto drained = std::chrono::steady_clock::now() - restarted;
  std::this_thread::sleep_for(1s);

  std::set<std::string> answered;
  for (const std::string& r : VisibleNames(control_dir)) answered.insert(r);
  EXPECT_EQ(answered.size(), expected) << "nothing lost is answered later";
  for (const std::string& name : waiting) {
    EXPECT_EQ(answered.count(ResponseNameFor(name)), 1u) << name << " was waiting";
  }
  for (const std::string& name : in_flight) {
    EXPECT_EQ(answered.count(ResponseNameFor(name)), 0u) << name << " was in flight";
  }
  std::map<std::string, int> all_calls;
  for (const RecordedRequest& request : store.Requests()) {
    ++all_calls[NameInArgument(ArgumentOf(request))];
  }
  for (const auto& [name, n] : all_calls) EXPECT_EQ(n, 1) << name << " reached the store twice";
  EXPECT_LE(in_flight_unlogged, 1) << "only the request being read at the kill has no log entry";
  EXPECT_LE(orphan_data, 1) << "only the request being read at the kill keeps its data file";
  EXPECT_TRUE(StillRunning(bridge.pid()));
  EXPECT_EQ(bridge.Stop(), 0);
  EXPECT_EQ(bridge.Err(), "");

  std::cout << GetParam().name << " after " << calls.size() << " of " << count << " requests reached the store:\n"
            << "  answered before the end       " << answered_before.size() << "\n"
            << "  still announced (waiting)     " << waiting.size() << ", answered after the restart in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(drained).count() << " ms\n"
            << "  in flight, lost               " << in_flight.size() << " (store called for "
            << in_flight_called << ", not yet for " << in_flight.size() - in_flight_called
            << "; without a log entry " << in_flight_unlogged << ")\n"
            << "  left behind: " << response_without_control << " response files without control file, "
            << temporary << " temporary files, " << orphan_data << " data files without control file\n";
}

INSTANTIATE_TEST_SUITE_P(Load, EndedMidBurst,
                         ::testing::Values(EndCase{"Sigkill", SIGKILL, 128 + SIGKILL},
                                           EndCase{"Sigterm", SIGTERM, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
