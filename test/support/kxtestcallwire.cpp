#include "support/kxtestcallwire.h"

#include <pthread.h>

#include <future>

#include "protocol/jid.h"

namespace kalvexo {
namespace test {

namespace {
std::string threadName() {
    char name[32] = {0};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return name;
}
}  // namespace

// ---- events

void CallEventRecorder::add(const std::shared_ptr<KXCallSession>& session, const std::string& kind,
                            const std::string& rest) {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        const std::string id = session ? session->getCallId() : std::string();
        mKinds.push_back(rest.empty() ? kind : kind + " " + rest);
        mEvents.push_back(kind + " " + id + (rest.empty() ? "" : " " + rest) + "@" + threadName());
        mLast = session;
    }
    mChanged.notify_all();
}

void CallEventRecorder::onRecvCallFeatureUnsupported(std::shared_ptr<KXCallSession> session,
                                                     std::shared_ptr<KXError> error) {
    add(session, "unsupported", std::to_string(error ? error->code : -1));
}
void CallEventRecorder::onRecvCallIncoming(std::shared_ptr<KXCallSession> session) { add(session, "incoming", ""); }
void CallEventRecorder::onRecvCallConnected(std::shared_ptr<KXCallSession> session) { add(session, "connected", ""); }
void CallEventRecorder::onRecvCallAccepted(std::shared_ptr<KXCallSession> session) { add(session, "accepted", ""); }
void CallEventRecorder::onRecvCallEnded(std::shared_ptr<KXCallSession> session, kxcall::EndReason reason,
                                        std::shared_ptr<KXError> error) {
    add(session, "ended", std::to_string(static_cast<int>(reason)) + " " + std::to_string(error ? error->code : -1));
}
void CallEventRecorder::onRecvCallNetworkStatusChanged(std::shared_ptr<KXCallSession> session,
                                                       kxcall::NetworkStatus status) {
    add(session, "network", std::to_string(static_cast<int>(status)));
}
void CallEventRecorder::onRecvCallStateChanged(std::shared_ptr<KXCallSession> session,
                                               kxcall::StreamControlType type) {
    add(session, "state", std::to_string(static_cast<int>(type)));
}

std::vector<std::string> CallEventRecorder::kinds() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mKinds;
}
std::vector<std::string> CallEventRecorder::events() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEvents;
}
size_t CallEventRecorder::count(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mMutex);
    size_t n = 0;
    for (const std::string& kind : mKinds) n += kind.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}
bool CallEventRecorder::waitFor(const std::string& prefix, size_t wanted, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, limit, [&] {
        size_t n = 0;
        for (const std::string& kind : mKinds) n += kind.rfind(prefix, 0) == 0 ? 1 : 0;
        return n >= wanted;
    });
}
std::shared_ptr<KXCallSession> CallEventRecorder::lastSession() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mLast;
}
void CallEventRecorder::clear() {
    std::lock_guard<std::mutex> lock(mMutex);
    mKinds.clear();
    mEvents.clear();
    mLast.reset();
}

std::vector<std::string> CallEventRecorder::threads() {
    std::vector<std::string> out;
    for (const std::string& event : events()) out.push_back(event.substr(event.find('@') + 1));
    return out;
}

// ---- wire

KXCallManager::Timeouts TestCallWire::fastTimeouts() {
    KXCallManager::Timeouts timeouts;
    timeouts.configWaitMs = 2000;
    timeouts.probeIntervalMs = 50;
    timeouts.pingUnitMs = 10;
    return timeouts;
}

TestCallWire::TestCallWire(KXCallManager::Timeouts timeouts)
    : mTimeouts(timeouts), mDelivery(std::make_unique<KXTaskQueue::KXTaskQueueThread>("wire")) {}

TestCallWire::~TestCallWire() {
    drain();
    // On the delivery thread, so no delivery is handing a manager a conference meanwhile.
    std::promise<void> done;
    mDelivery->executeTask([this, &done] {
        for (auto& entry : mUsers) entry.second->manager.reset();
        done.set_value();
    });
    done.get_future().wait();
    mDelivery.reset();
    for (auto& entry : mUsers) {
        entry.second->proxy.reset();
        if (entry.second->session) entry.second->session->clearTasksBeforeDestroy();
    }
    mUsers.clear();
}

TestCallWire::User& TestCallWire::addUser(const std::string& name) {
    auto user = std::make_unique<User>();
    user->name = name;
    const std::string base = mDir.path() + "/" + name;
    user->configs = std::make_shared<KXChatConfigs>(base + "/res", base + "/work", kAppKey, 7);
    auto paths = std::make_shared<KXPathUtil>(base + "/work", base + "/log", base + "/dl");
    user->config = std::make_shared<KXConfigManager>(nullptr, paths);
    user->config->init(user->configs);
    user->config->loginInfo().setLoginUser(name);
    user->session = std::make_shared<KXSessionManager>(user->config);
    user->proxy = std::make_unique<TestRtcProxy>(name);
    user->manager = std::make_unique<KXCallManager>(user->session, user->config, mTimeouts);
    user->manager->setRtcProxy(user->proxy.get());
    user->manager->addListener(&user->events);
    KXCallManager::Transport transport;
    transport.send = [this, name](const protocol::Conference& conference) { onSend(name, conference); };
    transport.connected = [this, name] {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            auto it = mConnectionTestHooks.find(name);
            if (it != mConnectionTestHooks.end()) hook = it->second;
        }
        // Outside the lock: the hook may make the manager send.
        if (hook) hook();
        std::lock_guard<std::mutex> lock(mMutex);
        return mConnected[name];
    };
    user->manager->setTransport(transport);
    User& ref = *user;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mOnline[name] = true;
        mConnected[name] = true;
        mUsers[name] = std::move(user);
    }
    return ref;
}

TestCallWire::User& TestCallWire::user(const std::string& name) {
    std::lock_guard<std::mutex> lock(mMutex);
    return *mUsers.at(name);
}

void TestCallWire::removeManager(const std::string& name) {
    User& u = user(name);
    // On the delivery thread, so no delivery is handing it a conference meanwhile.
    std::promise<void> done;
    mDelivery->executeTask([&u, &done] {
        u.manager.reset();
        done.set_value();
    });
    done.get_future().wait();
}

void TestCallWire::setConnectionTestHook(const std::string& name, std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mMutex);
    mConnectionTestHooks[name] = std::move(hook);
}

void TestCallWire::setConnected(const std::string& name, bool connected) {
    std::lock_guard<std::mutex> lock(mMutex);
    mConnected[name] = connected;
}

void TestCallWire::setOnline(const std::string& name, bool online) {
    std::vector<std::pair<std::string, std::shared_ptr<protocol::Conference>>> queued;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mOnline[name] = online;
        mConnected[name] = online;
        if (online) queued.swap(mQueued[name]);
    }
    for (auto& item : queued) deliver(name, item.first, item.second);
}

void TestCallWire::setScript(const Script& script) {
    std::lock_guard<std::mutex> lock(mMutex);
    mScript = script;
}

void TestCallWire::onSend(const std::string& sender, const protocol::Conference& conference) {
    Frame frame;
    frame.from = sender;
    const protocol::JID to = conference.to();
    frame.to = to.userName();
    const protocol::ConferenceBody* body = conference.conferenceBody();
    frame.operation = body ? body->operation() : -1;
    frame.sessionId = body ? body->sessionId() : "";
    frame.peerName = body ? body->peerName() : "";
    frame.type = body ? body->type() : -1;
    frame.endReason = body && body->pb().has_end_reason() ? body->endReason() : -1;
    frame.controlType = body && body->pb().has_control_type() ? body->controlType() : -1;
    frame.content = body ? body->content() : "";
    frame.bytes = body ? body->serialize2String() : "";
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mFrames.push_back(frame);
    }
    mChanged.notify_all();
    auto copy = std::make_shared<protocol::Conference>(conference);
    copy->setFrom(protocol::JID(sender, kAppKey, to.domain(), "mobile"));
    if (frame.to.empty()) {
        mDelivery->executeTask([this, sender, copy] { answerService(sender, *copy); });
        return;
    }
    deliver(frame.to, sender, copy);
}

void TestCallWire::deliver(const std::string& toUser, const std::string& fromUser,
                           std::shared_ptr<protocol::Conference> conference) {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        auto online = mOnline.find(toUser);
        if (online == mOnline.end()) return;
        if (!online->second) {
            mQueued[toUser].emplace_back(fromUser, conference);
            return;
        }
    }
    mDelivery->executeTask([this, toUser, conference] {
        KXCallManager* manager = nullptr;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            auto it = mUsers.find(toUser);
            if (it != mUsers.end()) manager = it->second->manager.get();
        }
        if (manager) manager->handleConference(*conference);
    });
}

void TestCallWire::inject(const std::string& toUser, const std::string& fromUser, protocol::ConferenceBody* body) {
    std::string domain;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        domain = mUsers.at(toUser)->config->chatDomain();
    }
    auto conference = std::make_shared<protocol::Conference>(protocol::JID(toUser, kAppKey, domain, ""), body);
    conference->setFrom(fromUser.empty() ? protocol::JID("", "", domain, "")
                                         : protocol::JID(fromUser, kAppKey, domain, "mobile"));
    deliver(toUser, fromUser, std::make_shared<protocol::Conference>(*conference));
}

void TestCallWire::answerService(const std::string& sender, const protocol::Conference& request) {
    const protocol::ConferenceBody* body = request.conferenceBody();
    if (!body) return;
    KXCallIntermediate parsed(request, "");
    Script script;
    bool calleeOnline = false;
    std::string callee;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        script = mScript;
    }
    if (script.silent) return;
    // The request's "peer": appkey_name@domain/
    std::string content = request.conferenceBody()->content();
    std::string peerText;
    {
        const std::string key = "\"peer\":\"";
        auto pos = content.find(key);
        if (pos != std::string::npos) {
            auto end = content.find('"', pos + key.size());
            peerText = content.substr(pos + key.size(), end - pos - key.size());
        }
    }
    auto underscore = peerText.find('_');
    auto at = peerText.find('@');
    if (underscore != std::string::npos && at != std::string::npos) callee = peerText.substr(underscore + 1, at - underscore - 1);
    {
        std::lock_guard<std::mutex> lock(mMutex);
        auto it = mOnline.find(callee);
        calleeOnline = it != mOnline.end() && it->second;
    }
    const int online = script.online >= 0 ? script.online : (calleeOnline ? 1 : 2);
    std::string reply = "{\"tsxId\":\"" + parsed.mTsxId + "\",\"sessId\":\"srv-" + body->sessionId() +
                        "\",\"online\":" + std::to_string(online) + ",\"push\":" + (script.push ? "1" : "0") +
                        ",\"rtcCfg\":\"cfg1\",\"rtcCfg2\":\"cfg2\",\"rtKey\":\"rk\",\"rtFlag\":2";
    if (script.result != 0) reply += ",\"result\":" + std::to_string(script.result);
    if (!script.extra.empty()) reply += "," + script.extra;
    reply += "}";
    auto* answer = new protocol::ConferenceBody(protocol::ConferenceBody::MEDIA_REQUEST);
    answer->setSessionId(body->sessionId());
    answer->setContent(reply);
    std::string domain;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        domain = mUsers.at(sender)->config->chatDomain();
    }
    auto conference = std::make_shared<protocol::Conference>(protocol::JID(sender, kAppKey, domain, ""), answer);
    conference->setFrom(protocol::JID("", "", domain, ""));
    deliver(sender, "", std::make_shared<protocol::Conference>(*conference));
}

std::vector<TestCallWire::Frame> TestCallWire::frames() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mFrames;
}

std::vector<TestCallWire::Frame> TestCallWire::framesTo(const std::string& name) {
    std::vector<Frame> out;
    for (const Frame& frame : frames()) {
        if (frame.to == name) out.push_back(frame);
    }
    return out;
}

bool TestCallWire::waitForFrames(const std::function<bool(const std::vector<Frame>&)>& done,
                                 std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, limit, [&] { return done(mFrames); });
}

void TestCallWire::drain() {
    std::promise<void> done;
    mDelivery->executeTask([&done] { done.set_value(); });
    done.get_future().wait();
}

}  // namespace test
}  // namespace kalvexo
