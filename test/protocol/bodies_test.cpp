// Contact, group, call-signalling and statistics bodies and the metas that carry them.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "protocol/conferencebody.h"
#include "protocol/mucbody.h"
#include "protocol/rosterbody.h"
#include "protocol/statisticsbody.h"

namespace kalvexo {
namespace protocol {
namespace {

// The resource decides the ending of the printed form: kAlice prints as app_alice@d/r, while kBob
// and kGroup have an empty resource and print without the slash.
const JID kAlice("alice", "app", "d", "r");
const JID kBob("bob", "app", "d", "");
const JID kGroup("g1", "app", "conf", "");

// Builds a meta as it would be received, with the payload bytes taken as they are. Namespace and
// payload are independent, so a test can put a valid body under the wrong namespace or broken
// bytes under the right one.
pb::Meta metaRecord(Meta::NameSpace ns, const std::string& payload) {
    pb::Meta record;
    record.set_id(5);
    record.set_ns(static_cast<pb::Meta_NameSpace>(ns));
    record.set_payload(payload);
    return record;
}

// Each byte has the varint continuation bit set, so protobuf runs out of input inside the first
// field key and the parse fails.
const std::string kGarbage("\xff\xff\xff", 3);

// ---- contact operations ----

TEST(RosterBodyTest, DebugTexts) {
    pb::RosterBody withStatus;
    withStatus.set_operation(pb::RosterBody_Operation_ADD);
    withStatus.mutable_status()->set_error_code(pb::RosterBody_Status_ErrorCode_CODE_2);
    withStatus.mutable_status()->set_description("dup");
    // set_allocated_from takes ownership of the message, so the clone has to be released from its
    // holder first.
    withStatus.set_allocated_from(kAlice.clone().release());
    withStatus.add_to()->CopyFrom(kBob.pb());
    withStatus.add_to()->CopyFrom(JID("carol").pb());
    withStatus.set_reason("hi");
    withStatus.set_roster_ver("v1");
    withStatus.set_bi_direction(true);

    pb::RosterBody emptyStatus;
    // Calling mutable_status is enough to make the field present. The text then shows an empty
    // object for it, and a flag set to false shows as 0, because presence and not the value
    // decides what is printed.
    emptyStatus.mutable_status();
    emptyStatus.set_bi_direction(false);

    struct Case {
        const char* label;
        pb::RosterBody record;
        const char* expected;
    } cases[] = {
        {"every field", withStatus,
         "{ operation : ADD, status : { error_code : 2, description : dup }, from : app_alice@d/r, "
         "tos : [ app_bob@d, carol ], reason : hi, roster_ver : v1, bi_direction : 1 }"},
        {"empty status, flag off", emptyStatus, "{ status : {  }, bi_direction : 0 }"},
        {"nothing", pb::RosterBody(), "{  }"},
    };
    for (auto& c : cases) {
        RosterBody body(c.record);
        EXPECT_EQ(body.toString(), c.expected) << c.label;
    }
}

TEST(RosterBodyTest, GettersAndRoundTrip) {
    RosterBody body;
    EXPECT_EQ(body.operation(), -1);
    EXPECT_EQ(body.status(), nullptr);
    EXPECT_FALSE(body.biDirection());
    body.setOperation(RosterBody::REMOTE_DECLINE);
    // The refused value must also leave the earlier one in place: REMOTE_DECLINE is still expected
    // after the round trip.
    body.setOperation(static_cast<RosterBody::Operation>(10));  // outside the table: ignored
    body.setFrom(kAlice);
    body.addTo(kBob);
    // An empty reason counts as set here and survives serialization as a present field.
    // MUCBody::setReason treats an empty text differently and removes the field.
    body.setReasone("");
    body.setRosterVersion("v9");
    body.setBiDirection(true);

    RosterBody back;
    ASSERT_TRUE(back.parseFromString(body.serialize2String()));
    EXPECT_EQ(back.operation(), RosterBody::REMOTE_DECLINE);
    EXPECT_EQ(back.from().full(), "app_alice@d/r");
    ASSERT_EQ(back.to().size(), 1u);
    EXPECT_EQ(back.to()[0].full(), "app_bob@d");
    EXPECT_TRUE(back.pb().has_reason());
    EXPECT_EQ(back.reason(), "");
    EXPECT_EQ(back.rosterVersion(), "v9");
    EXPECT_TRUE(back.biDirection());
    EXPECT_EQ(back.status(), nullptr);

    RosterBody failed;
    EXPECT_FALSE(failed.parseFromString(kGarbage));
    EXPECT_TRUE(failed.to().empty());
}

TEST(RosterBodyTest, StatusWithoutCode) {
    pb::RosterBody record;
    // The status is present without an error code, so status() returns an object whose code reads
    // -1, the same mark that operation() gives for an unset operation.
    record.mutable_status()->set_description("why");
    RosterBody body(record);
    ASSERT_NE(body.status(), nullptr);
    EXPECT_EQ(body.status()->statusCode(), -1);
    EXPECT_EQ(body.status()->description(), "why");
}

TEST(RosterMetaTest, SendingMetaAddressesTheServer) {
    auto* body = new RosterBody();
    body->setOperation(RosterBody::ADD);
    RosterMeta meta({kBob, JID("carol")}, body);
    EXPECT_EQ(meta.nameSpace(), Meta::ROSTER);
    EXPECT_NE(meta.rosterId(), 0u);
    // The users concerned travel in the payload, not in the address: the receiver has neither user
    // name nor resource, just the default chat domain.
    const JID receiver = meta.to();
    EXPECT_FALSE(receiver.hasUserName());
    EXPECT_FALSE(receiver.hasClientResource());
    EXPECT_EQ(receiver.domain(), RosterMeta::kDefaultChatDomain);
    EXPECT_FALSE(meta.pb().has_from());

    // Decoded with the plain protobuf class, so the check of the payload does not depend on
    // RosterBody's own parsing.
    pb::RosterBody wire;
    ASSERT_TRUE(wire.ParseFromString(meta.payload()));
    ASSERT_EQ(wire.to_size(), 2);
    EXPECT_EQ(wire.to(0).name(), "bob");
    EXPECT_EQ(wire.to(1).name(), "carol");
    EXPECT_EQ(meta.payloadToString(), "{ operation : ADD, tos : [ app_bob@d, carol ] }");

    // A null body leaves the payload field absent, which is different from a present payload of
    // zero bytes.
    RosterMeta bodiless({kBob}, nullptr);
    EXPECT_FALSE(bodiless.pb().has_payload());
    EXPECT_EQ(bodiless.payloadToString(), "");
    // The roster id and the meta id are one value, and the largest 64-bit number must pass through
    // unchanged.
    bodiless.setRosterId(UINT64_MAX);
    EXPECT_EQ(bodiless.metaId(), UINT64_MAX);
}

TEST(RosterMetaTest, SetRosterBody) {
    RosterMeta meta({}, new RosterBody());
    auto* second = new RosterBody();
    second->setRosterVersion("v2");
    meta.setRosterBody(second);
    EXPECT_EQ(meta.rosterBody(), second);
    EXPECT_EQ(meta.payload(), second->serialize2String());
    // Changing the body does not by itself prove that the payload follows. Setting the pointer the
    // meta already holds must serialize it again and must not destroy it, since the next
    // expectation still reads through it.
    second->setReasone("r");
    meta.setRosterBody(second);
    EXPECT_EQ(meta.payload(), second->serialize2String());
    meta.setRosterBody(nullptr);
    EXPECT_EQ(meta.rosterBody(), nullptr);
    EXPECT_FALSE(meta.pb().has_payload());
}

TEST(RosterMetaTest, ReceivedMetas) {
    RosterBody body;
    body.setOperation(RosterBody::ACCEPT);
    body.addTo(kBob);
    RosterMeta good(metaRecord(Meta::ROSTER, body.serialize2String()));
    ASSERT_NE(good.rosterBody(), nullptr);
    EXPECT_EQ(good.rosterBody()->operation(), RosterBody::ACCEPT);
    EXPECT_EQ(good.rosterBody()->to().size(), 1u);
    EXPECT_EQ(good.serverJid().domain(), RosterMeta::kDefaultChatDomain);

    RosterMeta garbage(metaRecord(Meta::ROSTER, kGarbage));
    EXPECT_EQ(garbage.rosterBody(), nullptr);
    EXPECT_EQ(garbage.payloadToString(), "");
    // The payload is valid, but the namespace is MUC, so it is not decoded as a roster body.
    EXPECT_EQ(RosterMeta(metaRecord(Meta::MUC, body.serialize2String())).rosterBody(), nullptr);
}

// ---- group and chat-room operations ----

TEST(MUCBodyTest, DebugTexts) {
    struct Case {
        const char* label;
        // Each case makes its body through a function that returns a new object; the loop below
        // owns it and deletes it.
        std::function<MUCBody*()> make;
        const char* expected;
    } cases[] = {
        {"every field",
         [] {
             MUCBody::Setting setting;
             setting.setName("n");
             setting.setDesc("d");
             setting.setType(MUCBody::Setting::TYPE_2);
             setting.setMaxUsers(200);
             setting.setOwner("o");
             std::vector<JID> tos{kBob};
             pb::MUCBody record;
             std::unique_ptr<MUCBody> built(
                 new MUCBody(kGroup, MUCBody::INVITE, kAlice, &tos, "why", &setting));
             built->setIsChatroom();
             // The status is added to a copy of the record and a second body is built from that
             // copy, so this case also covers reading a complete record, targets and setting
             // included.
             record.CopyFrom(built->pb());
             record.mutable_status()->set_error_code(pb::MUCBody_Status_ErrorCode_CODE_3);
             record.mutable_status()->set_description("no");
             return new MUCBody(record);
         },
         "{ muc_id : app_g1@conf, operation : INVITE, from : app_alice@d/r, tos : [ app_bob@d ], setting : { "
         "name : n, "
         "desc : d, muc_type : 2, max_users : 200, owner : o }, reason : why, is_chatroom : true, "
         "status : { error_code : 3, description : no } }"},
        {"one target, empty reason left out",
         [] { return new MUCBody(kGroup, MUCBody::KICK, kAlice, &kBob, ""); },
         "{ muc_id : app_g1@conf, operation : KICK, from : app_alice@d/r, tos : [ app_bob@d ] }"},
        {"no targets, no setting",
         [] {
             // The typed null selects the constructor that takes a list of targets. Without a list
             // and with an empty reason, the text has neither tos nor reason.
             return new MUCBody(kGroup, MUCBody::DELETE_FILE, kAlice,
                                static_cast<const std::vector<JID>*>(nullptr), "", nullptr);
         },
         "{ muc_id : app_g1@conf, operation : DELETE_FILE, from : app_alice@d/r }"},
        {"nothing", [] { return new MUCBody(); }, "{  }"},
    };
    for (const auto& c : cases) {
        std::unique_ptr<MUCBody> body(c.make());
        EXPECT_EQ(body->toString(), c.expected) << c.label;
    }
}

TEST(MUCBodyTest, SettingMaxUsersFloorsAtOne) {
    // Values below 1 are raised to 1, so 0 and -3 are both stored as 1, while 1 and 200 stay as
    // given.
    struct Case {
        int32_t given;
        int32_t stored;
    } cases[] = {{0, 1}, {-3, 1}, {1, 1}, {200, 200}};
    for (const auto& c : cases) {
        MUCBody::Setting setting;
        setting.setMaxUsers(c.given);
        EXPECT_EQ(setting.pb().max_users(), c.stored) << c.given;
    }
    MUCBody::Setting setting;
    // The type 5 is not accepted and the field stays absent. A setting built from the clone must
    // not gain a type either.
    setting.setType(static_cast<MUCBody::Setting::Type>(5));
    EXPECT_FALSE(setting.pb().has_type());
    EXPECT_FALSE(MUCBody::Setting(*setting.clone()).pb().has_type());
}

TEST(MUCBodyTest, TargetsFollowTheRecord) {
    // The list behind tos() has to follow the record on each route: built from a record, parsed
    // from bytes, and cleared. Order counts too, as the checks by index show.
    pb::MUCBody record;
    for (const char* name : {"a", "b", "c"}) {
        pb::JID* to = record.add_to();
        to->set_name(name);
        to->set_domain("d");
    }
    MUCBody body(record);
    ASSERT_EQ(body.tos().size(), 3u);
    EXPECT_EQ(body.tos()[0]->full(), "a@d");
    EXPECT_EQ(body.tos()[2]->full(), "c@d");

    MUCBody parsed;
    ASSERT_TRUE(parsed.parseFromString(body.serialize2String()));
    ASSERT_EQ(parsed.tos().size(), 3u);
    EXPECT_EQ(parsed.tos()[1]->userName(), "b");

    // Clearing must reach the record as well as the list. Otherwise the old targets would still be
    // serialized, and the addTo below would give four entries instead of one.
    parsed.clearTo();
    EXPECT_TRUE(parsed.tos().empty());
    pb::MUCBody wire;
    ASSERT_TRUE(wire.ParseFromString(parsed.serialize2String()));
    EXPECT_EQ(wire.to_size(), 0);
    parsed.addTo(kBob);
    EXPECT_EQ(parsed.pb().to_size(), 1);

    MUCBody failed;
    EXPECT_FALSE(failed.parseFromString(kGarbage));
    EXPECT_TRUE(failed.tos().empty());
}

TEST(MUCBodyTest, AbsentFieldsAndReason) {
    MUCBody body(kGroup);
    EXPECT_EQ(body.operation(), -1);
    EXPECT_FALSE(body.isChatroom());
    EXPECT_EQ(body.status(), nullptr);
    EXPECT_EQ(body.from().full(), "");
    EXPECT_EQ(body.mucJid().full(), "app_g1@conf");
    body.setReason("x");
    // The empty text removes the reason set just before, so the field is absent and not merely
    // empty.
    body.setReason("");
    EXPECT_FALSE(body.pb().has_reason());
    EXPECT_EQ(body.toString(), "{ muc_id : app_g1@conf }");
    // The value 29 is not accepted, so the operation still reads as unset.
    body.setOperation(static_cast<MUCBody::Operation>(29));
    EXPECT_EQ(body.operation(), -1);

    pb::MUCBody record;
    record.mutable_status()->set_description("d");
    MUCBody withStatus(record);
    ASSERT_NE(withStatus.status(), nullptr);
    EXPECT_EQ(withStatus.status()->statusCode(), -1);
}

TEST(MUCMetaTest, SendingAndReceiving) {
    MUCMeta empty(kGroup, nullptr);
    EXPECT_FALSE(empty.pb().has_payload());
    EXPECT_EQ(empty.nameSpace(), Meta::MUC);

    auto* body = new MUCBody(kGroup, MUCBody::JOIN, kAlice, nullptr, "please");
    MUCMeta sent(kGroup, body);
    EXPECT_EQ(sent.to().full(), "app_g1@conf");
    MUCMeta received(sent.pb());
    ASSERT_NE(received.body(), nullptr);
    EXPECT_EQ(received.body()->operation(), MUCBody::JOIN);
    EXPECT_EQ(received.body()->reason(), "please");
    EXPECT_EQ(received.payloadToString(),
              "{ muc_id : app_g1@conf, operation : JOIN, from : app_alice@d/r, reason : please }");

    // The sent meta holds serialized bytes, so the flag gets into its payload when the body is set
    // again, here with the same pointer as before.
    body->setIsChatroom();
    sent.setBody(body);
    EXPECT_TRUE(MUCMeta(sent.pb()).body()->isChatroom());
    // A body without fields serializes to zero bytes but still makes the payload present; the null
    // body further down removes the field.
    sent.setBody(new MUCBody());
    EXPECT_EQ(sent.payload(), "");
    EXPECT_TRUE(sent.pb().has_payload());
    sent.setBody(nullptr);
    EXPECT_FALSE(sent.pb().has_payload());

    MUCMeta garbage(metaRecord(Meta::MUC, kGarbage));
    EXPECT_EQ(garbage.body(), nullptr);
    EXPECT_EQ(garbage.payloadToString(), "");
    // An empty payload would parse as an empty body, so the null result comes from the CHAT
    // namespace.
    EXPECT_EQ(MUCMeta(metaRecord(Meta::CHAT, "")).body(), nullptr);
}

// ---- call signalling ----

TEST(ConferenceBodyTest, ContentSecretsAreMasked) {
    // A secret's value is replaced whole, whatever its JSON type, at the top level and inside
    // objects and arrays. Valid JSON is written anew, which is why the blank in the third case
    // disappears. Text that does not parse shows its length alone: "ticket=T4&x" becomes "(11
    // bytes)", so a cut document cannot reveal a password.
    struct Case {
        const char* label;
        std::string content;
        std::string expected;
    } cases[] = {
        {"top level and nested",
         R"({"ticket":"T1","admtok":"A1","password":"P1","confrId":"c1",)"
         R"("nested":{"ticket":"T2"},"list":[{"password":"P2"},3]})",
         R"({"ticket":"***","admtok":"***","password":"***","confrId":"c1","nested":{"ticket":"***"},)"
         R"("list":[{"password":"***"},3]})"},
        {"secret that is an object", R"({"ticket":{"id":"T3","sig":"S"}})", R"({"ticket":"***"})"},
        {"no secrets", R"({"op":102, "ok":true})", R"({"op":102,"ok":true})"},
        {"not JSON: length only", "ticket=T4&x", "(11 bytes)"},
        {"cut JSON: length only", R"({"password":"P5")", "(16 bytes)"},
        {"empty", "", "(0 bytes)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ConferenceBody::maskedContent(c.content), c.expected) << c.label;
        ConferenceBody body;
        body.setContent(c.content);
        const std::string text = body.toString();
        EXPECT_EQ(text, "{ route_flag : 1, content : " + c.expected + " }") << c.label;
        // Searches each text for the secrets of every case, so a failure names the value that got
        // through, besides the mismatch reported above.
        for (const char* secret : {"T1", "A1", "P1", "T2", "P2", "T3", "T4", "P5"}) {
            EXPECT_EQ(text.find(secret), std::string::npos) << c.label << " leaks " << secret;
        }
    }
}

TEST(ConferenceBodyTest, DebugTexts) {
    struct Case {
        const char* label;
        std::function<ConferenceBody*()> make;
        const char* expected;
    } cases[] = {
        {"every field",
         [] {
             ConferenceBody built(ConferenceBody::INITIATE);
             built.setSessionId("s1");
             built.setConferenceId("c1");
             built.setType(1);
             built.setPeerName("bob");
             built.setNetwork("wifi");
             built.setVersion("2");
             built.setRouteKey("rk");
             built.setIdentity(ConferenceBody::CALLEE);
             built.setDuration("10");
             built.setContent(R"({"ticket":"T"})");
             built.setEndReason(ConferenceBody::BUSY);
             built.setIsDirect(false);
             built.setControlType(ConferenceBody::RESUME_VIDEO);
             // The error code is added to a copy of the record and the result goes through bytes
             // into a new body. The expected text therefore also shows that the fields survive
             // serialization, the negative code with its sign.
             pb::ConferenceBody record(built.pb());
             record.mutable_status()->set_error_code(-5);
             auto* body = new ConferenceBody();
             (void)body->parseFromString(record.SerializeAsString());
             return body;
         },
         "{ session_id : s1, operation : INITIATE, conference_id : c1, type : VIDEO, peer_name : bob, "
         "network : wifi, "
         "version : 2, route_flag : 1, route_key : rk, identity : CALLEE, duration : 10, content : "
         "{\"ticket\":\"***\"}, "
         "end_reason : BUSY, status : { error_code : -5 }, is_direct : false, control_type : RESUME_VIDEO }"},
        {"voice call leaves the type out",
         [] {
             auto* body = new ConferenceBody(ConferenceBody::TERMINATE);
             // Type 0 is not stored, so the text has no type. Identity, end reason and control
             // type do print once they are set, even with the values their getters return for
             // absent fields.
             body->setType(0);
             body->setEndReason(ConferenceBody::HANGUP);
             body->setIdentity(ConferenceBody::CALLER);
             body->setControlType(ConferenceBody::PAUSE_VOICE);
             return body;
         },
         "{ operation : TERMINATE, route_flag : 1, identity : CALLER, end_reason : HANGUP, control_type : "
         "PAUSE_VOICE }"},
        {"fresh", [] { return new ConferenceBody(); }, "{ route_flag : 1 }"},
    };
    for (const auto& c : cases) {
        std::unique_ptr<ConferenceBody> body(c.make());
        EXPECT_EQ(body->toString(), c.expected) << c.label;
    }
}

TEST(ConferenceBodyTest, DefaultsOfAbsentFields) {
    ConferenceBody fresh;
    // In the protobuf wire format 0x78 is field number 15 with the varint type (15 * 8 + 0), and
    // the byte after it is the value 1.
    EXPECT_EQ(fresh.serialize2String(), std::string("\x78\x01", 2));  // route_flag 1 present
    EXPECT_EQ(fresh.type(), -1);
    // Of the values tried here just 1 is stored. Both 0 and 2 leave the field absent, so a caller
    // reads -1 for them and cannot tell a voice call from an unset type.
    fresh.setType(0);
    EXPECT_EQ(fresh.type(), -1);
    fresh.setType(2);  // outside the table
    EXPECT_EQ(fresh.type(), -1);
    fresh.setType(1);
    EXPECT_EQ(fresh.type(), ConferenceBody::VIDEO);

    ConferenceBody parsed;
    // Empty input parses successfully and drops the route flag that a new body starts with. The
    // getters then supply the defaults: routeFlag() still returns 1 although the field is absent.
    ASSERT_TRUE(parsed.parseFromString(""));
    EXPECT_FALSE(parsed.pb().has_route_flag());
    EXPECT_EQ(parsed.routeFlag(), 1);
    EXPECT_TRUE(parsed.isDirect());
    EXPECT_EQ(parsed.errorCode(), 0);
    EXPECT_EQ(parsed.operation(), -1);
    // These three getters return an ordinary value for an absent field, so unlike operation() they
    // cannot show whether the field was set.
    EXPECT_EQ(parsed.identity(), ConferenceBody::CALLER);
    EXPECT_EQ(parsed.endReason(), ConferenceBody::HANGUP);
    EXPECT_EQ(parsed.controlType(), ConferenceBody::PAUSE_VOICE);
    EXPECT_EQ(parsed.routeKey(), "");
    EXPECT_FALSE(parsed.parseFromString(kGarbage));

    // An explicit 0 and false must win over the defaults 1 and true, so the getters have to test
    // presence and not the value.
    parsed.setRouteFlag(0);
    parsed.setIsDirect(false);
    parsed.setOperation(static_cast<ConferenceBody::Operation>(8));
    EXPECT_EQ(parsed.routeFlag(), 0);
    EXPECT_FALSE(parsed.isDirect());
    EXPECT_EQ(parsed.operation(), -1);
}

TEST(ConferenceTest, SendingReceivingAndCopies) {
    auto* body = new ConferenceBody(ConferenceBody::ANSWER);
    body->setSessionId("s");
    body->setContent(R"({"password":"P"})");
    Conference sent(kBob, body);
    body->setSessionId("changed");  // the payload was fixed at construction
    EXPECT_EQ(sent.nameSpace(), Meta::CONFERENCE);
    EXPECT_EQ(sent.to().full(), "app_bob@d");

    auto received = std::make_unique<Conference>(sent.pb());
    ASSERT_NE(received->conferenceBody(), nullptr);
    EXPECT_EQ(received->conferenceBody()->sessionId(), "s");
    // The source is destroyed before the copy is read, so the copy needs a body of its own; a
    // shared pointer to the old one would dangle here.
    Conference copy(*received);
    received.reset();
    ASSERT_NE(copy.conferenceBody(), nullptr);
    EXPECT_EQ(copy.metaId(), sent.metaId());
    EXPECT_EQ(copy.conferenceBody()->sessionId(), "s");
    EXPECT_EQ(copy.conferenceBody()->content(), R"({"password":"P"})");
    // Masking applies to the text alone: content() above still returns the password, and the
    // printed form must not.
    const std::string text = copy.toString();
    EXPECT_NE(text.find(R"(content : {"password":"***"})"), std::string::npos) << text;
    EXPECT_EQ(text.find("\"P\""), std::string::npos);

    EXPECT_EQ(Conference(metaRecord(Meta::CONFERENCE, kGarbage)).conferenceBody(), nullptr);
    // The empty payload would decode, as the bodiless copy below shows, so here the namespace is
    // what prevents a body.
    EXPECT_EQ(Conference(metaRecord(Meta::MUC, "")).conferenceBody(), nullptr);
    Conference bodiless(kBob, nullptr);
    EXPECT_FALSE(bodiless.pb().has_payload());
    // Like a received one, the copy decodes the absent payload as an empty body.
    Conference bodilessCopy(bodiless);
    ASSERT_NE(bodilessCopy.conferenceBody(), nullptr);
    EXPECT_EQ(bodilessCopy.conferenceBody()->operation(), -1);
    EXPECT_EQ(bodiless.payloadToString(), "");
}

// ---- statistics ----

TEST(StatisticsBodyTest, DebugTexts) {
    // Operation, os and network print as numbers, unlike the operation names of the other bodies.
    // The im_time used is the largest 32-bit value, which must not print as a negative number.
    pb::StatisticsBody full;
    full.set_operation(pb::StatisticsBody_Operation_USAGE_REPORT);
    full.set_os(pb::StatisticsBody_OsType_OS_OTHER);
    full.set_version("1.0");
    full.set_network(pb::StatisticsBody_NetworkType_NETWORK_WIFI);
    full.set_im_time(4294967295u);
    full.set_chat_time(6);
    full.set_location("secret place");
    pb::StatisticsBody locationOnly;
    locationOnly.set_location("here");
    struct Case {
        const char* label;
        pb::StatisticsBody record;
        const char* expected;
    } cases[] = {
        {"every field; location never", full,
         "{ operation : 0, os : 16, version : 1.0, network : 1, im_time : 4294967295, chat_time : 6 }"},
        {"location only", locationOnly, "{  }"},
    };
    for (auto& c : cases) {
        StatisticsBody body(c.record);
        EXPECT_EQ(body.toString(), c.expected) << c.label;
    }
}

TEST(StatisticsBodyTest, TimesKeepTheirLow32Bits) {
    StatisticsBody body;
    EXPECT_EQ(body.serialize2String(), "");
    EXPECT_EQ(body.operation(), -1);
    EXPECT_EQ(body.imTime(), 0u);
    // The setters take 64 bits and the record keeps the low 32, without clamping: 4294967297 is
    // 2^32 + 1 and is stored as 1, and -1 becomes 4294967295. The case with 7 has to stay last,
    // because the round trip below expects that value.
    struct Case {
        int64_t given;
        uint32_t stored;
    } cases[] = {{4294967296LL, 0}, {4294967297LL, 1}, {-1, 4294967295u}, {-4294967296LL, 0}, {7, 7}};
    for (const auto& c : cases) {
        body.setImTime(c.given);
        body.setChatTime(c.given);
        EXPECT_EQ(body.imTime(), c.stored) << c.given;
        EXPECT_EQ(body.chatTime(), c.stored) << c.given;
    }
    body.setOperation(StatisticsBody::USER_KICKED_BY_OTHER_DEVICE);
    // Not accepted, so the operation set on the line before must still be there after the round
    // trip.
    body.setOperation(static_cast<StatisticsBody::Operation>(5));
    // The location is serialized and comes back from the record, although toString leaves it out.
    body.setLocation("loc");
    StatisticsBody back(body.serialize2String());
    EXPECT_EQ(back.operation(), StatisticsBody::USER_KICKED_BY_OTHER_DEVICE);
    EXPECT_EQ(back.imTime(), 7u);
    EXPECT_EQ(back.pb().location(), "loc");
    EXPECT_FALSE(back.parseFromString(kGarbage));
}

TEST(StatisticsTest, SendingAndReceiving) {
    auto* body = new StatisticsBody();
    body->setOperation(StatisticsBody::USAGE_REPORT);
    body->setImTime(30);
    // Statistics are built from a body alone; the meta names neither a receiver nor a sender.
    Statistics sent(body);
    EXPECT_EQ(sent.nameSpace(), Meta::STATISTIC);
    EXPECT_FALSE(sent.pb().has_to());
    EXPECT_FALSE(sent.pb().has_from());
    EXPECT_EQ(sent.operation(), StatisticsBody::USAGE_REPORT);

    Statistics received(sent.pb());
    ASSERT_NE(received.statisticsBody(), nullptr);
    EXPECT_EQ(received.statisticsBody()->imTime(), 30u);
    EXPECT_EQ(received.payloadToString(), "{ operation : 0, im_time : 30 }");

    // This differs from the roster, group and conference metas, which give a null body for the
    // same bytes. A non-null statisticsBody() therefore does not prove that the payload was
    // readable.
    Statistics garbage(metaRecord(Meta::STATISTIC, kGarbage));
    EXPECT_NE(garbage.statisticsBody(), nullptr);  // kept although it did not parse
    EXPECT_EQ(Statistics(metaRecord(Meta::CHAT, "")).statisticsBody(), nullptr);
    // A meta with no fields set does not count as a statistics meta, so no body is made.
    EXPECT_EQ(Statistics{pb::Meta()}.statisticsBody(), nullptr);

    // operation() has to cope with the missing body and reports -1, the value of an unset
    // operation.
    Statistics bodiless(nullptr);
    EXPECT_EQ(bodiless.operation(), -1);
    EXPECT_FALSE(bodiless.pb().has_payload());
    EXPECT_EQ(bodiless.payloadToString(), "");
}

}  // namespace
}  // namespace protocol
}  // namespace kalvexo
