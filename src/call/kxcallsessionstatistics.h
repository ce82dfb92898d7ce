/*
 * Holds one set of call figures that one thread can write while others read. The integer accessors
 * are produced by a macro, and the two text accessors are written out by hand in the same way.
 * Each call locks for itself, so a single value is never half written, but values read one after
 * another may come from different reports.
 */
#ifndef KALVEXO_KXCALLSESSIONSTATISTICS_H
#define KALVEXO_KXCALLSESSIONSTATISTICS_H

#include <cstdint>
#include <mutex>
#include <string>

namespace kalvexo {

// The media engine's latest statistics report of a running call. Filled on the engine's side and
// read by the quality checker and the application on other threads: mMutex guards every field.
// A new record reads 0 from every number and empty texts.
class KXCallSessionStatistics {
public:
    KXCallSessionStatistics() = default;
    virtual ~KXCallSessionStatistics() = default;

// Each use makes a setter and getter pair for a field, which must also be declared as int32_t
// below with its starting value of 0. The macro is undefined after the list so that it does not
// leak into files that include this header.
#define KX_CALL_STAT_INT(Name, field)                     \
    void set##Name(int32_t value) {                       \
        std::lock_guard<std::recursive_mutex> lock(mMutex); \
        field = value;                                    \
    }                                                     \
    int32_t get##Name() {                                 \
        std::lock_guard<std::recursive_mutex> lock(mMutex); \
        return field;                                     \
    }
    KX_CALL_STAT_INT(ConnectionRtt, mConnectionRtt)
    KX_CALL_STAT_INT(LocalVideoRtt, mLocalVideoRtt)
    KX_CALL_STAT_INT(RemoteVideoWidth, mRemoteVideoWidth)
    KX_CALL_STAT_INT(RemoteVideoHeight, mRemoteVideoHeight)
    KX_CALL_STAT_INT(LocalVideoFps, mLocalVideoFps)
    KX_CALL_STAT_INT(RemoteVideoFps, mRemoteVideoFps)
    KX_CALL_STAT_INT(LocalVideoPacketsLostRate, mLocalVideoPacketsLostRate)
    KX_CALL_STAT_INT(LocalAudioPacketsLostRate, mLocalAudioPacketsLostRate)
    KX_CALL_STAT_INT(RemoteVideoPacketsLostRate, mRemoteVideoPacketsLostRate)
    KX_CALL_STAT_INT(RemoteAudioPacketsLostRate, mRemoteAudioPacketsLostRate)
    KX_CALL_STAT_INT(LocalVideoActualBps, mLocalVideoActualBps)
    KX_CALL_STAT_INT(RemoteAudioBps, mRemoteAudioBps)
    KX_CALL_STAT_INT(RemoteVideoBps, mRemoteVideoBps)
#undef KX_CALL_STAT_INT

    void setConnType(const std::string& value) {
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        mConnType = value;
    }
    // Returns a copy made while the lock is held; a reference would let the caller read the text
    // while setConnType changes it.
    std::string getConnType() {
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        return mConnType;
    }
    void setRtcReport(const std::string& value) {
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        mRtcReport = value;
    }
    std::string getRtcReport() {
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        return mRtcReport;
    }

private:
    // A mutex cannot be copied, so neither can a record; sharing one means passing a pointer to
    // it.
    std::recursive_mutex mMutex;
    std::string mConnType;
    int32_t mConnectionRtt = 0;
    int32_t mLocalVideoRtt = 0;
    int32_t mRemoteVideoWidth = 0;
    int32_t mRemoteVideoHeight = 0;
    int32_t mLocalVideoFps = 0;
    int32_t mRemoteVideoFps = 0;
    int32_t mLocalVideoPacketsLostRate = 0;
    int32_t mLocalAudioPacketsLostRate = 0;
    int32_t mRemoteVideoPacketsLostRate = 0;
    int32_t mRemoteAudioPacketsLostRate = 0;
    int32_t mLocalVideoActualBps = 0;
    int32_t mRemoteAudioBps = 0;
    int32_t mRemoteVideoBps = 0;
    std::string mRtcReport;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXCALLSESSIONSTATISTICS_H
