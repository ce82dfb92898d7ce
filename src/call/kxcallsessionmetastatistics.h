#ifndef KALVEXO_KXCALLSESSIONMETASTATISTICS_H
#define KALVEXO_KXCALLSESSIONMETASTATISTICS_H

#include <cstdint>
#include <string>

namespace kalvexo {

// The end-of-call summary that travels in the terminate record ("statistics"). Plain fields, no
// lock: the owning call session guards it with its statistics lock; the terminate writer reads it
// on the thread that sends the terminate, after the session filled it.
class KXCallSessionMetaStatistics {
public:
    KXCallSessionMetaStatistics(int type, bool isCaller) : mIsCaller(isCaller ? 1 : 0), mType(type) {}

    int32_t mStatus = -1;
    // While the call runs: the media session's creation time in ms since the epoch; after the end:
    // the call's length in whole seconds.
    int64_t mLength = 0;
    int32_t mIsCaller;
    int32_t mType;
    std::string mNetType;
    std::string mRtcReport;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXCALLSESSIONMETASTATISTICS_H
