// The executable under a burst of requests against a store that misbehaves:
// at random, one that is down, and one that never answers. Whatever the
// store does, every request is answered exactly once, with a response file
// and its control file, and the process keeps running.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/response_files.h"
#include "load/load_support.h"
#include "support/bridge_process.h"
#include "support/mock_store.h"
#include "support/soap_replies.h"
#include "support/test_environment.h"

namespace {

using namespace std::chrono_literals;

const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(std::make_unique<StoreTestEnvironment>().release());

// What the random store does with a call.
enum class Outcome { kNormal, kFault, kEmpty, kDelay, kCloseMidAnswer };
constexpr int kOutcomes = 5;

// The outcome and delay for a request, drawn from its name, so that the test
// knows what the store did with each one.
struct Draw {
  Outcome outcome;
  std::chrono::milliseconds delay;
};

Draw DrawFor(const std::string& name) {
  std::seed_seq seed(name.begin(), name.end());
  std::mt19937 random(seed);
  const auto outcome = static_cast<Outcome>(random() % kOutcomes);
  return {outcome, std::chrono::milliseconds(50 + random() % 400)};
}

MockReply RandomStore(const RecordedRequest& request) {
  const std::string name = NameInArgument(ArgumentOf(request));
  const Draw draw = DrawFor(name);
  MockReply reply;
  switch (draw.outcome) {
    case Outcome::kNormal:
      return EchoReply(request);
    case Outcome::kFault:
      return SoapFaultReply("soap:Server", "Store is busy");
    case Outcome::kEmpty:
      return EmptyResultReply(request);
    case Outcome::kDelay:
      reply = EchoReply(request);
      reply.delay = draw.delay;
      return reply;
    case Outcome::kCloseMidAnswer:
      reply = EchoReply(request);
      reply.action = MockReply::Action::kCloseMidAnswer;
      return reply;
  }
  return reply;
}

// The response body the bridge must write for `name` after `outcome`, as far
// as it is fixed (transport error texts are the HTTP library's).
void ExpectAnswer(const std::string& name, Outcome outcome, const std::string& response) {
  const std::string head = name + "\x1C" "FindPatient\x1C";
  ASSERT_EQ(response.rfind(head, 0), 0u) << name << ": " << response;
  switch (outcome) {
    case Outcome::kNormal:
    case Outcome::kDelay:
      EXPECT_EQ(response, head + ArgumentFor(name) + "\r\n");
      break;
    case Outcome::kFault:
      EXPECT_NE(response.find("<code>1009</code><desc> Vel Function returned \"Store is busy\"</desc>"),
                std::string::npos)
          << response;
      break;
    case Outcome::kEmpty:
      EXPECT_NE(response.find("<code>1008</code><desc> No action performed.</desc>"),
                std::string::npos)
          << response;
      break;
    case Outcome::kCloseMidAnswer:
      EXPECT_NE(response.find("<code>1009</code>"), std::string::npos) << name << ": " << response;
      break;
  }
}

class StoreLoad : public ::testing::Test {
 protected:
  // Starts the bridge bound to `url` and drops `count` requests named
  // <prefix>00000001.12Q and so on, each a FindPatient naming itself.
  std::vector<std::string> StartAndDrop(const std::string& url, int count,
                                        const std::vector<std::string>& extra_env = {}) {
    bridge_ = std::make_unique<BridgeProcess>(VELSTORESVC_PATH,
                                              std::vector<std::string>{"ServiceURL=" + url});
    bridge_->Start(extra_env);
    std::vector<std::string> names;
    for (int n = 1; n <= count; ++n) {
      names.push_back(RequestName("L", n));
      bridge_->DropRequest(names.back(), RequestText(names.back(), "FindPatient",
                                                     ArgumentFor(names.back())));
    }
    return names;
  }

  // Waits until `count` response control files exist, then checks that the
  // responses are exactly the answers to `names`, each with a control file
  // that matches it, nothing half-written left behind, the request directory
  // empty, and the process still running.
  void ExpectEveryRequestAnsweredOnce(const std::vector<std::string>& names,
                                      std::chrono::milliseconds timeout) {
    const std::string control_dir = bridge_->ResponseDir() + "control/";
    ASSERT_TRUE(WaitSlowly([&] { return CountVisible(control_dir) >= names.size(); }, timeout))
        << CountVisible(control_dir) << " of " << names.size() << " answered";
    std::set<std::string> expected;
    for (const std::string& name : names) expected.insert(ResponseNameFor(name));
    const std::vector<std::string> responses = bridge_->ResponseNames();
    const std::vector<std::string> controls = bridge_->ResponseControlNames();
    EXPECT_EQ(std::set<std::string>(responses.begin(), responses.end()), expected);
    EXPECT_EQ(std::set<std::string>(controls.begin(), controls.end()), expected);
    for (const std::string& name : expected) {
      EXPECT_EQ(bridge_->ResponseControl(name), ControlText(bridge_->Response(name))) << name;
    }
    EXPECT_EQ(HiddenNames(bridge_->ResponseDir()), std::vector<std::string>{});
    EXPECT_EQ(HiddenNames(control_dir), std::vector<std::string>{});
    EXPECT_EQ(CountVisible(bridge_->RequestDir() + "control/"), 0u);
    EXPECT_EQ(CountVisible(bridge_->RequestDir()), 1u) << "only control/ is left";
    EXPECT_TRUE(StillRunning(bridge_->pid()));
  }

  // Stops the bridge: a clean stop and nothing on standard error (where the
  // sanitizers report).
  void ExpectCleanStop() {
    EXPECT_EQ(bridge_->Stop(), 0);
    EXPECT_EQ(bridge_->Err(), "");
  }

  std::unique_ptr<BridgeProcess> bridge_;
};

TEST_F(StoreLoad, BurstAgainstAStoreAnsweringAtRandomIsAnsweredExactlyOnce) {
  MockStore store(RandomStore);
  const int count = Scaled(5000, 200);
  const std::vector<std::string> names = StartAndDrop(store.Url(), count);

  ExpectEveryRequestAnsweredOnce(names, 240s);
  EXPECT_EQ(store.RequestCount(), names.size()) << "one store call per request";
  std::map<std::string, int> calls;
  for (const RecordedRequest& request : store.Requests()) {
    ++calls[NameInArgument(ArgumentOf(request))];
  }
  EXPECT_EQ(calls.size(), names.size());
  std::map<Outcome, int> seen;
  for (const std::string& name : names) {
    const Draw draw = DrawFor(name);
    ++seen[draw.outcome];
    EXPECT_EQ(calls[name], 1) << name;
    ExpectAnswer(name, draw.outcome, bridge_->Response(ResponseNameFor(name)));
    if (HasFailure()) break;
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kOutcomes)) << "every outcome occurred";
  ExpectCleanStop();
}

// A store that refuses connections and one that accepts them and never
// answers: every request gets the error document with code 1009, the second
// only after the (shortened) stall time-out.
struct DeadStoreCase {
  const char* name;
  bool listening;
};

// Names the case in test listings.
void PrintTo(const DeadStoreCase& c, std::ostream* os) { *os << c.name; }

class DeadStore : public StoreLoad, public ::testing::WithParamInterface<DeadStoreCase> {};

TEST_P(DeadStore, EveryRequestGetsCode1009) {
  std::unique_ptr<MockStore> store;
  std::string url;
  if (GetParam().listening) {
    store = std::make_unique<MockStore>([](const RecordedRequest&) {
      MockReply reply;
      reply.action = MockReply::Action::kNeverAnswer;
      return reply;
    });
    url = store->Url();
  } else {
    url = "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/Storews/StoreSrv.asmx";
  }
  constexpr auto kStall = 1000ms;
  const auto dropped_at = std::filesystem::file_time_type::clock::now();
  const std::vector<std::string> names =
      StartAndDrop(url, Scaled(GetParam().listening ? 200 : 500, 20),
                   {"VELSTORE_STORE_TIMEOUTS_MS=2000," + std::to_string(kStall.count())});

  ExpectEveryRequestAnsweredOnce(names, 120s);
  for (const std::string& name : names) {
    const std::string response_name = ResponseNameFor(name);
    EXPECT_NE(bridge_->Response(response_name).find("<code>1009</code>"), std::string::npos)
        << bridge_->Response(response_name);
    if (GetParam().listening) {
      const auto written = std::filesystem::last_write_time(bridge_->ResponseDir() + response_name);
      // File times are taken from a clock that may lag by a tick or two.
      EXPECT_GE(written - dropped_at, kStall - 50ms) << name << " was answered before the time-out";
    }
    if (HasFailure()) break;
  }
  if (store) {
    EXPECT_EQ(store->RequestCount(), names.size());
  }
  ExpectCleanStop();
}

INSTANTIATE_TEST_SUITE_P(Load, DeadStore,
                         ::testing::Values(DeadStoreCase{"ConnectionRefused", false},
                                           DeadStoreCase{"NeverAnswers", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
