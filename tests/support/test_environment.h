// Process set-up for tests that make store calls: loopback traffic stays
// off any proxy configured in the environment, and the store client's
// libraries are initialised once before any thread exists.
#ifndef VELSTORE_TESTS_SUPPORT_TEST_ENVIRONMENT_H_
#define VELSTORE_TESTS_SUPPORT_TEST_ENVIRONMENT_H_

#include <gtest/gtest.h>

// Sets NO_PROXY and no_proxy to "127.0.0.1,localhost".
void IsolateFromProxies();

// IsolateFromProxies and InitStoreClientLibraries, once per process.
void PrepareStoreTestProcess();

// Register in a test file with
//   const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(
//       std::make_unique<StoreTestEnvironment>().release());
// (GoogleTest takes ownership.)
class StoreTestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { PrepareStoreTestProcess(); }
};

#endif  // VELSTORE_TESTS_SUPPORT_TEST_ENVIRONMENT_H_
