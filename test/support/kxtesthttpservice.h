#ifndef KALVEXO_TEST_KXTESTHTTPSERVICE_H
#define KALVEXO_TEST_KXTESTHTTPSERVICE_H

#include <gtest/gtest.h>

#include "support/kxtestservice.h"
#include "support/kxtesttempdir.h"

namespace kalvexo {
namespace test {

// The loopback HTTP service (http-server.js) of an HTTP client test binary. While it runs, the
// process log writes into a folder of its own, which goes with the environment.
// Installed once per binary, at namespace scope of its test file so that GoogleTest sets it up
// before the first test:
//   [[maybe_unused]] const auto* const gHttp = test::HttpServiceEnvironment::install();
class HttpServiceEnvironment : public TestServiceEnvironment {
public:
    // Registers the environment with GoogleTest on the first call; every call returns it.
    static HttpServiceEnvironment* install();
    // The installed environment's service; throws std::logic_error without one.
    static TestService& installedService();

    void SetUp() override;

private:
    HttpServiceEnvironment();

    TempDir mLogFolder;
};

// Base fixture of the tests against the installed HTTP service: scripted replies and recorded
// requests are reset before each test.
class HttpServiceTest : public ::testing::Test {
protected:
    void SetUp() override { service().reset(); }
    static TestService& service() { return HttpServiceEnvironment::installedService(); }
};

}  // namespace test
}  // namespace kalvexo

#endif  // KALVEXO_TEST_KXTESTHTTPSERVICE_H
