#include "muc/kxmucmanager.h"

#include <mutex>
#include <string>
#include <utility>

#include "muc/kxmucmanagerinternal.h"
#include "muc/kxmucrestkeys.h"
#include "runtime/kxlog.h"

namespace kalvexo {

using namespace mucrest;
using namespace mucinternal;

namespace {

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

// ---- details of one group or chat room -----------------------------------------------------------

void KXMucManager::fetchMucSpecification(KXMucPrivate* muc, KXError& error, ReadOutcome* outcome) {
    if (outcome != nullptr) *outcome = ReadOutcome::kNotAsked;
    RestCall call;
    if (!mucPath(muc, call.path, error)) return;
    call.path = getUrlAppendMultiResource(call.path + kVersionQuery);
    call.logPrefix = "fetchMucSpecification::";
    call.reader = [this, muc](const std::string& response) { return processFetchOwnerAndAdminResponse(muc, response); };
    int64_t status = 0;
    call.lastStatus = &status;
    // An interrupted call, and one a cancel flag cut (a logout's or the teardown's: the loop then
    // gives 201), made no point about the service.
    if (!runRestCall(call, error) || outcome == nullptr) return;
    if (status < 0 && error.code == KXError::USER_NOT_LOGIN) return;
    *outcome = status < 0 ? ReadOutcome::kUnanswered : ReadOutcome::kAnswered;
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

// ---- announcement -------------------------------------------------------------------------------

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

// ---- message blocking ---------------------------------------------------------------------------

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

}  // namespace kalvexo
