// A media engine given to the call manager as a share lives as long as the call sessions made
// with it, also after it was replaced; one given by plain pointer that offers a share of itself
// is held by that share.
#include "call/kxcallmanager.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/kxtestcallwire.h"

namespace kalvexo {
namespace {

using test::TestCallWire;
using test::TestRtcProxy;
using namespace std::chrono_literals;

const kxcall::Type kVoice = static_cast<kxcall::Type>(0);

// Drops the test's share of an engine and tells when the last one went.
bool releasedWithin(std::weak_ptr<TestRtcProxy> engine, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!engine.expired()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A handle the application owns, whose engine lives in a share of its own.
class SharingHandle : public KXCallRtcProxyInterface, public KXCallRtcProxySharer {
public:
    explicit SharingHandle(std::shared_ptr<TestRtcProxy> engine) : mEngine(std::move(engine)) {}
    std::shared_ptr<KXCallRtcProxyInterface> shareRtcProxy() override { return mEngine; }
    // Never called: the manager talks to the share.
    void sendPushMessage(const std::string&, const std::string&, int) override { ADD_FAILURE(); }
    bool createRtc(std::shared_ptr<KXCallRtcListener>, const std::string&, const std::string&, kxcall::Type,
                   const std::string&) override {
        ADD_FAILURE();
        return false;
    }
    void setRtcConfigure(const std::string&, kxcall::Type, bool, const std::string&) override { ADD_FAILURE(); }
    void setRtcRemoteJson(const std::string&, const std::string&) override { ADD_FAILURE(); }
    void createRtcAnswer(const std::string&) override { ADD_FAILURE(); }
    void updateRtc(const std::string&, kxcall::StreamControlType) override { ADD_FAILURE(); }
    void endRtc(const std::string&) override { ADD_FAILURE(); }
    std::string getRtcReport(const std::string&) override {
        ADD_FAILURE();
        return "";
    }
    void switchCamera(const std::string&) override { ADD_FAILURE(); }

private:
    std::shared_ptr<TestRtcProxy> mEngine;
};

class KXCallRtcShareTest : public ::testing::Test {
protected:
    void SetUp() override {
        wire = std::make_unique<TestCallWire>();
        alice = &wire->addUser("alice");
        bob = &wire->addUser("bob");
    }
    void TearDown() override { wire.reset(); }

    std::shared_ptr<TestRtcProxy> engine(const std::string& name) {
        auto engine = std::make_shared<TestRtcProxy>(name);
        engine->setWaits(500, 300);
        return engine;
    }

    std::shared_ptr<KXCallSession> connectedCall() {
        KXError error;
        auto session = alice->manager->asyncMakeCall("bob", kVoice, "", error, false, false);
        EXPECT_EQ(error.code, 0);
        EXPECT_TRUE(bob->events.waitFor("incoming"));
        bob->manager->asyncAnswerCall(session->getCallId(), error);
        EXPECT_TRUE(alice->events.waitFor("accepted"));
        return session;
    }

    std::unique_ptr<TestCallWire> wire;
    TestCallWire::User* alice = nullptr;
    TestCallWire::User* bob = nullptr;
};

TEST_F(KXCallRtcShareTest, AReplacedEngineServesItsCallUntilTheSessionGoes) {
    std::weak_ptr<TestRtcProxy> first;
    {
        auto shared = engine("first");
        first = shared;
        alice->manager->setRtcProxy(std::shared_ptr<KXCallRtcProxyInterface>(shared));
    }
    auto session = connectedCall();
    auto second = engine("second");
    alice->manager->setRtcProxy(std::shared_ptr<KXCallRtcProxyInterface>(second));
    // Only the session holds the first engine now; the call still reaches it.
    ASSERT_FALSE(first.expired());
    session->switchCamera();
    KXError error;
    session->update(static_cast<kxcall::StreamControlType>(2), error);
    alice->manager->asyncEndCall(session->getCallId(), static_cast<kxcall::EndReason>(0));
    ASSERT_TRUE(alice->events.waitFor("ended"));
    if (auto held = first.lock()) {
        EXPECT_EQ(held->count("switchCamera"), 1u);
        EXPECT_EQ(held->count("updateRtc"), 1u);
        EXPECT_EQ(held->count("getRtcReport"), 1u);
        EXPECT_EQ(held->count("endRtc"), 1u);
    } else {
        FAIL() << "the first engine went while its session lived";
    }
    EXPECT_EQ(second->calls().size(), 0u);
    alice->events.clear();
    bob->events.clear();
    session.reset();
    EXPECT_TRUE(releasedWithin(first, 5000ms));
    // The next call uses the new engine.
    session = connectedCall();
    EXPECT_EQ(second->count("createRtc"), 1u);
    alice->manager->asyncEndCall(session->getCallId(), static_cast<kxcall::EndReason>(0));
}

TEST_F(KXCallRtcShareTest, AHandleGivenByPointerIsHeldThroughItsShare) {
    auto shared = engine("shared");
    std::weak_ptr<TestRtcProxy> weak = shared;
    auto handle = std::make_unique<SharingHandle>(std::move(shared));
    alice->manager->setRtcProxy(handle.get());
    handle.reset();
    // An unknown id's end event carries a placeholder session made with the engine.
    alice->manager->asyncEndCall("nope", static_cast<kxcall::EndReason>(2));
    ASSERT_TRUE(alice->events.waitFor("ended"));
    auto session = connectedCall();
    ASSERT_FALSE(weak.expired());
    EXPECT_EQ(weak.lock()->count("createRtc"), 1u);
    // A plain engine in its place lets the share go once the sessions are gone.
    alice->manager->setRtcProxy(alice->proxy.get());
    alice->manager->asyncEndCall(session->getCallId(), static_cast<kxcall::EndReason>(0));
    ASSERT_TRUE(alice->events.waitFor("ended", 2));
    session.reset();
    alice->events.clear();
    EXPECT_TRUE(releasedWithin(weak, 5000ms));
}

}  // namespace
}  // namespace kalvexo
