#include "muc/kxmucmanager.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "kxchatmanagerkeys.h"
#include "muc/kxmucrestkeys.h"
#include "runtime/kxhttprequest.h"
#include "runtime/kxjsonreader.h"
#include "runtime/kxlog.h"
#include "runtime/kxpathutil.h"
#include "runtime/kxurlutil.h"

namespace kalvexo {

using namespace mucrest;

namespace {

const char* const kVersionQuery = "?version=v3";

bool isSuccess(int64_t status) { return status >= 200 && status <= 299; }

// The member of an object, or null when value is no object or lacks it.
const rapidjson::Value* member(const rapidjson::Value& value, const char* name) {
    if (!value.IsObject()) return nullptr;
    const auto it = value.FindMember(name);
    return it == value.MemberEnd() ? nullptr : &it->value;
}

bool stringMember(const rapidjson::Value& value, const char* name, std::string& out) {
    const rapidjson::Value* found = member(value, name);
    if (found == nullptr || !found->IsString()) return false;
    out.assign(found->GetString(), found->GetStringLength());
    return true;
}

bool boolMember(const rapidjson::Value& value, const char* name, bool& out) {
    const rapidjson::Value* found = member(value, name);
    if (found == nullptr || !found->IsBool()) return false;
    out = found->GetBool();
    return true;
}

bool intMember(const rapidjson::Value& value, const char* name, int& out) {
    const rapidjson::Value* found = member(value, name);
    if (found == nullptr || !found->IsInt()) return false;
    out = found->GetInt();
    return true;
}

// The parsed body when it is a JSON object; every reader starts here, since a look-up on any
// other value is an assertion in RapidJSON.
bool parseObject(const std::string& response, rapidjson::Document& document) {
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
            if (matches(key, length, ATTR_ID)) {
                keep(id, value);
            } else if (matches(key, length, ATTR_NAME)) {
                keep(name, value);
            } else if (matches(key, length, ATTR_OWNER)) {
                keep(owner, value);
            } else if (matches(key, length, ATTR_ROLES)) {
                keep(roles, value);
            } else if (matches(key, length, ATTR_PERMISSION)) {
                keep(permission, value);
            } else if (matches(key, length, ATTR_DESCRIPTION)) {
                keep(description, value);
            } else if (matches(key, length, ATTR_PUBLIC)) {
                keep(isPublic, value);
            } else if (matches(key, length, ATTR_MEMBERONLY)) {
                keep(membersOnly, value);
            } else if (matches(key, length, ATTR_ALLOWINVITES)) {
                keep(allowInvites, value);
            } else if (matches(key, length, ATTR_MAXUSERS)) {
                keep(maxUsers, value);
            } else if (matches(key, length, ATTR_INVITENEEDCONFIRM)) {
                keep(inviteNeedConfirm, value);
            } else if (matches(key, length, ATTR_CUSTOM)) {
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

std::shared_ptr<KXMucSetting> settingFrom(const EntryKeys& keys) {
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
int memberTypeFor(const std::string& permission) {
    if (permission == "owner") return 2;
    if (permission == "admin") return 1;
    if (permission == "member") return 0;
    return -1;
}

// The "admin" names of the object elements of a "roles" array, in order.
std::vector<std::string> adminsOf(const rapidjson::Value& roles) {
    std::vector<std::string> admins;
    for (const rapidjson::Value& role : roles.GetArray()) {
        std::string name;
        if (stringMember(role, ATTR_ADMIN, name)) admins.push_back(std::move(name));
    }
    return admins;
}

void logResponse(const char* reader, const std::string& response) {
    KXLog::getInstance()->getLogStream() << reader << ":: response: " << response;
}

// Paging keys by page: both only when both are above 0.
std::string pageKeys(int pageNum, int pageSize) {
    if (pageNum <= 0 || pageSize <= 0) return std::string();
    return "&pagenum=" + std::to_string(pageNum) + "&pagesize=" + std::to_string(pageSize);
}

// Paging keys by cursor: the size above 0, then the cursor when there is one.
std::string cursorKeys(const std::string& cursor, int pageSize) {
    if (pageSize <= 0) return std::string();
    std::string keys = "&limit=" + std::to_string(pageSize);
    if (!cursor.empty()) keys += "&cursor=" + KXUrlUtil::percentEncode(cursor);
    return keys;
}

// The path of a list of chat rooms, public groups or the user's joined groups (the user one encoded
// segment); false, logged, when the user name cannot be one.
bool listPath(const char* operation, bool isChatroom, bool isPublic, const std::string& user, std::string& path) {
    if (isChatroom) {
        path = std::string("/chatrooms") + kVersionQuery;
    } else if (isPublic) {
        path = std::string("/publicchatgroups") + kVersionQuery;
    } else {
        std::string segment;
        if (!KXUrlUtil::pathSegment(user, segment)) {
            KXLog::getInstance()->getErrorLogStream() << operation << ": refused user name, nothing sent";
            return false;
        }
        path = "/users/" + segment + "/joined_chatgroups?detail=true&version=v3";
    }
    return true;
}

const char* attributeKey(int type) {
    switch (type) {
        case KXMucManager::MUC_SUBJECT:
            return ATTR_NAME;
        case KXMucManager::MUC_DESCRIPTION:
            return ATTR_DESCRIPTION;
        case KXMucManager::MUC_EXTENSION:
            return ATTR_CUSTOM;
        default:
            return nullptr;
    }
}

}  // namespace

KXMucManager::KXMucManager(std::shared_ptr<KXConfigManager> configManager, bool isChatroom, KXMucCreator* creator)
    : mConfigManager(std::move(configManager)), mIsChatroom(isChatroom), mCreator(creator) {}

KXMucManager::~KXMucManager() = default;

int KXMucManager::invalidIdCode() const {
    return mIsChatroom ? KXError::CHATROOM_INVALID_ID : KXError::GROUP_INVALID_ID;
}

int KXMucManager::permissionCode() const {
    return mIsChatroom ? KXError::CHATROOM_PERMISSION_DENIED : KXError::GROUP_PERMISSION_DENIED;
}

KXMucCreator& KXMucManager::creator() {
    static KXMucCreator plain;
    return mCreator != nullptr ? *mCreator : plain;
}

std::string KXMucManager::getUrlAppendMultiResource(const std::string& url) const {
    const std::string resource = mConfigManager->deviceResource();
    if (resource.empty()) return url;
    return url + "&resource=" + KXUrlUtil::percentEncode(resource);
}

bool KXMucManager::mucPath(const KXMucPrivate* muc, std::string& path, KXError& error) const {
    std::string segment;
    if (muc == nullptr || !KXUrlUtil::pathSegment(muc->mMucId, segment)) {
        KXLog::getInstance()->getErrorLogStream() << "KXMucManager: refused id, nothing sent";
        error.setErrorCode(invalidIdCode(), "");
        return false;
    }
    path = (mIsChatroom ? "/chatrooms/" : "/chatgroups/") + segment;
    return true;
}

// ---- request loop and error mappings -------------------------------------------------------------

bool KXMucManager::runRestCall(const RestCall& call, KXError& error, std::string* lastDescription) {
    std::string url;
    // No acceptable host: an empty URL, which sends nothing and maps like any failed exchange.
    if (mConfigManager->secureRestBaseUrl(false, url) != KXError::NO_ERROR) url.clear();
    if (!url.empty()) url += call.path;

    bool retry = false;
    int attempts = 0;
    int code = KXError::NO_ERROR;
    std::string description;
    do {
        std::string response;
        std::string newBaseUrl;
        KXVector<std::string> headers;
        headers.push_back("Authorization:" + mConfigManager->restToken(false));
        for (const std::string& line : call.extraHeaders) headers.push_back(line);
        int64_t status;
        if (call.transfer) {
            status = call.transfer(url, headers, response);
        } else {
            KXMap<std::string, KXAttributeValue> body;
            if (call.makeBody) call.makeBody(body);
            KXHttpRequest request(url, headers, call.makeBody ? body : call.body,
                                  call.timeoutSeconds > 0 ? call.timeoutSeconds : mRequestTimeout.load());
            request.setCancelFlag(mConfigManager->requestCancelFlag());
            status = request.performWithMethod(response, call.method);
        }
        KXLog::getInstance()->getLogStream() << call.logPrefix << " retCode: " << status;
        if (call.interrupted && call.interrupted()) return false;
        if (isSuccess(status)) {
            code = call.reader(response);
        } else if (call.listErrors) {
            code = processMucsListRESTResponseError(static_cast<long>(status), response, retry, newBaseUrl, description);
        } else {
            code = processGeneralRESTResponseError(static_cast<long>(status), response, retry, newBaseUrl, description);
        }
        checkRetry(retry, code, url, newBaseUrl, call.path, description, attempts);
    } while (retry && attempts < 2);
    if (lastDescription != nullptr) *lastDescription = description;
    error.setErrorCode(code, description);
    return true;
}

void KXMucManager::checkRetry(bool retry, int code, std::string& url, const std::string& newBaseUrl,
                              const std::string& path, std::string& description, int& attempts) {
    if (retry) {
        // Without a new base (a -6) the retry goes to the same URL.
        if (code == KXError::SERVER_NOT_REACHABLE && !newBaseUrl.empty()) url = newBaseUrl + path;
        description.clear();
    }
    ++attempts;
}

bool KXMucManager::sharedErrorRow(long status, bool& retry, std::string& newBaseUrl, int& code) {
    switch (status) {
        case 401:
            if (!retry) {
                static_cast<void>(mConfigManager->restToken(true));
                retry = true;
                code = KXError::NO_ERROR;
            } else {
                retry = false;
                code = KXError::USER_AUTHENTICATION_FAILED;
            }
            return true;
        case 503:
            retry = false;
            code = KXError::SERVER_BUSY;
            return true;
        case -3:
            retry = false;
            code = KXError::SERVER_NOT_REACHABLE;
            return true;
        case -5:
            if (!retry) {
                // The secure form never moves a request from an https host to a plain one.
                if (mConfigManager->secureRestBaseUrl(true, newBaseUrl) != KXError::NO_ERROR) newBaseUrl.clear();
                retry = !newBaseUrl.empty();
            } else {
                retry = false;
            }
            code = KXError::SERVER_NOT_REACHABLE;
            return true;
        case -6:
            retry = !retry;
            code = KXError::SERVER_NOT_REACHABLE;
            return true;
        default:
            return false;
    }
}

int KXMucManager::processGeneralRESTResponseError(long status, const std::string& response, bool& retry,
                                                  std::string& newBaseUrl, std::string& description) {
    KXLog::getInstance()->getLogStream()
        << "processGeneralRESTResponseError:: retCode: " << status << " response: " << response;
    std::string errorWord;
    rapidjson::Document document;
    if (parseObject(response, document)) {
        static_cast<void>(stringMember(document, ATTR_ERROR, errorWord));
        if (stringMember(document, ATTR_ERROR_DESC, description) &&
            description.find(ATTR_ERROR_PERMISSION_DENIED) != std::string::npos) {
            retry = false;
            return permissionCode();
        }
    }
    int code = KXError::SERVER_UNKNOWN_ERROR;
    if (status == 404) {
        retry = false;
        return invalidIdCode();
    }
    if (sharedErrorRow(status, retry, newBaseUrl, code)) return code;
    retry = false;
    if (status == 413) return KXError::FILE_TOO_LARGE;
    if (status == 429 && description.find(chatkeys::ATTR_ERROR_EXCEED_SERVICE_LIMIT) != std::string::npos) {
        return KXError::EXCEED_SERVICE_LIMIT;
    }
    if (status == 400 && errorWord == "illegal_argument") return invalidIdCode();
    return KXError::SERVER_UNKNOWN_ERROR;
}

int KXMucManager::processMucsListRESTResponseError(long status, const std::string& response, bool& retry,
                                                   std::string& newBaseUrl, std::string& description) {
    KXLog::getInstance()->getLogStream()
        << "processMucsListRESTResponseError:: retCode: " << status << " response: " << response;
    rapidjson::Document document;
    if (parseObject(response, document) && stringMember(document, ATTR_ERROR_DESC, description) &&
        description.find(ATTR_ERROR_PERMISSION_DENIED) != std::string::npos) {
        retry = false;
        return permissionCode();
    }
    if (status == 404) {
        retry = false;
        return KXError::USER_NOT_FOUND;
    }
    int code = KXError::SERVER_UNKNOWN_ERROR;
    if (sharedErrorRow(status, retry, newBaseUrl, code)) return code;
    retry = false;
    return KXError::SERVER_UNKNOWN_ERROR;
}

// ---- details of one group or chat room -----------------------------------------------------------

void KXMucManager::fetchMucSpecification(KXMucPrivate* muc, KXError& error) {
    RestCall call;
    if (!mucPath(muc, call.path, error)) return;
    call.path = getUrlAppendMultiResource(call.path + kVersionQuery);
    call.logPrefix = "fetchMucSpecification::";
    call.reader = [this, muc](const std::string& response) { return processFetchOwnerAndAdminResponse(muc, response); };
    runRestCall(call, error);
}

int KXMucManager::processFetchOwnerAndAdminResponse(KXMucPrivate* muc, const std::string& response) {
    int code = KXError::SERVER_UNKNOWN_ERROR;
    rapidjson::Document document;
    const rapidjson::Value* data = parseObject(response, document) ? member(document, ATTR_DATA) : nullptr;
    if (data != nullptr && data->IsArray() && !data->Empty()) {
        const rapidjson::Value& first = (*data)[0];
        const rapidjson::Value* roles = member(first, ATTR_ROLES);
        std::string id;
        // Checked before anything is written: a failed read leaves the record as it was.
        if (roles != nullptr && roles->IsArray() && stringMember(first, ATTR_ID, id) && id == muc->mMucId) {
            const std::vector<std::string> admins = adminsOf(*roles);
            std::lock_guard<std::recursive_mutex> lock(muc->getMutex());
            if (updateFromJsonObject(muc, first)) {
                muc->setAdmins(admins);
                code = KXError::NO_ERROR;
            }
        }
    }
    if (code != KXError::NO_ERROR) logResponse("processFetchOwnerAndAdminResponse", response);
    return code;
}

bool KXMucManager::updateFromJsonObject(KXMucPrivate* muc, const rapidjson::Value& object) {
    std::string id;
    if (!stringMember(object, ATTR_ID, id) || id != muc->mMucId) return false;
    std::shared_ptr<KXMucSetting> setting = mucSettingFromJsonObject(object);
    std::lock_guard<std::recursive_mutex> lock(muc->getMutex());
    muc->setSetting(std::move(setting));
    std::string text;
    if (stringMember(object, ATTR_OWNER, text)) muc->setOwner(text);
    if (stringMember(object, ATTR_NAME, text)) muc->mSubject = text;
    if (stringMember(object, ATTR_DESCRIPTION, text)) muc->mDescription = text;
    bool flag = false;
    if (boolMember(object, ATTR_SHIELDGROUP, flag)) muc->mIsMessageBlocked = flag;
    int count = 0;
    if (intMember(object, ATTR_AFFILIATIONSCOUNT, count)) muc->mMembersCount = count;
    if (stringMember(object, ATTR_PERMISSION, text)) muc->setMemberType(memberTypeFor(text));
    return true;
}

std::shared_ptr<KXMucSetting> KXMucManager::mucSettingFromJsonObject(const rapidjson::Value& object) {
    return settingFrom(EntryKeys(object));
}

// ---- members, blacklist, mutes -------------------------------------------------------------------

void KXMucManager::fetchMucMembersWithCursor(KXMucPrivate* muc, std::string& cursor, int pageSize,
                                             std::vector<std::string>& members, KXError& error) {
    RestCall call;
    if (!mucPath(muc, call.path, error)) return;
    call.path = getUrlAppendMultiResource(call.path + "/users" + kVersionQuery) + cursorKeys(cursor, pageSize);
    const bool replace = pageSize > 0 && cursor.empty();
    call.logPrefix = "fetchMucMembersWithCursor::";
    call.reader = [&, muc, replace](const std::string& response) {
        return processFetchCursorMembersResponse(muc, response, cursor, members, replace);
    };
    runRestCall(call, error);
}

void KXMucManager::fetchMucBans(KXMucPrivate* muc, int pageNum, int pageSize, std::vector<std::string>& bans,
                                KXError& error) {
    RestCall call;
    if (!mucPath(muc, call.path, error)) return;
    call.path = getUrlAppendMultiResource(call.path + "/blocks/users" + kVersionQuery) + pageKeys(pageNum, pageSize);
    const bool replace = pageNum <= 1;
    call.logPrefix = "fetchMucBans::";
    call.reader = [&, muc, replace](const std::string& response) {
        return processFetchBansResponse(muc, response, bans, replace);
    };
    runRestCall(call, error);
}

void KXMucManager::fetchMucMutes(KXMucPrivate* muc, int pageNum, int pageSize, Mutes& mutes, KXError& error) {
    RestCall call;
    if (!mucPath(muc, call.path, error)) return;
    call.path = getUrlAppendMultiResource(call.path + "/mute" + kVersionQuery) + pageKeys(pageNum, pageSize);
    const bool replace = pageNum <= 1;
    call.logPrefix = "fetchMucMutes::";
    call.reader = [&, muc, replace](const std::string& response) {
        return processFetchMutesResponse(muc, response, mutes, replace);
    };
    runRestCall(call, error);
}

int KXMucManager::processFetchCursorMembersResponse(KXMucPrivate* muc, const std::string& response,
                                                    std::string& cursor, std::vector<std::string>& members,
                                                    bool replace) {
    rapidjson::Document document;
    const rapidjson::Value* data = parseObject(response, document) ? member(document, ATTR_DATA) : nullptr;
    if (data == nullptr) {
        logResponse("processFetchCursorMembersResponse", response);
        return KXError::SERVER_UNKNOWN_ERROR;
    }
    // "data" of another type is an empty page that stores nothing. Past this point the read cannot
    // fail, so the names go straight into the caller's list, which is stored whole.
    if (data->IsArray()) {
        members.reserve(members.size() + data->Size());
        for (const rapidjson::Value& name : data->GetArray()) {
            if (name.IsString()) members.emplace_back(name.GetString(), name.GetStringLength());
        }
        if (replace) {
            muc->setMembers(members);
        } else {
            muc->addMembers(members);
        }
    }
    std::string next;
    static_cast<void>(stringMember(document, ATTR_CURSOR, next));
    cursor = next;
    return KXError::NO_ERROR;
}

int KXMucManager::processFetchBansResponse(KXMucPrivate* muc, const std::string& response,
                                           std::vector<std::string>& bans, bool replace) {
    rapidjson::Document document;
    const rapidjson::Value* data = parseObject(response, document) ? member(document, ATTR_DATA) : nullptr;
    if (data == nullptr || !data->IsArray()) {
        logResponse("processFetchBansResponse", response);
        return KXError::SERVER_UNKNOWN_ERROR;
    }
    std::vector<std::string> page;
    for (const rapidjson::Value& name : data->GetArray()) {
        if (name.IsString()) page.emplace_back(name.GetString(), name.GetStringLength());
    }
    if (replace) {
        muc->setBans(page);
    } else {
        muc->addBans(page);
    }
    bans.insert(bans.end(), page.begin(), page.end());
    return KXError::NO_ERROR;
}

int KXMucManager::processFetchMutesResponse(KXMucPrivate* muc, const std::string& response, Mutes& mutes,
                                            bool replace) {
    rapidjson::Document document;
    const rapidjson::Value* data = parseObject(response, document) ? member(document, ATTR_DATA) : nullptr;
    if (data == nullptr || !data->IsArray()) {
        logResponse("processFetchMutesResponse", response);
        return KXError::SERVER_UNKNOWN_ERROR;
    }
    Mutes page;
    for (const rapidjson::Value& entry : data->GetArray()) {
        std::string user;
        const rapidjson::Value* expire = member(entry, ATTR_EXPIRE);
        if (!stringMember(entry, ATTR_USER, user) || expire == nullptr || !expire->IsUint64()) continue;
        // The same 64 bits, as the record keeps them.
        page.emplace_back(std::move(user), static_cast<long long>(expire->GetUint64()));
    }
    if (replace) {
        muc->setMutes(page);
    } else {
        muc->addMutes(page);
    }
    mutes.insert(mutes.end(), page.begin(), page.end());
    return KXError::NO_ERROR;
}

// ---- announcement and roles ----------------------------------------------------------------------

void KXMucManager::fetchMucAnnouncement(KXMucPrivate* muc, std::string& announcement, KXError& error) {
    RestCall call;
    if (!mucPath(muc, call.path, error)) return;
    call.path = getUrlAppendMultiResource(call.path + "/announcement" + kVersionQuery);
    call.logPrefix = "fetchMucAnnouncement::";
    call.reader = [&, muc](const std::string& response) {
        return processGetAnnouncementResponse(muc, response, announcement);
    };
    runRestCall(call, error);
}

void KXMucManager::mucFetchRoleStatus(KXMucPrivate* muc, KXError& error) {
    RestCall call;
    if (!mucPath(muc, call.path, error)) return;
    call.path = getUrlAppendMultiResource(call.path + "/roles" + kVersionQuery);
    call.logPrefix = "mucFetchRoleStatus::";
    call.reader = [this, muc](const std::string& response) { return processFetchRolesStatusResponse(muc, response); };
    runRestCall(call, error);
}

int KXMucManager::processGetAnnouncementResponse(KXMucPrivate* muc, const std::string& response,
                                                 std::string& announcement) {
    rapidjson::Document document;
    const rapidjson::Value* data = parseObject(response, document) ? member(document, ATTR_DATA) : nullptr;
    if (data == nullptr) {
        logResponse("processGetAnnouncementResponse", response);
        return KXError::SERVER_UNKNOWN_ERROR;
    }
    std::string text;
    if (stringMember(*data, ATTR_ANNOUNCEMENT, text)) {
        {
            std::lock_guard<std::recursive_mutex> lock(muc->getMutex());
            muc->mAnnouncement = text;
        }
        announcement = text;
    }
    return KXError::NO_ERROR;
}

int KXMucManager::processFetchRolesStatusResponse(KXMucPrivate* muc, const std::string& response) {
    rapidjson::Document document;
    const rapidjson::Value* data = parseObject(response, document) ? member(document, ATTR_DATA) : nullptr;
    if (data == nullptr || !data->IsArray()) {
        logResponse("processFetchRolesStatusResponse", response);
        return KXError::SERVER_UNKNOWN_ERROR;
    }
    std::vector<std::string> online;
    for (const rapidjson::Value& entry : data->GetArray()) {
        if (!entry.IsObject()) continue;
        std::string role;
        std::string name;
        bool isOnline = false;
        static_cast<void>(stringMember(entry, ATTR_ROLE, role));
        static_cast<void>(stringMember(entry, ATTR_USERNAME, name));
        static_cast<void>(boolMember(entry, ATTR_ONLINE, isOnline));
        if (role == "admin" && isOnline) online.push_back(std::move(name));
    }
    muc->setOnlineAdmins(online);
    return KXError::NO_ERROR;
}

// ---- lists ---------------------------------------------------------------------------------------

void KXMucManager::fetchMucsByPage(int pageNum, int pageSize, bool isPublic,
                                   std::vector<std::shared_ptr<KXBaseObject>>& result, int& count,
                                   KXError& error) {
    const std::string user = mConfigManager->loginInfo().loginUser();
    RestCall call;
    if (!listPath("fetchMucsByPage", mIsChatroom, isPublic, user, call.path)) {
        error.setErrorCode(KXError::USER_ILLEGAL_ARGUMENT, "");
        return;
    }
    call.path = getUrlAppendMultiResource(call.path) + pageKeys(pageNum, pageSize);
    call.listErrors = true;
    call.logPrefix = "fetchMucsByPage:: pageNum: " + std::to_string(pageNum) + " pageSize: " +
                     std::to_string(pageSize) + " isPublic: " + (isPublic ? "1" : "0");
    call.reader = [&, isPublic](const std::string& response) {
        std::string dropped;
        return processFetchMucsResponse(response, result, FETCH_BY_PAGE, isPublic, dropped, count);
    };
    call.interrupted = [&] {
        if (mConfigManager->loginInfo().loginUser() == user) return false;
        KXLog::getInstance()->getErrorLogStream() << "fetchMucsByPage: user changed: " << user;
        return true;
    };
    if (!runRestCall(call, error)) error.setErrorCode(KXError::USER_ILLEGAL_ARGUMENT, "");
}

void KXMucManager::fetchMucsByCursor(const std::string& cursor, int pageSize, bool isPublic,
                                     std::vector<std::shared_ptr<KXBaseObject>>& result, std::string& nextCursor,
                                     KXError& error) {
    const std::string user = mConfigManager->loginInfo().loginUser();
    RestCall call;
    if (!listPath("fetchMucsByCursor", mIsChatroom, isPublic, user, call.path)) {
        error.setErrorCode(KXError::USER_ILLEGAL_ARGUMENT, "");
        return;
    }
    call.path = getUrlAppendMultiResource(call.path) + cursorKeys(cursor, pageSize);
    call.listErrors = true;
    call.logPrefix = "fetchMucsByCursor:: cursor: " + cursor + " pageSize: " + std::to_string(pageSize) +
                     " isPublic: " + (isPublic ? "1" : "0");
    call.reader = [&, isPublic](const std::string& response) {
        int dropped = 0;
        return processFetchMucsResponse(response, result, FETCH_BY_CURSOR, isPublic, nextCursor, dropped);
    };
    call.interrupted = [&] {
        if (mConfigManager->loginInfo().loginUser() == user) return false;
        KXLog::getInstance()->getErrorLogStream() << "fetchMucsByCursor: user changed: " << user;
        return true;
    };
    if (!runRestCall(call, error)) error.setErrorCode(KXError::USER_ILLEGAL_ARGUMENT, "");
}

int KXMucManager::processFetchMucsResponse(const std::string& response,
                                           std::vector<std::shared_ptr<KXBaseObject>>& result, MucFetchMucType type,
                                           bool isPublic, std::string& cursor, int& count) {
    rapidjson::Document document;
    const rapidjson::Value* data = parseObject(response, document) ? member(document, ATTR_DATA) : nullptr;
    if (data == nullptr || !data->IsArray()) {
        logResponse("processFetchMucsResponse", response);
        return KXError::SERVER_UNKNOWN_ERROR;
    }
    result.reserve(result.size() + data->Size());
    for (const rapidjson::Value& entry : data->GetArray()) {
        if (!entry.IsObject()) continue;
        std::shared_ptr<KXBaseObject> object;
        if (mIsChatroom) {
            object = chatroomFromJsonObject(entry);
        } else if (isPublic) {
            object = publicGroupFromJsonObject(entry);
        } else {
            object = groupFromJsonObject(entry);
        }
        if (object) result.push_back(std::move(object));
    }
    if (type == FETCH_BY_PAGE) {
        static_cast<void>(intMember(document, ATTR_COUNT, count));
    } else {
        std::string next;
        static_cast<void>(stringMember(document, ATTR_CURSOR, next));
        cursor = next;
    }
    return KXError::NO_ERROR;
}

std::shared_ptr<KXGroup> KXMucManager::groupFromJsonObject(const rapidjson::Value& object) {
    const EntryKeys keys(object);
    std::string id;
    if (!EntryKeys::text(keys.id, id) || id.empty()) return nullptr;
    std::shared_ptr<KXGroup> group = creator().createGroupWithId(id);
    KXMucPrivate* muc = group ? group->mucPrivate() : nullptr;
    if (muc == nullptr) return nullptr;
    std::shared_ptr<KXMucSetting> setting = settingFrom(keys);
    std::lock_guard<std::recursive_mutex> lock(muc->getMutex());
    muc->setSetting(std::move(setting));
    std::string text;
    if (EntryKeys::text(keys.owner, text)) muc->setOwner(text);
    // Written in place: a page holds thousands of entries.
    static_cast<void>(EntryKeys::text(keys.name, muc->mSubject));
    if (keys.roles != nullptr && keys.roles->IsArray()) muc->setAdmins(adminsOf(*keys.roles));
    if (EntryKeys::text(keys.permission, text)) muc->setMemberType(memberTypeFor(text));
    static_cast<void>(EntryKeys::text(keys.description, muc->mDescription));
    return group;
}

std::shared_ptr<KXGroup> KXMucManager::publicGroupFromJsonObject(const rapidjson::Value& object) {
    std::string id;
    if (!stringMember(object, ATTR_ID, id) || id.empty()) return nullptr;
    std::shared_ptr<KXGroup> group = creator().createGroupWithId(id);
    KXMucPrivate* muc = group ? group->mucPrivate() : nullptr;
    if (muc == nullptr) return nullptr;
    std::string name;
    if (stringMember(object, ATTR_NAME, name)) {
        std::lock_guard<std::recursive_mutex> lock(muc->getMutex());
        muc->mSubject = name;
    }
    return group;
}

std::shared_ptr<KXChatroom> KXMucManager::chatroomFromJsonObject(const rapidjson::Value& object) {
    std::string id;
    if (!stringMember(object, ATTR_ID, id) || id.empty()) return nullptr;
    std::shared_ptr<KXChatroom> chatroom = creator().createChatroomWithId(id);
    KXMucPrivate* muc = chatroom ? chatroom->mucPrivate() : nullptr;
    if (muc == nullptr) return nullptr;
    std::lock_guard<std::recursive_mutex> lock(muc->getMutex());
    std::string text;
    if (stringMember(object, ATTR_NAME, text)) muc->mSubject = text;
    if (stringMember(object, ATTR_OWNER, text)) muc->setOwner(text);
    return chatroom;
}

// ---- attribute change ----------------------------------------------------------------------------

void KXMucManager::changeMucAttribute(KXMucPrivate* muc, MucAttributeType type, const std::string& value,
                                      KXError& error) {
    const char* key = attributeKey(type);
    if (key == nullptr) {
        error.setErrorCode(KXError::USER_ILLEGAL_ARGUMENT, "");
        return;
    }
    RestCall call;
    if (!mucPath(muc, call.path, error)) return;
    call.path = getUrlAppendMultiResource(call.path + kVersionQuery);
    call.method = "PUT";
    call.body.insert(std::make_pair(std::string(key), KXAttributeValue(value)));
    call.logPrefix = "changeMucAttribute:: type: " + std::to_string(static_cast<int>(type));
    call.reader = [&, muc, type](const std::string& response) {
        return processChangeAttributeResponse(muc, response, type, value);
    };
    runRestCall(call, error);
}

int KXMucManager::processChangeAttributeResponse(KXMucPrivate* muc, const std::string& response,
                                                 MucAttributeType type, const std::string& value) {
    int code = KXError::SERVER_UNKNOWN_ERROR;
    rapidjson::Document document;
    const rapidjson::Value* data = parseObject(response, document) ? member(document, ATTR_DATA) : nullptr;
    const char* key = attributeKey(type);
    bool confirmed = false;
    if (data != nullptr && data->IsObject() && key != nullptr && boolMember(*data, key, confirmed) && confirmed) {
        code = KXError::NO_ERROR;
        std::lock_guard<std::recursive_mutex> lock(muc->getMutex());
        if (type == MUC_SUBJECT) {
            muc->mSubject = value;
        } else if (type == MUC_DESCRIPTION) {
            muc->mDescription = value;
        } else if (const std::shared_ptr<KXMucSetting> setting = muc->setting()) {
            setting->setExtension(value);
        } else {
            // No setting to hold it yet; the next details fetch brings the server's.
            KXLog::getInstance()->getLogStream() << "processChangeAttributeResponse:: no setting for the extension";
        }
    }
    if (code != KXError::NO_ERROR) logResponse("processChangeAttributeResponse", response);
    return code;
}

// ---- members, bans, mutes ------------------------------------------------------------------------

void KXMucManager::addUrlMemeberList(std::string& url, const std::vector<std::string>& names) {
    for (const std::string& name : names) url += KXUrlUtil::percentEncode(name) + ",";
    if (!url.empty() && url.back() == ',') url.pop_back();
}

void KXMucManager::mucProcessOccupants(KXMucPrivate* muc, const std::vector<std::string>& names,
                                       MucListOperationType type, KXError& error, const std::string& /*text*/) {
    RestCall call;
    std::string list;
    addUrlMemeberList(list, names);
    switch (type) {
        case MUC_LIST_ADD:
            call.method = "POST";
            call.path = std::string("/invite") + kVersionQuery;
            break;
        case MUC_LIST_REMOVE:
            call.method = "DELETE";
            call.path = "/users/" + list + kVersionQuery;
            break;
        case MUC_LIST_UNMUTE:
            call.method = "DELETE";
            call.path = "/mute/" + list + kVersionQuery;
            break;
        case MUC_LIST_BLOCK:
            call.method = "POST";
            call.path = std::string("/blocks/users") + kVersionQuery;
            break;
        case MUC_LIST_UNBLOCK:
            call.method = "DELETE";
            call.path = "/blocks/users/" + list + kVersionQuery;
            break;
        default:
            error.setErrorCode(KXError::USER_ILLEGAL_ARGUMENT, "");
            return;
    }
    // One name "." or ".." in the path would climb out of it once dot segments are resolved.
    if (call.method == "DELETE" && (list == "." || list == "..")) {
        error.setErrorCode(KXError::USER_ILLEGAL_ARGUMENT, "");
        return;
    }
    std::string prefix;
    if (!mucPath(muc, prefix, error)) return;
    call.path = getUrlAppendMultiResource(prefix + call.path);
    if (call.method == "POST") call.body.insert(std::make_pair(std::string("usernames"), KXAttributeValue(names)));
    call.logPrefix = "mucProcessOccupants:: type: " + std::to_string(static_cast<int>(type));
    call.reader = [this, muc, type](const std::string& response) {
        return processMucOccupantsResponse(muc, response, type);
    };
    runRestCall(call, error);
}

void KXMucManager::muteOccupants(KXMucPrivate* muc, const std::vector<std::string>& names, int64_t duration,
                                 KXError& error) {
    RestCall call;
    if (!mucPath(muc, call.path, error)) return;
    call.path = getUrlAppendMultiResource(call.path + "/mute" + kVersionQuery);
    call.method = "POST";
    call.makeBody = [&names, duration](KXMap<std::string, KXAttributeValue>& body) {
        body.insert(std::make_pair(std::string("usernames"), KXAttributeValue(names)));
        body.insert(std::make_pair(std::string("mute_duration"), KXAttributeValue(static_cast<long long>(duration))));
    };
    call.logPrefix = "muteOccupants::";
    call.reader = [this, muc](const std::string& response) {
        return processMucOccupantsResponse(muc, response, MUC_LIST_MUTE);
    };
    runRestCall(call, error);
}

int KXMucManager::processMucOccupantsResponse(KXMucPrivate* muc, const std::string& response,
                                              MucListOperationType type) {
    rapidjson::Document document;
    const rapidjson::Value* data = parseObject(response, document) ? member(document, ATTR_DATA) : nullptr;
    if (data == nullptr || !data->IsArray() || data->Empty()) {
        logResponse("processMucOccupantsResponse", response);
        return KXError::SERVER_UNKNOWN_ERROR;
    }
    const std::shared_ptr<KXMucSetting> setting = muc->setting();
    const bool addsAtOnce = setting == nullptr || !setting->inviteNeedConfirm();
    int added = 0;
    int removed = 0;
    for (const rapidjson::Value& entry : data->GetArray()) {
        bool result = false;
        std::string user;
        if (!boolMember(entry, ATTR_RESULT, result) || !result || !stringMember(entry, ATTR_USER, user)) continue;
        switch (type) {
            case MUC_LIST_ADD:
                if (addsAtOnce) {
                    muc->addMember(user);
                    ++added;
                }
                break;
            case MUC_LIST_REMOVE:
                if (muc->isAdmin(user)) muc->removeAdmin(user);
                muc->removeMember(user);
                ++removed;
                break;
            case MUC_LIST_MUTE: {
                const rapidjson::Value* expire = member(entry, ATTR_EXPIRE);
                if (expire != nullptr && expire->IsUint64()) muc->addMute(KXMucPrivate::Mute(user, expire->GetUint64()));
                break;
            }
            case MUC_LIST_UNMUTE:
                muc->removeMute(user);
                break;
            case MUC_LIST_BLOCK:
                muc->addBan(user);
                if (muc->isAdmin(user)) muc->removeAdmin(user);
                muc->removeMember(user);
                ++removed;
                break;
            case MUC_LIST_UNBLOCK:
                muc->removeBan(user);
                break;
        }
    }
    std::lock_guard<std::recursive_mutex> lock(muc->getMutex());
    muc->mMembersCount = muc->mMembersCount - removed + added;
    return KXError::NO_ERROR;
}

// ---- roles -----------------------------------------------------------------------------------------

void KXMucManager::mucRoleOperation(KXMucPrivate* muc, MucRoleOperationType type, const std::string& userName,
                                    KXError& error) {
    RestCall call;
    std::string tail;
    switch (type) {
        case MUC_ROLE_TRANSFER_OWNER:
            call.method = "PUT";
            tail = kVersionQuery;
            call.body.insert(std::make_pair(std::string(ATTR_NEWOWNER), KXAttributeValue(userName)));
            break;
        case MUC_ROLE_ADD_ADMIN:
            call.method = "POST";
            tail = std::string("/admin") + kVersionQuery;
            call.body.insert(std::make_pair(std::string(ATTR_NEWADMIN), KXAttributeValue(userName)));
            break;
        case MUC_ROLE_REMOVE_ADMIN: {
            std::string segment;
            if (!KXUrlUtil::pathSegment(userName, segment)) {
                error.setErrorCode(KXError::USER_ILLEGAL_ARGUMENT, "");
                return;
            }
            call.method = "DELETE";
            tail = "/admin/" + segment + kVersionQuery;
            break;
        }
        default:
            error.setErrorCode(KXError::USER_ILLEGAL_ARGUMENT, "");
            return;
    }
    if (!mucPath(muc, call.path, error)) return;
    call.path = getUrlAppendMultiResource(call.path + tail);
    call.logPrefix = "mucRoleOperation:: type: " + std::to_string(static_cast<int>(type));
    call.reader = [this, muc, type, &userName](const std::string& response) {
        return processRoleOperationResponse(muc, response, type, userName);
    };
    runRestCall(call, error);
}

int KXMucManager::processRoleOperationResponse(KXMucPrivate* muc, const std::string& response,
                                               MucRoleOperationType type, const std::string& userName) {
    int code = KXError::NO_ERROR;
    bool confirmed = false;
    rapidjson::Document document;
    const rapidjson::Value* data = parseObject(response, document) ? member(document, ATTR_DATA) : nullptr;
    if (data == nullptr || !data->IsObject()) {
        code = KXError::SERVER_UNKNOWN_ERROR;
    } else if (type == MUC_ROLE_TRANSFER_OWNER) {
        bool newOwner = false;
        if (boolMember(*data, ATTR_NEWOWNER, newOwner) && newOwner) {
            confirmed = true;
            muc->addMember(muc->owner());
            muc->setOwner(userName);
            if (muc->isAdmin(userName)) {
                muc->removeAdmin(userName);
                if (mIsChatroom) muc->removeOnlineAdmin(userName);
            } else {
                muc->removeMember(userName);
            }
        }
    } else if (type == MUC_ROLE_ADD_ADMIN) {
        std::string newAdmin;
        if (stringMember(*data, ATTR_NEWADMIN, newAdmin) && newAdmin == userName) {
            confirmed = true;
            const bool wasMember = mIsChatroom && muc->isMember(userName);
            muc->addAdmin(userName);
            muc->removeMember(userName);
            if (wasMember) muc->addOnlineAdmin(userName);
        }
    } else if (type == MUC_ROLE_REMOVE_ADMIN) {
        std::string result;
        std::string oldAdmin;
        if (stringMember(*data, ATTR_RESULT, result) && result == "success" &&
            stringMember(*data, ATTR_OLDADMIN, oldAdmin) && oldAdmin == userName) {
            confirmed = true;
            muc->removeAdmin(userName);
            muc->addMember(userName);
            if (mIsChatroom) muc->removeOnlineAdmin(userName);
        }
    } else {
        code = KXError::USER_ILLEGAL_ARGUMENT;
    }
    if (code == KXError::NO_ERROR && !confirmed) code = KXError::SERVER_UNKNOWN_ERROR;
    if (code != KXError::NO_ERROR) logResponse("processRoleOperationResponse", response);
    return code;
}

// ---- creation and destruction ----------------------------------------------------------------------

void KXMucManager::mucCreate(const std::string& subject, const std::string& description, const KXMucSetting& setting,
                             const std::vector<std::string>& members, const std::string& welcome, std::string& newId,
                             KXError& error) {
    // A negative maximum reads as a huge one and passes, as the service expects it sent unchanged.
    if (static_cast<unsigned int>(setting.maxUserCount()) < members.size()) {
        error.setErrorCode(KXError::GROUP_MEMBERS_FULL, "");
        return;
    }
    RestCall call;
    call.method = "POST";
    call.body.insert(std::make_pair(std::string(ATTR_NAME), KXAttributeValue(subject)));
    call.body.insert(std::make_pair(std::string(ATTR_DESCRIPTION), KXAttributeValue(description)));
    call.body.insert(std::make_pair(std::string(ATTR_MAXUSERS), KXAttributeValue(setting.maxUserCount())));
    call.body.insert(std::make_pair(std::string(ATTR_WELCOME), KXAttributeValue(welcome)));
    switch (static_cast<int>(setting.style())) {
        case KXMucSetting::PrivateByOwner:
        case KXMucSetting::PrivateByMembers:
            call.body.insert(std::make_pair(std::string(ATTR_PUBLIC), KXAttributeValue(false)));
            call.body.insert(std::make_pair(std::string(ATTR_ALLOWINVITES),
                                            KXAttributeValue(setting.style() == KXMucSetting::PrivateByMembers)));
            break;
        case KXMucSetting::PublicByApproval:
        case KXMucSetting::PublicOpen:
            call.body.insert(std::make_pair(std::string(ATTR_PUBLIC), KXAttributeValue(true)));
            call.body.insert(std::make_pair(std::string(ATTR_MEMBERONLY),
                                            KXAttributeValue(setting.style() == KXMucSetting::PublicByApproval)));
            break;
        default:
            error.setErrorCode(KXError::USER_ILLEGAL_ARGUMENT, "");
            return;
    }
    call.body.insert(std::make_pair(std::string(ATTR_INVITENEEDCONFIRM), KXAttributeValue(setting.inviteNeedConfirm())));
    const std::string extension = setting.extension();
    if (!extension.empty()) call.body.insert(std::make_pair(std::string(ATTR_CUSTOM), KXAttributeValue(extension)));
    call.body.insert(std::make_pair(std::string(ATTR_OWNER), KXAttributeValue(mConfigManager->loginInfo().loginUser())));
    call.body.insert(std::make_pair(std::string(ATTR_MEMBERS), KXAttributeValue(members)));
    call.path = getUrlAppendMultiResource(std::string(mIsChatroom ? "/chatrooms" : "/chatgroups") + kVersionQuery);
    call.logPrefix = "mucCreate::";
    call.reader = [this, &newId](const std::string& response) {
        std::string id;
        int code = processMucCreateOrDestroyResponse(response, id);
        // An empty id names no group the caller could fetch.
        if (code == KXError::NO_ERROR && id.empty()) {
            logResponse("processMucCreateOrDestroyResponse", response);
            code = KXError::SERVER_UNKNOWN_ERROR;
        }
        if (code == KXError::NO_ERROR) newId = id;
        return code;
    };
    runRestCall(call, error);
}

void KXMucManager::mucDestroy(KXMucPrivate* muc, KXError& error) {
    RestCall call;
    if (!mucPath(muc, call.path, error)) return;
    call.path = getUrlAppendMultiResource(call.path + kVersionQuery);
    call.method = "DELETE";
    call.logPrefix = "mucDestroy::";
    call.reader = [this, muc](const std::string& response) {
        std::string id;
        const int code = processMucCreateOrDestroyResponse(response, id);
        return id != muc->mMucId ? static_cast<int>(KXError::SERVER_UNKNOWN_ERROR) : code;
    };
    runRestCall(call, error);
}

int KXMucManager::processMucCreateOrDestroyResponse(const std::string& response, std::string& id) {
    int code = KXError::SERVER_UNKNOWN_ERROR;
    rapidjson::Document document;
    const rapidjson::Value* data = parseObject(response, document) ? member(document, ATTR_DATA) : nullptr;
    if (data != nullptr && data->IsObject() && stringMember(*data, ATTR_ID, id)) code = KXError::NO_ERROR;
    if (code != KXError::NO_ERROR) logResponse("processMucCreateOrDestroyResponse", response);
    return code;
}

// ---- announcement and message blocking -------------------------------------------------------------

namespace {

// "data"."result" of a readable reply: true, false (also missing or not a boolean), or null when
// the reply has no "data" object.
const rapidjson::Value* resultData(const std::string& response, rapidjson::Document& document, bool& result) {
    result = false;
    const rapidjson::Value* data = parseObject(response, document) ? member(document, ATTR_DATA) : nullptr;
    if (data == nullptr || !data->IsObject()) return nullptr;
    static_cast<void>(boolMember(*data, ATTR_RESULT, result));
    return data;
}

}  // namespace

void KXMucManager::updateMucAnnouncement(KXMucPrivate* muc, std::string announcement, KXError& error) {
    if (announcement.size() > kMaxAnnouncementBytes) {
        error.setErrorCode(KXError::USER_ILLEGAL_ARGUMENT, "");
        return;
    }
    RestCall call;
    if (!mucPath(muc, call.path, error)) return;
    call.path = getUrlAppendMultiResource(call.path + "/announcement" + kVersionQuery);
    call.method = "POST";
    call.body.insert(std::make_pair(std::string(ATTR_ANNOUNCEMENT), KXAttributeValue(announcement)));
    call.logPrefix = "updateMucAnnouncement::";
    call.reader = [this, muc, &announcement](const std::string& response) {
        return processUpdateAnnouncementResponse(muc, response, announcement);
    };
    runRestCall(call, error);
}

int KXMucManager::processUpdateAnnouncementResponse(KXMucPrivate* muc, const std::string& response,
                                                    const std::string& announcement) {
    rapidjson::Document document;
    bool result = false;
    if (resultData(response, document, result) == nullptr || !result) {
        logResponse("processUpdateAnnouncementResponse", response);
        return KXError::SERVER_UNKNOWN_ERROR;
    }
    std::lock_guard<std::recursive_mutex> lock(muc->getMutex());
    muc->mAnnouncement = announcement;
    return KXError::NO_ERROR;
}

void KXMucManager::mucBlockMessageOperation(KXMucPrivate* muc, bool block, KXError& error) {
    RestCall call;
    if (!mucPath(muc, call.path, error)) return;
    call.path = getUrlAppendMultiResource(call.path + "/shield" + kVersionQuery);
    call.method = block ? "POST" : "DELETE";
    call.logPrefix = "mucBlockMessageOperation::";
    call.reader = [this, muc, block](const std::string& response) {
        return processMucBlockMessageResponse(muc, response, block);
    };
    runRestCall(call, error);
}

int KXMucManager::processMucBlockMessageResponse(KXMucPrivate* muc, const std::string& response, bool block) {
    rapidjson::Document document;
    bool result = false;
    if (resultData(response, document, result) == nullptr) {
        logResponse("processMucBlockMessageResponse", response);
        return KXError::SERVER_UNKNOWN_ERROR;
    }
    if (result) {
        std::lock_guard<std::recursive_mutex> lock(muc->getMutex());
        muc->mIsMessageBlocked = block;
    }
    return KXError::NO_ERROR;
}

// ---- membership answers ----------------------------------------------------------------------------

int KXMucManager::processMucResultResponse(const std::string& response) {
    rapidjson::Document document;
    bool result = false;
    if (resultData(response, document, result) == nullptr || !result) {
        logResponse("processMucResultResponse", response);
        return KXError::SERVER_UNKNOWN_ERROR;
    }
    return KXError::NO_ERROR;
}

void KXMucManager::mucInviteDisposeOperation(KXMucPrivate* muc, bool accept, KXError& error, std::string reason) {
    RestCall call;
    if (!mucPath(muc, call.path, error)) return;
    call.path = getUrlAppendMultiResource(call.path + "/invite_verify" + kVersionQuery);
    call.method = "POST";
    call.makeBody = [this, accept, &reason](KXMap<std::string, KXAttributeValue>& body) {
        body.insert(std::make_pair(std::string(ATTR_INVITEE), KXAttributeValue(mConfigManager->loginInfo().loginUser())));
        body.insert(std::make_pair(std::string(ATTR_VERIFYRESULT), KXAttributeValue(accept)));
        body.insert(std::make_pair(std::string(ATTR_REASON), KXAttributeValue(reason)));
    };
    call.logPrefix = "mucInviteDisposeOperation::";
    call.reader = processMucResultResponse;
    runRestCall(call, error);
}

void KXMucManager::mucJoinApplicationOperation(KXMucPrivate* muc, const std::string& applicant, bool accept,
                                               KXError& error, std::string reason) {
    RestCall call;
    if (!mucPath(muc, call.path, error)) return;
    call.path = getUrlAppendMultiResource(call.path + "/apply_verify" + kVersionQuery);
    call.method = "POST";
    call.body.insert(std::make_pair(std::string(ATTR_APPLICANT), KXAttributeValue(applicant)));
    call.body.insert(std::make_pair(std::string(ATTR_VERIFYRESULT), KXAttributeValue(accept)));
    call.body.insert(std::make_pair(std::string(ATTR_REASON), KXAttributeValue(reason)));
    call.logPrefix = "mucJoinApplicationOperation::";
    call.reader = processMucResultResponse;
    runRestCall(call, error);
}

void KXMucManager::mucApply(KXMucPrivate* muc, std::string nickname, std::string message, KXError& error) {
    RestCall call;
    if (!mucPath(muc, call.path, error)) return;
    call.path = getUrlAppendMultiResource(call.path + "/apply" + kVersionQuery);
    call.method = "POST";
    call.body.insert(std::make_pair(std::string("nickname"), KXAttributeValue(nickname)));
    call.body.insert(std::make_pair(std::string("message"), KXAttributeValue(message)));
    call.logPrefix = "mucApply::";
    call.reader = processMucResultResponse;
    runRestCall(call, error);
}

void KXMucManager::mucQuit(KXMucPrivate* muc, KXError& error) {
    RestCall call;
    if (!mucPath(muc, call.path, error)) return;
    call.path = getUrlAppendMultiResource(call.path + "/quit" + kVersionQuery);
    call.method = "DELETE";
    call.logPrefix = "mucQuit::";
    call.reader = processMucResultResponse;
    runRestCall(call, error);
}

// ---- shared files ----------------------------------------------------------------------------------

namespace {

// An error body is read back from the temporary file at most this far.
constexpr size_t kMaxErrorBody = 64 * 1024;

std::string readHead(const std::string& path, size_t limit) {
    std::string text;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        text.resize(limit);
        text.resize(std::fread(&text[0], 1, limit, file));
        std::fclose(file);
    }
    return text;
}

bool hasControlByte(const std::string& text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return true;
    }
    return false;
}

// The five members of a file description, as far as they are present with their types.
struct FileKeys {
    std::string id;
    std::string name;
    std::string owner;
    uint64_t created = 0;
    uint64_t size = 0;

    explicit FileKeys(const rapidjson::Value& object) {
        static_cast<void>(stringMember(object, ATTR_SHARE_FILE_ID, id));
        static_cast<void>(stringMember(object, ATTR_SHARE_FILE_NAME, name));
        static_cast<void>(stringMember(object, ATTR_SHARE_FILE_OWNER, owner));
        created = uint64Of(object, ATTR_SHARE_FILE_CREATE);
        size = uint64Of(object, ATTR_SHARE_FILE_SIZE);
    }
    static uint64_t uint64Of(const rapidjson::Value& object, const char* name) {
        const rapidjson::Value* found = member(object, name);
        return found != nullptr && found->IsUint64() ? found->GetUint64() : 0;
    }
};

}  // namespace

void KXMucManager::callbackSuccess(std::shared_ptr<KXCallback> callback,
                                   std::shared_ptr<KXTaskQueue::KXTaskQueueThread> thread) {
    if (!callback || !thread) return;
    thread->executeTask([callback] { static_cast<void>(callback->onSuccess()); });
}

void KXMucManager::callbackFail(std::shared_ptr<KXCallback> callback,
                                std::shared_ptr<KXTaskQueue::KXTaskQueueThread> thread,
                                std::shared_ptr<KXError> error) {
    if (!callback || !thread) return;
    thread->executeTask([callback, error] { static_cast<void>(callback->onFail(error)); });
}

void KXMucManager::callbackProgress(std::shared_ptr<KXCallback> callback,
                                    std::shared_ptr<KXTaskQueue::KXTaskQueueThread> thread, int progress) {
    if (!callback || !thread) return;
    thread->executeTask([callback, progress] { callback->onProgress(progress); });
}

KXHttpRequest::ProgressFunction KXMucManager::progressReporter(
    std::shared_ptr<KXCallback> callback, std::shared_ptr<KXTaskQueue::KXTaskQueueThread> thread) {
    auto last = std::make_shared<int>(-1);
    return [callback = std::move(callback), thread = std::move(thread), last](double total, double now) {
        if (total <= 0) return;
        int percent = static_cast<int>(100.0 * now / total);
        if (percent < 0) percent = 0;
        if (percent > 100) percent = 100;
        if (percent == *last) return;
        *last = percent;
        callbackProgress(callback, thread, percent);
    };
}

int KXMucManager::checkFileValid(const std::string& filePath) {
    if (filePath.empty()) return KXError::NO_ERROR;
    std::string reason;
    if (!KXPathUtil::isFileExist(filePath)) {
        reason = filePath + " not exist";
    } else if (KXPathUtil::fileSize(filePath) <= 0) {
        reason = filePath + " is empty";
    } else {
        return KXError::NO_ERROR;
    }
    KXLog::getInstance()->getErrorLogStream() << "check local file failed, file is invalid: " << reason;
    return KXError::FILE_INVALID;
}

void KXMucManager::mucUploadSharedFile(KXMucPrivate* muc, const std::string& filePath,
                                       std::shared_ptr<KXCallback> callback,
                                       std::shared_ptr<KXTaskQueue::KXTaskQueueThread> thread,
                                       std::shared_ptr<KXMucSharedFile>& sharedFile, KXError& error) {
    if (checkFileValid(filePath) != KXError::NO_ERROR) {
        error.setErrorCode(KXError::FILE_INVALID, "");
        return;
    }
    const std::string name = KXPathUtil::lastPathComponent(filePath);
    // The name goes out as a header line: CR or LF would add lines of its own.
    if (hasControlByte(name)) {
        KXLog::getInstance()->getErrorLogStream() << "check local file failed, file name holds a control byte";
        error.setErrorCode(KXError::FILE_INVALID, "");
        return;
    }
    RestCall call;
    if (!mucPath(muc, call.path, error)) return;
    call.path = getUrlAppendMultiResource(call.path + "/share_files" + kVersionQuery);
    call.method = "POST";
    call.extraHeaders.push_back("filename:" + name);
    call.logPrefix = "mucUploadSharedFile::";
    const int64_t timeout = mTransferTimeout.load();
    const KXHttpRequest::CancelFlag cancel = mConfigManager->requestCancelFlag();
    call.transfer = [&filePath, &callback, &thread, timeout, cancel](const std::string& url,
                                                                    const KXVector<std::string>& headers,
                                                                    std::string& response) {
        KXHttpRequest request(url, headers, filePath, timeout);
        request.setCancelFlag(cancel);
        return request.upload(response, progressReporter(callback, thread));
    };
    call.reader = [this, muc, &sharedFile](const std::string& response) {
        return processMucSharedFileUploadResponse(muc, response, sharedFile);
    };
    std::string description;
    KXError outcome;
    runRestCall(call, outcome, &description);
    if (outcome.code != KXError::NO_ERROR) {
        callbackFail(callback, thread, std::make_shared<KXError>(KXError::FILE_UPLOAD_FAILED, description));
    }
    error.setErrorCode(outcome.code, description);
}

int KXMucManager::processMucSharedFileUploadResponse(KXMucPrivate* muc, const std::string& response,
                                                     std::shared_ptr<KXMucSharedFile>& sharedFile) {
    int code = KXError::SERVER_UNKNOWN_ERROR;
    rapidjson::Document document;
    const rapidjson::Value* data = parseObject(response, document) ? member(document, ATTR_DATA) : nullptr;
    if (data != nullptr && data->IsObject()) {
        FileKeys keys(*data);
        if (!keys.id.empty() && !keys.name.empty() && keys.created > 0) {
            sharedFile = std::make_shared<KXMucSharedFile>(keys.id, keys.name, mConfigManager->loginInfo().loginUser(),
                                                           keys.created, keys.size);
            muc->addSharedFile(sharedFile);
            code = KXError::NO_ERROR;
        }
    }
    if (code != KXError::NO_ERROR) logResponse("processMucSharedFileUploadResponse", response);
    return code;
}

void KXMucManager::mucDownloadSharedFiles(KXMucPrivate* muc, const std::string& fileId, const std::string& savePath,
                                          std::shared_ptr<KXCallback> callback,
                                          std::shared_ptr<KXTaskQueue::KXTaskQueueThread> thread, KXError& error) {
    std::string fileSegment;
    const std::string name = KXPathUtil::lastPathComponent(savePath);
    if (!KXUrlUtil::pathSegment(fileId, fileSegment) || !KXPathUtil::isSafeName(name)) {
        error.setErrorCode(KXError::USER_ILLEGAL_ARGUMENT, "");
        return;
    }
    RestCall call;
    if (!mucPath(muc, call.path, error)) return;
    call.path = getUrlAppendMultiResource(call.path + "/share_files/" + fileSegment + kVersionQuery);
    call.method = "GET";
    call.logPrefix = "mucDownloadSharedFiles::";
    // Beside the save path, so the rename stays on one file system; the current folder without one.
    const size_t separator = savePath.find_last_of("/\\");
    const std::string tempBase =
        (separator == std::string::npos ? std::string() : savePath.substr(0, separator + 1)) + "tmp_" + name;
    std::string tempPath;  // the attempt's own temporary file
    const int64_t timeout = mTransferTimeout.load();
    call.transfer = [&](const std::string& url, const KXVector<std::string>& headers, std::string& response) -> int64_t {
        tempPath = tempBase;
        if (!KXPathUtil::reserveFreeFilePath(tempPath)) {
            tempPath.clear();
            return -1;
        }
        KXHttpRequest request(url, headers, tempPath, timeout);
        request.setCancelFlag(mConfigManager->requestCancelFlag());
        const int64_t status = request.download(progressReporter(callback, thread));
        if (status < 200 || status > 299) {
            // The refusal's body, for the error mapping; the file goes with the failed attempt.
            response = readHead(tempPath, kMaxErrorBody);
            static_cast<void>(KXPathUtil::removeFile(tempPath));
            tempPath.clear();
        }
        return status;
    };
    call.reader = [&](const std::string&) -> int {
        if (!KXPathUtil::renameFile(tempPath, savePath)) {
            KXLog::getInstance()->getErrorLogStream() << "mucDownloadSharedFiles:: rename failed";
            static_cast<void>(KXPathUtil::removeFile(tempPath));
            return KXError::FILE_DOWNLOAD_FAILED;
        }
        callbackSuccess(callback, thread);
        return KXError::NO_ERROR;
    };
    std::string description;
    KXError outcome;
    runRestCall(call, outcome, &description);
    if (outcome.code != KXError::NO_ERROR) {
        callbackFail(callback, thread, std::make_shared<KXError>(KXError::FILE_DOWNLOAD_FAILED, description));
    }
    error.setErrorCode(outcome.code, description);
}

void KXMucManager::fetchMucSharedFiles(KXMucPrivate* muc, int pageNum, int pageSize,
                                       std::vector<std::shared_ptr<KXMucSharedFile>>& files, KXError& error) {
    RestCall call;
    if (!mucPath(muc, call.path, error)) return;
    call.path = getUrlAppendMultiResource(call.path + "/share_files" + kVersionQuery) + pageKeys(pageNum, pageSize);
    const bool replace = pageNum <= 1;
    call.logPrefix = "fetchMucSharedFiles::";
    call.reader = [this, muc, &files, replace](const std::string& response) {
        return processFetchSharedFilesResponse(muc, response, files, replace);
    };
    runRestCall(call, error);
}

int KXMucManager::processFetchSharedFilesResponse(KXMucPrivate* muc, const std::string& response,
                                                  std::vector<std::shared_ptr<KXMucSharedFile>>& files,
                                                  bool replace) {
    rapidjson::Document document;
    const rapidjson::Value* data = parseObject(response, document) ? member(document, ATTR_DATA) : nullptr;
    if (data == nullptr || !data->IsArray()) {
        logResponse("processFetchSharedFilesResponse", response);
        return KXError::SERVER_UNKNOWN_ERROR;
    }
    for (const rapidjson::Value& entry : data->GetArray()) {
        if (!entry.IsObject()) continue;
        FileKeys keys(entry);
        if (keys.id.empty() || keys.name.empty() || keys.owner.empty() || keys.created == 0) continue;
        files.push_back(std::make_shared<KXMucSharedFile>(keys.id, keys.name, keys.owner, keys.created, keys.size));
    }
    if (replace) {
        muc->setSharedFiles(files);
    } else {
        muc->addSharedFiles(files);
    }
    return KXError::NO_ERROR;
}

void KXMucManager::mucDeleteSharedFile(KXMucPrivate* muc, const std::string& fileId, KXError& error) {
    std::string fileSegment;
    if (!KXUrlUtil::pathSegment(fileId, fileSegment)) {
        error.setErrorCode(KXError::USER_ILLEGAL_ARGUMENT, "");
        return;
    }
    RestCall call;
    if (!mucPath(muc, call.path, error)) return;
    call.path = getUrlAppendMultiResource(call.path + "/share_files/" + fileSegment + kVersionQuery);
    call.method = "DELETE";
    call.logPrefix = "mucDeleteSharedFile::";
    call.reader = [this, muc, &fileId](const std::string& response) {
        return processMucSharedFileDeleteResponse(muc, response, fileId);
    };
    runRestCall(call, error);
}

int KXMucManager::processMucSharedFileDeleteResponse(KXMucPrivate* muc, const std::string& response,
                                                     const std::string& fileId) {
    int code = KXError::SERVER_UNKNOWN_ERROR;
    rapidjson::Document document;
    const rapidjson::Value* data = parseObject(response, document) ? member(document, ATTR_DATA) : nullptr;
    if (data != nullptr && data->IsObject()) {
        std::string answered;
        bool result = false;
        static_cast<void>(stringMember(*data, ATTR_SHARE_FILE_ID, answered));
        static_cast<void>(boolMember(*data, ATTR_RESULT, result));
        if (answered == fileId && result) {
            muc->removeSharedFile(fileId);
            code = KXError::NO_ERROR;
        }
    }
    if (code != KXError::NO_ERROR) logResponse("processMucSharedFileDeleteResponse", response);
    return code;
}

}  // namespace kalvexo
