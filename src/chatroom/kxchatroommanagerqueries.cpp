/*
 * Carries out the application's chat-room requests by checking that they may run, passing them to
 * mMucManager and handing back its result. List fetches and creation check the session themselves;
 * work on a single room first passes getValidJoinedChatroomById, which supplies both the room and
 * the error. The small public methods for attributes, lists and roles only pick a type and share
 * one helper per kind. Local state is touched only after the server has accepted a change: the
 * room is removed after a destruction and the member type reset after a transfer.
 */
#include <set>
#include <utility>

#include "chatroom/kxchatroommanager.h"

namespace kalvexo {

// ---- lists --------------------------------------------------------------------------------------------

bool KXChatroomManager::checkListPreconditions(KXError& error) {
    // Reset first, because callers may reuse an error object from an earlier call and the code
    // below takes any leftover code for a failure. Login is tested before the network, so a user
    // who is logged out and offline gets USER_NOT_LOGIN.
    error.setErrorCode(KXError::NO_ERROR);
    if (!mSessionManager->isLoggedIn()) {
        error.setErrorCode(KXError::USER_NOT_LOGIN);
        return false;
    }
    // Network type 0 is the one value that stops the request here; any other lets it go ahead.
    if (mSessionManager->networkType() == KXNetworkListener::KXNetworkType(0)) {
        error.setErrorCode(KXError::SERVER_NOT_REACHABLE);
        return false;
    }
    return true;
}

KXChatroomManagerInterface::Chatrooms KXChatroomManager::fetchAllChatrooms(KXError& error) {
    Chatrooms chatrooms;
    if (!checkListPreconditions(error)) return chatrooms;
    std::vector<std::shared_ptr<KXBaseObject>> objects;
    int count = 0;
    // Passes 0 for both page number and page size, where fetchChatroomsWithPage passes the
    // caller's values. The count is required by the call but not used afterwards.
    mMucManager->fetchMucsByPage(0, 0, true, objects, count, error);
    if (error.code != KXError::NO_ERROR) return chatrooms;
    // The fetched rooms are held by objects at this point, so their entries cannot have expired
    // and only rooms that nobody holds are dropped.
    clearReleasedChatrooms();
    chatrooms.reserve(objects.size());
    for (const auto& object : objects) {
        // An object that is not a KXChatroom is left out, so the result can be shorter than
        // objects.
        if (auto chatroom = std::dynamic_pointer_cast<KXChatroom>(object)) chatrooms.push_back(chatroom);
    }
    return chatrooms;
}

// Returns the objects in their base type, without the cast fetchAllChatrooms makes. If the
// preconditions fail, both the list and the next cursor are empty, which looks like the end of the
// list unless the error is read.
KXCursorResultRaw<std::shared_ptr<KXBaseObject>> KXChatroomManager::fetchChatroomsWithCursor(
    const std::string& cursor, int pageSize, KXError& error) {
    std::vector<std::shared_ptr<KXBaseObject>> objects;
    std::string nextCursor;
    if (!checkListPreconditions(error))
        return KXCursorResultRaw<std::shared_ptr<KXBaseObject>>(objects, nextCursor);
    mMucManager->fetchMucsByCursor(cursor, pageSize, true, objects, nextCursor, error);
    if (error.code == KXError::NO_ERROR) clearReleasedChatrooms();
    return KXCursorResultRaw<std::shared_ptr<KXBaseObject>>(objects, nextCursor);
}

// The count comes from the manager along with the page, and stays 0 if the preconditions fail.
KXPageResultRaw<std::shared_ptr<KXBaseObject>> KXChatroomManager::fetchChatroomsWithPage(int pageNum,
                                                                                         int pageSize,
                                                                                         KXError& error) {
    std::vector<std::shared_ptr<KXBaseObject>> objects;
    int count = 0;
    if (!checkListPreconditions(error)) return KXPageResultRaw<std::shared_ptr<KXBaseObject>>(objects, count);
    mMucManager->fetchMucsByPage(pageNum, pageSize, true, objects, count, error);
    if (error.code == KXError::NO_ERROR) clearReleasedChatrooms();
    return KXPageResultRaw<std::shared_ptr<KXBaseObject>>(objects, count);
}

// mAllChatrooms does not own its rooms, so an entry outlives its room until it is swept here. This
// runs after successful list fetches, which keeps the map from growing with each of them.
void KXChatroomManager::clearReleasedChatrooms() {
    synchronize(mAllChatrooms, [&] {
        // Erasing invalidates the iterator, so the loop goes on from the one erase returns and
        // advances by itself only past a kept entry. With A live, B expired and C live, erasing B
        // yields C, which is then tested and not skipped.
        for (auto it = mAllChatrooms.begin(); it != mAllChatrooms.end();) {
            if (it->second.expired()) {
                it = mAllChatrooms.erase(it);
            } else {
                ++it;
            }
        }
    });
}

// ---- creation and destruction ---------------------------------------------------------------------

std::vector<std::string> KXChatroomManager::removeLoginUserAndDuplicate(
    const std::vector<std::string>& names) {
    // Keeps the first occurrence of each name in the caller's order; the set only remembers what
    // was seen. With login user u1, {u2, u1, u2, u3} becomes {u2, u3}.
    const std::string loginUser = loginUserName();
    std::vector<std::string> kept;
    std::set<std::string> seen;
    for (const std::string& name : names) {
        // insert reports false in second when the name was already there, so one call both tests
        // and records it.
        if (name == loginUser || !seen.insert(name).second) continue;
        kept.push_back(name);
    }
    return kept;
}

// Runs in two requests: one creates the room and yields its id, the next fetches the room under
// that id. Unlike the room operations below, it has no room to check, so it checks the session
// alone.
std::shared_ptr<KXChatroom> KXChatroomManager::createChatroom(
    const std::string& subject, const std::string& description, const std::string& welcomeMessage,
    const KXMucSetting& setting, const std::vector<std::string>& members, KXError& error) {
    error.setErrorCode(KXError::NO_ERROR);
    if (!mSessionManager->checkSessionStatusValid(error)) return nullptr;
    std::string newId;
    mMucManager->mucCreate(subject, description, setting, removeLoginUserAndDuplicate(members),
                           welcomeMessage, newId, error);
    if (error.code != KXError::NO_ERROR) return nullptr;
    // An error from this step concerns the fetch only; the room already exists on the server by
    // then.
    return fetchChatroomSpecification(newId, error, false);
}

void KXChatroomManager::destroyChatroom(const std::string& chatroomId, KXError& error) {
    std::shared_ptr<KXChatroom> chatroom = getValidJoinedChatroomById(chatroomId, error);
    if (error.code != KXError::NO_ERROR || !chatroom) return;
    // The server goes first: if it refuses, the room and its conversation stay as they are
    // locally.
    mMucManager->mucDestroy(chatroom->mucPrivate(), error);
    if (error.code != KXError::NO_ERROR) return;
    // Starts as true and is cleared by removeMyChatroom through the pointer if storing fails. The
    // caller then gets DATABASE_ERROR although the room is already gone on the server, so
    // repeating the call is not a plain retry.
    bool stored = true;
    // The conversation flag is a fixed true here, while the event handlers ask
    // shouldDeleteConversation().
    removeMyChatroom(chatroomId, true, &stored);
    if (!stored) error.setErrorCode(KXError::DATABASE_ERROR);
}

// ---- room operations -----------------------------------------------------------------------------------

std::shared_ptr<KXChatroom> KXChatroomManager::changeChatroomAttribute(const std::string& chatroomId,
                                                                       KXMucManager::MucAttributeType type,
                                                                       const std::string& text,
                                                                       KXError& error) {
    // The check used by all operations on one room. An error and a null room are tested
    // separately, and the room is returned even with an error set, so a non-null result does not
    // mean success.
    std::shared_ptr<KXChatroom> chatroom = getValidJoinedChatroomById(chatroomId, error);
    if (error.code != KXError::NO_ERROR || !chatroom) return chatroom;
    std::string current;
    if (type == KXMucManager::MUC_SUBJECT) {
        current = chatroom->chatroomSubject();
    } else if (type == KXMucManager::MUC_DESCRIPTION) {
        // The extension is read from the room's setting. Without a setting, current stays empty,
        // so clearing the extension then counts as no change.
        current = chatroom->chatroomDescription();
    } else if (auto setting = chatroom->chatroomSetting()) {
        current = setting->extension();
    }
    // Saves a request when nothing would change: setting the subject "a" on a room already called
    // "a" returns at once with no error.
    if (text == current) return chatroom;
    mMucManager->changeMucAttribute(chatroom->mucPrivate(), type, text, error);
    return chatroom;
}

std::shared_ptr<KXChatroom> KXChatroomManager::changeChatroomSubject(const std::string& chatroomId,
                                                                     const std::string& subject,
                                                                     KXError& error) {
    return changeChatroomAttribute(chatroomId, KXMucManager::MUC_SUBJECT, subject, error);
}

std::shared_ptr<KXChatroom> KXChatroomManager::changeChatroomDescription(const std::string& chatroomId,
                                                                         const std::string& description,
                                                                         KXError& error) {
    return changeChatroomAttribute(chatroomId, KXMucManager::MUC_DESCRIPTION, description, error);
}

std::shared_ptr<KXChatroom> KXChatroomManager::changeChatroomExtension(const std::string& chatroomId,
                                                                       const std::string& extension,
                                                                       KXError& error) {
    return changeChatroomAttribute(chatroomId, KXMucManager::MUC_EXTENSION, extension, error);
}

// Shared by unmute, remove, block and unblock, which differ only in type. The names go to the
// manager as given; neither repeats nor the login user are filtered out, as createChatroom does.
std::shared_ptr<KXChatroom> KXChatroomManager::chatroomListOperation(const std::string& chatroomId,
                                                                     KXMucManager::MucListOperationType type,
                                                                     const std::vector<std::string>& names,
                                                                     KXError& error) {
    std::shared_ptr<KXChatroom> chatroom = getValidJoinedChatroomById(chatroomId, error);
    if (error.code != KXError::NO_ERROR || !chatroom) return chatroom;
    mMucManager->mucProcessOccupants(chatroom->mucPrivate(), names, type, error, std::string());
    return chatroom;
}

std::shared_ptr<KXChatroom> KXChatroomManager::chatroomRoleOperation(const std::string& chatroomId,
                                                                     KXMucManager::MucRoleOperationType type,
                                                                     const std::string& name,
                                                                     KXError& error) {
    std::shared_ptr<KXChatroom> chatroom = getValidJoinedChatroomById(chatroomId, error);
    if (error.code != KXError::NO_ERROR || !chatroom) return chatroom;
    // Users cannot change their own role this way. The call ends without a request or an error, so
    // it looks the same as a success.
    if (name == loginUserName()) return chatroom;
    mMucManager->mucRoleOperation(chatroom->mucPrivate(), type, name, error);
    // A role notification sent by the login user is ignored by handleMUCOperation, so no event
    // would lower the user's own type after a transfer. It is done here, and only once the server
    // has agreed.
    if (error.code == KXError::NO_ERROR && type == KXMucManager::MUC_ROLE_TRANSFER_OWNER) {
        // The former owner is a plain member from now on.
        chatroom->mucPrivate()->setMemberType(0);
    }
    return chatroom;
}

// Does not go through chatroomListOperation because muting also needs a duration, which that
// helper has no parameter for. Unmuting has none and does use it.
std::shared_ptr<KXChatroom> KXChatroomManager::muteChatroomMembers(const std::string& chatroomId,
                                                                   const std::vector<std::string>& members,
                                                                   int64_t muteDuration, KXError& error) {
    std::shared_ptr<KXChatroom> chatroom = getValidJoinedChatroomById(chatroomId, error);
    if (error.code != KXError::NO_ERROR || !chatroom) return chatroom;
    mMucManager->muteOccupants(chatroom->mucPrivate(), members, muteDuration, error);
    return chatroom;
}

std::shared_ptr<KXChatroom> KXChatroomManager::unmuteChatroomMembers(const std::string& chatroomId,
                                                                     const std::vector<std::string>& members,
                                                                     KXError& error) {
    return chatroomListOperation(chatroomId, KXMucManager::MUC_LIST_UNMUTE, members, error);
}

std::shared_ptr<KXChatroom> KXChatroomManager::removeChatroomMembers(const std::string& chatroomId,
                                                                     const std::vector<std::string>& members,
                                                                     KXError& error) {
    return chatroomListOperation(chatroomId, KXMucManager::MUC_LIST_REMOVE, members, error);
}

std::shared_ptr<KXChatroom> KXChatroomManager::blockChatroomMembers(const std::string& chatroomId,
                                                                    const std::vector<std::string>& members,
                                                                    KXError& error) {
    return chatroomListOperation(chatroomId, KXMucManager::MUC_LIST_BLOCK, members, error);
}

std::shared_ptr<KXChatroom> KXChatroomManager::unblockChatroomMembers(const std::string& chatroomId,
                                                                      const std::vector<std::string>& members,
                                                                      KXError& error) {
    return chatroomListOperation(chatroomId, KXMucManager::MUC_LIST_UNBLOCK, members, error);
}

std::shared_ptr<KXChatroom> KXChatroomManager::transferChatroomOwner(const std::string& chatroomId,
                                                                     const std::string& newOwner,
                                                                     KXError& error) {
    return chatroomRoleOperation(chatroomId, KXMucManager::MUC_ROLE_TRANSFER_OWNER, newOwner, error);
}

std::shared_ptr<KXChatroom> KXChatroomManager::addChatroomAdmin(const std::string& chatroomId,
                                                                const std::string& admin, KXError& error) {
    return chatroomRoleOperation(chatroomId, KXMucManager::MUC_ROLE_ADD_ADMIN, admin, error);
}

std::shared_ptr<KXChatroom> KXChatroomManager::removeChatroomAdmin(const std::string& chatroomId,
                                                                   const std::string& admin, KXError& error) {
    return chatroomRoleOperation(chatroomId, KXMucManager::MUC_ROLE_REMOVE_ADMIN, admin, error);
}

KXCursorResultRaw<std::string> KXChatroomManager::fetchChatroomMembers(const std::string& chatroomId,
                                                                       const std::string& cursor,
                                                                       int pageSize, KXError& error) {
    std::shared_ptr<KXChatroom> chatroom = getValidJoinedChatroomById(chatroomId, error);
    if (error.code != KXError::NO_ERROR || !chatroom) {
        // If the room exists but the check failed, the caller gets the members the room already
        // holds. The empty cursor keeps that list from being taken for a page that can be
        // continued.
        return KXCursorResultRaw<std::string>(
            chatroom ? chatroom->chatroomMembers() : std::vector<std::string>(), std::string());
    }
    // The manager takes the cursor in and out through one variable, so it starts as a copy of the
    // caller's const cursor and comes back as the next one.
    std::string nextCursor = cursor;
    std::vector<std::string> members;
    mMucManager->fetchMucMembersWithCursor(chatroom->mucPrivate(), nextCursor, pageSize, members, error);
    return KXCursorResultRaw<std::string>(members, nextCursor);
}

KXChatroomManagerInterface::Mutes KXChatroomManager::fetchChatroomMutes(const std::string& chatroomId,
                                                                        int pageNum, int pageSize,
                                                                        KXError& error) {
    std::shared_ptr<KXChatroom> chatroom = getValidJoinedChatroomById(chatroomId, error);
    // Falls back to the mutes stored in the room, or to an empty list without a room; the error
    // stays set in both cases.
    if (error.code != KXError::NO_ERROR || !chatroom) return chatroom ? chatroom->chatroomMutes() : Mutes();
    KXMucManager::Mutes mutes;
    mMucManager->fetchMucMutes(chatroom->mucPrivate(), pageNum, pageSize, mutes, error);
    // The manager has its own Mutes type, so the entries are converted one by one into the
    // interface's pairs.
    return Mutes(mutes.begin(), mutes.end());
}

std::vector<std::string> KXChatroomManager::fetchChatroomBans(const std::string& chatroomId, int pageNum,
                                                              int pageSize, KXError& error) {
    std::shared_ptr<KXChatroom> chatroom = getValidJoinedChatroomById(chatroomId, error);
    if (error.code != KXError::NO_ERROR || !chatroom) {
        // Same fallback as for members and mutes: stored bans if there is a room, otherwise none.
        return chatroom ? chatroom->chatroomBans() : std::vector<std::string>();
    }
    std::vector<std::string> bans;
    mMucManager->fetchMucBans(chatroom->mucPrivate(), pageNum, pageSize, bans, error);
    return bans;
}

// Has no fallback to the stored announcement, unlike the list fetches above. Any text received
// along with an error is dropped, so a caller never sees a partial announcement.
std::string KXChatroomManager::fetchChatroomAnnouncement(const std::string& chatroomId, KXError& error) {
    std::shared_ptr<KXChatroom> chatroom = getValidJoinedChatroomById(chatroomId, error);
    if (error.code != KXError::NO_ERROR || !chatroom) return std::string();
    std::string announcement;
    mMucManager->fetchMucAnnouncement(chatroom->mucPrivate(), announcement, error);
    return error.code == KXError::NO_ERROR ? announcement : std::string();
}

// The text is not compared with the current announcement, so an unchanged one is sent again,
// unlike in changeChatroomAttribute. An empty text is passed on like any other.
std::shared_ptr<KXChatroom> KXChatroomManager::updateChatroomAnnouncement(const std::string& chatroomId,
                                                                          const std::string& announcement,
                                                                          KXError& error) {
    std::shared_ptr<KXChatroom> chatroom = getValidJoinedChatroomById(chatroomId, error);
    if (error.code != KXError::NO_ERROR || !chatroom) return chatroom;
    mMucManager->updateMucAnnouncement(chatroom->mucPrivate(), announcement, error);
    return chatroom;
}

}  // namespace kalvexo
