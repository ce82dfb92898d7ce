/*
 * Fetches chat rooms, public groups or the user's joined groups, one page or cursor step at a
 * time, and turns each JSON entry into a group or chat room object. Both fetch methods describe
 * the request in a RestCall whose reader is processFetchMucsResponse; runRestCall finishes before
 * they return, so the lambdas can hold references to locals and to the caller's outputs. The
 * reader picks one of three entry converters, which write the muc's record under that record's own
 * mutex. The login user is read once at the start, and a change noticed after an exchange ends the
 * fetch before its answer is read.
 */
#include "muc/kxmucmanager.h"

#include <mutex>
#include <string>
#include <utility>

#include "muc/kxmucmanagerinternal.h"
#include "muc/kxmucrestkeys.h"
#include "runtime/kxlog.h"
#include "runtime/kxurlutil.h"

namespace kalvexo {

using namespace mucrest;
using namespace mucinternal;

namespace {

// The path of a list of chat rooms, public groups or the user's joined groups (the user one encoded
// segment); false, logged, when the user name cannot be one.
bool listPath(const char* operation, bool isChatroom, bool isPublic, const std::string& user, std::string& path) {
    // The chat room flag wins over isPublic, so a chat room manager gets the same path whatever
    // the caller passes there.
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
        // For the user "anna" this gives "/users/anna/joined_chatgroups?detail=true&version=v3".
        // The query is already open here, so whatever the callers append has to continue it.
        path = "/users/" + segment + "/joined_chatgroups?detail=true&version=v3";
    }
    return true;
}

}  // namespace

// ---- lists ---------------------------------------------------------------------------------------

void KXMucManager::fetchMucsByPage(int pageNum, int pageSize, bool isPublic,
                                   std::vector<std::shared_ptr<KXBaseObject>>& result, int& count,
                                   KXError& error) {
    // This copy serves both the path and the later check, so the list asked for and the user
    // compared against are the same one.
    const std::string user = mConfigManager->loginInfo().loginUser();
    RestCall call;
    if (!listPath("fetchMucsByPage", mIsChatroom, isPublic, user, call.path)) {
        error.setErrorCode(KXError::USER_ILLEGAL_ARGUMENT, "");
        return;
    }
    call.path = getUrlAppendMultiResource(call.path) + pageKeys(pageNum, pageSize);
    // Selects processMucsListRESTResponseError for failures, where a 404 means an unknown user
    // instead of an invalid group or room id.
    call.listErrors = true;
    call.logPrefix = "fetchMucsByPage:: pageNum: " + std::to_string(pageNum) + " pageSize: " +
                     std::to_string(pageSize) + " isPublic: " + (isPublic ? "1" : "0");
    // A page answer carries a total and no cursor for the caller, so the reader's cursor output
    // goes to a throwaway string.
    call.reader = [&, isPublic](const std::string& response) {
        std::string dropped;
        return processFetchMucsResponse(response, result, FETCH_BY_PAGE, isPublic, dropped, count);
    };
    // Asked after every exchange and before the reader, so groups fetched for one user are not
    // added to result once another has logged in.
    call.interrupted = [&] {
        if (mConfigManager->loginInfo().loginUser() == user) return false;
        KXLog::getInstance()->getErrorLogStream() << "fetchMucsByPage: user changed: " << user;
        return true;
    };
    // False comes back only when interrupted said so, and runRestCall has set no error by then, so
    // it is set here.
    if (!runRestCall(call, error)) error.setErrorCode(KXError::USER_ILLEGAL_ARGUMENT, "");
}

// Works like the page form, but the position comes from the cursor of the previous answer and the
// total is thrown away.
void KXMucManager::fetchMucsByCursor(const std::string& cursor, int pageSize, bool isPublic,
                                     std::vector<std::shared_ptr<KXBaseObject>>& result, std::string& nextCursor,
                                     KXError& error) {
    const std::string user = mConfigManager->loginInfo().loginUser();
    RestCall call;
    if (!listPath("fetchMucsByCursor", mIsChatroom, isPublic, user, call.path)) {
        error.setErrorCode(KXError::USER_ILLEGAL_ARGUMENT, "");
        return;
    }
    // The cursor is consumed here, before the reader writes nextCursor, so a caller may pass the
    // same string for both.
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

// Appends to result without clearing it, so a caller can gather several pages in one vector. A
// body that is no object, or whose "data" is missing or no array, fails before any output is
// touched.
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
        // Converters return null for an entry without a usable id. Such entries are skipped and do
        // not fail the page: 20 entries with one lacking its id add 19 objects.
        if (object) result.push_back(std::move(object));
    }
    if (type == FETCH_BY_PAGE) {
        static_cast<void>(intMember(document, ATTR_COUNT, count));
    } else {
        // Starting from an empty string makes an answer without a cursor clear the caller's old
        // one, so a loop over pages does not ask for the last step again.
        std::string next;
        static_cast<void>(stringMember(document, ATTR_CURSOR, next));
        cursor = next;
    }
    return KXError::NO_ERROR;
}

// Fills the group from a detailed entry. Apart from the setting, which is replaced each time, a
// field the entry lacks is left as the record had it.
std::shared_ptr<KXGroup> KXMucManager::groupFromJsonObject(const rapidjson::Value& object) {
    const EntryKeys keys(object);
    std::string id;
    // Checked before the creator is called, so no group is ever created under an empty id.
    if (!EntryKeys::text(keys.id, id) || id.empty()) return nullptr;
    std::shared_ptr<KXGroup> group = creator().createGroupWithId(id);
    KXMucPrivate* muc = group ? group->mucPrivate() : nullptr;
    if (muc == nullptr) return nullptr;
    // Built before the lock is taken, so the record is held only while its fields are written.
    std::shared_ptr<KXMucSetting> setting = settingFrom(keys);
    std::lock_guard<std::recursive_mutex> lock(muc->getMutex());
    muc->setSetting(std::move(setting));
    std::string text;
    if (EntryKeys::text(keys.owner, text)) muc->setOwner(text);
    // Written in place: a page holds thousands of entries.
    static_cast<void>(EntryKeys::text(keys.name, muc->mSubject));
    // Anything but an array leaves the present admins alone; an empty array still goes through
    // setAdmins.
    if (keys.roles != nullptr && keys.roles->IsArray()) muc->setAdmins(adminsOf(*keys.roles));
    if (EntryKeys::text(keys.permission, text)) muc->setMemberType(memberTypeFor(text));
    static_cast<void>(EntryKeys::text(keys.description, muc->mDescription));
    return group;
}

// Takes only the id and name from the entry, so a setting, owner or admin list already in the
// record survives a public listing.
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

// Name and owner are each written only when the entry has them, under one lock so that a reader
// holding the mutex sees both or neither.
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

}  // namespace kalvexo
