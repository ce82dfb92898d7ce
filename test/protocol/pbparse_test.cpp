// What the generated classes do with bytes they did not write: unknown fields and undefined enum
// values kept and written back after the known fields, repeated occurrences, malformed input and
// the runtime's limits; then defaults, presence, the oneof, copying and merging.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "protocol/generated/conferencebody.pb.h"
#include "protocol/generated/jid.pb.h"
#include "protocol/generated/keyvalue.pb.h"
#include "protocol/generated/messagebody.pb.h"
#include "protocol/generated/mucbody.pb.h"
#include "protocol/pbtesthex.h"
#include "protocol/generated/rosterbody.pb.h"
#include "protocol/generated/statisticsbody.pb.h"
#include "protocol/generated/virlo.pb.h"

namespace kalvexo {
namespace {

using test::canonHex;
using test::fromHex;
using test::toHex;

struct Reparse {
    std::string label;
    std::function<void()> run;
};

// Parses `in`, checks the fields and the retained unknown bytes, then checks what serialising
// the parsed record writes back.
template <class M>
Reparse reparse(const char* label, const char* in, const char* unknown, const char* out,
                bool (*check)(const M&)) {
    std::string inHex = canonHex(in), unknownHex = canonHex(unknown), outHex = canonHex(out);
    return {label, [=] {
                M m;
                ASSERT_TRUE(m.ParseFromString(fromHex(inHex)));
                EXPECT_TRUE(check(m));
                EXPECT_EQ(toHex(m.unknown_fields()), unknownHex);
                EXPECT_EQ(toHex(m.SerializeAsString()), outHex);
            }};
}

TEST(PbParseTest, ReceivedBytesAreKeptAndWrittenBack) {
    const std::vector<Reparse> rows = {
        // Unknown fields, in every wire type, move behind the known ones.
        reparse<pb::JID>("unknown string before a known field", "2A 01 7A 12 01 61", "2A 01 7A",
                         "12 01 61 2A 01 7A",
                         [](const pb::JID& m) { return m.has_name() && m.name() == "a"; }),
        reparse<pb::JID>("known number with another wire type", "10 05", "10 05", "10 05",
                         [](const pb::JID& m) { return !m.has_name(); }),
        reparse<pb::JID>("unknown varint and tag re-encoded shortest", "A8 00 87 00", "28 07", "28 07",
                         [](const pb::JID& m) { return m.ByteSizeLong() == 2; }),
        reparse<pb::JID>("unknown group kept whole", "2B 08 01 2C 12 01 61", "2B 08 01 2C",
                         "12 01 61 2B 08 01 2C", [](const pb::JID& m) { return m.name() == "a"; }),
        reparse<pb::CommUnreadUL>(
            "fixed-width fields of an empty message", "09 01 02 03 04 05 06 07 08 15 01 02 03 04",
            "09 01 02 03 04 05 06 07 08 15 01 02 03 04", "09 01 02 03 04 05 06 07 08 15 01 02 03 04",
            [](const pb::CommUnreadUL&) { return true; }),

        // Undefined enum values: the field stays absent, tag and value go to the unknown bytes.
        reparse<pb::Virlo>(
            "undefined command", "40 04 4A 01 70", "40 04", "4A 01 70 40 04",
            [](const pb::Virlo& m) { return !m.has_command() && m.command() == pb::Virlo::SYNC; }),
        reparse<pb::Virlo>(
            "undefined element of an unpacked list", "58 01 58 03 58 02", "58 03", "58 01 58 02 58 03",
            [](const pb::Virlo& m) {
                return m.encrypt_type_size() == 2 && m.encrypt_type(0) == 1 && m.encrypt_type(1) == 2;
            }),
        reparse<pb::Virlo>(
            "packed list, undefined element kept unpacked", "5A 03 00 05 02", "58 05", "58 00 58 02 58 05",
            [](const pb::Virlo& m) {
                return m.encrypt_type_size() == 2 && m.encrypt_type(0) == 0 && m.encrypt_type(1) == 2;
            }),
        reparse<pb::Meta>("undefined namespace", "28 05", "28 05", "28 05",
                          [](const pb::Meta& m) { return !m.has_ns(); }),
        reparse<pb::Meta>("enum varint above 32 bits keeps its low bits", "28 81 80 80 80 10", "", "28 01",
                          [](const pb::Meta& m) { return m.has_ns() && m.ns() == pb::Meta::CHAT; }),
        reparse<pb::Status>("undefined code 19", "08 13", "08 13", "08 13",
                            [](const pb::Status& m) { return !m.has_error_code() && m.error_code() == 0; }),
        reparse<pb::Status>("negative code comes back in ten bytes", "08 FF FF FF FF FF FF FF FF FF 01",
                            "08 FF FF FF FF FF FF FF FF FF 01", "08 FF FF FF FF FF FF FF FF FF 01",
                            [](const pb::Status& m) { return !m.has_error_code(); }),
        reparse<pb::Provision>(
            "packed compress types", "2A 02 00 01", "", "28 00 28 01",
            [](const pb::Provision& m) { return m.compress_type_size() == 2 && m.compress_type(1) == 1; }),
        reparse<pb::Provision>(
            "packed run with an undefined compress type", "2A 02 00 07", "28 07", "28 00 28 07",
            [](const pb::Provision& m) { return m.compress_type_size() == 1 && m.compress_type(0) == 0; }),
        reparse<pb::Provision>("undefined OS code", "08 07", "08 07", "08 07",
                               [](const pb::Provision& m) { return !m.has_os_type() && m.os_type() == 0; }),
        reparse<pb::Provision>("undefined network type", "18 06", "18 06", "18 06",
                               [](const pb::Provision& m) { return !m.has_network_type(); }),
        reparse<pb::Provision>("undefined unpacked encrypt type", "30 03", "30 03", "30 03",
                               [](const pb::Provision& m) { return m.encrypt_type_size() == 0; }),
        reparse<pb::KeyValue>(
            "value type 0", "10 00", "10 00", "10 00",
            [](const pb::KeyValue& m) { return !m.has_type() && m.type() == pb::KeyValue::BOOL; }),
        reparse<pb::KeyValue>(
            "value type 9", "0A 01 6B 10 09", "10 09", "0A 01 6B 10 09",
            [](const pb::KeyValue& m) { return !m.has_type() && m.type() == pb::KeyValue::BOOL; }),
        reparse<pb::MessageBody>(
            "undefined body type", "08 07 12 03 12 01 61", "08 07", "12 03 12 01 61 08 07",
            [](const pb::MessageBody& m) {
                return !m.has_type() && m.type() == pb::MessageBody::NORMAL && m.has_from();
            }),
        reparse<pb::MessageBody_Content>("undefined item type", "08 07 12 01 78", "08 07", "12 01 78 08 07",
                                         [](const pb::MessageBody_Content& m) { return !m.has_type(); }),
        reparse<pb::RosterBody>("undefined roster operation", "08 0A", "08 0A", "08 0A",
                                [](const pb::RosterBody& m) { return !m.has_operation(); }),
        reparse<pb::RosterBody>("undefined roster status code", "12 02 08 04", "", "12 02 08 04",
                                [](const pb::RosterBody& m) {
                                    return m.has_status() && !m.status().has_error_code() &&
                                           toHex(m.status().unknown_fields()) == "08 04";
                                }),
        reparse<pb::MUCBody>("undefined group operation", "10 1D 32 01 78", "10 1D", "32 01 78 10 1D",
                             [](const pb::MUCBody& m) { return !m.has_operation() && m.reason() == "x"; }),
        reparse<pb::MUCBody_Status>("undefined group status code", "08 06", "08 06", "08 06",
                                    [](const pb::MUCBody_Status& m) { return !m.has_error_code(); }),
        reparse<pb::MUCBody_Setting>("undefined setting type", "18 05", "18 05", "18 05",
                                     [](const pb::MUCBody_Setting& m) { return !m.has_type(); }),
        reparse<pb::ConferenceBody>(
            "undefined call operation", "10 08 78 01", "10 08", "78 01 10 08",
            [](const pb::ConferenceBody& m) { return !m.has_operation() && m.route_flag() == 1; }),
        reparse<
            pb::ConferenceBody>("undefined type, identity, end reason and control", "20 02 40 02 58 07 70 04",
                                "20 02 40 02 58 07 70 04", "20 02 40 02 58 07 70 04",
                                [](const pb::ConferenceBody& m) {
                                    return !m.has_type() && !m.has_identity() && !m.has_end_reason() &&
                                           !m.has_control_type();
                                }),
        reparse<pb::StatisticsBody>(
            "undefined statistics operation and network", "08 05 20 06", "08 05 20 06", "08 05 20 06",
            [](const pb::StatisticsBody& m) { return !m.has_operation() && !m.has_network(); }),

        // Booleans read any non-zero varint as true and write 01.
        reparse<pb::CommSyncDL>("non-zero booleans", "38 02 48 FF 01", "", "38 01 48 01",
                                [](const pb::CommSyncDL& m) { return m.is_last() && m.is_roam(); }),
        reparse<pb::Provision>("64-bit manual-login flag", "50 80 80 80 80 80 80 80 80 80 01", "", "50 01",
                               [](const pb::Provision& m) { return m.is_manual_login(); }),
        reparse<pb::ConferenceBody>("is_direct 5", "68 05", "", "68 01",
                                    [](const pb::ConferenceBody& m) { return m.is_direct(); }),
        reparse<pb::MUCBody>("is_chatroom 2", "38 02", "", "38 01",
                             [](const pb::MUCBody& m) { return m.is_chatroom(); }),

        // Repeated occurrences: last scalar wins, messages merge, lists keep their order.
        reparse<pb::Meta>("id twice", "08 01 08 02", "", "08 02",
                          [](const pb::Meta& m) { return m.id() == 2; }),
        reparse<pb::Meta>(
            "from twice merges", "12 03 12 01 61 12 03 1A 01 64", "", "12 06 12 01 61 1A 01 64",
            [](const pb::Meta& m) { return m.from().name() == "a" && m.from().domain() == "d"; }),
        reparse<pb::MessageBody>("msg_config twice", "3A 02 08 01 3A 00", "", "3A 02 08 01",
                                 [](const pb::MessageBody& m) { return m.msg_config().allow_group_ack(); }),
        reparse<pb::MessageBody_Content>(
            "size twice", "6A 09 09 00 00 00 00 00 00 08 40 6A 09 11 00 00 00 00 00 00 10 40", "",
            "6A 12 09 00 00 00 00 00 00 08 40 11 00 00 00 00 00 00 10 40",
            [](const pb::MessageBody_Content& m) { return m.size().width() == 3 && m.size().height() == 4; }),
        reparse<pb::RosterBody>("status twice", "12 02 08 01 12 03 12 01 78", "", "12 05 08 01 12 01 78",
                                [](const pb::RosterBody& m) {
                                    return m.status().error_code() == 1 && m.status().description() == "x";
                                }),
        reparse<pb::MUCBody>(
            "three targets in order", "22 03 12 01 61 22 03 12 01 62 22 03 12 01 63", "",
            "22 03 12 01 61 22 03 12 01 62 22 03 12 01 63",
            [](const pb::MUCBody&
                   m) { return m.to_size() == 3 && m.to(0).name() == "a" && m.to(2).name() == "c"; }),
        reparse<pb::CommSyncDL>(
            "metas in arrival order", "22 02 08 03 22 02 08 01", "", "22 02 08 03 22 02 08 01",
            [](const pb::CommSyncDL& m) {
                return m.metas_size() == 2 && m.metas(0).id() == 3 && m.metas(1).id() == 1;
            }),
        reparse<pb::KeyValue>("last oneof member wins (string)", "18 05 32 01 76", "", "32 01 76",
                              [](const pb::KeyValue& m) {
                                  return m.value_case() == pb::KeyValue::kStringValue &&
                                         m.string_value() == "v" && m.varint_value() == 0;
                              }),
        reparse<pb::KeyValue>("last oneof member wins (varint)", "32 01 76 18 05", "", "18 05",
                              [](const pb::KeyValue& m) {
                                  return m.value_case() == pb::KeyValue::kVarintValue &&
                                         m.varint_value() == 5 && m.string_value().empty();
                              }),
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        row.run();
    }
}

TEST(PbParseTest, MalformedInputFailsTheParse) {
    const char* inputs[] = {
        "08",                                   // varint missing
        "08 FF",                                // varint cut short
        "08 FF FF FF FF FF FF FF FF FF FF 01",  // varint of eleven bytes
        "32 02 61",                             // length beyond the input
        "12 05 12 01",                          // sub-message beyond the input
        "12 02 12 05",                          // inner length beyond its sub-message
        "09 00 00",                             // unknown fixed64 cut short
        "08 01 00 08 01",                       // 0 tag before further bytes
        "08 01 00",                             // 0 tag at the end
        "08 01 0C",                             // end-of-group tag outside a group
        "0E 01",                                // wire type 6
        "0F 01",                                // wire type 7
        "2B 08 01",                             // group never closed
        "2B 08 01 34",                          // group closed with another number
    };
    for (const char* hex : inputs) {
        pb::Meta m;
        EXPECT_FALSE(m.ParseFromString(fromHex(hex))) << hex;
    }
}

TEST(PbParseTest, RuntimeParseLimits) {
    // Nesting: 100 levels (here unknown groups, the schema itself nests at most four deep) parse,
    // the 101st fails.
    auto nested = [](int depth) { return std::string(depth, '\x2B') + std::string(depth, '\x2C'); };
    pb::JID jid;
    EXPECT_TRUE(jid.ParseFromString(nested(100)));
    EXPECT_FALSE(jid.ParseFromString(nested(101)));

    // Size: the runtime in use puts no 64 MiB cap on parsing a whole string.
    pb::Virlo frame;
    frame.set_command(pb::Virlo::SYNC);
    frame.set_payload(std::string(64 * 1024 * 1024 + 1, 'x'));
    pb::Virlo parsed;
    ASSERT_TRUE(parsed.ParseFromString(frame.SerializeAsString()));
    EXPECT_EQ(parsed.payload().size(), 64u * 1024 * 1024 + 1);
}

TEST(PbParseTest, ParseReplacesEarlierContent) {
    pb::Meta m;
    m.set_id(1);
    m.mutable_from()->set_name("a");
    ASSERT_TRUE(m.ParseFromString(fromHex("98 01 01")));  // only an unknown field 19
    EXPECT_FALSE(m.has_id());
    EXPECT_FALSE(m.has_from());
    EXPECT_EQ(toHex(m.unknown_fields()), "98 01 01");
    ASSERT_TRUE(m.ParseFromString(""));
    EXPECT_TRUE(m.unknown_fields().empty());
    EXPECT_EQ(m.ByteSizeLong(), 0u);
}

TEST(PbParseTest, KeyValueTypeDefaultsToBool) {
    pb::KeyValue kv;
    EXPECT_FALSE(kv.has_type());
    EXPECT_EQ(kv.type(), pb::KeyValue::BOOL);
    EXPECT_EQ(kv.value_case(), pb::KeyValue::VALUE_NOT_SET);
    EXPECT_EQ(kv.SerializeAsString(), "");

    kv.set_type(pb::KeyValue::STRING);
    kv.set_key("k");
    kv.Clear();
    EXPECT_FALSE(kv.has_type());
    EXPECT_EQ(kv.type(), pb::KeyValue::BOOL);
    EXPECT_FALSE(kv.has_key());

    // The default is not written: a pair whose type is left unset carries no field 2.
    kv.set_key("k");
    EXPECT_EQ(toHex(kv.SerializeAsString()), "0A 01 6B");
    kv.set_type(pb::KeyValue::BOOL);
    EXPECT_EQ(toHex(kv.SerializeAsString()), "0A 01 6B 10 01");
    kv.clear_type();
    EXPECT_FALSE(kv.has_type());
    EXPECT_EQ(kv.type(), pb::KeyValue::BOOL);
}

TEST(PbParseTest, AbsentFieldsReadDefaultsAndStayAbsent) {
    pb::Meta meta;
    EXPECT_EQ(&meta.to(), &pb::JID::default_instance());
    EXPECT_FALSE(meta.has_to());
    pb::JID* to = meta.mutable_to();
    EXPECT_TRUE(meta.has_to());
    EXPECT_NE(to, &pb::JID::default_instance());

    pb::Virlo frame;
    EXPECT_EQ(frame.version(), pb::Virlo::VIRLO_V1);
    EXPECT_EQ(frame.command(), pb::Virlo::SYNC);
    EXPECT_FALSE(frame.has_command());
    EXPECT_FALSE(frame.has_guid());

    pb::CommSyncDL dl;
    EXPECT_FALSE(dl.is_last());
    EXPECT_FALSE(dl.is_roam());
    EXPECT_EQ(dl.next_key() + dl.meta_id() + dl.server_id() + dl.timestamp(), 0u);
    EXPECT_TRUE(dl.queue().name().empty());
    EXPECT_FALSE(dl.has_status());
    EXPECT_FALSE(dl.has_queue());

    pb::ConferenceBody call;
    EXPECT_EQ(call.status().error_code(), 0);
    EXPECT_FALSE(call.has_status());

    pb::MessageBody body;
    EXPECT_EQ(body.type(), pb::MessageBody::NORMAL);
    EXPECT_FALSE(body.msg_config().allow_group_ack());
    EXPECT_FALSE(body.has_msg_config());
    pb::MessageBody_Content item;
    EXPECT_EQ(item.type(), pb::MessageBody_Content::TEXT);
    EXPECT_EQ(item.size().width(), 0);
    EXPECT_EQ(item.size().height(), 0);
    EXPECT_FALSE(item.has_size());

    EXPECT_EQ(pb::MUCBody().operation(), pb::MUCBody::CREATE);
    EXPECT_EQ(pb::RosterBody().operation(), pb::RosterBody::GET_ROSTER);
    EXPECT_EQ(pb::StatisticsBody().operation(), pb::StatisticsBody::USAGE_REPORT);
    EXPECT_FALSE(pb::StatisticsBody().has_operation());
    EXPECT_EQ(pb::RedirectInfo().port(), 0u);
    EXPECT_FALSE(pb::RedirectInfo().has_port());
}

TEST(PbParseTest, ClearedFieldsAreNotWritten) {
    pb::Meta meta;
    meta.set_id(5);
    meta.set_payload("ab");
    meta.set_allocated_from(new pb::JID);
    EXPECT_TRUE(meta.has_from());
    meta.clear_id();
    meta.clear_payload();
    meta.set_allocated_from(nullptr);
    EXPECT_FALSE(meta.has_id() || meta.has_payload() || meta.has_from());
    EXPECT_EQ(meta.SerializeAsString(), "");

    // A cleared sub-message keeps its object for reuse but loses its presence.
    pb::MessageBody_Content item;
    pb::MessageBody_Content_Size* size = item.mutable_size();
    size->set_width(3);
    item.clear_size();
    EXPECT_FALSE(item.has_size());
    EXPECT_EQ(item.SerializeAsString(), "");
    EXPECT_EQ(item.mutable_size(), size);
    EXPECT_FALSE(size->has_width());

    pb::Provision login;
    login.add_compress_type(pb::Provision::COMPRESS_ZLIB);
    login.add_encrypt_type(pb::ENCRYPT_AES_128_CBC);
    login.clear_compress_type();
    EXPECT_EQ(toHex(login.SerializeAsString()), "30 01");
}

TEST(PbParseTest, CopySwapAndMerge) {
    pb::Status status;
    ASSERT_TRUE(status.ParseFromString(fromHex("08 05 1A 03 0A 01 68 50 01")));
    const std::string bytes = status.SerializeAsString();

    status.CopyFrom(status);
    EXPECT_EQ(status.SerializeAsString(), bytes);
    status.Swap(&status);
    EXPECT_EQ(status.SerializeAsString(), bytes);

    // Copies carry the unknown bytes along.
    pb::Status copy(status);
    EXPECT_EQ(toHex(copy.unknown_fields()), "50 01");
    pb::Status assigned;
    assigned = status;
    EXPECT_EQ(assigned.SerializeAsString(), bytes);

    // Merging appends list elements and unknown bytes and overwrites present scalars.
    pb::Status other;
    other.set_reason("r");
    other.add_redirect_info()->set_host("a");
    copy.MergeFrom(other);
    EXPECT_EQ(copy.error_code(), pb::Status::REDIRECT);
    EXPECT_EQ(copy.reason(), "r");
    ASSERT_EQ(copy.redirect_info_size(), 2);
    EXPECT_EQ(copy.redirect_info(1).host(), "a");

    // Sub-messages merge field by field.
    pb::Meta a, b;
    a.mutable_to()->set_name("n");
    b.mutable_to()->set_domain("d");
    b.set_id(9);
    a.MergeFrom(b);
    EXPECT_EQ(a.to().name(), "n");
    EXPECT_EQ(a.to().domain(), "d");
    EXPECT_EQ(a.id(), 9u);

    pb::Meta swapped;
    swapped.Swap(&a);
    EXPECT_FALSE(a.has_to());
    EXPECT_EQ(swapped.to().name(), "n");
}

TEST(PbParseTest, OneofHoldsOneMember) {
    pb::KeyValue kv;
    kv.set_string_value("v");
    kv.set_varint_value(5);
    EXPECT_EQ(kv.value_case(), pb::KeyValue::kVarintValue);
    EXPECT_FALSE(kv.has_string_value());
    EXPECT_EQ(kv.string_value(), "");
    EXPECT_EQ(toHex(kv.SerializeAsString()), "18 05");

    *kv.mutable_string_value() += "w";
    EXPECT_EQ(kv.value_case(), pb::KeyValue::kStringValue);
    EXPECT_EQ(kv.string_value(), "w");
    EXPECT_EQ(kv.varint_value(), 0);
    kv.clear_value();
    EXPECT_EQ(kv.value_case(), pb::KeyValue::VALUE_NOT_SET);
    EXPECT_EQ(kv.SerializeAsString(), "");

    // Merging a pair without a member keeps ours; one with a member replaces it.
    pb::KeyValue target, keyOnly, number;
    target.set_key("b");
    target.set_string_value("v");
    keyOnly.set_key("a");
    target.MergeFrom(keyOnly);
    EXPECT_EQ(target.key(), "a");
    EXPECT_EQ(target.string_value(), "v");
    number.set_varint_value(5);
    target.MergeFrom(number);
    EXPECT_EQ(target.value_case(), pb::KeyValue::kVarintValue);
    EXPECT_EQ(target.varint_value(), 5);

    pb::KeyValue other;
    other.set_double_value(1.5);
    target.Swap(&other);
    EXPECT_EQ(target.value_case(), pb::KeyValue::kDoubleValue);
    EXPECT_EQ(other.value_case(), pb::KeyValue::kVarintValue);
    EXPECT_EQ(other.key(), "a");
    EXPECT_FALSE(target.has_key());
}

}  // namespace
}  // namespace kalvexo
