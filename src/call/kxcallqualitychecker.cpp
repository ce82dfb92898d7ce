/*
 * Turns a stream of call statistics into rare alarms: a value has to stay at or above its limit
 * for a set time before its watch fires. update() runs the rtt watch, then the enabled loss
 * watches, up to the first hit; a reported hit resets them all through cleanStati().
 * lastValuesGood() reads what the latest update() left behind.
 */
#include "call/kxcallqualitychecker.h"

#include "call/kxcallsession.h"

namespace kalvexo {

void KXCallQualityCheckerState::init(const char* name, int threshold, int64_t duration, int64_t badSince) {
    mName = name;
    mThreshold = threshold;
    mDuration = duration;
    mBadSince = badSince;
    mLastValue = 0;
}

bool KXCallQualityCheckerState::check(int& value, int64_t now, KXCallQualityCheckerState*& fired) {
    mLastValue = value;
    if (value < mThreshold) {
        mBadSince = 0;
        return false;
    }
    // 0 means not bad at present. With duration 8000, a value first bad at 1000 stores 1000, has
    // 7999 at 8999 and fires at 9000.
    if (mBadSince == 0) {
        mBadSince = now;
        return false;
    }
    if (now - mBadSince >= mDuration) {
        fired = this;
        return true;
    }
    return false;
}

KXCallQualityChecker::KXCallQualityChecker(int64_t now) {
    cleanStati(now);
    // Has to follow cleanStati(), whose init() writes 8000; the 12000 lasts until the next
    // cleanStati().
    mRtt.mDuration = 12000;
}

void KXCallQualityChecker::cleanStati(int64_t now) {
    mRtt.init(STA_RTT, 500, 8000, now);
    mLocalVideoLost.init(STA_LOCAL_VIDEO_LOST, 18, 8000, 0);
    mLocalAudioLost.init(STA_LOCAL_AUDIO_LOST, 23, 8000, 0);
    mRemoteVideoLost.init(STA_REMOTE_VIDEO_LOST, 18, 8000, 0);
    mRemoteAudioLost.init(STA_REMOTE_SAUDIO_LOST, 23, 8000, 0);
}

const char* KXCallQualityChecker::update(int64_t now, int& rtt, int& localVideoLost, int& localAudioLost,
                                         int& remoteVideoLost, int& remoteAudioLost) {
    KXCallQualityCheckerState* fired = nullptr;
    bool hit = mRtt.check(rtt, now, fired);
    if (!hit && mCheckLocalVideoLost) hit = mLocalVideoLost.check(localVideoLost, now, fired);
    if (!hit && mCheckLocalAudioLost) hit = mLocalAudioLost.check(localAudioLost, now, fired);
    if (!hit && mCheckRemoteVideoLost) hit = mRemoteVideoLost.check(remoteVideoLost, now, fired);
    if (!hit && mCheckRemoteAudioLost) hit = mRemoteAudioLost.check(remoteAudioLost, now, fired);
    // A hit inside the interval returns null and resets nothing, so the watch can hit again on the
    // next update.
    if (hit && fired && now - mLastReport >= REPORT_INTERVAL_MS) {
        const char* name = fired->mName;
        // Zeroes the last values too, so lastValuesGood() is true right after a report.
        cleanStati(now);
        mLastReport = now;
        return name;
    }
    return nullptr;
}

bool KXCallQualityChecker::lastValuesGood() const {
    auto good = [](const KXCallQualityCheckerState& state) { return state.mLastValue < state.mThreshold; };
    return good(mRtt) && (!mCheckLocalVideoLost || good(mLocalVideoLost)) &&
           (!mCheckLocalAudioLost || good(mLocalAudioLost)) && (!mCheckRemoteVideoLost || good(mRemoteVideoLost)) &&
           (!mCheckRemoteAudioLost || good(mRemoteAudioLost));
}

}  // namespace kalvexo
