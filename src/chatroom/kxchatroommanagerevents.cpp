/*
 * Turns chat-room notifications from the server into changes of the stored rooms and calls to
 * listeners. handleMUCOperation sorts them on the receive thread: the login user's own joins and
 * leaves are applied at once, while kicks and other people's actions go to a callback method. Each
 * callback method gives postEvent two lambdas, one to change the room and one to tell a listener,
 * and they run in that order on the callback thread. The login epoch ties each of these tasks to
 * the login it was posted under.
 */
#include <algorithm>
#include <utility>

#include "chatroom/kxchatroommanager.h"
#include "runtime/kxlog.h"

namespace kalvexo {

namespace {

using Op = protocol::MUCBody::Operation;

// Keeps one entry per target, in order. A null target becomes an empty name, so the result is
// empty only when the body has no targets, which the kick test relies on.
std::vector<std::string> targetNames(const protocol::MUCBody& body) {
    std::vector<std::string> names;
    names.reserve(body.tos().size());
    for (const protocol::JID* to : body.tos()) names.push_back(to ? to->userName() : std::string());
    return names;
}

}  // namespace

// KICK is decided by its targets before the sender is looked at. After that, a notification sent
// by the login user can only join or leave; the user's other operations end in the inner default
// and reach no listener. From anyone else, JOIN and LEAVE are ignored, and presence is followed
// through PRESENCE and ABSENCE.
void KXChatroomManager::handleMUCOperation(const protocol::MUCBody& body) {
    if (!body.isChatroom()) return;
    const int32_t operation = body.operation();
    // Read in place: the receive thread copies only what a task keeps.
    const std::string& chatroomId = body.pb().muc_id().name();
    const std::string& sender = body.pb().from().name();
    const std::string loginUser = loginUserName();
    if (operation == Op::KICK) {
        // With no targets the search is skipped and the kick counts as the user's own. For login
        // user u3, targets {u1, u2} return early and {u1, u3} go on.
        const std::vector<std::string> targets = targetNames(body);
        // The kicker's echo, or another member's removal seen by the room: not the user's loss.
        if (!targets.empty() && std::find(targets.begin(), targets.end(), loginUser) == targets.end()) return;
        // Only this exact text gives BeRemovedOffline; any other reason, an empty one included, is
        // reported as BeRemoved.
        const KXMuc::KXMucLeaveReason reason =
            body.reason() == "chatroom kick offline user" ? KXMuc::BeRemovedOffline : KXMuc::BeRemoved;
        KXLog::getInstance()->getLogStream() << "User be kicked out for reason: " << static_cast<int>(reason);
        // The pending entry goes now, on the receive thread; the room is removed later, in the
        // posted task.
        mPendingLeaveChatrooms.erase(chatroomId);
        callbackLeaveChatroom(chatroomId, reason);
        return;
    }
    if (sender == loginUser) {
        switch (operation) {
            case Op::JOIN:
            case Op::DIRECT_JOINED:
                if (joinedChatroomById(chatroomId)) return;
                mPendingLeaveChatrooms.erase(chatroomId);
                insertMyChatroom(chatroomWithId(chatroomId));
                return;
            // Applied directly, without postEvent, so onLeaveChatroom is not called for the user's
            // own leave, only for kicks and destroyed rooms.
            case Op::LEAVE:
                mPendingLeaveChatrooms.erase(chatroomId);
                removeMyChatroom(chatroomId, shouldDeleteConversation());
                return;
            default:
                return;
        }
    }
    switch (operation) {
        case Op::DESTROY:
            mPendingLeaveChatrooms.erase(chatroomId);
            callbackLeaveChatroom(chatroomId, KXMuc::Destroyed);
            return;
        case Op::PRESENCE:
            callbackMemberJoin(chatroomId, sender);
            return;
        case Op::ABSENCE:
            callbackMemberLeave(chatroomId, sender);
            return;
        case Op::ASSIGN_OWNER:
        case Op::ADD_ADMIN:
        case Op::REMOVE_ADMIN: {
            // These name their user in the first target; one without any says nothing.
            if (body.tos().empty() || !body.tos().front()) return;
            const std::string target = body.tos().front()->userName();
            if (operation == Op::ASSIGN_OWNER) {
                callbackAssignOwner(chatroomId, target, sender);
            } else if (operation == Op::ADD_ADMIN) {
                callbackAddAdmin(chatroomId, target);
            } else {
                callbackRemoveAdmin(chatroomId, target);
            }
            return;
        }
        // The expiry passed on is a constant; nothing in the body is read for it.
        case Op::ADD_MUTE:
            callbackAddMutes(chatroomId, targetNames(body), kMuteNotificationExpiry);
            return;
        case Op::REMOVE_MUTE:
            callbackRemoveMutes(chatroomId, targetNames(body));
            return;
        case Op::UPDATE_ANNOUNCEMENT:
            callbackUpdateAnnouncement(chatroomId, body.reason());
            return;
        // Shares the update path: the stored text becomes empty and listeners get an update event
        // with an empty string.
        case Op::DELETE_ANNOUNCEMENT:
            callbackUpdateAnnouncement(chatroomId, std::string());
            return;
        default:
            return;
    }
}

// Posts one task that finds the room, applies change, then calls event for each listener. If the
// room is not found or the login has changed, the task ends before either runs. The callables sit
// in a non-mutable lambda, so they must be callable as const, and must own what they capture
// because they run after the caller has returned.
template <typename Change, typename Event>
void KXChatroomManager::postEvent(const std::string& chatroomId, Change change, Event event) {
    // Read when posting, not when running: a task posted at epoch 4 that runs at epoch 5 stops at
    // the comparison below.
    const uint64_t epoch = mLoginEpoch.load();
    post(mCallbackThread.get(),
         [this, epoch, chatroomId, change = std::move(change), event = std::move(event)] {
             std::shared_ptr<KXChatroom> chatroom = getChatroomWithSpecificationFor(epoch, chatroomId);
             if (!chatroom) return;
             {
                 // The lookup may have waited for the server; the change belongs to this login only.
                 std::lock_guard<std::recursive_mutex> store(mStoreMutex);
                 // The comparison and the change share one hold of the lock, so a login switch
                 // that takes mStoreMutex cannot fall between them.
                 if (mLoginEpoch.load() != epoch) return;
                 change(chatroom);
             }
             // mStoreMutex is released by now, so listener code does not run with the room store
             // locked. The listener lock is held for the whole loop to keep the iteration valid.
             std::lock_guard<std::recursive_mutex> listeners(mListeners.getMutex());
             for (KXChatroomManagerListener* listener : mListeners) {
                 if (listener) event(listener, chatroom);
             }
         });
}

// The change works by id and ignores the room passed to it. The room is removed before listeners
// hear of it, but the task's shared pointer keeps the object alive for onLeaveChatroom.
void KXChatroomManager::callbackLeaveChatroom(const std::string& chatroomId, KXMuc::KXMucLeaveReason reason) {
    postEvent(
        chatroomId,
        [this, chatroomId](const std::shared_ptr<KXChatroom>&) {
            removeMyChatroom(chatroomId, shouldDeleteConversation());
        },
        [reason](KXChatroomManagerListener* listener, const std::shared_ptr<KXChatroom>& chatroom) {
            listener->onLeaveChatroom(chatroom, reason);
        });
}

// An admin who joins is recorded as an online admin, not as a member. If neither test holds, the
// record stays as it is and listeners are still called.
void KXChatroomManager::callbackMemberJoin(const std::string& chatroomId, const std::string& member) {
    postEvent(
        chatroomId,
        [member](const std::shared_ptr<KXChatroom>& chatroom) {
            KXMucPrivate* record = chatroom->mucPrivate();
            std::lock_guard<std::recursive_mutex> lock(record->getMutex());
            if (record->isNormalMember(member)) {
                record->addMember(member);
            } else if (record->isAdmin(member)) {
                record->addOnlineAdmin(member);
            }
        },
        [member](KXChatroomManagerListener* listener, const std::shared_ptr<KXChatroom>& chatroom) {
            listener->onMemberJoinedChatroom(chatroom, member);
        });
}

// Reverses the join. The record's lock spans the test and the removal, so the role they depend on
// cannot change in between for code that takes the same lock.
void KXChatroomManager::callbackMemberLeave(const std::string& chatroomId, const std::string& member) {
    postEvent(
        chatroomId,
        [member](const std::shared_ptr<KXChatroom>& chatroom) {
            KXMucPrivate* record = chatroom->mucPrivate();
            std::lock_guard<std::recursive_mutex> lock(record->getMutex());
            if (record->isNormalMember(member)) {
                record->removeMember(member);
            } else {
                const std::vector<std::string> online = record->onlineAdmins();
                if (std::find(online.begin(), online.end(), member) != online.end())
                    record->removeOnlineAdmin(member);
            }
        },
        [member](KXChatroomManagerListener* listener, const std::shared_ptr<KXChatroom>& chatroom) {
            listener->onMemberLeftChatroom(chatroom, member);
        });
}

// All members share one expiry: {u1, u2} with expire 5000 become (u1, 5000) and (u2, 5000).
void KXChatroomManager::callbackAddMutes(const std::string& chatroomId,
                                         const std::vector<std::string>& members, int64_t expire) {
    postEvent(
        chatroomId,
        [members, expire](const std::shared_ptr<KXChatroom>& chatroom) {
            std::vector<KXMucPrivate::SignedMute> mutes;
            mutes.reserve(members.size());
            for (const std::string& member : members)
                mutes.emplace_back(member, static_cast<long long>(expire));
            chatroom->mucPrivate()->addMutes(mutes);
        },
        [members, expire](KXChatroomManagerListener* listener, const std::shared_ptr<KXChatroom>& chatroom) {
            listener->onAddMutesFromChatroom(chatroom, members, expire);
        });
}

void KXChatroomManager::callbackRemoveMutes(const std::string& chatroomId,
                                            const std::vector<std::string>& members) {
    postEvent(
        chatroomId,
        [members](const std::shared_ptr<KXChatroom>& chatroom) {
            for (const std::string& member : members) chatroom->mucPrivate()->removeMute(member);
        },
        [members](KXChatroomManagerListener* listener, const std::shared_ptr<KXChatroom>& chatroom) {
            listener->onRemoveMutesFromChatroom(chatroom, members);
        });
}

void KXChatroomManager::callbackAddAdmin(const std::string& chatroomId, const std::string& admin) {
    postEvent(
        chatroomId,
        [this, admin](const std::shared_ptr<KXChatroom>& chatroom) {
            KXMucPrivate* record = chatroom->mucPrivate();
            std::lock_guard<std::recursive_mutex> lock(record->getMutex());
            // Asked before removeMember changes the answer. A listed member carries over as an
            // online admin; anyone else is added as admin alone.
            const bool wasMember = record->isMember(admin);
            record->addAdmin(admin);
            record->removeMember(admin);
            if (wasMember) record->addOnlineAdmin(admin);
            // The login user's own role is also kept as a number: the callbacks here set 1 for
            // admin, 0 when that is lost and 2 for owner.
            if (admin == loginUserName()) record->setMemberType(1);
        },
        [admin](KXChatroomManagerListener* listener, const std::shared_ptr<KXChatroom>& chatroom) {
            listener->onAddAdminFromChatroom(chatroom, admin);
        });
}

// The user returns to the member list whether or not they were an online admin.
void KXChatroomManager::callbackRemoveAdmin(const std::string& chatroomId, const std::string& admin) {
    postEvent(
        chatroomId,
        [this, admin](const std::shared_ptr<KXChatroom>& chatroom) {
            KXMucPrivate* record = chatroom->mucPrivate();
            std::lock_guard<std::recursive_mutex> lock(record->getMutex());
            record->removeAdmin(admin);
            record->addMember(admin);
            record->removeOnlineAdmin(admin);
            if (admin == loginUserName()) record->setMemberType(0);
        },
        [admin](KXChatroomManagerListener* listener, const std::shared_ptr<KXChatroom>& chatroom) {
            listener->onRemoveAdminFromChatroom(chatroom, admin);
        });
}

// oldOwner is the notification's sender and becomes a member; newOwner leaves the admin list or
// else the member list. No member type is set for oldOwner: if that is the login user,
// handleMUCOperation returns before this call, and chatroomRoleOperation has set the type after
// its request.
void KXChatroomManager::callbackAssignOwner(const std::string& chatroomId, const std::string& newOwner,
                                            const std::string& oldOwner) {
    postEvent(
        chatroomId,
        [this, newOwner, oldOwner](const std::shared_ptr<KXChatroom>& chatroom) {
            KXMucPrivate* record = chatroom->mucPrivate();
            std::lock_guard<std::recursive_mutex> lock(record->getMutex());
            record->setOwner(newOwner);
            record->addMember(oldOwner);
            if (record->isAdmin(newOwner)) {
                record->removeAdmin(newOwner);
            } else {
                record->removeMember(newOwner);
            }
            if (newOwner == loginUserName()) record->setMemberType(2);
        },
        [newOwner, oldOwner](KXChatroomManagerListener* listener,
                             const std::shared_ptr<KXChatroom>& chatroom) {
            listener->onAssignOwnerFromChatroom(chatroom, newOwner, oldOwner);
        });
}

void KXChatroomManager::callbackUpdateAnnouncement(const std::string& chatroomId,
                                                   const std::string& announcement) {
    postEvent(
        chatroomId,
        [announcement](const std::shared_ptr<KXChatroom>& chatroom) {
            // mAnnouncement is written directly and not through a method, so the record's lock is
            // taken here.
            KXMucPrivate* record = chatroom->mucPrivate();
            std::lock_guard<std::recursive_mutex> lock(record->getMutex());
            record->mAnnouncement = announcement;
        },
        [announcement](KXChatroomManagerListener* listener, const std::shared_ptr<KXChatroom>& chatroom) {
            listener->onUpdateAnnouncementFromChatroom(chatroom, announcement);
        });
}

}  // namespace kalvexo
