// The store client against servers we did not write, on 127.0.0.1: a SOAP
// service made with the spyne library, and an HTTPS endpoint whose
// certificate no trust store knows.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "store/velstore2.h"
#include "support/child_process.h"
#include "support/test_environment.h"

namespace {

const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(std::make_unique<StoreTestEnvironment>().release());

const char kPython[] = "/usr/bin/python3";

bool PythonCanImport(const std::string& module) {
  return ::access(kPython, X_OK) == 0 && RunToCompletion({kPython, "-c", "import " + module}) == 0;
}

std::string Script(const char* name) { return std::string(VELSTORE_TEST_SOURCE_DIR) + "/" + name; }

// Starts a Python server script and reads the port it prints.
class PythonServer {
 public:
  explicit PythonServer(const std::vector<std::string>& argv) : process_(argv) {
    const std::optional<std::string> line = process_.ReadLine(std::chrono::seconds(60));
    if (line && !line->empty()) port_ = *line;
  }
  bool started() const { return !port_.empty(); }
  std::string Url(const std::string& scheme) const { return scheme + "://127.0.0.1:" + port_ + "/"; }

 private:
  ChildProcess process_;
  std::string port_;
};

class SpyneStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PythonCanImport("spyne")) GTEST_SKIP() << kPython << " cannot import spyne";
    server_ = std::make_unique<PythonServer>(
        std::vector<std::string>{kPython, Script("spyne_store.py"), std::string(StoreNamespace)});
    ASSERT_TRUE(server_->started()) << "the spyne store did not report its port";
  }

  std::unique_ptr<PythonServer> server_;
};

// The server checks each envelope against the schema it derives from the
// contract and answers with the operation it dispatched to and the
// SOAPAction it saw.
TEST_F(SpyneStoreTest, EveryOperationIsUnderstood) {
  const std::shared_ptr<StoreSrvSoap> client = BindStoreService(server_->Url("http"));
  for (std::size_t i = 0; i < kStoreOperations.size(); ++i) {
    const std::string name(kStoreOperations[i].name);
    const std::string argument = "<Query of=\"" + name + "\">a &amp; b > c</Query>";
    EXPECT_EQ(client->Invoke(i, argument),
              name + "|\"" + std::string(StoreNamespace) + "/" + name + "\"|" + argument);
  }
}

TEST_F(SpyneStoreTest, FaultIsReportedWithItsFaultstring) {
  try {
    BindStoreService(server_->Url("http"))->Invoke("FindMerge", "raise-fault");
    FAIL() << "no fault";
  } catch (const StoreFaultError& e) {
    EXPECT_STREQ(e.what(), "Store refused FindMerge & more");
    EXPECT_NE(e.faultcode.find("Server"), std::string::npos) << e.faultcode;
  }
}

// With certificate checks off the server's answer would be read; the call
// must fail instead.
TEST(TlsStoreTest, UnknownCertificateFailsTheCall) {
  if (!PythonCanImport("cryptography")) GTEST_SKIP() << kPython << " cannot import cryptography";
  const std::filesystem::path workdir =
      std::filesystem::temp_directory_path() /
      ("velstore_tls_" + std::to_string(::getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::create_directories(workdir);
  {
    PythonServer server({kPython, Script("tls_store.py"), workdir.string()});
    ASSERT_TRUE(server.started()) << "the TLS store did not report its port";
    try {
      const std::string result = BindStoreService(server.Url("https"))->Invoke("Login", "q");
      ADD_FAILURE() << "call succeeded with " << result;
    } catch (const StoreFaultError& e) {
      ADD_FAILURE() << "unexpected fault " << e.what();
    } catch (const StoreCallError& e) {
      EXPECT_NE(std::string(e.what()).find("certificate"), std::string::npos) << e.what();
    }
  }
  std::filesystem::remove_all(workdir);
}

}  // namespace
