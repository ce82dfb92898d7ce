#include "contact/kxpushconfigs.h"

#include <rapidjson/document.h>

#include <cstring>

#include "runtime/kxjsonreader.h"

namespace kalvexo {

const char PushNickname[] = "nickname";
const char PushEntity[] = "entities";
const char PushDisplayStyle[] = "notification_display_style";
const char PushNoDisturbing[] = "notification_no_disturbing";
const char PushNoDisturbingStartH[] = "notification_no_disturbing_start";
const char PushNoDisturbingEndH[] = "notification_no_disturbing_end";
const char PushIgnorePrefix[] = "notification_ignore_";

namespace {

bool validHour(int hour) { return hour >= 0 && hour <= 24; }

const rapidjson::Value* member(const rapidjson::Value& object, const char* name) {
    const auto it = object.FindMember(name);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

bool intMember(const rapidjson::Value& object, const char* name, int& out) {
    const rapidjson::Value* value = member(object, name);
    if (value == nullptr || !value->IsInt()) return false;
    out = value->GetInt();
    return true;
}

}  // namespace

bool KXPushConfigs::sendsHours(int status, int startHour, int endHour) {
    return status != NoDisturbOff && validHour(startHour) && validHour(endHour) && startHour != endHour;
}

KXPushConfigs::Parameters KXPushConfigs::toParametersWithoutIgnoredGroupIds() const {
    Parameters parameters;
    if (!mDisplayName.empty()) parameters[PushNickname] = KXAttributeValue(mDisplayName);
    if (mDisplayStyle >= 0) parameters[PushDisplayStyle] = KXAttributeValue(static_cast<int>(mDisplayStyle));
    if (mNoDisturbStatus >= 0) {
        // The service takes an integer here, though it answers with a boolean.
        parameters[PushNoDisturbing] = KXAttributeValue(mNoDisturbStatus != NoDisturbOff ? 1 : 0);
    }
    if (sendsHours(mNoDisturbStatus, mStartHour, mEndHour)) {
        parameters[PushNoDisturbingStartH] = KXAttributeValue(mStartHour);
        parameters[PushNoDisturbingEndH] = KXAttributeValue(mEndHour);
    }
    return parameters;
}

std::shared_ptr<KXPushConfigs> KXPushConfigs::pushConfigsFromString(const std::string& text) {
    if (text.empty()) return nullptr;
    rapidjson::Document document;
    if (KXJsonReader::parse(text, document).IsError() || !document.IsObject()) return nullptr;
    auto configs = std::make_shared<KXPushConfigs>();

    const rapidjson::Value* entities = member(document, PushEntity);
    if (entities == nullptr || !entities->IsArray() || entities->Empty()) return configs;
    const rapidjson::Value& user = (*entities)[0];
    if (!user.IsObject() || user.MemberCount() == 0) return configs;

    const rapidjson::Value* nickname = member(user, PushNickname);
    if (nickname != nullptr && nickname->IsString()) {
        configs->mDisplayName.assign(nickname->GetString(), nickname->GetStringLength());
    }
    int style = 0;
    if (intMember(user, PushDisplayStyle, style)) configs->mDisplayStyle = style;
    const rapidjson::Value* noDisturbing = member(user, PushNoDisturbing);
    if (noDisturbing != nullptr && noDisturbing->IsBool()) {
        if (!noDisturbing->GetBool()) {
            configs->mNoDisturbStatus = NoDisturbOff;
        } else {
            static_cast<void>(intMember(user, PushNoDisturbingStartH, configs->mStartHour));
            static_cast<void>(intMember(user, PushNoDisturbingEndH, configs->mEndHour));
            configs->mNoDisturbStatus =
                configs->mStartHour == 0 && configs->mEndHour == 24 ? NoDisturbAllDay : NoDisturbHours;
        }
    }

    const size_t prefixLength = std::strlen(PushIgnorePrefix);
    std::vector<std::string> ignored;
    for (auto it = user.MemberBegin(); it != user.MemberEnd(); ++it) {
        const size_t length = it->name.GetStringLength();
        if (length <= prefixLength || std::memcmp(it->name.GetString(), PushIgnorePrefix, prefixLength) != 0) continue;
        if (it->value.IsBool() && it->value.GetBool()) {
            ignored.emplace_back(it->name.GetString() + prefixLength, length - prefixLength);
        }
    }
    if (!ignored.empty()) configs->mIgnoredGroupIds = std::move(ignored);
    return configs;
}

}  // namespace kalvexo
