// Server notifications, other devices' changes and the event tasks on the callback thread.
#include <rapidjson/document.h>

#include <chrono>
#include <limits>

#include "config/kxchatconfigs.h"
#include "group/kxgroupmanager.h"
#include "runtime/kxjsonreader.h"
#include "runtime/kxlog.h"

namespace kalvexo {

using Operation = protocol::MUCBody::Operation;

// ---- notifications from the server ------------------------------------------------------------------

void KXGroupManager::handleMUCOperation(const protocol::MUCBody& body) {
    // A chatroom's body ends here, before any other part of it is read, so no step below can put a
    // chatroom into the group cache or post a group event for it.
    if (body.isChatroom()) return;
    // Read in place: a busy group sends thousands of presence bodies.
    const std::string& groupId = body.pb().muc_id().name();
    const int operation = body.operation();
    const std::string& sender = body.pb().from().name();
    const std::string& reason = body.reason();
    const std::string login = loginUser();

    // The sender decides the path. A body sent by the login name reports this user's own operation
    // and changes the joined cache, mostly without an event of its own here. One from anybody else
    // is news about a group and is turned into a posted event. The same operation can mean
    // different things on the two paths: JOIN is handled only on the first, KICK only on the
    // second.
    if (sender == login) {
        // An absent code counts as a failure.
        if (body.status() != nullptr && body.status()->statusCode() != 0) return;
        handleOwnGroupOperation(operation, groupId, sender, reason, login);
        return;
    }
    handleGroupNotification(body, operation, groupId, sender, reason);
}

// An operation of this user (any of its devices): the joined cache follows it.
void KXGroupManager::handleOwnGroupOperation(int operation, const std::string& groupId, const std::string& sender,
                                             const std::string& reason, const std::string& login) {
    // Seven operations matter when this user is the sender. The default drops the rest, so this
    // user's own KICK or ADD_ADMIN changes nothing on this path.
    switch (operation) {
        case Operation::CREATE:
        case Operation::JOIN:
        case Operation::INVITE_ACCEPT: {
            // An id-less record must never enter the cache or the store.
            if (groupId.empty() || joinedGroupById(groupId)) return;
            // The record comes from groupWithId, not from a new object, because there is one
            // shared KXGroup per id: whoever already holds this group sees the owner and member
            // type set below.
            std::shared_ptr<KXGroup> group = groupWithId(groupId);
            KXMucPrivate* muc = group->mucPrivate();
            if (muc == nullptr) return;
            if (operation == Operation::CREATE) {
                // The member type follows the role throughout this code: 2 goes with being the
                // owner, 1 with being an admin, 0 with being a plain member. A value below 0 is
                // replaced on joining, while a role already known is kept.
                muc->setOwner(login);
                muc->setMemberType(2);
            } else if (muc->memberType() < 0) {
                // A joiner is no owner: the owner stays whoever the record names.
                muc->setMemberType(0);
            }
            // The joined check above and this insert are separate steps, so another thread may
            // have added the group in between. insertMyGroup then returns false and leaves the row
            // and the list event to the call that did add it, which is why the result can be
            // ignored.
            static_cast<void>(insertMyGroup(group));
            return;
        }
        case Operation::DESTROY:
        case Operation::LEAVE:
            static_cast<void>(removeMyGroup(groupId));
            return;
        case Operation::DIRECT_JOINED:
            if (!groupId.empty()) callbackDirectJoinedGroup(groupId, sender, reason);
            return;
        default:
            return;
    }
}

// Another user's operation: each posts its event.
void KXGroupManager::handleGroupNotification(const protocol::MUCBody& body, int operation, const std::string& groupId,
                                             const std::string& sender, const std::string& reason) {
    // A lambda, so that the vector is built just for the role and mute operations that call it.
    // The frequent PRESENCE and ABSENCE bodies never pay for it. Null targets are skipped, so the
    // result can be empty even when the body has targets.
    auto targetNames = [&body] {
        std::vector<std::string> names;
        names.reserve(body.tos().size());
        for (const protocol::JID* target : body.tos()) {
            if (target != nullptr) names.push_back(target->userName());
        }
        return names;
    };
    // The lock covers the lookup alone and is released before the log line and the return. The
    // answer is therefore a snapshot: the group may be joined or left by the time the posted event
    // runs.
    auto alreadyJoined = [&] {
        bool found = false;
        synchronize(mMyGroups, [&] { found = mMyGroups.find(groupId) != mMyGroups.end(); });
        if (found) KXLog::getInstance()->getLogStream() << "group already in mMyGroup: " << "  groupId:" << groupId;
        return found;
    };
    switch (operation) {
        case Operation::DESTROY:
            callbackLeaveGroup(groupId, KXMuc::Destroyed);
            break;
        case Operation::APPLY:
            if (!groupId.empty()) callbackApplyToJoinGroup(groupId, sender, reason);
            break;
        case Operation::APPLY_ACCEPT:
            // An acceptance may arrive after the group has already entered the cache, for instance
            // through this user's own JOIN body. The listeners are then not told again.
            if (!groupId.empty() && alreadyJoined()) break;
            callbackAcceptionFromGroup(groupId);
            break;
        case Operation::APPLY_DECLINE:
            callbackRejectionFromGroup(groupId, reason);
            break;
        case Operation::INVITE:
            if (!groupId.empty()) notifyGroupInvitation(groupId, sender, reason);
            break;
        case Operation::INVITE_ACCEPT:
            if (!groupId.empty()) callbackInviteAcception(groupId, sender);
            break;
        case Operation::INVITE_DECLINE:
            if (!groupId.empty()) callbackInviteDecline(groupId, sender, reason);
            break;
        case Operation::KICK:
            notifyGroupKick(body, groupId);
            break;
        case Operation::PRESENCE:
            // For PRESENCE and ABSENCE the sender is the member who came or went, so the body's
            // targets are not looked at.
            callbackMemberJoin(groupId, sender);
            break;
        case Operation::ABSENCE:
            callbackMemberLeave(groupId, sender);
            break;
        case Operation::DIRECT_JOINED:
            if (groupId.empty() || alreadyJoined()) break;
            callbackDirectJoinedGroup(groupId, sender, reason);
            break;
        case Operation::ASSIGN_OWNER:
        case Operation::ADD_ADMIN:
        case Operation::REMOVE_ADMIN:
            notifyGroupRoleChange(operation, groupId, sender, targetNames());
            break;
        case Operation::ADD_MUTE:
            // The members get one fixed end, because no end is read from the body. It reaches both
            // the record and the listeners, who should not take it for a duration.
            callbackAddMutes(groupId, targetNames(), kNotificationMuteExpiry);
            break;
        case Operation::REMOVE_MUTE:
            callbackRemoveMutes(groupId, targetNames());
            break;
        case Operation::UPDATE_ANNOUNCEMENT:
            // The reason field doubles as the payload in this and the following cases: here it is
            // the announcement's text, for UPLOAD_FILE a JSON string describing the file, for
            // DELETE_FILE the file's id.
            callbackUpdateAnnouncement(groupId, reason);
            break;
        case Operation::DELETE_ANNOUNCEMENT:
            // A deletion is delivered as an update to an empty text. Listeners have no separate
            // event for it and must treat an empty announcement as none.
            callbackUpdateAnnouncement(groupId, "");
            break;
        case Operation::UPLOAD_FILE:
            callbackAddShareFile(groupId, reason);
            break;
        case Operation::DELETE_FILE:
            callbackDeleteShareFile(groupId, reason);
            break;
        default:
            break;
    }
}

// Accepted at once when the configuration says so, otherwise offered to the listeners.
void KXGroupManager::notifyGroupInvitation(const std::string& groupId, const std::string& sender,
                                           const std::string& reason) {
    std::shared_ptr<KXChatConfigs> configs = mConfigManager->getChatConfigs();
    // A missing configuration counts as no automatic acceptance, so the invitation is then offered
    // to the listeners and joins nothing.
    if (configs && configs->getAutoAcceptGroup()) {
        callbackAutoAcceptInvite(groupId, sender, reason);
    } else {
        callbackInviteToJoinGroup(groupId, sender, reason);
    }
}

// Only a kick naming this user is an event here.
void KXGroupManager::notifyGroupKick(const protocol::MUCBody& body, const std::string& groupId) {
    const std::string user = mConfigManager->userName();
    for (const protocol::JID* target : body.tos()) {
        if (target != nullptr && target->userName() == user) {
            // The loop stops at the first match, so a body that names this user twice still posts
            // one event. Kicks and destroyed groups share this poster and differ only in the
            // reason given to the listeners.
            callbackLeaveGroup(groupId, KXMuc::BeRemoved);
            break;
        }
    }
}

void KXGroupManager::notifyGroupRoleChange(int operation, const std::string& groupId, const std::string& sender,
                                           const std::vector<std::string>& targets) {
    // Without a target there is nobody to name: dropped.
    if (targets.empty()) return;
    // The body names the new owner as its target and the former owner as its sender, hence the
    // order of the arguments. Only the first target is used for the three operations. The last
    // branch stands for REMOVE_ADMIN, as the caller passes no other operation.
    if (operation == Operation::ASSIGN_OWNER) {
        callbackAssignOwner(groupId, targets.front(), sender);
    } else if (operation == Operation::ADD_ADMIN) {
        callbackAddAdmin(groupId, targets.front());
    } else {
        callbackRemoveAdmin(groupId, targets.front());
    }
}

// ---- other devices ------------------------------------------------------------------------------------

namespace {

// Translates protocol operations into the codes the application's listener knows. It takes an int
// because the caller may have replaced the operation first. Operations without a code of their
// own, such as PRESENCE or UPLOAD_FILE, become UNKNOWN_OPERATION and are still reported.
int multiDevicesCode(int operation) {
    switch (operation) {
        case Operation::CREATE: return KXMultiDevicesListener::GROUP_CREATE;
        case Operation::DESTROY: return KXMultiDevicesListener::GROUP_DESTROY;
        case Operation::JOIN: return KXMultiDevicesListener::GROUP_JOIN;
        case Operation::LEAVE: return KXMultiDevicesListener::GROUP_LEAVE;
        case Operation::APPLY: return KXMultiDevicesListener::GROUP_APPLY;
        case Operation::APPLY_ACCEPT: return KXMultiDevicesListener::GROUP_APPLY_ACCEPT;
        case Operation::APPLY_DECLINE: return KXMultiDevicesListener::GROUP_APPLY_DECLINE;
        case Operation::INVITE: return KXMultiDevicesListener::GROUP_INVITE;
        case Operation::INVITE_ACCEPT: return KXMultiDevicesListener::GROUP_INVITE_ACCEPT;
        case Operation::INVITE_DECLINE: return KXMultiDevicesListener::GROUP_INVITE_DECLINE;
        case Operation::KICK: return KXMultiDevicesListener::GROUP_KICK;
        case Operation::BAN: return KXMultiDevicesListener::GROUP_BAN;
        case Operation::ALLOW: return KXMultiDevicesListener::GROUP_ALLOW;
        case Operation::BLOCK: return KXMultiDevicesListener::GROUP_BLOCK;
        case Operation::UNBLOCK: return KXMultiDevicesListener::GROUP_UNBLOCK;
        case Operation::ASSIGN_OWNER: return KXMultiDevicesListener::GROUP_ASSIGN_OWNER;
        case Operation::ADD_ADMIN: return KXMultiDevicesListener::GROUP_ADD_ADMIN;
        case Operation::REMOVE_ADMIN: return KXMultiDevicesListener::GROUP_REMOVE_ADMIN;
        case Operation::ADD_MUTE: return KXMultiDevicesListener::GROUP_ADD_MUTE;
        case Operation::REMOVE_MUTE: return KXMultiDevicesListener::GROUP_REMOVE_MUTE;
        default: return KXMultiDevicesListener::UNKNOWN_OPERATION;
    }
}

}  // namespace

void KXGroupManager::reportMultiDevices(int code, const std::string& groupId, const std::vector<std::string>& names) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (!mCallbackThread || mMultiDevicesCallback == nullptr) return;
    // The task reads the callback again when it runs, because setMultiDevicesCallback may have
    // changed or cleared it since the check above. It copies the pointer under mMutex and calls it
    // after the lock is released, so application code does not run with mMutex held.
    post([this, code, groupId, names] {
        KXMultiDevicesCallbackInterface* callback = nullptr;
        {
            std::lock_guard<std::recursive_mutex> guard(mMutex);
            callback = mMultiDevicesCallback;
        }
        if (callback != nullptr) callback->onGroupMultiDevicesCallback(code, groupId, names);
    });
}

void KXGroupManager::handleMultiDevicesGroupEvent(protocol::MUCBody::Operation operation, const std::string& groupId,
                                                  const std::vector<protocol::JID*>& targets) {
    std::vector<std::string> names;
    names.reserve(targets.size());
    for (const protocol::JID* target : targets) {
        if (target != nullptr) names.push_back(target->userName());
    }
    const std::string user = mConfigManager->userName();
    int op = operation;
    // An accepted application of this very user is a join as far as this device is concerned. With
    // user u1 and names {u1} the operation becomes JOIN, so the group is read, cached and reported
    // as GROUP_JOIN. With names {u2} it stays APPLY_ACCEPT and u2 is added to the members of a
    // group already joined. Only the first name is compared.
    if (op == Operation::APPLY_ACCEPT && !names.empty() && names.front() == user) op = Operation::JOIN;
    KXLog::getInstance()->getLogStream() << "handleMultiDevicesGroupEvent: " << op << "  groupId:" << groupId;
    const int code = multiDevicesCode(op);

    // Created or joined on another device: read and cached on the callback thread, then reported.
    if (op == Operation::CREATE || op == Operation::JOIN || op == Operation::INVITE_ACCEPT) {
        std::shared_ptr<KXGroup> group = groupWithId(groupId);
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        if (!mCallbackThread) return;
        // The details read is a blocking request, so it runs on the callback thread and leaves the
        // receive thread free for further bodies. The captured group is a strong reference:
        // mAllGroups holds records weakly, and without the capture the record could vanish before
        // the task starts.
        post([this, group, code, groupId, names] {
            // Loaded before the answer changes the record, as a group details fetch does: a later
            // first load would put an older row back over it.
            static_cast<void>(joinedGroupById(groupId));
            KXError error;
            // The error is not consulted afterwards. The other device's report alone makes the
            // group a joined one, and the record is cached with whatever details it holds by then.
            mMucManager->fetchMucSpecification(group->mucPrivate(), error);
            {
                std::lock_guard<std::recursive_mutex> cache(mMyGroups.getMutex());
                // The insert fails when this user's own CREATE or JOIN body has already cached the
                // group. Then no change is noted, but the row is written all the same, since the
                // read above may have brought newer details. Cache and row change under one lock,
                // so no other thread can slip in a removal between them.
                if (mMyGroups.insert({group->groupId(), group}).second) noteChangeLocked(group->groupId(), true);
                if (mDatabase && !mDatabase->insertGroup(group)) {
                    KXLog::getInstance()->getErrorLogStream()
                        << "handleMultiDevicesGroupEvent: the store refused the row of group " << groupId;
                }
            }
            KXMultiDevicesCallbackInterface* callback = nullptr;
            {
                std::lock_guard<std::recursive_mutex> guard(mMutex);
                callback = mMultiDevicesCallback;
            }
            if (callback != nullptr) callback->onGroupMultiDevicesCallback(code, groupId, names);
        });
        return;
    }

    // Destroyed or left on another device: out of the cache and the store at once.
    if (op == Operation::DESTROY || op == Operation::LEAVE) {
        {
            std::lock_guard<std::recursive_mutex> lock(mMyGroups.getMutex());
            mMyGroups.erase(groupId);
            // Noted whether or not erase found the group. A full-list fetch in progress may have
            // read a page that still lists it, and the note is what tells that fetch of the
            // removal.
            noteChangeLocked(groupId, false);
            if (mDatabase && !mDatabase->removeGroup(groupId, false)) {
                KXLog::getInstance()->getErrorLogStream()
                    << "handleMultiDevicesGroupEvent: the store refused to remove group " << groupId;
            }
        }
        // Called after the block above has released the cache lock, as the class's lock rules
        // demand: the chat manager has locks of its own and can call back into insertMyGroup.
        if (mChatManager != nullptr && removeConversationOnExit()) mChatManager->removeConversation(groupId, true);
        reportMultiDevices(code, groupId, names);
        return;
    }

    // The record is changed before the report is posted, so the application finds the new state
    // when its callback runs. Operations that change no record, such as INVITE, pass through and
    // are only reported.
    applyMultiDevicesChange(op, groupId, names, user);
    reportMultiDevices(code, groupId, names);
}

// A change to a joined group's record, written to its row; an unknown group is left alone.
void KXGroupManager::applyMultiDevicesChange(int op, const std::string& groupId, const std::vector<std::string>& names,
                                             const std::string& user) {
    std::shared_ptr<KXGroup> group = joinedGroupById(groupId);
    KXMucPrivate* muc = group ? group->mucPrivate() : nullptr;
    if (muc == nullptr) return;
    // Tells whether the row is rewritten at the end. The cases that change no list or role switch
    // it off.
    bool write = true;
    switch (op) {
        case Operation::APPLY_ACCEPT:
            muc->addMembers(names);
            break;
        case Operation::KICK:
            // A kicked user is taken off all four lists, because this code does not know which of
            // them held the name.
            for (const std::string& name : names) {
                muc->removeAdmin(name);
                muc->removeMember(name);
                muc->removeMute(name);
                muc->removeBan(name);
            }
            break;
        case Operation::BAN:
            muc->addBans(names);
            for (const std::string& name : names) {
                muc->removeMember(name);
                muc->removeAdmin(name);
            }
            break;
        case Operation::ALLOW:
            for (const std::string& name : names) muc->removeBan(name);
            break;
        case Operation::BLOCK:
        case Operation::UNBLOCK: {
            // The flag is a plain field written directly, so the record's own lock must be taken
            // here. The other cases go through the record's methods.
            std::lock_guard<std::recursive_mutex> lock(muc->getMutex());
            muc->mIsMessageBlocked = op == Operation::BLOCK;
            write = false;
            break;
        }
        case Operation::ASSIGN_OWNER:
            // A transfer has exactly one new owner; any other number of names changes nothing.
            // Example: user u1 hands the group to u2, an admin. The owner becomes u2, u2 leaves
            // the member and admin lists, u1 joins the members and this user's type drops to 0.
            if (names.size() == 1) {
                muc->setOwner(names.front());
                muc->removeMember(names.front());
                muc->removeAdmin(names.front());
                muc->addMember(user);
                // The former owner, this user, is a plain member now.
                muc->setMemberType(0);
            }
            break;
        case Operation::ADD_ADMIN:
            for (const std::string& name : names) {
                // Admins and members are kept as separate lists, so a promotion moves the name
                // from one to the other. REMOVE_ADMIN below moves it back.
                muc->removeMember(name);
                muc->addAdmin(name);
            }
            break;
        case Operation::REMOVE_ADMIN:
            muc->addMembers(names);
            for (const std::string& name : names) muc->removeAdmin(name);
            break;
        case Operation::ADD_MUTE:
            for (const std::string& name : names) {
                // The event brings names but no end for the mute, so the largest value the type
                // can hold is stored. Server notifications use kNotificationMuteExpiry instead, so
                // code reading the end must cope with both.
                muc->addMute(KXMucPrivate::Mute(name, std::numeric_limits<unsigned long long>::max()));
            }
            break;
        case Operation::REMOVE_MUTE:
            for (const std::string& name : names) muc->removeMute(name);
            break;
        default:
            write = false;
            break;
    }
    if (write) static_cast<void>(storeGroup(group, "applyMultiDevicesChange"));
}

// ---- event delivery -----------------------------------------------------------------------------------

std::shared_ptr<KXGroup> KXGroupManager::getGroupWithSpecification(const std::string& groupId) {
    // A joined group is answered from the cache without asking the service. Only events about
    // other groups, such as an invitation or acceptance just received, can cost a request.
    if (std::shared_ptr<KXGroup> joined = joinedGroupById(groupId)) return joined;
    // Within the pause after a read the service left unanswered, the event goes with what is
    // known: one silent service delays the events by one time-out, not one each.
    if (!groupId.empty() && detailsPaused()) return groupWithId(groupId);
    KXError error;
    // The error stays here: the posters see just the returned pointer and drop their event when it
    // is null. The member list is not requested, which keeps the read short.
    return fetchSpecification(groupId, error, false);
}

int64_t KXGroupManager::steadyNowMs() {
    // The steady clock does not follow changes of the system time, so setting the device's clock
    // can neither stretch nor cut the pause.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool KXGroupManager::detailsPaused() const {
    const int64_t since = mDetailsUnansweredAtMs.load();
    // With an unanswered read at 10000 and the default pause of 30000, reads are held back up to
    // 39999 and allowed again from 40000. A pause of 0 makes the comparison false at once, so
    // reads are never held back.
    return since != kNoPause && steadyNowMs() - since < mUnansweredDetailsPauseMs.load();
}

void KXGroupManager::noteDetailsAnswer(const std::string& groupId, KXMucManager::ReadOutcome outcome,
                                       const KXError& error) {
    // A read that sent no request says nothing about the service. Counting it either way would
    // start a pause without cause or end one too early.
    if (outcome == KXMucManager::ReadOutcome::kNotAsked) return;
    if (outcome == KXMucManager::ReadOutcome::kAnswered) {
        mDetailsUnansweredAtMs.store(kNoPause);
        return;
    }
    // Each unanswered read restarts the pause from now, including reads requested outside the
    // events.
    mDetailsUnansweredAtMs.store(steadyNowMs());
    KXLog::getInstance()->getErrorLogStream()
        << "fetchGroupSpecification: no answer for group " << groupId << " (" << error.code
        << "); the events of the next " << mUnansweredDetailsPauseMs.load() << " ms go without a read";
}

std::shared_ptr<KXMucSharedFile> KXGroupManager::sharedFileFromJsonString(const std::string& json) {
    rapidjson::Document document;
    // Text that is not valid JSON, or whose top level is not an object, gives null, and so does a
    // missing data object. The caller then drops the event.
    if (KXJsonReader::parse(json, document).IsError() || !document.IsObject()) return nullptr;
    auto data = document.FindMember("data");
    if (data == document.MemberEnd() || !data->value.IsObject()) return nullptr;
    const rapidjson::Value& object = data->value;
    auto text = [&](const char* key) {
        auto it = object.FindMember(key);
        return it != object.MemberEnd() && it->value.IsString()
                   ? std::string(it->value.GetString(), it->value.GetStringLength())
                   : std::string();
    };
    auto number = [&](const char* key) -> unsigned long long {
        auto it = object.FindMember(key);
        // Only a non-negative whole number counts. A number written as a string, a negative or a
        // fractional one reads as 0, which for the creation time means the whole file is refused
        // below.
        return it != object.MemberEnd() && it->value.IsUint64() ? it->value.GetUint64() : 0;
    };
    const std::string fileId = text("file_id");
    const std::string fileName = text("file_name");
    const std::string fileOwner = text("file_owner");
    const unsigned long long created = number("created");
    const unsigned long long size = number("file_size");
    // The id, name, owner and creation time are required, the size is not.
    // {"data":{"file_id":"f1","file_name":"a.txt","file_owner":"u1","created":1700}} gives a file
    // of size 0, while the same text without file_owner gives null.
    if (fileId.empty() || fileName.empty() || fileOwner.empty() || created == 0) return nullptr;
    return std::make_shared<KXMucSharedFile>(fileId, fileName, fileOwner, created, size);
}

void KXGroupManager::callbackDirectJoinedGroup(const std::string& groupId, const std::string& inviter,
                                               const std::string& reason) {
    // This and the posters below capture their arguments by value, because the references point
    // into a protocol body that need not outlive the receive thread's call. The group is looked up
    // inside the task, since that may block on a request.
    post([this, groupId, inviter, reason] {
        std::shared_ptr<KXGroup> group = getGroupWithSpecification(groupId);
        if (!group) return;
        forEachListener([&](KXGroupManagerListener* l) { l->onAutoAcceptInvitationFromGroup(group, inviter, reason); });
    });
}

void KXGroupManager::callbackInviteToJoinGroup(const std::string& groupId, const std::string& inviter,
                                               const std::string& reason) {
    post([this, groupId, inviter, reason] {
        // Only the id is passed on, without a details read: the user has not joined yet, and the
        // invitation reaches the listeners even when the service does not answer.
        forEachListener([&](KXGroupManagerListener* l) { l->onReceiveInviteFromGroup(groupId, inviter, reason); });
    });
}

void KXGroupManager::callbackAutoAcceptInvite(const std::string& groupId, const std::string& inviter,
                                              const std::string& reason) {
    post([this, groupId, inviter, reason] {
        KXError error;
        // The acceptance is a synchronous request on the callback thread, so later events wait for
        // it and are delivered after the join is settled. When it fails, no listener hears of the
        // invitation.
        std::shared_ptr<KXGroup> group = acceptInvitationFromGroup(groupId, inviter, error);
        if (error.code != KXError::NO_ERROR) return;
        forEachListener([&](KXGroupManagerListener* l) { l->onAutoAcceptInvitationFromGroup(group, inviter, reason); });
    });
}

void KXGroupManager::callbackInviteAcception(const std::string& groupId, const std::string& invitee) {
    post([this, groupId, invitee] {
        std::shared_ptr<KXGroup> group = getGroupWithSpecification(groupId);
        if (!group) return;
        // The record is changed before the listeners are called, here and in the posters below, so
        // a listener that looks at the group finds the new state.
        group->mucPrivate()->addMember(invitee);
        static_cast<void>(storeGroup(group, "callbackInviteAcception"));
        forEachListener([&](KXGroupManagerListener* l) { l->onReceiveInviteAcceptionFromGroup(group, invitee); });
    });
}

void KXGroupManager::callbackInviteDecline(const std::string& groupId, const std::string& invitee,
                                           const std::string& reason) {
    post([this, groupId, invitee, reason] {
        std::shared_ptr<KXGroup> group = getGroupWithSpecification(groupId);
        if (!group) return;
        forEachListener([&](KXGroupManagerListener* l) { l->onReceiveInviteDeclineFromGroup(group, invitee, reason); });
    });
}

void KXGroupManager::callbackApplyToJoinGroup(const std::string& groupId, const std::string& applicant,
                                              const std::string& reason) {
    post([this, groupId, applicant, reason] {
        std::shared_ptr<KXGroup> group = getGroupWithSpecification(groupId);
        if (!group) return;
        forEachListener([&](KXGroupManagerListener* l) { l->onReceiveJoinGroupApplication(group, applicant, reason); });
    });
}

void KXGroupManager::callbackAcceptionFromGroup(const std::string& groupId) {
    post([this, groupId] {
        std::shared_ptr<KXGroup> group = getGroupWithSpecification(groupId);
        if (!group) return;
        forEachListener([&](KXGroupManagerListener* l) { l->onReceiveAcceptionFromGroup(group); });
    });
}

void KXGroupManager::callbackRejectionFromGroup(const std::string& groupId, const std::string& reason) {
    post([this, groupId, reason] {
        forEachListener([&](KXGroupManagerListener* l) { l->onReceiveRejectionFromGroup(groupId, reason); });
    });
}

void KXGroupManager::callbackLeaveGroup(const std::string& groupId, KXMuc::KXMucLeaveReason reason) {
    post([this, groupId, reason] {
        std::shared_ptr<KXGroup> group = getGroupWithSpecification(groupId);
        if (!group) return;
        // The group is fetched first, while the cache may still hold it. The local pointer then
        // keeps the record alive after the removal, so listeners get a usable group. The result is
        // ignored: listeners are told of the leave even if another path has already removed the
        // group.
        static_cast<void>(removeMyGroup(group->groupId()));
        forEachListener([&](KXGroupManagerListener* l) { l->onLeaveGroup(group, reason); });
    });
}

void KXGroupManager::callbackMemberJoin(const std::string& groupId, const std::string& member) {
    post([this, groupId, member] {
        std::shared_ptr<KXGroup> group = getGroupWithSpecification(groupId);
        if (!group) return;
        group->mucPrivate()->addMember(member);
        forEachListener([&](KXGroupManagerListener* l) { l->onMemberJoinedGroup(group, member); });
    });
}

void KXGroupManager::callbackMemberLeave(const std::string& groupId, const std::string& member) {
    post([this, groupId, member] {
        std::shared_ptr<KXGroup> group = getGroupWithSpecification(groupId);
        if (!group) return;
        KXMucPrivate* muc = group->mucPrivate();
        // A member who is an admin stands on the admin list and not among the plain members, so
        // the name is removed from the one list that holds it.
        if (muc->isAdmin(member)) {
            muc->removeAdmin(member);
        } else {
            muc->removeMember(member);
        }
        forEachListener([&](KXGroupManagerListener* l) { l->onMemberLeftGroup(group, member); });
    });
}

void KXGroupManager::callbackAssignOwner(const std::string& groupId, const std::string& newOwner,
                                         const std::string& previousOwner) {
    post([this, groupId, newOwner, previousOwner] {
        std::shared_ptr<KXGroup> group = getGroupWithSpecification(groupId);
        if (!group) return;
        KXMucPrivate* muc = group->mucPrivate();
        muc->setOwner(newOwner);
        muc->addMember(previousOwner);
        // Example: owner u1 hands over to admin u2. The owner becomes u2, u1 goes to the members
        // and u2 leaves the admin list. Had u2 been a plain member, the name would leave the
        // member list instead.
        if (muc->isAdmin(newOwner)) {
            muc->removeAdmin(newOwner);
        } else {
            muc->removeMember(newOwner);
        }
        const std::string login = loginUser();
        // The member type describes this user alone, so it changes only when this user gains or
        // gives up ownership. A transfer between two others leaves it as it is.
        if (newOwner == login) {
            muc->setMemberType(2);
        } else if (previousOwner == login) {
            muc->setMemberType(0);
        }
        static_cast<void>(storeGroup(group, "callbackAssignOwner"));
        forEachListener([&](KXGroupManagerListener* l) { l->onAssignOwnerFromGroup(group, newOwner, previousOwner); });
    });
}

void KXGroupManager::callbackAddAdmin(const std::string& groupId, const std::string& admin) {
    post([this, groupId, admin] {
        std::shared_ptr<KXGroup> group = getGroupWithSpecification(groupId);
        if (!group) return;
        KXMucPrivate* muc = group->mucPrivate();
        muc->addAdmin(admin);
        muc->removeMember(admin);
        // The lists change for whoever was promoted, but the type only when that is this user.
        // callbackRemoveAdmin sets it back to 0 in the same way.
        if (admin == loginUser()) muc->setMemberType(1);
        static_cast<void>(storeGroup(group, "callbackAddAdmin"));
        forEachListener([&](KXGroupManagerListener* l) { l->onAddAdminFromGroup(group, admin); });
    });
}

void KXGroupManager::callbackRemoveAdmin(const std::string& groupId, const std::string& admin) {
    post([this, groupId, admin] {
        std::shared_ptr<KXGroup> group = getGroupWithSpecification(groupId);
        if (!group) return;
        KXMucPrivate* muc = group->mucPrivate();
        muc->removeAdmin(admin);
        muc->addMember(admin);
        if (admin == loginUser()) muc->setMemberType(0);
        static_cast<void>(storeGroup(group, "callbackRemoveAdmin"));
        forEachListener([&](KXGroupManagerListener* l) { l->onRemoveAdminFromGroup(group, admin); });
    });
}

void KXGroupManager::callbackAddMutes(const std::string& groupId, const std::vector<std::string>& members,
                                      int64_t muteExpiry) {
    post([this, groupId, members, muteExpiry] {
        std::shared_ptr<KXGroup> group = getGroupWithSpecification(groupId);
        if (!group) return;
        std::vector<KXMucPrivate::SignedMute> mutes;
        mutes.reserve(members.size());
        // One end applies to all the names, and the mutes go to the record in a single call.
        for (const std::string& member : members) mutes.emplace_back(member, muteExpiry);
        group->mucPrivate()->addMutes(mutes);
        forEachListener([&](KXGroupManagerListener* l) { l->onAddMutesFromGroup(group, members, muteExpiry); });
    });
}

void KXGroupManager::callbackRemoveMutes(const std::string& groupId, const std::vector<std::string>& members) {
    post([this, groupId, members] {
        std::shared_ptr<KXGroup> group = getGroupWithSpecification(groupId);
        if (!group) return;
        for (const std::string& member : members) group->mucPrivate()->removeMute(member);
        forEachListener([&](KXGroupManagerListener* l) { l->onRemoveMutesFromGroup(group, members); });
    });
}

void KXGroupManager::callbackUpdateAnnouncement(const std::string& groupId, const std::string& announcement) {
    post([this, groupId, announcement] {
        std::shared_ptr<KXGroup> group = getGroupWithSpecification(groupId);
        if (!group) return;
        {
            KXMucPrivate* muc = group->mucPrivate();
            // The announcement is written as a field, so the record's lock is needed. The inner
            // block ends before the listeners are called, which keeps application code from
            // running with the record locked.
            std::lock_guard<std::recursive_mutex> lock(muc->getMutex());
            muc->mAnnouncement = announcement;
        }
        forEachListener([&](KXGroupManagerListener* l) { l->onUpdateAnnouncementFromGroup(group, announcement); });
    });
}

void KXGroupManager::callbackAddShareFile(const std::string& groupId, const std::string& fileJson) {
    post([this, groupId, fileJson] {
        std::shared_ptr<KXGroup> group = getGroupWithSpecification(groupId);
        std::shared_ptr<KXMucSharedFile> file = sharedFileFromJsonString(fileJson);
        // Either part can be missing: the group when its details could not be read, the file when
        // the JSON lacks a required field. In both cases the record stays unchanged and the
        // listeners hear nothing.
        if (!group || !file) return;
        group->mucPrivate()->addSharedFile(file);
        forEachListener([&](KXGroupManagerListener* l) { l->onUploadSharedFileFromGroup(group, file); });
    });
}

void KXGroupManager::callbackDeleteShareFile(const std::string& groupId, const std::string& fileId) {
    post([this, groupId, fileId] {
        std::shared_ptr<KXGroup> group = getGroupWithSpecification(groupId);
        if (!group) return;
        // The event follows whether or not the record knew the file, because the shared files of a
        // group need not have been fetched before one is deleted.
        group->mucPrivate()->removeSharedFile(fileId);
        forEachListener([&](KXGroupManagerListener* l) { l->onDeleteSharedFileFromGroup(group, fileId); });
    });
}

}  // namespace kalvexo
