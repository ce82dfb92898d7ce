/*
 * Checks the envelope shared by the protocol's messages: how ids are composed, generated and
 * written as text, how a meta keeps or fills its record, and how its debug text depends on the
 * namespace. A meta built from a namespace is meant for sending and takes the next generated id,
 * while one built from a record keeps what the record says, absent fields included. The generator
 * is shared by the whole process, so the tests compare ids with each other and not with fixed
 * numbers.
 */
#include "protocol/meta.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "protocol/conferencebody.h"
#include "protocol/message.h"
#include "protocol/messagebody.h"
#include "protocol/mucbody.h"
#include "protocol/rosterbody.h"
#include "protocol/statisticsbody.h"

namespace kalvexo {
namespace protocol {
namespace {

// The result is the sequence times 256 plus the base byte: 1 with 0xC5 (197) gives 256 + 197 =
// 453, and 2 gives 512 + 197 = 709. In the last case the shift pushes the leading 0x01 out of the
// 64 bits, which leaves 0x100 + 0x07 = 0x107.
TEST(MetaIdTest, ComposeShiftsTheSequenceAboveTheBase) {
    EXPECT_EQ(Meta::composeId(1, 0xC5), 453u);
    EXPECT_EQ(Meta::composeId(2, 0xC5), 709u);
    EXPECT_EQ(Meta::composeId(3, 0xC5), 965u);
    EXPECT_EQ(Meta::composeId(1, 0), 256u);
    // The top byte of the sequence falls off, as on the wire.
    EXPECT_EQ(Meta::composeId(0x0100000000000001ULL, 0x07), 0x107u);
}

TEST(MetaIdTest, ConsecutiveIdsShareTheLowByteAndStepBy256) {
    // The exact step of 256 holds only while no other thread draws an id between these calls.
    const uint64_t first = Meta::generateId();
    const uint64_t second = Meta::generateId();
    EXPECT_EQ(second - first, 256u);
    EXPECT_EQ(first & 0xFF, second & 0xFF);
    EXPECT_GE(first, 256u);
    // Every meta built for sending takes the next one.
    Meta meta(Meta::CHAT);
    EXPECT_EQ(meta.metaId(), second + 256);
}

TEST(MetaIdTest, UniqueAndIncreasingPerThreadUnderContention) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 2000;
    std::vector<std::vector<uint64_t>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread writes only to its own inner vector, and the outer one already has its full
        // size, so no lock is needed. The index t is captured by value because the loop goes on
        // changing it.
        threads.emplace_back([&ids, t] {
            ids[t].reserve(kPerThread);
            for (int i = 0; i < kPerThread; ++i) ids[t].push_back(Meta::generateId());
        });
    }
    for (auto& thread : threads) thread.join();

    std::vector<uint64_t> all;
    const uint64_t lowByte = ids[0][0] & 0xFF;
    for (const auto& list : ids) {
        EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
        for (uint64_t id : list) EXPECT_EQ(id & 0xFF, lowByte);
        all.insert(all.end(), list.begin(), list.end());
    }
    std::sort(all.begin(), all.end());
    // The sorted check above accepts equal neighbours, so duplicates are looked for here, across
    // all threads. With 16000 distinct ids, a span of exactly 15999 steps of 256 then leaves no
    // room for a gap.
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    // No sequence number was skipped either.
    EXPECT_EQ(all.back() - all.front(), static_cast<uint64_t>(kThreads * kPerThread - 1) * 256);
}

TEST(MetaIdTest, IdTextIsUnsignedBothWays) {
    // Negative texts map to the unsigned number with the same 64 bits: -256 becomes 2^64 - 256,
    // which is UINT64_MAX - 255. One past either end of the range is refused, as are spaces, a
    // plus sign and trailing letters.
    struct Case {
        const char* text;
        bool ok;
        uint64_t id;
    } cases[] = {
        {"0", true, 0},
        {"42", true, 42},
        {"18446744073709551615", true, UINT64_MAX},
        {"9223372036854775808", true, 9223372036854775808ULL},
        // Old texts were written signed.
        {"-1", true, UINT64_MAX},
        {"-9223372036854775808", true, 9223372036854775808ULL},
        {"-256", true, UINT64_MAX - 255},
        {"18446744073709551616", false, 0},
        {"-9223372036854775809", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"12a", false, 0},
        {" 12", false, 0},
        {"+12", false, 0},
        {"--1", false, 0},
    };
    for (const auto& c : cases) {
        // The 7 is a marker: when the text is refused, the output argument must still hold it
        // afterwards.
        uint64_t id = 7;
        EXPECT_EQ(Meta::idFromString(c.text, id), c.ok) << c.text;
        EXPECT_EQ(id, c.ok ? c.id : 7u) << c.text;
    }
    EXPECT_EQ(Meta::idToString(UINT64_MAX), "18446744073709551615");
    EXPECT_EQ(Meta::idToString(0), "0");
    uint64_t back = 0;
    ASSERT_TRUE(Meta::idFromString(Meta::idToString(0x8000000000000123ULL), back));
    EXPECT_EQ(back, 0x8000000000000123ULL);
}

TEST(MetaTest, ReceivedMetaKeepsTheRecordAsItIs) {
    pb::Meta record;
    record.set_id(UINT64_MAX);
    record.set_timestamp(1700000000123ULL);
    Meta received(record);
    EXPECT_EQ(received.metaId(), UINT64_MAX);
    EXPECT_EQ(received.timestamp(), 1700000000123ULL);
    EXPECT_EQ(received.nameSpace(), -1);
    EXPECT_EQ(received.routeType(), Meta::ROUTE_DEFAULT);

    // The braces matter: with round brackets this line would declare a function. The checks below
    // show that no id is generated for a received record that lacks one.
    Meta bare{pb::Meta()};
    EXPECT_EQ(bare.metaId(), 0u);
    EXPECT_FALSE(bare.pb().has_id());
    EXPECT_EQ(bare.from().full(), "");
    EXPECT_FALSE(bare.from().hasUserName());
    EXPECT_EQ(bare.to().full(), "");
    EXPECT_EQ(bare.payload(), "");
}

TEST(MetaTest, SettersAndRoundTrip) {
    Meta meta(Meta::ROSTER);
    meta.setFrom(JID("alice", "app", "d", "r"));
    meta.setTo(JID("bob", "app", "d", ""));
    meta.setTo(JID("carol"));  // replaces
    // The explicit length of 3 keeps the zero byte and the b after it; built from the bare
    // literal, the payload would end after the a.
    meta.setPayload(std::string("a\0b", 3));
    meta.setRouteType(Meta::ROUTE_ONLINE_ONLY);
    meta.setRouteType(static_cast<Meta::RouteType>(5));  // outside the table: ignored
    meta.setMetaId(0xFFFFFFFFFFFFFF00ULL);

    pb::Meta parsed;
    ASSERT_TRUE(parsed.ParseFromString(meta.serialize2String()));
    Meta back(parsed);
    EXPECT_EQ(back.metaId(), 0xFFFFFFFFFFFFFF00ULL);
    EXPECT_EQ(back.nameSpace(), Meta::ROSTER);
    EXPECT_EQ(back.from().full(), "app_alice@d/r");
    EXPECT_EQ(back.to().full(), "carol");
    EXPECT_FALSE(back.to().hasDomain());
    EXPECT_EQ(back.payload(), std::string("a\0b", 3));
    EXPECT_EQ(back.routeType(), Meta::ROUTE_ONLINE_ONLY);

    auto copy = back.clone();
    // Clearing one side after the clone shows that the copy has a payload of its own.
    back.clearPayload();
    EXPECT_FALSE(back.pb().has_payload());
    EXPECT_EQ(copy->payload(), std::string("a\0b", 3));
}

TEST(MetaTest, InvalidNamespaceIsLeftAbsent) {
    // The value 9 is no defined namespace, so the field is not set and reads as -1. The id is
    // still generated.
    Meta meta(static_cast<Meta::NameSpace>(9));
    EXPECT_EQ(meta.nameSpace(), -1);
    EXPECT_NE(meta.metaId(), 0u);
}

pb::Meta recordWith(int32_t ns, const std::string& payload) {
    pb::Meta record;
    record.set_id(257);
    // A negative value leaves the namespace absent; the row without a namespace relies on this.
    if (ns >= 0) record.set_ns(static_cast<pb::Meta_NameSpace>(ns));
    record.set_payload(payload);
    return record;
}

TEST(MetaTest, DebugTexts) {
    MessageBody chat(MessageBody::CHAT);
    MUCBody muc(JID("g1"));
    RosterBody roster;
    roster.setOperation(RosterBody::ADD);
    ConferenceBody call(ConferenceBody::JOIN);
    StatisticsBody stats;
    stats.setImTime(5);

    pb::Meta full = recordWith(Meta::CHAT, chat.serialize2String());
    // set_allocated_from takes ownership of the raw pointer, so the clone's unique owner has to
    // release it; otherwise both would free the same object.
    full.set_allocated_from(JID("alice", "app", "d", "r").clone().release());
    full.set_allocated_to(JID("bob").clone().release());
    full.set_timestamp(18446744073709551615ULL);
    full.set_routetype(pb::Meta_RouteType_ROUTE_ONLINE_ONLY);

    struct Case {
        const char* label;
        pb::Meta record;
        const char* expected;
    } cases[] = {
        {"every field", full,
         "{ id : 257, from : app_alice@d/r, to : bob, timestamp : 18446744073709551615, ns : CHAT, "
         "payload : { chattype : CHAT }, routeType : 1 }"},
        {"muc", recordWith(Meta::MUC, muc.serialize2String()),
         "{ id : 257, ns : MUC, payload : { muc_id : g1 } }"},
        {"roster", recordWith(Meta::ROSTER, roster.serialize2String()),
         "{ id : 257, ns : ROSTER, payload : { operation : ADD } }"},
        {"conference", recordWith(Meta::CONFERENCE, call.serialize2String()),
         "{ id : 257, ns : CONFERENCE, payload : { operation : JOIN, route_flag : 1 } }"},
        {"statistic", recordWith(Meta::STATISTIC, stats.serialize2String()),
         "{ id : 257, ns : STATISTIC, payload : { im_time : 5 } }"},
        {"no namespace: payload present but its text empty", recordWith(-1, "xyz"),
         "{ id : 257, payload :  }"},
        {"chat garbage still prints", recordWith(Meta::CHAT, "\xff\xff\xff"),
         "{ id : 257, ns : CHAT, payload : {  } }"},
        {"empty", pb::Meta(), "{  }"},
    };
    // Payloads are decoded by namespace, so the same field prints as a different kind of body in
    // each row. Garbage in a chat record gives an empty pair of braces, and without a namespace
    // nothing follows the key.
    for (auto& c : cases) {
        Meta meta(c.record);
        EXPECT_EQ(meta.toString(), c.expected) << c.label;
    }
}

TEST(MetaTest, SendingMetaWithoutPayloadHasNoPayloadKey) {
    Meta meta(Meta::CHAT);
    const std::string text = meta.toString();
    // The id is generated, so the expected text is put together from the meta itself.
    EXPECT_EQ(text, "{ id : " + std::to_string(meta.metaId()) + ", ns : CHAT }");
    EXPECT_EQ(meta.payloadToString(), "");
}

}  // namespace
}  // namespace protocol
}  // namespace kalvexo
