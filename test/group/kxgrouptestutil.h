#ifndef KALVEXO_TEST_KXGROUPTESTUTIL_H
#define KALVEXO_TEST_KXGROUPTESTUTIL_H

// An engine of one user on the loopback services, built by its own facade: the server list (from
// the HTTP service) names the loopback chat server and the service's main listener as REST host,
// the login's token comes from the service. Group events and other devices' reports are recorded
// as short texts.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "client/kxchatclientimpl.h"
#include "config/kxchatconfigs.h"
#include "config/kxconfigmanager.h"
#include "contact/kxmultideviceslistener.h"
#include "group/kxgroupmanager.h"
#include "protocol/mucbody.h"
#include "runtime/kxpathutil.h"
#include "store/kxdatabase.h"
#include "support/kxtestchatserver.h"
#include "support/kxtestengine.h"
#include "support/kxtesteventlog.h"
#include "support/kxtestservice.h"

namespace kalvexo {
namespace test {

constexpr auto kGroupEventWait = std::chrono::seconds(15);

inline std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& n : names) text += (text.empty() ? "" : ",") + n;
    return text;
}

// Events as "<name> <group id> <arguments>": "invite", "inviteaccepted", "invitedeclined",
// "autoaccept", "leave", "apply", "accepted", "rejected", "list <ids>", "mute", "unmute",
// "addadmin", "removeadmin", "owner", "joined", "left", "announcement", "upload", "deletefile";
// and "device <code> <id> <names>" for other devices' reports.
class Recorder : public KXGroupManagerListener, public KXMultiDevicesListener, public EventLog {
public:
    Recorder() : EventLog(kGroupEventWait) {}
    void onReceiveInviteFromGroup(std::string groupId, const std::string& inviter,
                                  const std::string& reason) override {
        add("invite " + groupId + " " + inviter + " " + reason);
    }
    void onReceiveInviteAcceptionFromGroup(std::shared_ptr<KXGroup> g, const std::string& invitee) override {
        add("inviteaccepted " + g->groupId() + " " + invitee);
    }
    void onReceiveInviteDeclineFromGroup(std::shared_ptr<KXGroup> g, const std::string& invitee,
                                         const std::string& reason) override {
        add("invitedeclined " + g->groupId() + " " + invitee + " " + reason);
    }
    void onAutoAcceptInvitationFromGroup(std::shared_ptr<KXGroup> g, const std::string& inviter,
                                         const std::string& reason) override {
        add("autoaccept " + g->groupId() + " " + inviter + " " + reason);
    }
    void onLeaveGroup(std::shared_ptr<KXGroup> g, KXMuc::KXMucLeaveReason reason) override {
        add("leave " + g->groupId() + " " + std::to_string(static_cast<int>(reason)));
    }
    void onReceiveJoinGroupApplication(std::shared_ptr<KXGroup> g, const std::string& from,
                                       const std::string& message) override {
        add("apply " + g->groupId() + " " + from + " " + message);
    }
    void onReceiveAcceptionFromGroup(std::shared_ptr<KXGroup> g) override { add("accepted " + g->groupId()); }
    void onReceiveRejectionFromGroup(const std::string& groupId, const std::string& reason) override {
        add("rejected " + groupId + " " + reason);
    }
    void onUpdateMyGroupList(const std::vector<std::shared_ptr<KXGroup>>& groups) override {
        std::vector<std::string> ids;
        for (const auto& g : groups) ids.push_back(g->groupId());
        add("list " + joined(ids));
    }
    void onAddMutesFromGroup(std::shared_ptr<KXGroup> g, const std::vector<std::string>& mutes,
                             int64_t expire) override {
        add("mute " + g->groupId() + " " + joined(mutes) + " " + std::to_string(expire));
    }
    void onRemoveMutesFromGroup(std::shared_ptr<KXGroup> g, const std::vector<std::string>& mutes) override {
        add("unmute " + g->groupId() + " " + joined(mutes));
    }
    void onAddAdminFromGroup(std::shared_ptr<KXGroup> g, const std::string& admin) override {
        add("addadmin " + g->groupId() + " " + admin);
    }
    void onRemoveAdminFromGroup(std::shared_ptr<KXGroup> g, const std::string& admin) override {
        add("removeadmin " + g->groupId() + " " + admin);
    }
    void onAssignOwnerFromGroup(std::shared_ptr<KXGroup> g, const std::string& newOwner,
                                const std::string& oldOwner) override {
        add("owner " + g->groupId() + " " + newOwner + " " + oldOwner);
    }
    void onMemberJoinedGroup(std::shared_ptr<KXGroup> g, const std::string& member) override {
        add("joined " + g->groupId() + " " + member);
    }
    void onMemberLeftGroup(std::shared_ptr<KXGroup> g, const std::string& member) override {
        add("left " + g->groupId() + " " + member);
    }
    void onUpdateAnnouncementFromGroup(std::shared_ptr<KXGroup> g, const std::string& text) override {
        add("announcement " + g->groupId() + " " + text);
    }
    void onUploadSharedFileFromGroup(std::shared_ptr<KXGroup> g, std::shared_ptr<KXMucSharedFile> file) override {
        add("upload " + g->groupId() + " " + file->fileId());
    }
    void onDeleteSharedFileFromGroup(std::shared_ptr<KXGroup> g, const std::string& fileId) override {
        add("deletefile " + g->groupId() + " " + fileId);
    }
    void onContactMultiDevicesEvent(int, const std::string&, const std::string&) override {}
    void onGroupMultiDevicesEvent(int operation, const std::string& groupId,
                                  const std::vector<std::string>& users) override {
        add("device " + std::to_string(operation) + " " + groupId + " " + joined(users));
    }
};

// A notification body: group, operation, sender (with resource), targets, reason.
inline std::unique_ptr<protocol::MUCBody> mucBody(const std::string& groupId, int operation,
                                                  const protocol::JID& from,
                                                  const std::vector<std::string>& targets = {},
                                                  const std::string& reason = "") {
    std::vector<protocol::JID> tos;
    for (const std::string& t : targets) tos.emplace_back(t);
    auto body = std::make_unique<protocol::MUCBody>(protocol::JID(groupId, "org#app", "conference.kalvexo.com", ""),
                                                    static_cast<protocol::MUCBody::Operation>(operation), from,
                                                    &tos, reason, nullptr);
    if (operation < 0) {
        // An absent operation: the record without the field.
        auto record = body->clone();
        record->clear_operation();
        body = std::make_unique<protocol::MUCBody>(protocol::JID(""));
        EXPECT_TRUE(body->parseFromString(record->SerializeAsString()));
    }
    return body;
}

// The same body with a status: code >= 0 sets it, -1 gives a status without a code.
inline std::unique_ptr<protocol::MUCBody> withStatus(const protocol::MUCBody& body, int code) {
    auto record = body.clone();
    auto* status = record->mutable_status();
    if (code >= 0) status->set_error_code(static_cast<pb::MUCBody_Status_ErrorCode>(code));
    auto copy = std::make_unique<protocol::MUCBody>(protocol::JID(""));
    EXPECT_TRUE(copy->parseFromString(record->SerializeAsString()));
    return copy;
}

class GroupUser : public LoopbackStore {
public:
    GroupUser(TestChatServer& chat, TestService& rest, const std::string& root)
        : LoopbackStore(root, [&rest](KXChatConfigs& c) { c.setDnsURL(rest.url(listPath())); }),
          mChat(chat),
          mRest(rest) {
        client = std::make_unique<KXChatClientImpl>(configManager, database);
        client->init();
        shortenSessionDelays(*session());
        groups()->mucManager()->setRequestTimeout(5);
        groups()->addListener(&events);
        client->addMultiDevicesListener(&events);
    }
    ~GroupUser() {
        groups()->removeListener(&events);
        client->removeMultiDevicesListener(&events);
        client.reset();
    }
    const std::shared_ptr<KXSessionManager>& session() const { return client->sessionManager(); }
    KXGroupManager* groups() const { return client->groupManager(); }

    std::string serverList() const { return loopbackServerList(mChat.virloPort(), {restHost(mRest)}); }
    void login(const std::string& user) {
        mRest.next(ServiceReply().at(listPath()).withBody(serverList()));
        mRest.next(tokenReply("tok-" + user));
        auto error = client->login(user, "secret", false);
        ASSERT_EQ(0, error->code) << error->description;
        ASSERT_TRUE(waitUntil([&] { return session()->isConnected(); }));
        flush();
        mRest.reset();
        mUser = user;
    }
    void logout() { client->logout(); }
    // Runs everything already posted to the callback thread, and what those tasks posted.
    void flush() { flushCallbackThread(*session(), 3); }
    template <typename Predicate>
    static bool waitUntil(Predicate predicate) {
        return test::waitUntil(predicate, kGroupEventWait);
    }
    std::string cli(const std::string& sql) const { return cliFor(mUser, sql); }
    // The stored group ids, one per line, ascending.
    std::string rows() const { return cli("SELECT groupid FROM \"group\" ORDER BY groupid;"); }

    Recorder events;
    std::unique_ptr<KXChatClientImpl> client;

private:
    TestChatServer& mChat;
    TestService& mRest;
    std::string mUser;
};

}  // namespace test
}  // namespace kalvexo

#endif  // KALVEXO_TEST_KXGROUPTESTUTIL_H
