#ifndef KALVEXO_KXTESTCALLWIRE_H
#define KALVEXO_KXTESTCALLWIRE_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "call/kxcallmanager.h"
#include "call/kxcallmanagerlistener.h"
#include "config/kxchatconfigs.h"
#include "config/kxconfigmanager.h"
#include "protocol/conferencebody.h"
#include "runtime/kxtaskqueue.h"
#include "session/kxsessionmanager.h"
#include "support/kxtestrtcproxy.h"
#include "support/kxtesttempdir.h"

namespace kalvexo {
namespace test {

// The call events a manager's listener receives, as texts: "incoming <id>", "connected <id>",
// "accepted <id>", "ended <id> <reason> <code>", "network <id> <status>", "state <id> <type>".
class CallEventRecorder : public KXCallManagerListener {
public:
    void onRecvCallFeatureUnsupported(std::shared_ptr<KXCallSession> session, std::shared_ptr<KXError> error) override;
    void onRecvCallIncoming(std::shared_ptr<KXCallSession> session) override;
    void onRecvCallConnected(std::shared_ptr<KXCallSession> session) override;
    void onRecvCallAccepted(std::shared_ptr<KXCallSession> session) override;
    void onRecvCallEnded(std::shared_ptr<KXCallSession> session, kxcall::EndReason reason,
                         std::shared_ptr<KXError> error) override;
    void onRecvCallNetworkStatusChanged(std::shared_ptr<KXCallSession> session, kxcall::NetworkStatus status) override;
    void onRecvCallStateChanged(std::shared_ptr<KXCallSession> session, kxcall::StreamControlType type) override;

    // Events without the call id ("ended 3 0").
    std::vector<std::string> kinds();
    std::vector<std::string> events();
    bool waitFor(const std::string& prefix, size_t count = 1,
                 std::chrono::milliseconds limit = std::chrono::milliseconds(10000));
    size_t count(const std::string& prefix);
    std::shared_ptr<KXCallSession> lastSession();
    std::vector<std::string> threads();  // the thread name of each event
    void clear();

private:
    void add(const std::shared_ptr<KXCallSession>& session, const std::string& kind, const std::string& rest);
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<std::string> mKinds;
    std::vector<std::string> mEvents;
    std::shared_ptr<KXCallSession> mLast;
};

// Joins the call managers of several users in one process, as the chat server does: each
// conference a manager sends goes, on one delivery thread and in order, to the addressee's
// manager with "from" stamped as the sender's address; a conference to the domain alone is
// answered by the scripted service. Every conference sent is recorded.
//
// Owned by a test; destroy users' managers before it. mMutex guards the users' online flags, the
// script and the records.
class TestCallWire {
public:
    struct Script {
        int online = -1;  // -1: 1 for a user that is online here, else 2
        bool push = false;
        int result = 0;      // content "result"
        int status = 0;      // body status error code (unused: bodies carry none here)
        bool silent = false;  // no reply at all
        std::string extra;   // members added to the reply's content, e.g. "\"admtok\":\"x\""
    };

    struct Frame {
        std::string from;
        std::string to;
        int operation;
        std::string sessionId;
        std::string peerName;
        int type;
        int endReason;
        int controlType;
        std::string content;
        std::string bytes;  // the body's wire bytes
    };

    struct User {
        std::string name;
        std::shared_ptr<KXChatConfigs> configs;
        std::shared_ptr<KXConfigManager> config;
        std::shared_ptr<KXSessionManager> session;
        std::unique_ptr<KXCallManager> manager;
        std::unique_ptr<TestRtcProxy> proxy;
        CallEventRecorder events;
    };

    static constexpr const char* kAppKey = "org#app";

    explicit TestCallWire(KXCallManager::Timeouts timeouts = fastTimeouts());
    ~TestCallWire();

    static KXCallManager::Timeouts fastTimeouts();

    User& addUser(const std::string& name);
    User& user(const std::string& name);
    void removeManager(const std::string& name);
    void setOnline(const std::string& name, bool online);
    void setConnected(const std::string& name, bool connected);
    void setScript(const Script& script);
    // Runs on each connection test of the user's manager, on the testing thread, before the
    // answer: puts an action between a manager's check and what follows it.
    void setConnectionTestHook(const std::string& name, std::function<void()> hook);

    // Delivers a conference to a user as if `fromUser` ("" for the service) had sent it.
    void inject(const std::string& toUser, const std::string& fromUser, protocol::ConferenceBody* body);
    std::vector<Frame> frames();
    std::vector<Frame> framesTo(const std::string& user);
    bool waitForFrames(const std::function<bool(const std::vector<Frame>&)>& done,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(10000));
    void drain();

private:
    void onSend(const std::string& sender, const protocol::Conference& conference);
    void deliver(const std::string& toUser, const std::string& fromUser, std::shared_ptr<protocol::Conference> conf);
    void answerService(const std::string& sender, const protocol::Conference& conference);

    KXCallManager::Timeouts mTimeouts;
    TempDir mDir;
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::map<std::string, std::unique_ptr<User>> mUsers;
    std::map<std::string, bool> mOnline;
    std::map<std::string, bool> mConnected;
    std::map<std::string, std::function<void()>> mConnectionTestHooks;
    std::map<std::string, std::vector<std::pair<std::string, std::shared_ptr<protocol::Conference>>>> mQueued;
    Script mScript;
    std::vector<Frame> mFrames;
    std::unique_ptr<KXTaskQueue::KXTaskQueueThread> mDelivery;
};

}  // namespace test
}  // namespace kalvexo

#endif  // KALVEXO_KXTESTCALLWIRE_H
