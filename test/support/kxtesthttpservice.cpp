/*
 * Keeps one HTTP service environment per process, registered with GoogleTest on first install and
 * reached by the fixtures through a file-level pointer.
 */
#include "support/kxtesthttpservice.h"

#include <stdexcept>

#include "runtime/kxlog.h"

namespace kalvexo {
namespace test {

namespace {

HttpServiceEnvironment* gInstalled = nullptr;  // owned by GoogleTest once registered

}  // namespace

HttpServiceEnvironment::HttpServiceEnvironment() : TestServiceEnvironment("http-server.js") {}

HttpServiceEnvironment* HttpServiceEnvironment::install() {
    if (gInstalled == nullptr) {
        gInstalled = static_cast<HttpServiceEnvironment*>(
            ::testing::AddGlobalTestEnvironment(new HttpServiceEnvironment));
    }
    return gInstalled;
}

TestService& HttpServiceEnvironment::installedService() {
    if (gInstalled == nullptr) throw std::logic_error("HttpServiceEnvironment::install() was not called");
    return gInstalled->service();
}

void HttpServiceEnvironment::SetUp() {
    // The log folder is set before the base class runs its own set-up, so lines logged from then
    // on land there.
    KXLog::getInstance()->setLogPath(mLogFolder.path());
    TestServiceEnvironment::SetUp();
}

}  // namespace test
}  // namespace kalvexo
