#ifndef KALVEXO_KXNCALL_H
#define KALVEXO_KXNCALL_H

#include "node/kxnplainwrap.h"

namespace kalvexo {

class KXCallManagerInterface;

// "KXCallSession": no members yet.
class KXNCallSession : public KXNPlainWrap<KXNCallSession> {
public:
    static constexpr uint64_t kClassRow = 39;
    static constexpr const char* kClassName = "KXCallSession";
    static constexpr KXNClassId kClassId = KXNClassId::CallSession;
    using KXNPlainWrap::KXNPlainWrap;
};

// "KXCallSessionStatistics": no members yet.
class KXNCallSessionStatistics : public KXNPlainWrap<KXNCallSessionStatistics> {
public:
    static constexpr uint64_t kClassRow = 40;
    static constexpr const char* kClassName = "KXCallSessionStatistics";
    static constexpr KXNClassId kClassId = KXNClassId::CallSessionStatistics;
    using KXNPlainWrap::KXNPlainWrap;
};

// "KXCallManager": the client's call manager; no members yet. Its class is defined as
// "KXChatManager" and exported as "KXCallManager", which leaves the chat manager's export alone.
class KXNCallManager : public KXNManagerWrap<KXNCallManager, KXCallManagerInterface> {
public:
    static constexpr uint64_t kClassRow = 41;
    static constexpr const char* kClassName = "KXCallManager";
    static constexpr KXNClassId kClassId = KXNClassId::CallManager;
    using KXNManagerWrap::KXNManagerWrap;

    static const char* defineName() { return "KXChatManager"; }

    void setCallManager(KXCallManagerInterface* manager, KXClient* client, std::shared_ptr<KXNClientSet> clients,
                        Napi::Object clientObject) {
        attach(manager, client, std::move(clients), clientObject);
    }
};

// "KXCallManagerListener": no members yet.
class KXNCallManagerListener : public KXNPlainWrap<KXNCallManagerListener> {
public:
    static constexpr uint64_t kClassRow = 42;
    static constexpr const char* kClassName = "KXCallManagerListener";
    static constexpr KXNClassId kClassId = KXNClassId::CallManagerListener;
    using KXNPlainWrap::KXNPlainWrap;
};

// "KXCallConfigs": no members yet.
class KXNCallConfigs : public KXNPlainWrap<KXNCallConfigs> {
public:
    static constexpr uint64_t kClassRow = 43;
    static constexpr const char* kClassName = "KXCallConfigs";
    static constexpr KXNClassId kClassId = KXNClassId::CallConfigs;
    using KXNPlainWrap::KXNPlainWrap;
};

// "KXCallConferenceListener": no members yet.
class KXNCallConferenceListener : public KXNPlainWrap<KXNCallConferenceListener> {
public:
    static constexpr uint64_t kClassRow = 44;
    static constexpr const char* kClassName = "KXCallConferenceListener";
    static constexpr KXNClassId kClassId = KXNClassId::CallConferenceListener;
    using KXNPlainWrap::KXNPlainWrap;
};

// "KXCallRtcListener": no members yet.
class KXNCallRtcListener : public KXNPlainWrap<KXNCallRtcListener> {
public:
    static constexpr uint64_t kClassRow = 45;
    static constexpr const char* kClassName = "KXCallRtcListener";
    static constexpr KXNClassId kClassId = KXNClassId::CallRtcListener;
    using KXNPlainWrap::KXNPlainWrap;
};

// "KXCallRtcProxyInterface": no members yet.
class KXNCallRtcProxyInterface : public KXNPlainWrap<KXNCallRtcProxyInterface> {
public:
    static constexpr uint64_t kClassRow = 46;
    static constexpr const char* kClassName = "KXCallRtcProxyInterface";
    static constexpr KXNClassId kClassId = KXNClassId::CallRtcProxyInterface;
    using KXNPlainWrap::KXNPlainWrap;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXNCALL_H
