// Wire vectors of the schema: every record is checked against its bytes in both directions, and a
// few of them are decoded by the schema compiler itself, so the bytes do not rest on the engine's
// own reading of them.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "protocol/generated/conferencebody.pb.h"
#include "protocol/generated/jid.pb.h"
#include "protocol/generated/keyvalue.pb.h"
#include "support/kxtestcommand.h"
#include "support/kxtesttempdir.h"
#include "protocol/generated/messagebody.pb.h"
#include "protocol/generated/mucbody.pb.h"
#include "protocol/pbtesthex.h"
#include "protocol/generated/rosterbody.pb.h"
#include "protocol/generated/statisticsbody.pb.h"
#include "protocol/generated/virlo.pb.h"

namespace kalvexo {
namespace {

using google::protobuf::MessageLite;
using test::canonHex;
using test::fromHex;
using test::toHex;
using Size = pb::MessageBody_Content_Size;

// A JID holding only a name, as the chat, roster and group bodies write them.
void setName(pb::JID* jid, const char* name) { jid->set_name(name); }
// True when the name is present and no other part is. The presence tests matter: a JID that also
// carried an app key or a domain would still have the right name(), and would slip through a
// comparison of the text alone.
bool isName(const pb::JID& jid, const char* name) {
    return jid.has_name() && jid.name() == name && !jid.has_app_key() && !jid.has_domain() &&
           !jid.has_client_resource();
}
// Callers pass whole numbers such as 1 and 2, which become doubles here. Both members are set, so
// a Size written by this helper takes 18 bytes: a one-byte tag and eight value bytes for each.
// That is the 12 (hex) length in the VIDEO vector.
void setSize(Size* size, double width, double height) {
    size->set_width(width);
    size->set_height(height);
}
// Exact comparison of doubles is sound here because the test values 1 and 2 have exact binary
// forms and the wire carries all eight bytes unrounded.
bool isSize(const Size& size, double width, double height) {
    return size.has_width() && size.width() == width && size.has_height() && size.height() == height;
}
// Writes the three parts that make a text attribute. With "a" and "v" the record is 0A 01 61 10 07
// 32 01 76, eight bytes, which is why the vectors that nest such a pair show 08 as its length. The
// type has to be set by hand: setting string_value does not touch it.
void setStringPair(pb::KeyValue* kv, const char* key, const char* value) {
    kv->set_key(key);
    kv->set_type(pb::KeyValue::STRING);
    kv->set_string_value(value);
}
// Presence is asked for the type and the value; the key is compared by text, which is enough as
// long as callers pass a key that is not empty.
bool isStringPair(const pb::KeyValue& kv, const char* key, const char* value) {
    return kv.key() == key && kv.has_type() && kv.type() == pb::KeyValue::STRING && kv.has_string_value() &&
           kv.string_value() == value;
}

// One row of the table with its message type erased. The two std::function members hide the
// concrete class, so records of unrelated types can share one vector and be run by one loop.
struct Golden {
    // Used as the trace text of a failing row, so it should tell the row apart from its
    // neighbours.
    std::string label;
    // Held in the form canonHex returns, because the test compares it as a string with the output
    // of toHex. The spacing in the table is there for the reader.
    std::string hex;
    // Builds a new record on each call and returns its bytes; it does not look at hex.
    std::function<std::string()> encode;
    // Takes the bytes to parse and returns an AssertionResult rather than a bool, so that the
    // reason for a mismatch reaches the test output.
    std::function<testing::AssertionResult(const std::string&)> decode;
};

// fill builds the record through the generated setters; check reads the parsed record back
// through the getters, presence included. A parse that leaves unknown bytes is a mismatch too: it
// means a field number or wire type of the schema differs from the vector.
template <class M>
Golden row(const char* label, const char* hex, void (*fill)(M&), bool (*check)(const M&)) {
    // The message type is named explicitly at each call, as in row<pb::JID>. That lets the
    // capture-free lambdas convert to the two function pointers; with a deduced M the conversion
    // would not be considered. A lambda that captures something cannot be passed here.
    Golden g{label, canonHex(hex), nullptr, nullptr};
    // Captures the pointer by value, since the closure is stored in the table and runs long after
    // this function has returned.
    g.encode = [fill] {
        M m;
        fill(m);
        std::string out;
        // EXPECT and not ASSERT, because a fatal assertion needs a function returning void and
        // this lambda returns the bytes. After a failure the row goes on and is compared with
        // whatever was written.
        EXPECT_TRUE(m.SerializeToString(&out));
        return out;
    };
    // The checks run from the coarsest to the finest: malformed bytes, then bytes the schema does
    // not know, then wrong values. The first that fails gives the message.
    g.decode = [check](const std::string& bytes) -> testing::AssertionResult {
        M m;
        if (!m.ParseFromString(bytes)) return testing::AssertionFailure() << "does not parse";
        // In the lite runtime the unknown fields are a plain string of raw bytes, so they can be
        // printed as hex. An enum number outside its valid set ends up here as well. The string
        // belongs to this record; a nested message keeps its own, so nested fields are covered by
        // the getters in check.
        if (!m.unknown_fields().empty())
            return testing::AssertionFailure() << "unknown bytes " << toHex(m.unknown_fields());
        if (!check(m)) return testing::AssertionFailure() << "parsed fields differ";
        return testing::AssertionSuccess();
    };
    return g;
}

// The table is built on the first call and kept for the life of the program, so the returned
// reference stays valid. To read a vector, split each tag into field number times 8 plus wire
// type: 12 hex is 18, which is 2 * 8 + 2, field 2 with a length-delimited value.
const std::vector<Golden>& goldenVectors() {
    static const std::vector<Golden> rows = {
        // JID
        row<pb::JID>(
            "JID with no part", "", [](pb::JID&) {},
            [](const pb::JID& m) {
                // A record with no bytes parses successfully. The getters of absent parts then
                // return the empty text, which is why absence has to be asked through the has_
                // methods and not read from the value.
                return !m.has_app_key() && !m.has_name() && !m.has_domain() && !m.has_client_resource() &&
                       m.name().empty() && m.client_resource().empty();
            }),
        row<pb::JID>(
            "JID from a name alone", "12 02 75 31", [](pb::JID& m) { m.set_name("u1"); },
            [](const pb::JID& m) { return isName(m, "u1"); }),
        row<pb::JID>(
            "JID part set to the empty text", "0A 00", [](pb::JID& m) { m.set_app_key(""); },
            [](const pb::JID& m) { return m.has_app_key() && m.app_key().empty() && !m.has_name(); }),
        row<pb::JID>(
            "JID with all four parts", "0A 01 6B 12 01 6E 1A 01 64 22 01 72",
            [](pb::JID& m) {
                // Four length-delimited fields numbered 1 to 4 give the tags 0A, 12, 1A and 22.
                // Each part has a different letter, so two swapped field numbers would show up in
                // both directions.
                m.set_app_key("k");
                m.set_name("n");
                m.set_domain("d");
                m.set_client_resource("r");
            },
            [](const pb::JID& m) {
                return m.app_key() == "k" && m.name() == "n" && m.domain() == "d" &&
                       m.client_resource() == "r";
            }),

        // Virlo frame record
        row<pb::Virlo>(
            "frame with command SYNC only", "40 00", [](pb::Virlo& m) { m.set_command(pb::Virlo::SYNC); },
            [](const pb::Virlo& m) {
                // SYNC has the value 0 and is nevertheless written as 40 00, because the field
                // tracks presence. has_command() is what separates an explicit SYNC from a frame
                // that has no command.
                return m.has_command() && m.command() == pb::Virlo::SYNC && !m.has_version() &&
                       m.encrypt_type_size() == 0;
            }),
        row<pb::Virlo>(
            "login frame, fields in number order", "08 00 12 03 12 01 75 40 03 4A 01 70 58 01 62 01 6B",
            [](pb::Virlo& m) {
                // The serializer writes by field number, whatever the order of the setter calls:
                // version 1, guid 2, command 8, payload 9, encrypt_type 11, encrypt_key 12.
                m.set_version(pb::Virlo::VIRLO_V1);
                setName(m.mutable_guid(), "u");
                m.set_command(pb::Virlo::PROVISION);
                m.set_payload("p");
                // A repeated enum of this schema is written unpacked, with its tag before each
                // element: 58 01. A packed field would give 5A 01 01 for the same list, so the
                // vector also pins that choice.
                m.add_encrypt_type(pb::ENCRYPT_AES_128_CBC);
                m.set_encrypt_key("k");
            },
            [](const pb::Virlo& m) {
                // has_auth() must be false here, as the vector holds no field 3; the sync upload
                // row below covers the frame that does carry it.
                return m.has_version() && m.version() == pb::Virlo::VIRLO_V1 && isName(m.guid(), "u") &&
                       !m.has_auth() && m.command() == pb::Virlo::PROVISION && m.payload() == "p" &&
                       m.encrypt_type_size() == 1 && m.encrypt_type(0) == pb::ENCRYPT_AES_128_CBC &&
                       m.encrypt_key() == "k";
            }),
        row<pb::Virlo>(
            "sync upload frame, compressed", "08 00 1A 01 61 20 01 40 00 4A 01 78 58 00",
            [](pb::Virlo& m) {
                m.set_version(pb::Virlo::VIRLO_V1);
                m.set_auth("a");
                // This is a plain integer field, not an enum: the setter takes the literal 1
                // directly. It goes out as 20 01, and the misspelt name is the one the generated
                // accessors use.
                m.set_compress_algorimth(1);
                m.set_command(pb::Virlo::SYNC);
                m.set_payload("x");
                // Elements of a repeated field are written whatever their value, so ENCRYPT_NONE,
                // which is 0, still takes the two bytes 58 00. The list then has one element,
                // which differs from an empty list.
                m.add_encrypt_type(pb::ENCRYPT_NONE);
            },
            [](const pb::Virlo& m) {
                // Presence is tested for the command because its value here is 0; the other fields
                // have values that differ from an empty or zero default.
                return m.auth() == "a" && m.has_compress_algorimth() && m.compress_algorimth() == 1 &&
                       m.has_command() && m.payload() == "x" && m.encrypt_type_size() == 1 &&
                       m.encrypt_type(0) == pb::ENCRYPT_NONE;
            }),
        row<pb::Virlo>(
            "frame fields the client never sets", "28 05 32 02 75 61 38 07 50 0A",
            [](pb::Virlo& m) {
                // Fields 5, 6, 7 and 10, which the other frame rows leave out. Together with those
                // rows the table covers the numbers 1 to 12 of the record.
                m.set_crypto(5);
                m.set_user_agent("ua");
                m.set_pov(7);
                m.set_device_id(10);
            },
            [](const pb::Virlo& m) {
                return m.crypto() == 5 && m.user_agent() == "ua" && m.pov() == 7 && m.device_id() == 10 &&
                       !m.has_command();
            }),

        // Meta, Status, RedirectInfo
        row<pb::Meta>(
            "meta with id 257, CHAT, payload and route type", "08 81 02 28 01 32 02 61 62 38 01",
            [](pb::Meta& m) {
                // 257 needs two varint bytes. The low seven bits are 1, sent with the continuation
                // bit as 81; the rest is 257 >> 7 = 2, sent as 02.
                m.set_id(257);
                m.set_ns(pb::Meta::CHAT);
                m.set_payload("ab");
                m.set_routetype(pb::Meta::ROUTE_ONLINE_ONLY);
            },
            [](const pb::Meta& m) {
                // from and to are left unset by the builder, so they must read back as absent and
                // not as empty JIDs. The row that follows shows the other case, where an empty JID
                // is present.
                return m.id() == 257 && m.ns() == pb::Meta::CHAT && m.payload() == "ab" &&
                       m.routetype() == pb::Meta::ROUTE_ONLINE_ONLY && !m.has_from() && !m.has_to();
            }),
        row<pb::Meta>(
            "meta with an empty to made present", "1A 00", [](pb::Meta& m) { m.mutable_to(); },
            [](const pb::Meta& m) { return m.has_to() && m.to().ByteSizeLong() == 0 && !m.has_id(); }),
        row<pb::Meta>(
            "meta id 0 is written", "08 00", [](pb::Meta& m) { m.set_id(0); },
            [](const pb::Meta& m) { return m.has_id() && m.id() == 0; }),
        row<pb::Meta>(
            "meta from a sender with server time", "12 03 12 01 61 20 E8 07",
            [](pb::Meta& m) {
                // The nested JID takes three bytes, 12 01 61, behind the tag and length 12 03. The
                // timestamp 1000 is 7 * 128 + 104, so it goes out as E8 07: 104 with the
                // continuation bit, then 7.
                setName(m.mutable_from(), "a");
                m.set_timestamp(1000);
            },
            [](const pb::Meta& m) {
                return isName(m.from(), "a") && m.has_timestamp() && m.timestamp() == 1000 && !m.has_ns();
            }),
        row<pb::Status>(
            "status redirect with one entry", "08 05 1A 06 0A 01 68 10 BB 03",
            [](pb::Status& m) {
                // REDIRECT is 5. The entry is nested with a length of 6: three bytes for the host
                // and three for the port. Port 443 is 3 * 128 + 59 and takes two value bytes, BB
                // 03.
                m.set_error_code(pb::Status::REDIRECT);
                auto* r = m.add_redirect_info();
                r->set_host("h");
                r->set_port(443);
            },
            [](const pb::Status& m) {
                return m.error_code() == pb::Status::REDIRECT && m.redirect_info_size() == 1 &&
                       m.redirect_info(0).host() == "h" && m.redirect_info(0).port() == 443;
            }),
        row<pb::Status>(
            "status redirect with two entries in order", "08 05 1A 06 0A 01 68 10 BB 03 1A 05 0A 01 61 10 50",
            [](pb::Status& m) {
                m.set_error_code(pb::Status::REDIRECT);
                auto* r = m.add_redirect_info();
                r->set_host("h");
                r->set_port(443);
                // The pointer now stands for the second entry; the first is complete and is not
                // touched again. The second is one byte shorter, 5 instead of 6, because port 80
                // fits into a single varint byte.
                r = m.add_redirect_info();
                r->set_host("a");
                r->set_port(80);
            },
            [](const pb::Status& m) {
                // The hosts are checked by index: "h" comes first and "a" second, so entries that
                // were sorted or reversed on the way would fail.
                return m.redirect_info_size() == 2 && m.redirect_info(0).host() == "h" &&
                       m.redirect_info(1).host() == "a" && m.redirect_info(1).port() == 80;
            }),
        row<pb::Status>(
            "status refused, blocked", "08 01 12 07 62 6C 6F 63 6B 65 64",
            [](pb::Status& m) {
                // FAIL is 1. The reason is plain text with its length in front, 12 07 and then the
                // seven letters.
                m.set_error_code(pb::Status::FAIL);
                m.set_reason("blocked");
            },
            [](const pb::Status& m) {
                return m.has_error_code() && m.error_code() == pb::Status::FAIL && m.reason() == "blocked";
            }),

        // Sync, notice and unread exchanges
        row<pb::CommUnreadUL>(
            "unread request is empty", "", [](pb::CommUnreadUL&) {},
            [](const pb::CommUnreadUL& m) { return m.ByteSizeLong() == 0; }),
        row<pb::CommSyncUL>(
            "plain upload carries only the meta", "0A 02 08 01",
            [](pb::CommSyncUL& m) { m.mutable_meta()->set_id(1); },
            [](const pb::CommSyncUL& m) {
                // The optional parts are tested for absence, not for zero, since a key of 0 or a
                // false is_roam that was written would be a different upload on the wire.
                return m.has_meta() && m.meta().id() == 1 && !m.has_key() && !m.has_queue() &&
                       !m.has_is_roam();
            }),
        row<pb::CommSyncUL>(
            "roaming request", "0A 02 08 01 10 AC 02 1A 03 12 01 63 20 01 28 05",
            [](pb::CommSyncUL& m) {
                // The meta is the same as in the plain upload, so both vectors start with 0A 02 08
                // 01; everything after these four bytes belongs to the roaming fields.
                m.mutable_meta()->set_id(1);
                // 300 is 2 * 128 + 44, giving AC 02 behind the tag 10.
                m.set_key(300);
                setName(m.mutable_queue(), "c");
                m.set_is_roam(true);
                m.set_last_full_roam_key(5);
            },
            [](const pb::CommSyncUL& m) {
                return m.key() == 300 && isName(m.queue(), "c") && m.has_is_roam() && m.is_roam() &&
                       m.last_full_roam_key() == 5;
            }),
        row<pb::CommSyncDL>(
            "download with every field",
            "0A 02 08 00 10 01 18 02 22 02 08 03 28 04 32 03 12 01 71 38 01 40 05 48 01",
            [](pb::CommSyncDL& m) {
                // OK is 0, so the nested status is 08 00 and has the length 2. Merely touching
                // mutable_status() without setting the code would give 0A 00 instead.
                m.mutable_status()->set_error_code(pb::Status::OK);
                m.set_meta_id(1);
                m.set_server_id(2);
                // add_metas() appends an empty element and returns a pointer to it, so the id can
                // be set in the same statement.
                m.add_metas()->set_id(3);
                m.set_next_key(4);
                setName(m.mutable_queue(), "q");
                m.set_is_last(true);
                m.set_timestamp(5);
                m.set_is_roam(true);
            },
            [](const pb::CommSyncDL& m) {
                // has_error_code() is asked in place of the value, because the code is 0 and a
                // status without any code could read the same.
                return m.has_status() && m.status().has_error_code() && m.meta_id() == 1 &&
                       m.server_id() == 2 && m.metas_size() == 1 && m.metas(0).id() == 3 &&
                       m.next_key() == 4 && isName(m.queue(), "q") && m.is_last() && m.timestamp() == 5 &&
                       m.is_roam();
            }),
        row<pb::CommNotice>(
            "notice of a queue", "0A 03 12 01 71", [](pb::CommNotice& m) { setName(m.mutable_queue(), "q"); },
            [](const pb::CommNotice& m) { return m.has_queue() && isName(m.queue(), "q"); }),
        row<pb::CommUnreadDL>(
            "unread reply", "0A 02 08 05 12 07 0A 03 12 01 71 10 02 18 07",
            [](pb::CommUnreadDL& m) {
                // A status other than OK next to an unread list: the two are independent fields,
                // and the record carries both at once.
                m.mutable_status()->set_error_code(pb::Status::REDIRECT);
                auto* q = m.add_unread();
                // The queue is a nested JID inside the nested entry. Five bytes for it, 0A 03 12
                // 01 71, and two for the count, 10 02, make the entry length of 07.
                setName(q->mutable_queue(), "q");
                q->set_n(2);
                m.set_timestamp(7);
            },
            [](const pb::CommUnreadDL& m) {
                return m.status().error_code() == pb::Status::REDIRECT && m.unread_size() == 1 &&
                       isName(m.unread(0).queue(), "q") && m.unread(0).n() == 2 && m.timestamp() == 7;
            }),

        // Provision
        row<pb::Provision>(
            "login provision", "08 02 12 05 33 2E 32 2E 30 28 00 28 01 50 01 62 03 61 62 63",
            [](pb::Provision& m) {
                // OS_LINUX is 2. The vector jumps from field 5 to 10 and 12, as the fields between
                // are unset and leave no trace on the wire.
                m.set_os_type(pb::Provision::OS_LINUX);
                m.set_version("3.2.0");
                // Both kinds are listed, and the order of the calls is the order on the wire: 28
                // 00 and then 28 01. COMPRESS_NONE is 0 but is still written, being a list
                // element.
                m.add_compress_type(pb::Provision::COMPRESS_NONE);
                m.add_compress_type(pb::Provision::COMPRESS_ZLIB);
                m.set_is_manual_login(true);
                m.set_device_name("abc");
            },
            [](const pb::Provision& m) {
                // The list is checked by size and by position, so a dropped zero element or a
                // changed order is noticed. has_status() must stay false, since the login record
                // sets none.
                return m.os_type() == pb::Provision::OS_LINUX && m.version() == "3.2.0" &&
                       m.compress_type_size() == 2 && m.compress_type(0) == pb::Provision::COMPRESS_NONE &&
                       m.compress_type(1) == pb::Provision::COMPRESS_ZLIB && m.is_manual_login() &&
                       m.device_name() == "abc" && !m.has_status();
            }),
        row<pb::Provision>(
            "provision with manual login false", "50 00",
            [](pb::Provision& m) { m.set_is_manual_login(false); },
            [](const pb::Provision& m) { return m.has_is_manual_login() && !m.is_manual_login(); }),
        row<pb::Provision>(
            "provision with OS code 16", "08 10",
            [](pb::Provision& m) { m.set_os_type(pb::Provision::OS_OTHER); },
            [](const pb::Provision& m) { return m.has_os_type() && m.os_type() == 16; }),
        row<pb::Provision>(
            "provision with the remaining fields",
            "18 05 22 01 73 30 01 3A 01 6B 42 02 08 11 4A 01 75 5A 01 70 6A 01 72 72 03 24 74 24",
            [](pb::Provision& m) {
                // Covers the numbers the login row leaves out: 3, 4, 6, 7, 8, 9, 11, 13 and 14.
                // With both rows every field from 1 to 14 has been seen on the wire.
                m.set_network_type(pb::Provision::NETWORK_WIRE);
                m.set_app_sign("s");
                m.add_encrypt_type(pb::ENCRYPT_AES_128_CBC);
                m.set_encrypt_key("k");
                // ENCRYPT_ENABLE is 17, hence 42 02 08 11: the status is field 8, and its own
                // field 1 holds 11 hex.
                m.mutable_status()->set_error_code(pb::Status::ENCRYPT_ENABLE);
                m.set_device_uuid("u");
                m.set_password("p");
                m.set_resource("r");
                m.set_auth("$t$");
            },
            [](const pb::Provision& m) {
                return m.network_type() == pb::Provision::NETWORK_WIRE && m.app_sign() == "s" &&
                       m.encrypt_type_size() == 1 && m.encrypt_type(0) == pb::ENCRYPT_AES_128_CBC &&
                       m.encrypt_key() == "k" && m.status().error_code() == pb::Status::ENCRYPT_ENABLE &&
                       m.device_uuid() == "u" && m.password() == "p" && m.resource() == "r" &&
                       m.auth() == "$t$";
            }),

        // KeyValue
        row<pb::KeyValue>(
            "INT -1 takes ten bytes", "0A 01 6B 10 02 18 FF FF FF FF FF FF FF FF FF 01",
            [](pb::KeyValue& m) {
                // A negative number is sent as its 64-bit two's complement. Seven bits fit into a
                // byte, so 64 set bits need nine bytes of FF for the first 63 and a last byte 01
                // for the remaining one.
                m.set_key("k");
                m.set_type(pb::KeyValue::INT);
                m.set_varint_value(-1);
            },
            [](const pb::KeyValue& m) {
                // varint_value is one member of a oneof, so has_varint_value() also says that no
                // float, double or string member is active.
                return m.key() == "k" && m.type() == pb::KeyValue::INT && m.has_varint_value() &&
                       m.varint_value() == -1;
            }),
        row<pb::KeyValue>(
            "BOOL true", "0A 01 6B 10 01 18 01",
            [](pb::KeyValue& m) {
                // BOOL shares field 3 with INT and UINT. The bytes of the value do not tell them
                // apart; the type, here 10 01, is what does.
                m.set_key("k");
                m.set_type(pb::KeyValue::BOOL);
                m.set_varint_value(1);
            },
            [](const pb::KeyValue& m) {
                return m.has_type() && m.type() == pb::KeyValue::BOOL && m.varint_value() == 1;
            }),
        row<pb::KeyValue>(
            "UINT 4294967295 zero-extended", "0A 01 6B 10 03 18 FF FF FF FF 0F",
            [](pb::KeyValue& m) {
                // The value is widened as an unsigned number, so the upper 32 bits stay 0. The 32
                // set bits fill four bytes of seven bits and leave four bits for the fifth: FF FF
                // FF FF 0F. A sign-extended value would need ten bytes and read back as -1.
                m.set_key("k");
                m.set_type(pb::KeyValue::UINT);
                m.set_varint_value(4294967295LL);
            },
            [](const pb::KeyValue& m) {
                return m.type() == pb::KeyValue::UINT && m.varint_value() == 4294967295LL;
            }),
        row<pb::KeyValue>(
            "FLOAT 1.5", "0A 01 6B 10 05 25 00 00 C0 3F",
            [](pb::KeyValue& m) {
                // Tag 25 is field 4 with the four-byte wire type. 1.5f is 3FC00000 and is sent
                // with the low byte first, 00 00 C0 3F.
                m.set_key("k");
                m.set_type(pb::KeyValue::FLOAT);
                m.set_float_value(1.5f);
            },
            [](const pb::KeyValue& m) {
                // value_case() names the active member of the oneof. A value sent under another
                // member would leave this one inactive.
                return m.value_case() == pb::KeyValue::kFloatValue && m.float_value() == 1.5f;
            }),
        row<pb::KeyValue>(
            "DOUBLE 1.5", "0A 01 6B 10 06 29 00 00 00 00 00 00 F8 3F",
            [](pb::KeyValue& m) {
                // Tag 29 is field 5 with the eight-byte wire type. The number is the same as in
                // the FLOAT row, but a double holds it as 3FF8000000000000, again sent low byte
                // first.
                m.set_key("k");
                m.set_type(pb::KeyValue::DOUBLE);
                m.set_double_value(1.5);
            },
            [](const pb::KeyValue& m) {
                return m.value_case() == pb::KeyValue::kDoubleValue && m.double_value() == 1.5;
            }),
        row<pb::KeyValue>(
            "STRING v", "0A 01 6B 10 07 32 01 76", [](pb::KeyValue& m) { setStringPair(&m, "k", "v"); },
            [](const pb::KeyValue& m) { return isStringPair(m, "k", "v"); }),
        row<pb::KeyValue>(
            "JSON_STRING", "0A 01 6A 10 08 32 02 7B 7D",
            [](pb::KeyValue& m) {
                // JSON text travels in the same string member as STRING, field 6; just the type
                // differs, 8 instead of 7. A reader that ignored the type could not tell the two
                // apart.
                m.set_key("j");
                m.set_type(pb::KeyValue::JSON_STRING);
                m.set_string_value("{}");
            },
            [](const pb::KeyValue& m) {
                return m.type() == pb::KeyValue::JSON_STRING && m.string_value() == "{}";
            }),
        row<pb::KeyValue>(
            "float member 0 is still written", "25 00 00 00 00",
            [](pb::KeyValue& m) { m.set_float_value(0); },
            [](const pb::KeyValue& m) {
                // Members of a oneof track presence even for 0, so the field is written as five
                // bytes and read back as set. The key and the type are separate fields and stay
                // absent, which shows that the value does not depend on them.
                return m.has_float_value() && m.float_value() == 0 && !m.has_key() && !m.has_type();
            }),

        // MessageBody
        row<pb::MessageBody>(
            "body with type CHAT only", "08 01",
            [](pb::MessageBody& m) { m.set_type(pb::MessageBody::CHAT); },
            [](const pb::MessageBody& m) { return m.has_type() && m.type() == pb::MessageBody::CHAT; }),
        row<pb::MessageBody>(
            "one-to-one text message", "08 01 12 03 12 01 61 1A 03 12 01 62 22 06 08 00 12 02 68 69",
            [](pb::MessageBody& m) {
                // CHAT is 1. from and to have the same inner bytes apart from the letter, so the
                // tags 12 and 1A are what keeps the sender and the receiver apart.
                m.set_type(pb::MessageBody::CHAT);
                setName(m.mutable_from(), "a");
                setName(m.mutable_to(), "b");
                auto* c = m.add_contents();
                // TEXT is 0 and is written explicitly as 08 00; these two bytes and four for "hi"
                // make the item length of 06.
                c->set_type(pb::MessageBody_Content::TEXT);
                c->set_text("hi");
            },
            [](const pb::MessageBody& m) {
                // The size of the contents is checked before an element is read, since indexing
                // past the end of a repeated field is not allowed; && stops at the first false
                // operand.
                return isName(m.from(), "a") && isName(m.to(), "b") && m.contents_size() == 1 &&
                       m.contents(0).has_type() && m.contents(0).type() == pb::MessageBody_Content::TEXT &&
                       m.contents(0).text() == "hi" && !m.has_msg_config();
            }),
        row<pb::MessageBody>(
            "group read acknowledgement", "08 04 12 03 12 01 67 1A 03 12 01 61 30 05 3A 02 08 01 42 02 6F 6B",
            [](pb::MessageBody& m) {
                // READ_ACK is 4. The record has no contents: what it acknowledges is in fields 6
                // and 8, and the config in between is field 7.
                m.set_type(pb::MessageBody::READ_ACK);
                setName(m.mutable_from(), "g");
                setName(m.mutable_to(), "a");
                m.set_ack_message_id(5);
                // The flag sits in a nested message of its own, so it costs four bytes, 3A 02 08
                // 01. The nested message comes into being through mutable_msg_config().
                m.mutable_msg_config()->set_allow_group_ack(true);
                m.set_ack_content("ok");
            },
            [](const pb::MessageBody& m) {
                // has_msg_config() is asked before the flag is read, so a missing config is
                // reported as a mismatch in its own right.
                return m.type() == pb::MessageBody::READ_ACK && isName(m.from(), "g") &&
                       isName(m.to(), "a") && m.ack_message_id() == 5 && m.has_msg_config() &&
                       m.msg_config().allow_group_ack() && m.ack_content() == "ok";
            }),
        row<pb::MessageBody>(
            "acknowledged message id 300", "30 AC 02", [](pb::MessageBody& m) { m.set_ack_message_id(300); },
            [](const pb::MessageBody& m) { return m.has_ack_message_id() && m.ack_message_id() == 300; }),
        row<pb::MessageBody>(
            "acknowledged message id 2^63", "30 80 80 80 80 80 80 80 80 80 01",
            [](pb::MessageBody& m) { m.set_ack_message_id(9223372036854775808ULL); },
            [](const pb::MessageBody& m) { return m.ack_message_id() == 9223372036854775808ULL; }),
        row<pb::MessageBody>(
            "extension attribute", "2A 08 0A 01 61 10 07 32 01 76",
            [](pb::MessageBody& m) { setStringPair(m.add_ext(), "a", "v"); },
            [](const pb::MessageBody& m) { return m.ext_size() == 1 && isStringPair(m.ext(0), "a", "v"); }),

        // MessageBody.Content and its Size
        row<pb::MessageBody_Content>(
            "item with type TEXT only", "08 00",
            [](pb::MessageBody_Content& m) { m.set_type(pb::MessageBody_Content::TEXT); },
            [](const pb::MessageBody_Content& m) {
                // The value of TEXT is 0, so has_type() carries the weight of this check: it
                // proves that the two bytes were read as field 1.
                return m.has_type() && m.type() == pb::MessageBody_Content::TEXT;
            }),
        row<pb::MessageBody_Content>(
            "thumbnail display name takes a two-byte tag", "82 01 01 61",
            [](pb::MessageBody_Content& m) { m.set_thumbnaildisplayname("a"); },
            [](const pb::MessageBody_Content& m) {
                // This is field 16. Its tag is 16 * 8 + 2 = 130, which no longer fits into seven
                // bits and becomes 82 01. Field numbers up to 15 still have one-byte tags.
                return m.has_thumbnaildisplayname() && m.thumbnaildisplayname() == "a";
            }),
        row<pb::MessageBody_Content>(
            "thumbnail file length takes a two-byte tag", "88 01 01",
            [](pb::MessageBody_Content& m) { m.set_thumbnailfilelength(1); },
            [](const pb::MessageBody_Content& m) { return m.thumbnailfilelength() == 1; }),
        row<pb::MessageBody_Content>(
            "file length of 2^31 bytes as a negative int32", "48 80 80 80 80 F8 FF FF FF FF 01",
            [](pb::MessageBody_Content& m) { m.set_filelength(INT32_MIN); },
            [](const pb::MessageBody_Content& m) {
                // An int32 is sign-extended to 64 bits before it is written, hence ten bytes for
                // INT32_MIN. Bits 0 to 30 are clear and 31 to 63 set: four bytes of 80, then F8
                // where the sign begins, then FF up to the last 01. The cast to uint32_t turns the
                // number back into 2147483648.
                return m.has_filelength() && static_cast<uint32_t>(m.filelength()) == 2147483648u;
            }),
        row<pb::MessageBody_Content>(
            "file length 2^32 + 10 keeps its low bits", "48 0A",
            [](pb::MessageBody_Content& m) {
                // The mask is applied in 64 bits, before the cast: 4294967306 is 2^32 + 10, and
                // its low 32 bits are 10. The field therefore holds 10 and is written as 48 0A.
                m.set_filelength(static_cast<int32_t>(4294967306LL & 0xffffffff));
            },
            [](const pb::MessageBody_Content& m) { return m.filelength() == 10; }),
        row<pb::MessageBody_Content>(
            "FILE item with an empty display name", "08 05 32 00 3A 01 72 42 01 73 48 00",
            [](pb::MessageBody_Content& m) {
                // FILE is 5. The item skips the text and location fields 2 to 5, so the vector
                // goes from field 1 straight to field 6.
                m.set_type(pb::MessageBody_Content::FILE);
                // Setting the empty text marks the field as present, so 32 00 is written: a tag
                // and a length of 0. Leaving this call out would drop both bytes and the row would
                // no longer match.
                m.set_displayname("");
                m.set_remotepath("r");
                m.set_secretkey("s");
                // An explicit 0 is written too, as 48 00, so a file whose length is given as 0
                // differs from one whose length is not given.
                m.set_filelength(0);
            },
            [](const pb::MessageBody_Content& m) {
                // For the name and the length both presence and value are tested, since empty and
                // 0 are also what an absent field returns.
                return m.type() == pb::MessageBody_Content::FILE && m.has_displayname() &&
                       m.displayname().empty() && m.remotepath() == "r" && m.secretkey() == "s" &&
                       m.has_filelength() && m.filelength() == 0;
            }),
        row<pb::MessageBody_Content>(
            "LOCATION item", "08 03 19 00 00 00 00 00 00 F8 3F 21 00 00 00 00 00 00 F8 BF 2A 01 78",
            [](pb::MessageBody_Content& m) {
                // LOCATION is 3. Opposite signs are used on purpose of the check: the two
                // coordinates differ in just one bit, which makes the last byte 3F for 1.5 and BF
                // for -1.5, so swapped fields are caught.
                m.set_type(pb::MessageBody_Content::LOCATION);
                m.set_latitude(1.5);
                m.set_longitude(-1.5);
                m.set_address("x");
            },
            [](const pb::MessageBody_Content& m) {
                return m.type() == pb::MessageBody_Content::LOCATION && m.latitude() == 1.5 &&
                       m.longitude() == -1.5 && m.address() == "x";
            }),
        row<pb::MessageBody_Content>(
            "COMMAND item with a parameter", "08 06 52 01 61 5A 08 0A 01 70 10 07 32 01 76",
            [](pb::MessageBody_Content& m) {
                // COMMAND is 6. The action is field 10 and the parameter field 11, a nested
                // KeyValue of eight bytes.
                m.set_type(pb::MessageBody_Content::COMMAND);
                m.set_action("a");
                // Parameters of a command are written with the same helper as the extension
                // attributes of a body, as both are KeyValue records.
                setStringPair(m.add_params(), "p", "v");
            },
            [](const pb::MessageBody_Content& m) {
                return m.type() == pb::MessageBody_Content::COMMAND && m.action() == "a" &&
                       m.params_size() == 1 && isStringPair(m.params(0), "p", "v");
            }),
        row<pb::MessageBody_Content>(
            "VIDEO item with sizes and thumbnail",
            "08 02 60 03 6A 12 09 00 00 00 00 00 00 F0 3F 11 00 00 00 00 00 00 00 40 72 01 74 7A 01 73 "
            "92 01 12 09 00 00 00 00 00 00 F0 3F 11 00 00 00 00 00 00 00 40",
            [](pb::MessageBody_Content& m) {
                // VIDEO is 2. The item uses fields 12 to 15 with one-byte tags and field 18 with a
                // two-byte tag: 18 * 8 + 2 = 146, written as 92 01.
                m.set_type(pb::MessageBody_Content::VIDEO);
                m.set_duration(3);
                // The Size is 1 by 2: 1.0 ends in F0 3F and 2.0 in 00 40, low byte first.
                // Different numbers for width and height make an exchange of the two visible.
                setSize(m.mutable_size(), 1, 2);
                m.set_thumbnailremotepath("t");
                m.set_thumbnailsecretkey("s");
                setSize(m.mutable_thumbnailsize(), 1, 2);
            },
            [](const pb::MessageBody_Content& m) {
                // Both sizes hold the same numbers, so their own bytes are identical. The tags 6A
                // and 92 01 decide which is which, and a missing one fails in isSize through its
                // presence tests.
                return m.type() == pb::MessageBody_Content::VIDEO && m.duration() == 3 &&
                       isSize(m.size(), 1, 2) && m.thumbnailremotepath() == "t" &&
                       m.thumbnailsecretkey() == "s" && isSize(m.thumbnailsize(), 1, 2);
            }),

        // RosterBody
        row<pb::RosterBody>(
            "REMOVE of u1", "08 03 22 04 12 02 75 31 2A 00 38 00",
            [](pb::RosterBody& m) {
                // REMOVE is 3. The user is a nested JID in field 4, which is repeated even when
                // there is one user.
                m.set_operation(pb::RosterBody::REMOVE);
                setName(m.add_to(), "u1");
                // The empty reason and the false direction are set on purpose of being on the
                // wire: they add 2A 00 and 38 00. Without these calls the record would mean the
                // same to a reader that ignores presence, but its bytes would be shorter.
                m.set_reason("");
                m.set_bi_direction(false);
            },
            [](const pb::RosterBody& m) {
                return m.operation() == pb::RosterBody::REMOVE && m.to_size() == 1 && isName(m.to(0), "u1") &&
                       m.has_reason() && m.reason().empty() && m.has_bi_direction() && !m.bi_direction();
            }),
        row<pb::RosterBody>(
            "BAN of two users at once, in order", "08 06 22 04 12 02 75 31 22 04 12 02 75 32 2A 00 38 00",
            [](pb::RosterBody& m) {
                m.set_operation(pb::RosterBody::BAN);
                // Each add_to() call appends one element with its own tag and length, 22 04, so
                // two users give two separate field 4 entries in the order of the calls.
                setName(m.add_to(), "u1");
                setName(m.add_to(), "u2");
                m.set_reason("");
                m.set_bi_direction(false);
            },
            [](const pb::RosterBody& m) {
                // Users are compared by position. That keeps the pairing of a list with its order
                // intact, which a check of the size alone would not.
                return m.to_size() == 2 && isName(m.to(0), "u1") && isName(m.to(1), "u2") &&
                       !m.bi_direction();
            }),
        row<pb::RosterBody>(
            "BAN of one user in both directions", "08 06 22 04 12 02 75 31 2A 00 38 01",
            [](pb::RosterBody& m) {
                m.set_operation(pb::RosterBody::BAN);
                setName(m.add_to(), "u1");
                m.set_reason("");
                // Differs from the REMOVE and two-user rows in the last byte, 38 01 instead of 38
                // 00.
                m.set_bi_direction(true);
            },
            [](const pb::RosterBody& m) { return m.operation() == pb::RosterBody::BAN && m.bi_direction(); }),
        row<pb::RosterBody>(
            "body with operation GET_ROSTER only", "08 00",
            [](pb::RosterBody& m) { m.set_operation(pb::RosterBody::GET_ROSTER); },
            [](const pb::RosterBody& m) {
                // GET_ROSTER is 0, so this is again a case where presence has to be tested along
                // with the value.
                return m.has_operation() && m.operation() == pb::RosterBody::GET_ROSTER;
            }),
        row<pb::RosterBody>(
            "event from a user with a contact-list version", "08 04 1A 03 12 01 75 32 01 33",
            [](pb::RosterBody& m) {
                // ACCEPT is 4. The sender is field 3 here, while the users of the other roster
                // rows are in field 4.
                m.set_operation(pb::RosterBody::ACCEPT);
                setName(m.mutable_from(), "u");
                // The version is text, not a number: "3" goes out as 32 01 33, a length and the
                // character code 33 hex. As a number it would be a varint under another tag.
                m.set_roster_ver("3");
            },
            [](const pb::RosterBody& m) { return isName(m.from(), "u") && m.roster_ver() == "3"; }),
        row<pb::RosterBody_Status>(
            "roster status 3 with a description", "08 03 12 01 78",
            [](pb::RosterBody_Status& m) {
                // Typed alone, outside a body. The row below wraps the same five bytes in field 2,
                // so a failure in just one of them tells whether the status or its place in the
                // body is wrong.
                m.set_error_code(pb::RosterBody_Status::CODE_3);
                m.set_description("x");
            },
            [](const pb::RosterBody_Status& m) { return m.error_code() == 3 && m.description() == "x"; }),
        row<pb::RosterBody>(
            "roster status inside the body", "12 05 08 03 12 01 78",
            [](pb::RosterBody& m) {
                // The first call creates the nested status and the second returns the same one, so
                // both setters fill a single message of five bytes, 12 05.
                m.mutable_status()->set_error_code(pb::RosterBody_Status::CODE_3);
                m.mutable_status()->set_description("x");
            },
            [](const pb::RosterBody& m) {
                return m.has_status() && m.status().error_code() == 3 && m.status().description() == "x";
            }),

        // MUCBody
        row<pb::MUCBody>(
            "group KICK of u1", "0A 04 12 02 67 31 10 0A 22 04 12 02 75 31",
            [](pb::MUCBody& m) {
                // KICK is 10, so the byte 0A appears twice with different meanings: first as the
                // tag of muc_id, later as the value behind the tag 10.
                setName(m.mutable_muc_id(), "g1");
                m.set_operation(pb::MUCBody::KICK);
                setName(m.add_to(), "u1");
            },
            [](const pb::MUCBody& m) {
                // The flag must be absent, not false. The next two rows set it to false and true,
                // and the three vectors differ in nothing but the ending: none, 38 00, 38 01.
                return isName(m.muc_id(), "g1") && m.operation() == pb::MUCBody::KICK && m.to_size() == 1 &&
                       isName(m.to(0), "u1") && !m.has_is_chatroom();
            }),
        row<pb::MUCBody>(
            "group KICK with is_chatroom false", "0A 04 12 02 67 31 10 0A 22 04 12 02 75 31 38 00",
            [](pb::MUCBody& m) {
                setName(m.mutable_muc_id(), "g1");
                m.set_operation(pb::MUCBody::KICK);
                setName(m.add_to(), "u1");
                // Writes two bytes more than the row above although a reader would get false from
                // the getter in both cases.
                m.set_is_chatroom(false);
            },
            [](const pb::MUCBody& m) { return m.has_is_chatroom() && !m.is_chatroom(); }),
        row<pb::MUCBody>(
            "chat-room KICK", "0A 04 12 02 67 31 10 0A 22 04 12 02 75 31 38 01",
            [](pb::MUCBody& m) {
                setName(m.mutable_muc_id(), "g1");
                m.set_operation(pb::MUCBody::KICK);
                setName(m.add_to(), "u1");
                // The flag is what turns the same KICK into one for a chat room; operation, group
                // and user keep their bytes.
                m.set_is_chatroom(true);
            },
            [](const pb::MUCBody& m) { return m.is_chatroom(); }),
        row<pb::MUCBody>(
            "operation from another device with a reason", "1A 06 12 01 66 22 01 72 32 01 78",
            [](pb::MUCBody& m) {
                // Set by hand instead of through setName, since this JID has a resource besides
                // its name. For the same reason the check cannot use isName, which rejects a JID
                // with a resource.
                m.mutable_from()->set_name("f");
                m.mutable_from()->set_client_resource("r");
                m.set_reason("x");
            },
            [](const pb::MUCBody& m) {
                // The operation is left out, so the body shows that its fields can be read without
                // one.
                return m.from().name() == "f" && m.from().client_resource() == "r" && m.reason() == "x" &&
                       !m.has_operation();
            }),
        row<pb::MUCBody_Setting>(
            "setting with max_users -1", "20 FF FF FF FF FF FF FF FF FF 01",
            [](pb::MUCBody_Setting& m) { m.set_max_users(-1); },
            [](const pb::MUCBody_Setting& m) { return m.has_max_users() && m.max_users() == -1; }),
        row<pb::MUCBody>(
            "setting inside the body", "2A 0B 20 FF FF FF FF FF FF FF FF FF 01",
            [](pb::MUCBody& m) { m.mutable_setting()->set_max_users(-1); },
            [](const pb::MUCBody& m) { return m.has_setting() && m.setting().max_users() == -1; }),
        row<pb::MUCBody_Setting>(
            "setting with its texts and type", "0A 01 6E 12 01 64 18 04 2A 01 6F",
            [](pb::MUCBody_Setting& m) {
                // Fills the setting except for max_users, field 4, which has a row of its own
                // because of its negative value.
                m.set_name("n");
                m.set_desc("d");
                m.set_type(pb::MUCBody_Setting::TYPE_4);
                m.set_owner("o");
            },
            [](const pb::MUCBody_Setting& m) {
                // The type is compared with the number 4 and not with TYPE_4, so a renumbered
                // constant could not hide behind its own name.
                return m.name() == "n" && m.desc() == "d" && m.type() == 4 && m.owner() == "o";
            }),
        row<pb::MUCBody_Status>(
            "group status 0 with a description", "08 00 12 02 6F 6B",
            [](pb::MUCBody_Status& m) {
                // OK is 0 in the group status and is written as 08 00; the presence test in the
                // check keeps it apart from a status with just a description.
                m.set_error_code(pb::MUCBody_Status::OK);
                m.set_description("ok");
            },
            [](const pb::MUCBody_Status& m) {
                return m.has_error_code() && m.error_code() == 0 && m.description() == "ok";
            }),
        row<pb::MUCBody>(
            "group status inside the body", "42 06 08 00 12 02 6F 6B",
            [](pb::MUCBody& m) {
                // The same six bytes as in the row above, now behind 42 06, the tag and length of
                // field 8.
                m.mutable_status()->set_error_code(pb::MUCBody_Status::OK);
                m.mutable_status()->set_description("ok");
            },
            [](const pb::MUCBody& m) { return m.has_status() && m.status().has_error_code(); }),

        // ConferenceBody
        row<pb::ConferenceBody>(
            "fresh call signal", "10 07 78 01",
            [](pb::ConferenceBody& m) {
                // MEDIA_REQUEST is 7. The route flag is field 15, the last number whose tag fits
                // into one byte: 15 * 8 = 120, or 78 hex.
                m.set_operation(pb::ConferenceBody::MEDIA_REQUEST);
                m.set_route_flag(1);
            },
            [](const pb::ConferenceBody& m) {
                // The status must be absent: a call signal that carried an empty one would be a
                // different record.
                return m.operation() == pb::ConferenceBody::MEDIA_REQUEST && m.has_route_flag() &&
                       m.route_flag() == 1 && !m.has_status();
            }),
        row<pb::ConferenceBody>(
            "route key takes a two-byte tag", "82 01 02 61 62",
            [](pb::ConferenceBody& m) { m.set_route_key("ab"); },
            [](const pb::ConferenceBody& m) { return m.has_route_key() && m.route_key() == "ab"; }),
        row<pb::ConferenceBody>(
            "call-service status -707", "62 0B 08 BD FA FF FF FF FF FF FF FF 01",
            [](pb::ConferenceBody& m) { m.mutable_status()->set_error_code(-707); },
            [](const pb::ConferenceBody& m) { return m.has_status() && m.status().error_code() == -707; }),
        row<pb::ConferenceBody>(
            "explicit VOICE type", "20 00",
            [](pb::ConferenceBody& m) { m.set_type(pb::ConferenceBody::VOICE); },
            [](const pb::ConferenceBody& m) {
                // VOICE is 0 and still written, so a body that says VOICE can be told from one
                // that gives no type.
                return m.has_type() && m.type() == pb::ConferenceBody::VOICE;
            }),
        row<pb::ConferenceBody>(
            "call signal with the remaining fields",
            "0A 01 73 1A 01 63 2A 02 7B 7D 32 01 6E 3A 01 76 40 01 4A 01 39 52 01 70 58 03 68 01 70 03",
            [](pb::ConferenceBody& m) {
                // Sets the eleven fields the other ConferenceBody rows leave out. With operation,
                // type, status and the two route fields from those rows, the numbers 1 to 16 are
                // covered.
                m.set_session_id("s");
                m.set_conference_id("c");
                m.set_content("{}");
                m.set_network("n");
                m.set_version("v");
                m.set_identity(pb::ConferenceBody::CALLEE);
                // The duration is text in this schema, so "9" is sent as 4A 01 39 and not as a
                // varint.
                m.set_duration("9");
                m.set_peer_name("p");
                m.set_end_reason(pb::ConferenceBody::BUSY);
                m.set_is_direct(true);
                m.set_control_type(pb::ConferenceBody::RESUME_VIDEO);
            },
            [](const pb::ConferenceBody& m) {
                // The enums CALLEE, BUSY and RESUME_VIDEO are compared by name here; their numbers
                // 1, 3 and 3 are fixed by the vector.
                return m.session_id() == "s" && m.conference_id() == "c" && m.content() == "{}" &&
                       m.network() == "n" && m.version() == "v" &&
                       m.identity() == pb::ConferenceBody::CALLEE && m.duration() == "9" &&
                       m.peer_name() == "p" && m.end_reason() == pb::ConferenceBody::BUSY && m.is_direct() &&
                       m.control_type() == pb::ConferenceBody::RESUME_VIDEO;
            }),

        // StatisticsBody
        row<pb::StatisticsBody>(
            "usage report", "08 00 28 DC 0B 30 FC 11 3A 03 61 62 63",
            [](pb::StatisticsBody& m) {
                // USAGE_REPORT is 0. The two times show the varint split: 1500 is 11 * 128 + 92,
                // sent as DC 0B, and 2300 is 17 * 128 + 124, sent as FC 11.
                m.set_operation(pb::StatisticsBody::USAGE_REPORT);
                m.set_im_time(1500);
                m.set_chat_time(2300);
                m.set_location("abc");
            },
            [](const pb::StatisticsBody& m) {
                // Different numbers for the two times make sure that fields 5 and 6 are not
                // exchanged.
                return m.has_operation() && m.operation() == pb::StatisticsBody::USAGE_REPORT &&
                       m.im_time() == 1500 && m.chat_time() == 2300 && m.location() == "abc";
            }),
        row<pb::StatisticsBody>(
            "im_time 4294967295", "28 FF FF FF FF 0F",
            [](pb::StatisticsBody& m) { m.set_im_time(4294967295u); },
            [](const pb::StatisticsBody& m) { return m.im_time() == 4294967295u; }),
        row<pb::StatisticsBody>(
            "login duration of 2^32 ms goes out as 0", "28 00",
            [](pb::StatisticsBody& m) { m.set_im_time(static_cast<uint32_t>(4294967296ULL & 0xffffffffu)); },
            [](const pb::StatisticsBody& m) { return m.has_im_time() && m.im_time() == 0; }),
        row<pb::StatisticsBody>(
            "statistics with OS code 16", "10 10",
            [](pb::StatisticsBody& m) { m.set_os(pb::StatisticsBody::OS_OTHER); },
            [](const pb::StatisticsBody& m) { return m.has_os() && m.os() == 16; }),
        row<pb::StatisticsBody>(
            "account notice: login on another device", "08 02",
            [](pb::StatisticsBody& m) { m.set_operation(pb::StatisticsBody::USER_LOGIN_ANOTHER_DEVICE); },
            [](const pb::StatisticsBody& m) { return m.operation() == 2; }),
        row<pb::StatisticsBody>(
            "statistics with version and network", "1A 01 76 20 05",
            [](pb::StatisticsBody& m) {
                // Fields 3 and 4. The network constant is checked as the number 5, so its value is
                // pinned in the check as well as in the bytes.
                m.set_version("v");
                m.set_network(pb::StatisticsBody::NETWORK_WIRE);
            },
            [](const pb::StatisticsBody& m) {
                return m.version() == "v" && m.network() == 5 && !m.has_operation();
            }),
    };
    return rows;
}

TEST(PbSchemaTest, GoldenVectorsBothWays) {
    // The two directions are independent: decode gets the bytes of the vector and not those just
    // encoded. An error made the same way in writing and reading therefore cannot cancel itself
    // out.
    for (const auto& row : goldenVectors()) {
        // Adds the label to each failure of this pass. Without it a mismatch in the loop would
        // show the hex but not the row.
        SCOPED_TRACE(row.label);
        // A non-fatal check, so the decode direction and the remaining rows still run after a
        // mismatch.
        EXPECT_EQ(toHex(row.encode()), row.hex);
        EXPECT_TRUE(row.decode(fromHex(row.hex)));
    }
}

// The decoder of the schema compiler reads our bytes with the .proto sources alone: it catches a
// schema whose field numbers, types or enum names drift together with the engine's own reading.
std::string decodeWithCompiler(const test::TempDir& dir, const std::string& type, const std::string& file,
                               const std::string& bytes) {
    // protoc reads the binary record from standard input, so the bytes go through a file first. It
    // has to be written before the command runs, because the shell opens it for the redirection.
    std::string input = dir.write("record.bin", bytes);
    // The type is given without its package, which is added here; a nested type would need dots in
    // its name. The single quotes keep paths with spaces in one piece, though not a path that
    // contains a single quote. 2>&1 mixes protoc's error messages into the output, so a failed run
    // appears in the comparison as text.
    std::string command = "protoc --decode=kalvexo.pb." + type +
                          " -I '" KX_SOURCE_DIR "/protocol/generated' " + file + " < '" + input + "' 2>&1";
    return test::runCommand(command).output;
}

TEST(PbSchemaTest, CompilerDecoderReadsOurBytes) {
    // One directory serves all the cases; it must outlive the loop, since each case writes its
    // record there.
    test::TempDir dir;

    pb::Virlo frame;
    frame.set_version(pb::Virlo::VIRLO_V1);
    setName(frame.mutable_guid(), "u");
    frame.set_command(pb::Virlo::PROVISION);
    frame.set_payload("p");
    // A different cipher constant from the golden rows, which use ENCRYPT_NONE and
    // ENCRYPT_AES_128_CBC, so the third name of the enum is checked as well.
    frame.add_encrypt_type(pb::ENCRYPT_AES_256_CBC);
    frame.set_encrypt_key("k");

    pb::Provision login;
    // OS_OTHER is 16, apart from the run of the other codes. protoc prints the name only if the
    // .proto file gives it the same number.
    login.set_os_type(pb::Provision::OS_OTHER);
    login.add_compress_type(pb::Provision::COMPRESS_NONE);
    login.add_compress_type(pb::Provision::COMPRESS_ZLIB);
    login.mutable_status()->set_error_code(pb::Status::DECRYPT_FAILURE);
    login.set_is_manual_login(true);

    pb::KeyValue pair;
    pair.set_key("k");
    pair.set_type(pb::KeyValue::INT);
    // The expected text is -1. If the .proto file declared the field unsigned, the same ten bytes
    // would be printed as a large positive number.
    pair.set_varint_value(-1);

    pb::MessageBody body;
    body.set_type(pb::MessageBody::GROUPCHAT);
    setName(body.mutable_to(), "g");
    auto* item = body.add_contents();
    item->set_type(pb::MessageBody_Content::IMAGE);
    // 1.5 prints with its fraction and 2 without one, so the expected text reads "height: 2" even
    // though the field is a double.
    setSize(item->mutable_thumbnailsize(), 1.5, 2);
    // Must print as -2147483648, which shows that the .proto file has a signed 32-bit length, in
    // agreement with the ten-byte form on the wire.
    item->set_filelength(INT32_MIN);
    setStringPair(body.add_ext(), "a", "v");

    pb::ConferenceBody call;
    call.set_operation(pb::ConferenceBody::STREAM_CONTROL);
    // The code is a signed integer and not an enum, so it prints as a number. Its ten bytes start
    // with BD FA: the low seven bits of -707 are 3D, the next seven 7A, each with the continuation
    // bit.
    call.mutable_status()->set_error_code(-707);
    call.set_route_key("ab");

    // A status whose code the schema does not define keeps it as unknown field 1.
    pb::Status unknownCode;
    // 13 hex is 19, one above the last valid code 18. The parse still succeeds: the code goes to
    // the unknown bytes and the reason "x" is read normally. ASSERT stops the test here, as the
    // case below would be meaningless without the parsed record.
    ASSERT_TRUE(unknownCode.ParseFromString(fromHex("08 13 12 01 78")));

    struct Case {
        const char* type;
        const char* file;
        // A reference to one of the records above, held through the base class because serializing
        // needs no more than that. The records must live as long as the table.
        const MessageLite& record;
        const char* text;
    };
    // The expected texts list fields by number with two spaces per nesting level. For the unknown
    // code the reason comes first and "1: 19" last, because unknown fields are written and printed
    // after the known ones.
    const Case cases[] = {
        {"Virlo", "virlo.proto", frame,
         "version: VIRLO_V1\nguid {\n  name: \"u\"\n}\ncommand: PROVISION\npayload: \"p\"\n"
         "encrypt_type: ENCRYPT_AES_256_CBC\nencrypt_key: \"k\"\n"},
        {"Provision", "virlo.proto", login,
         "os_type: OS_OTHER\ncompress_type: COMPRESS_NONE\ncompress_type: COMPRESS_ZLIB\n"
         "status {\n  error_code: DECRYPT_FAILURE\n}\nis_manual_login: true\n"},
        {"KeyValue", "keyvalue.proto", pair, "key: \"k\"\ntype: INT\nvarint_value: -1\n"},
        {"MessageBody", "messagebody.proto", body,
         "type: GROUPCHAT\nto {\n  name: \"g\"\n}\ncontents {\n  type: IMAGE\n  filelength: -2147483648\n"
         "  thumbnailsize {\n    width: 1.5\n    height: 2\n  }\n}\n"
         "ext {\n  key: \"a\"\n  type: STRING\n  string_value: \"v\"\n}\n"},
        {"ConferenceBody", "conferencebody.proto", call,
         "operation: STREAM_CONTROL\nstatus {\n  error_code: -707\n}\nroute_key: \"ab\"\n"},
        {"Status", "virlo.proto", unknownCode, "reason: \"x\"\n1: 19\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // The whole output is compared, line ends included, so a warning from protoc would fail
        // the case just as a wrong field would.
        EXPECT_EQ(decodeWithCompiler(dir, c.type, c.file, c.record.SerializeAsString()), c.text);
    }
}

TEST(PbSchemaTest, TypeNamesJoinNestedNamesWithDots) {
    struct Case {
        // default_instance() returns a static object, so keeping a reference to it in the table is
        // fine.
        const MessageLite& instance;
        const char* name;
    };
    // The C++ classes join nested names with underscores, as in MessageBody_Content_Size, while
    // the type name uses the dots of the schema. The list names each expected string in full
    // instead of deriving it, so a wrong package or nesting shows up.
    const Case cases[] = {
        {pb::JID::default_instance(), "kalvexo.pb.JID"},
        {pb::KeyValue::default_instance(), "kalvexo.pb.KeyValue"},
        {pb::MessageBody::default_instance(), "kalvexo.pb.MessageBody"},
        {pb::MessageBody_Content::default_instance(), "kalvexo.pb.MessageBody.Content"},
        {pb::MessageBody_Content_Size::default_instance(), "kalvexo.pb.MessageBody.Content.Size"},
        {pb::MessageBody_MessageConfig::default_instance(), "kalvexo.pb.MessageBody.MessageConfig"},
        {pb::Virlo::default_instance(), "kalvexo.pb.Virlo"},
        {pb::CommSyncUL::default_instance(), "kalvexo.pb.CommSyncUL"},
        {pb::CommSyncDL::default_instance(), "kalvexo.pb.CommSyncDL"},
        {pb::CommNotice::default_instance(), "kalvexo.pb.CommNotice"},
        {pb::CommUnreadUL::default_instance(), "kalvexo.pb.CommUnreadUL"},
        {pb::CommUnreadDL::default_instance(), "kalvexo.pb.CommUnreadDL"},
        {pb::MetaQueue::default_instance(), "kalvexo.pb.MetaQueue"},
        {pb::Meta::default_instance(), "kalvexo.pb.Meta"},
        {pb::Status::default_instance(), "kalvexo.pb.Status"},
        {pb::RedirectInfo::default_instance(), "kalvexo.pb.RedirectInfo"},
        {pb::Provision::default_instance(), "kalvexo.pb.Provision"},
        {pb::MUCBody::default_instance(), "kalvexo.pb.MUCBody"},
        {pb::MUCBody_Setting::default_instance(), "kalvexo.pb.MUCBody.Setting"},
        {pb::MUCBody_Status::default_instance(), "kalvexo.pb.MUCBody.Status"},
        {pb::RosterBody::default_instance(), "kalvexo.pb.RosterBody"},
        {pb::RosterBody_Status::default_instance(), "kalvexo.pb.RosterBody.Status"},
        {pb::ConferenceBody::default_instance(), "kalvexo.pb.ConferenceBody"},
        {pb::ConferenceBody_Status::default_instance(), "kalvexo.pb.ConferenceBody.Status"},
        {pb::StatisticsBody::default_instance(), "kalvexo.pb.StatisticsBody"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.instance.GetTypeName(), c.name);
        // An empty message counts as initialised if it has no required field that is missing. The
        // check therefore fails as soon as one of these messages gets a required field.
        EXPECT_TRUE(c.instance.IsInitialized()) << c.name;
    }
}

// The valid sets are what the parser keeps; a value missing here would silently land among the
// unknown bytes on receipt.
TEST(PbSchemaTest, EnumValiditySets) {
    // Both ends belong to the range: range(0, 2) gives 0, 1 and 2.
    auto range = [](int from, int to) {
        std::set<int> s;
        for (int v = from; v <= to; ++v) s.insert(v);
        return s;
    };
    // The OS codes have a gap: 0 to 4 and then 16, with 5 to 15 invalid. The same set serves the
    // OsType of Provision and that of StatisticsBody, which are separate enums with equal numbers.
    std::set<int> os = range(0, 4);
    os.insert(16);
    struct Case {
        const char* name;
        // A pointer to the generated validity function, so enums of different types fit into one
        // table as functions over int.
        bool (*isValid)(int);
        std::set<int> valid;
    };
    // Most sets start at 0; KeyValue.ValueType starts at 1, so a type of 0 is not accepted there.
    const Case cases[] = {
        {"EncryptType", pb::EncryptType_IsValid, range(0, 2)},
        {"Virlo.Version", pb::Virlo_Version_IsValid, range(0, 1)},
        {"Virlo.Command", pb::Virlo_Command_IsValid, range(0, 3)},
        {"Meta.NameSpace", pb::Meta_NameSpace_IsValid, range(0, 4)},
        {"Meta.RouteType", pb::Meta_RouteType_IsValid, range(0, 1)},
        {"Status.ErrorCode", pb::Status_ErrorCode_IsValid, range(0, 18)},
        {"Provision.OsType", pb::Provision_OsType_IsValid, os},
        {"Provision.NetworkType", pb::Provision_NetworkType_IsValid, range(0, 5)},
        {"Provision.CompressType", pb::Provision_CompressType_IsValid, range(0, 1)},
        {"KeyValue.ValueType", pb::KeyValue_ValueType_IsValid, range(1, 8)},
        {"MessageBody.Type", pb::MessageBody_Type_IsValid, range(0, 6)},
        {"MessageBody.Content.Type", pb::MessageBody_Content_Type_IsValid, range(0, 6)},
        {"RosterBody.Operation", pb::RosterBody_Operation_IsValid, range(0, 9)},
        {"RosterBody.Status.ErrorCode", pb::RosterBody_Status_ErrorCode_IsValid, range(0, 3)},
        {"MUCBody.Operation", pb::MUCBody_Operation_IsValid, range(0, 28)},
        {"MUCBody.Setting.Type", pb::MUCBody_Setting_Type_IsValid, range(0, 4)},
        {"MUCBody.Status.ErrorCode", pb::MUCBody_Status_ErrorCode_IsValid, range(0, 5)},
        {"ConferenceBody.Operation", pb::ConferenceBody_Operation_IsValid, range(0, 7)},
        {"ConferenceBody.Type", pb::ConferenceBody_Type_IsValid, range(0, 1)},
        {"ConferenceBody.Identity", pb::ConferenceBody_Identity_IsValid, range(0, 1)},
        {"ConferenceBody.EndReason", pb::ConferenceBody_EndReason_IsValid, range(0, 6)},
        {"ConferenceBody.StreamControlType", pb::ConferenceBody_StreamControlType_IsValid, range(0, 3)},
        {"StatisticsBody.Operation", pb::StatisticsBody_Operation_IsValid, range(0, 4)},
        {"StatisticsBody.OsType", pb::StatisticsBody_OsType_IsValid, os},
        {"StatisticsBody.NetworkType", pb::StatisticsBody_NetworkType_IsValid, range(0, 5)},
    };
    // Values far outside the scanned window. They would expose a validity test that looked at just
    // the low bits or at an upper bound alone.
    const int extremes[] = {INT_MIN, -1, INT_MAX};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Compares in both directions: each number in the window must be valid exactly when the
        // set contains it, so an added constant fails as well as a missing one. The window reaches
        // past the highest valid number, 28 for MUCBody.Operation; a larger constant would need a
        // wider window.
        for (int v = -2; v <= 40; ++v) EXPECT_EQ(c.isValid(v), c.valid.count(v) == 1) << v;
        for (int v : extremes) EXPECT_FALSE(c.isValid(v)) << v;
    }
}

}  // namespace
}  // namespace kalvexo
