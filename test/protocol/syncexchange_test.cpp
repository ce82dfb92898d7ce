#include <gtest/gtest.h>

#include <string>

#include "protocol/handlers.h"
#include "protocol/jid.h"
#include "protocol/meta.h"
#include "protocol/metaqueue.h"
#include "protocol/notice.h"
#include "protocol/syncdl.h"
#include "protocol/syncul.h"
#include "protocol/unreaddl.h"
#include "protocol/unreadul.h"

namespace kalvexo {
namespace protocol {
namespace {

pb::JID pbJid(const std::string& name, const std::string& appKey = "", const std::string& domain = "") {
    pb::JID jid;
    if (!name.empty()) jid.set_name(name);
    if (!appKey.empty()) jid.set_app_key(appKey);
    if (!domain.empty()) jid.set_domain(domain);
    return jid;
}

pb::Meta chatMeta(uint64_t id) {
    pb::Meta meta;
    meta.set_id(id);
    meta.set_ns(pb::Meta_NameSpace_CHAT);
    *meta.mutable_to() = pbJid("alice", "app", "chat.example");
    return meta;
}

std::string metaText(const pb::Meta& meta) { return Meta(meta).toString(); }

TEST(SyncULTest, FieldsOfTheThreeUses) {
    const JID queue("q1", "app", "chat.example", "");
    const pb::Meta meta = chatMeta(7);
    struct Case {
        const char* label;
        SyncUL upload;
        bool hasMeta, hasKey, hasQueue, hasRoam, hasLastFull;
        uint64_t key;
    };
    Case cases[] = {
        {"upload carries only the meta", SyncUL(meta), true, false, false, false, false, 0},
        {"pull from the start has no key", SyncUL(queue, 0), false, false, true, false, false, 0},
        {"pull from a key", SyncUL(queue, 42), false, true, true, false, false, 42},
        {"roaming without positions", SyncUL(meta, queue, 0, 0), true, false, true, true, false, 0},
        {"roaming from a key", SyncUL(meta, queue, 18446744073709551615ull, 5), true, true, true, true, true,
         18446744073709551615ull},
    };
    for (auto& c : cases) {
        pb::CommSyncUL record;
        ASSERT_TRUE(record.ParseFromString(c.upload.serialize2String())) << c.label;
        EXPECT_EQ(c.hasMeta, record.has_meta()) << c.label;
        EXPECT_EQ(c.hasKey, record.has_key()) << c.label;
        EXPECT_EQ(c.key, record.key()) << c.label;
        EXPECT_EQ(c.hasQueue, record.has_queue()) << c.label;
        EXPECT_EQ(c.hasRoam, record.has_is_roam()) << c.label;
        EXPECT_EQ(c.hasRoam, record.is_roam()) << c.label;
        EXPECT_EQ(c.hasLastFull, record.has_last_full_roam_key()) << c.label;
        if (c.hasMeta) {
            EXPECT_EQ(7u, record.meta().id()) << c.label;
        }
        if (c.hasQueue) {
            EXPECT_EQ("q1", record.queue().name()) << c.label;
            EXPECT_FALSE(record.queue().has_client_resource()) << c.label;
        }
    }
}

TEST(SyncULTest, DebugTexts) {
    const JID queue("q1", "app", "chat.example", "");
    const pb::Meta meta = chatMeta(7);
    struct Case {
        SyncUL upload;
        std::string expected;
    };
    Case cases[] = {
        {SyncUL(meta), "{ meta : " + metaText(meta) + " }"},
        {SyncUL(queue, 0), "{ queue : app_q1@chat.example }"},
        {SyncUL(queue, 18446744073709551615ull),
         "{ key : 18446744073709551615, queue : app_q1@chat.example }"},
        {SyncUL(meta, queue, 3, 4), "{ meta : " + metaText(meta) +
                                        ", key : 3, queue : app_q1@chat.example, is_roam : true, "
                                        "last_full_roam_key : 4 }"},
    };
    for (auto& c : cases) EXPECT_EQ(c.expected, c.upload.toString());
    EXPECT_EQ("{  }", UnreadUL().toString());
    EXPECT_EQ("", UnreadUL().serialize2String());
}

TEST(SyncDLTest, ReadsEveryField) {
    pb::CommSyncDL record;
    record.mutable_status()->set_error_code(pb::Status_ErrorCode_OK);
    record.set_meta_id(18446744073709551614ull);
    record.set_server_id(99);
    *record.add_metas() = chatMeta(1);
    *record.add_metas() = chatMeta(2);
    record.set_next_key(42);
    *record.mutable_queue() = pbJid("q1", "app", "chat.example");
    record.set_is_last(true);
    record.set_timestamp(1700000000000ull);
    record.set_is_roam(false);

    SyncDL download(record.SerializeAsString());
    ASSERT_NE(nullptr, download.status());
    EXPECT_EQ(0, download.status()->statusCode());
    EXPECT_EQ(18446744073709551614ull, download.metaId());
    EXPECT_EQ(99u, download.serverId());
    EXPECT_EQ(42u, download.nextKey());
    EXPECT_EQ(1700000000000ull, download.serverTime());
    EXPECT_TRUE(download.isLast());
    EXPECT_FALSE(download.isRoam());
    EXPECT_EQ("q1", download.queue().name());
    ASSERT_EQ(2, download.metaSize());
    EXPECT_EQ(2u, download.meta(1).id());

    EXPECT_EQ(
        "{ status : { error_code : 0 }, meta_id : 18446744073709551614, server_id : 99, metas : [ " +
            metaText(chatMeta(1)) + ", " + metaText(chatMeta(2)) +
            " ], next_key : 42, queue : app_q1@chat.example, is_last : true, timestamp : 1700000000000, "
            "is_roam : false }",
        download.toString());
    // The text is built before the page is handled: its metas stay whole.
    ASSERT_EQ(2, download.metaSize());
    EXPECT_EQ(chatMeta(1).SerializeAsString(), download.meta(0).SerializeAsString());
    EXPECT_EQ(chatMeta(2).SerializeAsString(), download.meta(1).SerializeAsString());

    // Copies made during the call outlive the download.
    pb::Meta copy;
    {
        SyncDL shortLived(record.SerializeAsString());
        copy = shortLived.meta(0);
    }
    EXPECT_EQ(1u, copy.id());
    EXPECT_EQ("alice", copy.to().name());
}

TEST(SyncDLTest, AbsentFields) {
    pb::CommSyncDL page;
    page.set_next_key(5);
    const std::string garbage("\x0a\xff\xff", 3);
    for (const std::string& bytes : {std::string(), garbage}) {
        SyncDL download(bytes);
        EXPECT_EQ(nullptr, download.status());
        EXPECT_EQ(0u, download.metaId());
        EXPECT_EQ(0u, download.serverId());
        EXPECT_EQ(0u, download.nextKey());
        EXPECT_EQ(0u, download.serverTime());
        EXPECT_FALSE(download.isLast());
        EXPECT_FALSE(download.isRoam());
        EXPECT_EQ(0, download.metaSize());
        EXPECT_FALSE(download.queue().has_name());
        EXPECT_EQ("{  }", download.toString());
    }
    EXPECT_EQ("{ next_key : 5 }", SyncDL(page.SerializeAsString()).toString());

    SyncDL single(chatMeta(3));
    EXPECT_EQ(nullptr, single.status());
    ASSERT_EQ(1, single.metaSize());
    EXPECT_EQ(3u, single.meta(0).id());
    EXPECT_EQ(single.pb().SerializeAsString(), single.serialize2String());
}

TEST(UnreadDLTest, QueuesAndStatus) {
    pb::CommUnreadDL record;
    auto* first = record.add_unread();
    first->set_n(3);
    *first->mutable_queue() = pbJid("q1", "app", "d");
    *record.add_unread()->mutable_queue() = pbJid("q2");
    record.set_timestamp(99);

    pb::CommUnreadDL redirect = record;
    redirect.mutable_status()->set_error_code(pb::Status_ErrorCode_REDIRECT);

    struct Case {
        const char* label;
        std::string bytes;
        bool hasStatus;
        int32_t count;
        const char* expected;
    } cases[] = {
        {"entries without status", record.SerializeAsString(), false, 2,
         "{ unread : [ { n : 3, queue : app_q1@d }, { queue : q2 } ], timestamp : 99 }"},
        {"status first, once", redirect.SerializeAsString(), true, 2,
         "{ status : { error_code : 5 }, unread : [ { n : 3, queue : app_q1@d }, { queue : q2 } ], timestamp "
         ": 99 }"},
        {"the pong", "", false, 0, "{  }"},
    };
    for (const auto& c : cases) {
        UnreadDL reply(c.bytes);
        EXPECT_EQ(c.hasStatus, reply.status() != nullptr) << c.label;
        EXPECT_EQ(c.count, reply.queueCount()) << c.label;
        EXPECT_EQ(c.expected, reply.toString()) << c.label;
    }
    UnreadDL reply(record.SerializeAsString());
    EXPECT_EQ(99u, reply.serverTime());
    MetaQueue entry(reply.queue(0));
    EXPECT_EQ(3u, entry.number());
    EXPECT_EQ("app_q1@d", entry.queue().full());
    MetaQueue copied(entry);
    EXPECT_EQ("app_q1@d", copied.queue().full());
    EXPECT_EQ(reply.queue(0).SerializeAsString(), copied.clone()->SerializeAsString());
    MetaQueue bare(reply.queue(1));
    EXPECT_EQ(0u, bare.number());
    EXPECT_EQ("q2", bare.queue().userName());
}

TEST(NoticeTest, Queue) {
    pb::CommNotice record;
    *record.mutable_queue() = pbJid("q1", "app", "chat.example");
    Notice notice(record.SerializeAsString());
    EXPECT_EQ("app_q1@chat.example", notice.queue().full());
    EXPECT_EQ("{ queue : app_q1@chat.example }", notice.toString());

    Notice empty("");
    const JID none = empty.queue();
    EXPECT_EQ("", none.userName());
    EXPECT_EQ("", none.appkey());
    EXPECT_EQ("", none.domain());
    EXPECT_EQ("", none.clientResource());
    EXPECT_EQ("{  }", empty.toString());
}

// Handlers that leave the optional operations alone compile and ignore what they get.
TEST(HandlerDefaultsTest, OptionalOperationsDoNothing) {
    class Untracked : public SyncTrackHandler {};
    class ContactsOnly : public MultiDevicesEventHandler {
    public:
        int contactEvents = 0;
        void handleMultiDevicesContactEvent(RosterOperation, const std::string&,
                                            const std::string&) override {
            ++contactEvents;
        }
    };
    Untracked untracked;
    SyncTrackHandler& tracker = untracked;
    const SyncDL reply(chatMeta(1));
    tracker.handleSync(reply);
    tracker.handleSync(reply, 7);

    ContactsOnly contacts;
    MultiDevicesEventHandler& devices = contacts;
    const std::vector<JID*> targets;
    devices.handleMultiDevicesGroupEvent(MUCBody::JOIN, "group", targets);
    devices.handleMultiDevicesContactEvent(ADD, "bob", "v2");
    EXPECT_EQ(1, contacts.contactEvents);
}

}  // namespace
}  // namespace protocol
}  // namespace kalvexo
