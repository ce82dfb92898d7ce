#ifndef KALVEXO_KXCALLQUALITYCHECKER_H
#define KALVEXO_KXCALLQUALITYCHECKER_H

#include <cstdint>

namespace kalvexo {

// One watched statistics value: bad at or above its threshold; fires once it stayed bad for its
// duration. Plain data of its checker.
class KXCallQualityCheckerState {
public:
    void init(const char* name, int threshold, int64_t duration, int64_t badSince);
    // True (and `fired` set to this) when the value has been bad for the duration by `now`.
    bool check(int& value, int64_t now, KXCallQualityCheckerState*& fired);

    const char* mName = nullptr;
    int mThreshold = 0;
    int64_t mDuration = 0;
    int64_t mBadSince = 0;
    int mLastValue = 0;
};

// Watches the connection round trip and four loss rates of a call's statistics reports and names
// the watch that stayed bad long enough, at most once per 10 s. Owned by its call session, used
// only under the session's statistics lock; no lock of its own.
class KXCallQualityChecker {
public:
    static constexpr int64_t REPORT_INTERVAL_MS = 10000;

    explicit KXCallQualityChecker(int64_t now);
    void cleanStati(int64_t now);
    // The fired watch's name, or null.
    const char* update(int64_t now, int& rtt, int& localVideoLost, int& localAudioLost, int& remoteVideoLost,
                       int& remoteAudioLost);
    // True when every value the last update checked was below its threshold.
    bool lastValuesGood() const;

    KXCallQualityCheckerState mRtt;
    KXCallQualityCheckerState mLocalVideoLost;
    KXCallQualityCheckerState mLocalAudioLost;
    KXCallQualityCheckerState mRemoteVideoLost;
    KXCallQualityCheckerState mRemoteAudioLost;
    int64_t mLastReport = 0;
    bool mCheckLocalVideoLost = false;
    bool mCheckLocalAudioLost = false;
    bool mCheckRemoteVideoLost = false;
    bool mCheckRemoteAudioLost = false;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXCALLQUALITYCHECKER_H
