/*
 * Reads and changes the members, bans and mutes of one muc on the server and mirrors each
 * confirmed result in its KXMucPrivate record. Every operation follows one path: mucPath gives the
 * base path, a RestCall collects method, path and body, and runRestCall hands a successful answer
 * to a reader before it returns. The fetch readers update both the record and the caller's list,
 * while the change reader applies only the entries the server marks as done. The apply,
 * invitation, application and quit calls share a reader that checks a single result and leaves the
 * record alone.
 */
#include "muc/kxmucmanager.h"

#include <mutex>
#include <string>
#include <utility>

#include "muc/kxmucmanagerinternal.h"
#include "muc/kxmucrestkeys.h"
#include "runtime/kxurlutil.h"

namespace kalvexo {

using namespace mucrest;
using namespace mucinternal;

// ---- members, blacklist, mutes ------------------------------------------------------------------

void KXMucManager::fetchMucMembersWithCursor(KXMucPrivate* muc, std::string& cursor, int pageSize,
                                             std::vector<std::string>& members, KXError& error) {
    RestCall call;
    // The error object goes to mucPath, so nothing is set here when it refuses; the request is
    // simply not sent.
    if (!mucPath(muc, call.path, error)) return;
    call.path = getUrlAppendMultiResource(call.path + "/users" + kVersionQuery) + cursorKeys(cursor, pageSize);
    // Decided before the request because the reader overwrites cursor. An empty cursor with a page
    // size of 20 is the first page and replaces the stored members; a later cursor, or a page size
    // of 0, only adds to them.
    const bool replace = pageSize > 0 && cursor.empty();
    call.logPrefix = "fetchMucMembersWithCursor::";
    call.reader = [&, muc, replace](const std::string& response) {
        return processFetchCursorMembersResponse(muc, response, cursor, members, replace);
    };
    // The return value can be ignored: false needs an interrupted callback, and the calls for a
    // single muc set none.
    runRestCall(call, error);
}

// Appends one page of banned names to bans and brings the record's ban list in step with it.
void KXMucManager::fetchMucBans(KXMucPrivate* muc, int pageNum, int pageSize, std::vector<std::string>& bans,
                                KXError& error) {
    RestCall call;
    if (!mucPath(muc, call.path, error)) return;
    call.path = getUrlAppendMultiResource(call.path + "/blocks/users" + kVersionQuery) + pageKeys(pageNum, pageSize);
    // Pages 0 and 1 both count as the start of the list and replace the stored bans; page 2 and
    // later add to them. Fetching page 2 first would therefore extend whatever an earlier fetch
    // had stored.
    const bool replace = pageNum <= 1;
    call.logPrefix = "fetchMucBans::";
    call.reader = [&, muc, replace](const std::string& response) {
        return processFetchBansResponse(muc, response, bans, replace);
    };
    runRestCall(call, error);
}

// Pages through the mutes as fetchMucBans does through the bans, with the same rule that page 0 or
// 1 starts the stored list afresh.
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

// Only a missing "data" or an unparsable body is an error here, which is more lenient than the ban
// and mute readers: they also refuse "data" that is no array.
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
            // The length is passed along so that a name with an embedded zero character is kept
            // whole.
            if (name.IsString()) members.emplace_back(name.GetString(), name.GetStringLength());
        }
        // With "a" and "b" already in the caller's list and "c" on this page, the record is handed
        // all three names, not just the new one.
        if (replace) {
            muc->setMembers(members);
        } else {
            muc->addMembers(members);
        }
    }
    // An answer without a cursor leaves the caller's cursor empty. An empty cursor also means
    // "first page" to fetchMucMembersWithCursor, so a paging loop has to stop on it.
    std::string next;
    static_cast<void>(stringMember(document, ATTR_CURSOR, next));
    cursor = next;
    return KXError::NO_ERROR;
}

// Stores the page in the record and then appends it to the caller's list. A refused body changes
// neither.
int KXMucManager::processFetchBansResponse(KXMucPrivate* muc, const std::string& response,
                                           std::vector<std::string>& bans, bool replace) {
    rapidjson::Document document;
    const rapidjson::Value* data = parseObject(response, document) ? member(document, ATTR_DATA) : nullptr;
    if (data == nullptr || !data->IsArray()) {
        logResponse("processFetchBansResponse", response);
        return KXError::SERVER_UNKNOWN_ERROR;
    }
    // Kept apart from bans, which may still hold earlier pages: the record must receive only the
    // names of this answer.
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

// Each mute is a user name paired with its expiry value. The page is gathered first, so the record
// and the caller's list receive the same entries.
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
        // An entry needs both a name and an unsigned expiry. One with a negative or fractional
        // number, or a number written as a string, is dropped without failing the page.
        if (!stringMember(entry, ATTR_USER, user) || expire == nullptr || !expire->IsUint64()) continue;
        // The same 64 bits, as the record keeps them.
        page.emplace_back(std::move(user), static_cast<long long>(expire->GetUint64()));
    }
    // An empty first page also replaces the stored list, which clears mutes that have ended on the
    // server.
    if (replace) {
        muc->setMutes(page);
    } else {
        muc->addMutes(page);
    }
    mutes.insert(mutes.end(), page.begin(), page.end());
    return KXError::NO_ERROR;
}

// ---- member, ban and mute changes ---------------------------------------------------------------

void KXMucManager::addUrlMemeberList(std::string& url, const std::vector<std::string>& names) {
    // Each name is encoded by itself and the comma added afterwards, so the separators stay
    // literal: "a b" and "c" become "a%20b,c".
    for (const std::string& name : names) url += KXUrlUtil::percentEncode(name) + ",";
    // Removes the one comma left by the last name. With no names the string stays as it came,
    // unless it already ended in a comma.
    if (!url.empty() && url.back() == ',') url.pop_back();
}

// Runs one list change for several users. The DELETE types name the users in the path, the POST
// types in the body, and every answer goes through processMucOccupantsResponse with the same type.
void KXMucManager::mucProcessOccupants(KXMucPrivate* muc, const std::vector<std::string>& names,
                                       MucListOperationType type, KXError& error, const std::string& /*text*/) {
    RestCall call;
    std::string list;
    // Built for every type, though only the DELETE paths use it; the POST types send the plain
    // names, since JSON needs no percent encoding.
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
        // MUC_LIST_MUTE ends here too, because a mute needs a duration and has its own method,
        // muteOccupants.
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
    // The switch left only the part below the muc, so the muc's own path goes in front before the
    // shared query keys are added.
    call.path = getUrlAppendMultiResource(prefix + call.path);
    if (call.method == "POST") call.body.insert(std::make_pair(std::string("usernames"), KXAttributeValue(names)));
    call.logPrefix = "mucProcessOccupants:: type: " + std::to_string(static_cast<int>(type));
    call.reader = [this, muc, type](const std::string& response) {
        return processMucOccupantsResponse(muc, response, type);
    };
    runRestCall(call, error);
}

// Mutes the named users for the given duration. The record takes its expiry values from the
// server's answer and not from this duration.
void KXMucManager::muteOccupants(KXMucPrivate* muc, const std::vector<std::string>& names, int64_t duration,
                                 KXError& error) {
    RestCall call;
    if (!mucPath(muc, call.path, error)) return;
    call.path = getUrlAppendMultiResource(call.path + "/mute" + kVersionQuery);
    call.method = "POST";
    // The lambda runs again for each attempt and refers to names in place. That works because
    // runRestCall is done with it before this method returns.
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

// Applies a list change entry by entry, so a request that succeeds for some users updates the
// record for those alone. An empty "data" counts as a failure, as it confirms nobody.
int KXMucManager::processMucOccupantsResponse(KXMucPrivate* muc, const std::string& response,
                                              MucListOperationType type) {
    rapidjson::Document document;
    const rapidjson::Value* data = parseObject(response, document) ? member(document, ATTR_DATA) : nullptr;
    if (data == nullptr || !data->IsArray() || data->Empty()) {
        logResponse("processMucOccupantsResponse", response);
        return KXError::SERVER_UNKNOWN_ERROR;
    }
    const std::shared_ptr<KXMucSetting> setting = muc->setting();
    // When invitees must confirm, a successful add only means the invitation went out, so neither
    // the member list nor the count may change yet. Without a setting, the add is taken as
    // immediate.
    const bool addsAtOnce = setting == nullptr || !setting->inviteNeedConfirm();
    int added = 0;
    int removed = 0;
    for (const rapidjson::Value& entry : data->GetArray()) {
        bool result = false;
        std::string user;
        // An entry whose result is false or absent, or that names no user, leaves the record as it
        // was.
        if (!boolMember(entry, ATTR_RESULT, result) || !result || !stringMember(entry, ATTR_USER, user)) continue;
        switch (type) {
            case MUC_LIST_ADD:
                if (addsAtOnce) {
                    muc->addMember(user);
                    ++added;
                }
                break;
            case MUC_LIST_REMOVE:
                // The admin role goes first, so a removed user does not stay behind in the admin
                // list.
                if (muc->isAdmin(user)) muc->removeAdmin(user);
                muc->removeMember(user);
                ++removed;
                break;
            case MUC_LIST_MUTE: {
                const rapidjson::Value* expire = member(entry, ATTR_EXPIRE);
                // An entry without an unsigned expiry is skipped, since a mute is stored together
                // with its end.
                if (expire != nullptr && expire->IsUint64()) muc->addMute(KXMucPrivate::Mute(user, expire->GetUint64()));
                break;
            }
            case MUC_LIST_UNMUTE:
                muc->removeMute(user);
                break;
            case MUC_LIST_BLOCK:
                // A block also ends membership: the user joins the ban list and leaves the admin
                // and member lists, and counts as removed. Unblocking lifts only the ban and does
                // not bring the membership back.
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
    // The count is read and written under one lock so that a parallel change is not lost. With 10
    // members and two confirmed removals it becomes 10 - 2 + 0 = 8; mute, unmute and unblock leave
    // it as it was.
    std::lock_guard<std::recursive_mutex> lock(muc->getMutex());
    muc->mMembersCount = muc->mMembersCount - removed + added;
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

// Answers an invitation to the muc for the logged-in user. On success the record is unchanged, so
// a caller that accepts must update the membership itself.
void KXMucManager::mucInviteDisposeOperation(KXMucPrivate* muc, bool accept, KXError& error, std::string reason) {
    RestCall call;
    if (!mucPath(muc, call.path, error)) return;
    call.path = getUrlAppendMultiResource(call.path + "/invite_verify" + kVersionQuery);
    call.method = "POST";
    // The invitee is looked up when the body is built, once per attempt, so it is read close to
    // the token that goes with it.
    call.makeBody = [this, accept, &reason](KXMap<std::string, KXAttributeValue>& body) {
        body.insert(std::make_pair(std::string(ATTR_INVITEE), KXAttributeValue(mConfigManager->loginInfo().loginUser())));
        body.insert(std::make_pair(std::string(ATTR_VERIFYRESULT), KXAttributeValue(accept)));
        body.insert(std::make_pair(std::string(ATTR_REASON), KXAttributeValue(reason)));
    };
    call.logPrefix = "mucInviteDisposeOperation::";
    call.reader = processMucResultResponse;
    runRestCall(call, error);
}

// Accepts or refuses another user's request to join. The applicant is not added to the record's
// members here, even when accepted.
void KXMucManager::mucJoinApplicationOperation(KXMucPrivate* muc, const std::string& applicant, bool accept,
                                               KXError& error, std::string reason) {
    RestCall call;
    if (!mucPath(muc, call.path, error)) return;
    call.path = getUrlAppendMultiResource(call.path + "/apply_verify" + kVersionQuery);
    call.method = "POST";
    // These values are fixed before the request, so a ready body is enough and a retry sends the
    // same one again.
    call.body.insert(std::make_pair(std::string(ATTR_APPLICANT), KXAttributeValue(applicant)));
    call.body.insert(std::make_pair(std::string(ATTR_VERIFYRESULT), KXAttributeValue(accept)));
    call.body.insert(std::make_pair(std::string(ATTR_REASON), KXAttributeValue(reason)));
    call.logPrefix = "mucJoinApplicationOperation::";
    call.reader = processMucResultResponse;
    runRestCall(call, error);
}

// Asks to join. Success means only that the server took the application, not that the user is now
// a member.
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

// Leaves the muc on the server. The local record keeps its members and count, so any cleanup is up
// to the caller.
void KXMucManager::mucQuit(KXMucPrivate* muc, KXError& error) {
    RestCall call;
    if (!mucPath(muc, call.path, error)) return;
    call.path = getUrlAppendMultiResource(call.path + "/quit" + kVersionQuery);
    call.method = "DELETE";
    call.logPrefix = "mucQuit::";
    call.reader = processMucResultResponse;
    runRestCall(call, error);
}

}  // namespace kalvexo
