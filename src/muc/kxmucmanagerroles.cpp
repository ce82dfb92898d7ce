#include "muc/kxmucmanager.h"

#include <string>
#include <utility>

#include "muc/kxmucmanagerinternal.h"
#include "muc/kxmucrestkeys.h"
#include "runtime/kxurlutil.h"

namespace kalvexo {

using namespace mucrest;
using namespace mucinternal;

// ---- role status --------------------------------------------------------------------------------

void KXMucManager::mucFetchRoleStatus(KXMucPrivate* muc, KXError& error) {
    RestCall call;
    if (!mucPath(muc, call.path, error)) return;
    call.path = getUrlAppendMultiResource(call.path + "/roles" + kVersionQuery);
    call.logPrefix = "mucFetchRoleStatus::";
    call.reader = [this, muc](const std::string& response) { return processFetchRolesStatusResponse(muc, response); };
    runRestCall(call, error);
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

// ---- role changes -------------------------------------------------------------------------------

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

}  // namespace kalvexo
