#ifndef KALVEXO_KXNCALL_H
#define KALVEXO_KXNCALL_H

#include "node/kxncallconferencelistener.h"
#include "node/kxncallconfigs.h"
#include "node/kxncallmanager.h"
#include "node/kxncallsession.h"
#include "node/kxncallsessionstatistics.h"
#include "node/kxnplainwrap.h"

namespace kalvexo {

// "KXCallManagerListener": no members yet.
class KXNCallManagerListener : public KXNPlainWrap<KXNCallManagerListener> {
public:
    static constexpr uint64_t kClassRow = 42;
    static constexpr const char* kClassName = "KXCallManagerListener";
    static constexpr KXNClassId kClassId = KXNClassId::CallManagerListener;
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
