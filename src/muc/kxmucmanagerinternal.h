#ifndef KALVEXO_KXMUCMANAGERINTERNAL_H
#define KALVEXO_KXMUCMANAGERINTERNAL_H

// The JSON readers, paging keys and log line that the kxmucmanager*.cpp files share; for those
// files only.

#include <rapidjson/document.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "model/kxmucprivate.h"
#include "muc/kxmucrestkeys.h"
#include "runtime/kxjsonreader.h"
#include "runtime/kxlog.h"
#include "runtime/kxstringutil.h"
#include "runtime/kxurlutil.h"

namespace kalvexo {
namespace mucinternal {

inline constexpr const char* kVersionQuery = "?version=v3";

// The member of an object, or null when value is no object or lacks it.
inline const rapidjson::Value* member(const rapidjson::Value& value, const char* name) {
    if (!value.IsObject()) return nullptr;
    const auto it = value.FindMember(name);
    return it == value.MemberEnd() ? nullptr : &it->value;
}

inline bool stringMember(const rapidjson::Value& value, const char* name, std::string& out) {
    const rapidjson::Value* found = member(value, name);
    if (found == nullptr || !found->IsString()) return false;
    out.assign(found->GetString(), found->GetStringLength());
    return true;
}

inline bool boolMember(const rapidjson::Value& value, const char* name, bool& out) {
    const rapidjson::Value* found = member(value, name);
    if (found == nullptr || !found->IsBool()) return false;
    out = found->GetBool();
    return true;
}

inline bool intMember(const rapidjson::Value& value, const char* name, int& out) {
    const rapidjson::Value* found = member(value, name);
    if (found == nullptr || !found->IsInt()) return false;
    out = found->GetInt();
    return true;
}

// The parsed body when it is a JSON object; every reader starts here, since a look-up on any
// other value is an assertion in RapidJSON.
inline bool parseObject(const std::string& response, rapidjson::Document& document) {
    return !KXJsonReader::parse(response, document).IsError() && document.IsObject();
}

// The members a group entry may carry, found in one pass over the object (a list page holds
// thousands of entries); the first of a repeated key wins, as with FindMember.
struct EntryKeys {
    const rapidjson::Value* id = nullptr;
    const rapidjson::Value* name = nullptr;
    const rapidjson::Value* owner = nullptr;
    const rapidjson::Value* roles = nullptr;
    const rapidjson::Value* permission = nullptr;
    const rapidjson::Value* description = nullptr;
    const rapidjson::Value* isPublic = nullptr;
    const rapidjson::Value* membersOnly = nullptr;
    const rapidjson::Value* allowInvites = nullptr;
    const rapidjson::Value* maxUsers = nullptr;
    const rapidjson::Value* inviteNeedConfirm = nullptr;
    const rapidjson::Value* custom = nullptr;

    explicit EntryKeys(const rapidjson::Value& object) {
        if (!object.IsObject()) return;
        for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) {
            const char* key = it->name.GetString();
            const rapidjson::SizeType length = it->name.GetStringLength();
            const rapidjson::Value* value = &it->value;
            if (matches(key, length, mucrest::ATTR_ID)) {
                keep(id, value);
            } else if (matches(key, length, mucrest::ATTR_NAME)) {
                keep(name, value);
            } else if (matches(key, length, mucrest::ATTR_OWNER)) {
                keep(owner, value);
            } else if (matches(key, length, mucrest::ATTR_ROLES)) {
                keep(roles, value);
            } else if (matches(key, length, mucrest::ATTR_PERMISSION)) {
                keep(permission, value);
            } else if (matches(key, length, mucrest::ATTR_DESCRIPTION)) {
                keep(description, value);
            } else if (matches(key, length, mucrest::ATTR_PUBLIC)) {
                keep(isPublic, value);
            } else if (matches(key, length, mucrest::ATTR_MEMBERONLY)) {
                keep(membersOnly, value);
            } else if (matches(key, length, mucrest::ATTR_ALLOWINVITES)) {
                keep(allowInvites, value);
            } else if (matches(key, length, mucrest::ATTR_MAXUSERS)) {
                keep(maxUsers, value);
            } else if (matches(key, length, mucrest::ATTR_INVITENEEDCONFIRM)) {
                keep(inviteNeedConfirm, value);
            } else if (matches(key, length, mucrest::ATTR_CUSTOM)) {
                keep(custom, value);
            }
        }
    }

    static bool matches(const char* key, rapidjson::SizeType length, const char* name) {
        return std::char_traits<char>::length(name) == length && std::memcmp(key, name, length) == 0;
    }
    static void keep(const rapidjson::Value*& slot, const rapidjson::Value* value) {
        if (slot == nullptr) slot = value;
    }
    static bool text(const rapidjson::Value* value, std::string& out) {
        if (value == nullptr || !value->IsString()) return false;
        out.assign(value->GetString(), value->GetStringLength());
        return true;
    }
    static bool flag(const rapidjson::Value* value) { return value != nullptr && value->IsBool() && value->GetBool(); }
};

inline std::shared_ptr<KXMucSetting> settingFrom(const EntryKeys& keys) {
    const bool isPublic = EntryKeys::flag(keys.isPublic);
    const bool membersOnly = EntryKeys::flag(keys.membersOnly);
    const bool allowInvites = EntryKeys::flag(keys.allowInvites);
    const bool inviteNeedConfirm = EntryKeys::flag(keys.inviteNeedConfirm);
    const int maxUsers = keys.maxUsers != nullptr && keys.maxUsers->IsInt() ? keys.maxUsers->GetInt() : 0;
    std::string extension;
    static_cast<void>(EntryKeys::text(keys.custom, extension));
    KXMucSetting::KXMucStyle style;
    if (!isPublic) {
        style = allowInvites ? KXMucSetting::PrivateByMembers : KXMucSetting::PrivateByOwner;
    } else {
        style = membersOnly ? KXMucSetting::PublicByApproval : KXMucSetting::PublicOpen;
    }
    return std::make_shared<KXMucSetting>(style, maxUsers, inviteNeedConfirm, std::move(extension));
}

// "owner" 2, "admin" 1, "member" 0, any other text -1.
inline int memberTypeFor(const std::string& permission) {
    if (permission == "owner") return 2;
    if (permission == "admin") return 1;
    if (permission == "member") return 0;
    return -1;
}

// The "admin" names of the object elements of a "roles" array, in order.
inline std::vector<std::string> adminsOf(const rapidjson::Value& roles) {
    std::vector<std::string> admins;
    for (const rapidjson::Value& role : roles.GetArray()) {
        std::string name;
        if (stringMember(role, mucrest::ATTR_ADMIN, name)) admins.push_back(std::move(name));
    }
    return admins;
}

inline void logResponse(const char* reader, const std::string& response) {
    KXLog::getInstance()->getLogStream() << reader << ":: response: " << KXStringUtil::logExcerpt(response);
}

// Paging keys by page: both only when both are above 0.
inline std::string pageKeys(int pageNum, int pageSize) {
    if (pageNum <= 0 || pageSize <= 0) return std::string();
    return "&pagenum=" + std::to_string(pageNum) + "&pagesize=" + std::to_string(pageSize);
}

// Paging keys by cursor: the size above 0, then the cursor when there is one.
inline std::string cursorKeys(const std::string& cursor, int pageSize) {
    if (pageSize <= 0) return std::string();
    std::string keys = "&limit=" + std::to_string(pageSize);
    if (!cursor.empty()) keys += "&cursor=" + KXUrlUtil::percentEncode(cursor);
    return keys;
}

// "data"."result" of a readable reply: true, false (also missing or not a boolean), or null when
// the reply has no "data" object.
inline const rapidjson::Value* resultData(const std::string& response, rapidjson::Document& document, bool& result) {
    result = false;
    const rapidjson::Value* data = parseObject(response, document) ? member(document, mucrest::ATTR_DATA) : nullptr;
    if (data == nullptr || !data->IsObject()) return nullptr;
    static_cast<void>(boolMember(*data, mucrest::ATTR_RESULT, result));
    return data;
}

}  // namespace mucinternal
}  // namespace kalvexo

#endif  // KALVEXO_KXMUCMANAGERINTERNAL_H
