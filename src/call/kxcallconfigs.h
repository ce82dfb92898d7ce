#ifndef KALVEXO_KXCALLCONFIGS_H
#define KALVEXO_KXCALLCONFIGS_H

#include <atomic>
#include <cstdint>

namespace kalvexo {

// The call options, shared by pointer between the application and the call manager. The
// application (or the binding) writes them while engine threads read them, so every field is
// atomic; there is no lock. setVideoResolution writes width and height one after the other.
class KXCallConfigs {
public:
    static constexpr int32_t MIN_PING_INTERVAL = 10;

    KXCallConfigs() = default;
    virtual ~KXCallConfigs() = default;

    bool setIsSendPushIfOffline(bool value) {
        mSendPushIfOffline.store(value);
        return value;
    }
    bool getIsSendPushIfOffline() const { return mSendPushIfOffline.load(); }
    void setVideoResolution(int64_t width, int64_t height) {
        mVideoWidth.store(width);
        mVideoHeight.store(height);
    }
    int64_t getVideoResolutionWidth() const { return mVideoWidth.load(); }
    int64_t getVideoResolutionHeight() const { return mVideoHeight.load(); }
    void setVideoKbps(int64_t kbps) { mVideoKbps.store(kbps); }
    int64_t getVideoKbps() const { return mVideoKbps.load(); }
    // Seconds; a value below 10 is stored as 10.
    int32_t setPingInterval(int32_t seconds) {
        const int32_t stored = seconds < MIN_PING_INTERVAL ? MIN_PING_INTERVAL : seconds;
        mPingInterval.store(stored);
        return stored;
    }
    int32_t getPingInterval() const { return mPingInterval.load(); }
    void setAudioKbps(int64_t kbps) { mAudioKbps.store(kbps); }
    int64_t getAudioKbps() const { return mAudioKbps.load(); }
    bool setEnableCustomizeVideoData(bool value) {
        mCustomizeVideoData.store(value);
        return value;
    }
    bool getEnableCustomizeVideoData() const { return mCustomizeVideoData.load(); }
    bool setReportQuality(bool value) {
        mReportQuality.store(value);
        return value;
    }
    bool getReportQuality() const { return mReportQuality.load(); }

private:
    std::atomic<bool> mSendPushIfOffline{false};
    std::atomic<int64_t> mVideoWidth{-1};
    std::atomic<int64_t> mVideoHeight{-1};
    std::atomic<int64_t> mVideoKbps{0};
    std::atomic<int32_t> mPingInterval{30};
    std::atomic<int64_t> mAudioKbps{32};
    std::atomic<bool> mCustomizeVideoData{false};
    std::atomic<bool> mReportQuality{false};
};

}  // namespace kalvexo

#endif  // KALVEXO_KXCALLCONFIGS_H
