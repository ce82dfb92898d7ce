#ifndef KALVEXO_KXPUSHCONFIGS_H
#define KALVEXO_KXPUSHCONFIGS_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "runtime/kxattributevalue.h"

namespace kalvexo {

// The user's push-notification settings as the service keeps them on the user record: read from a
// user-record reply, written as the parameters of a user-record update. A plain value without a
// lock: whoever shares one across threads guards it (the push manager treats a cached record as
// read-only).
class KXPushConfigs {
public:
    // Taken from the server and sent back unchanged; no named values.
    using KXPushDisplayStyle = int;
    enum KXPushNoDisturbStatus : int {
        NoDisturbAllDay = 0,
        NoDisturbHours = 1,
        NoDisturbOff = 2,
    };
    using Parameters = std::map<std::string, KXAttributeValue>;

    KXPushConfigs() = default;

    void setDisplayName(const std::string& name) { mDisplayName = name; }
    std::string getDisplayName() const { return mDisplayName; }
    void setDisplayStyle(KXPushDisplayStyle style) { mDisplayStyle = style; }
    KXPushDisplayStyle getDisplayStyle() const { return mDisplayStyle; }
    void setDisplayStatus(KXPushNoDisturbStatus status) { mNoDisturbStatus = status; }
    KXPushNoDisturbStatus getDisplayStatus() const { return mNoDisturbStatus; }
    void setNoDisturbingStartHour(int hour) { mStartHour = hour; }
    int getNoDisturbingStartHour() const { return mStartHour; }
    void setNoDisturbingEndHour(int hour) { mEndHour = hour; }
    int getNoDisturbingEndHour() const { return mEndHour; }
    void setIgnoredGroupIds(const std::vector<std::string>& ids) {
        if (&ids != &mIgnoredGroupIds) mIgnoredGroupIds = ids;
    }
    std::vector<std::string> getIgnoredGroupIds() const { return mIgnoredGroupIds; }

    // The update parameters of this record; ignored groups change one group at a time elsewhere.
    Parameters toParametersWithoutIgnoredGroupIds() const;
    // A new record from a user-record reply; empty for text that is no JSON object.
    static std::shared_ptr<KXPushConfigs> pushConfigsFromString(const std::string& text);

    // The hour rule the updates share: both hours sent only while do-not-disturb is on, both in
    // 0..24 and different.
    static bool sendsHours(int status, int startHour, int endHour);

private:
    std::string mDisplayName;
    KXPushDisplayStyle mDisplayStyle = 0;
    KXPushNoDisturbStatus mNoDisturbStatus = NoDisturbOff;
    int mStartHour = -1;
    int mEndHour = -1;
    std::vector<std::string> mIgnoredGroupIds;
};

extern const char PushNickname[];
extern const char PushEntity[];
extern const char PushDisplayStyle[];
extern const char PushNoDisturbing[];
extern const char PushNoDisturbingStartH[];
extern const char PushNoDisturbingEndH[];
// A member of this prefix and a group id carries that group's ignore flag.
extern const char PushIgnorePrefix[];

}  // namespace kalvexo

#endif  // KALVEXO_KXPUSHCONFIGS_H
