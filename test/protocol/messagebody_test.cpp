/*
 * Checks, from the inside out, how content items, the message configuration, the body and the
 * message turn into protobuf records, bytes and debug text, and back again. A content item writes
 * into its own record; adding it to a body copies that record into the body's, and giving the body
 * to a message serialises it into the payload. A change made to an inner object after such a step
 * therefore does not reach the outer one by itself. Absent fields matter throughout: many cases
 * check that a key is missing, not that its value is empty.
 */
#include "protocol/messagebody.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "protocol/keyvalue.h"
#include "protocol/message.h"
#include "protocol/messagebodycontent.h"

namespace kalvexo {
namespace protocol {
namespace {

const JID kAlice("alice", "app", "d", "r");
// The empty resource drops the slash as well: this address prints as app_bob@d, while the one
// above prints as app_alice@d/r. The expected texts below depend on both forms.
const JID kBob("bob", "app", "d", "");

// ---- content items ----

TEST(MessageBodyContentTest, DebugTexts) {
    struct Case {
        const char* label;
        std::function<MessageBodyContent*()> make;
        const char* expected;
    } cases[] = {
        {"text",
         [] {
             auto* c = new MessageBodyContent(MessageBodyContent::TEXT);
             c->setText("hi, there");
             return c;
         },
         "{ contenttype : TEXT, text : hi, there }"},
        {"image: both secret keys masked",
         [] {
             auto* c = new MessageBodyContent(MessageBodyContent::IMAGE);
             c->setDisplayName("a.png");
             c->setRemotePath("https://h/f");
             c->setSecretKey("s3cr3t");
             c->setFileLength(10);
             c->setThumbnailDisplayName("t.png");
             c->setThumbnailSecretKey("th3cr3t");
             // The thumbnail size is set before the full size, yet the expected text lists size
             // first, so the order of keys does not follow the order of the setter calls. Sides
             // keep a fraction: 20.5 prints as it is, 10 without a decimal point.
             c->setThumbnailSize(MessageBodyContent::Size(10, 20.5));
             c->setSize(MessageBodyContent::Size(100, 200));
             return c;
         },
         "{ contenttype : IMAGE, displayname : a.png, remotepath : https://h/f, secretkey : ***, filelength "
         ": 10, "
         "size : { width : 100, height : 200 }, thumbnailsecretkey : ***, thumbnaildisplayname : t.png, "
         "thumbnailsize : { width : 10, height : 20.5 } }"},
        {"video",
         [] {
             auto* c = new MessageBodyContent(MessageBodyContent::VIDEO);
             c->setThumbnailRemotePath("https://h/t");
             c->setThumbnailFileLength(7);
             c->setDuration(12);
             return c;
         },
         "{ contenttype : VIDEO, duration : 12, thumbnailremotepath : https://h/t, thumbnailfilelength : 7 "
         "}"},
        {"location",
         [] {
             auto* c = new MessageBodyContent(MessageBodyContent::LOCATION);
             c->setLatitude(39.9);
             c->setLongitude(-116.4);
             c->setAddress("Main St");
             return c;
         },
         "{ contenttype : LOCATION, latitude : 39.9, longitude : -116.4, address : Main St }"},
        {"file: an empty secret is still masked, a full length prints signed",
         [] {
             auto* c = new MessageBodyContent(MessageBodyContent::FILE);
             c->setSecretKey("");
             // The record's length field is signed, so 4294967295, with all 32 bits set, prints as
             // -1. UnsignedLengthsKeepTheirBits checks that the getter still returns the unsigned
             // number.
             c->setFileLength(4294967295u);
             return c;
         },
         "{ contenttype : FILE, secretkey : ***, filelength : -1 }"},
        {"command with parameters",
         [] {
             auto* c = new MessageBodyContent(MessageBodyContent::COMMAND);
             c->setAction("ping");
             c->addCommandParam(new KeyValue("p", "v"));
             c->addCommandParam(new KeyValue("n", int32_t{2}));
             // A null pair is ignored: three calls are made, but the expected list holds two
             // entries.
             c->addCommandParam(nullptr);
             return c;
         },
         "{ contenttype : COMMAND, action : ping, params : [ { key : p, type : 7, value : v }, "
         "{ key : n, type : 2, value : 2 } ] }"},
        {"command without parameters has no params key",
         [] {
             auto* c = new MessageBodyContent(MessageBodyContent::COMMAND);
             c->setAction("");
             return c;
         },
         "{ contenttype : COMMAND, action :  }"},
    };
    for (const auto& c : cases) {
        std::unique_ptr<MessageBodyContent> item(c.make());
        EXPECT_EQ(item->toString(), c.expected) << c.label;
    }
}

// A size with a side of zero or less does not leave the earlier one in place, it clears it. After
// 640 by 480, setting 100 by 0 reads back as 0 by 0, and the field is gone from the record.
TEST(MessageBodyContentTest, SizesAreStoredOnlyWhenBothSidesArePositive) {
    MessageBodyContent item(MessageBodyContent::IMAGE);
    item.setSize(MessageBodyContent::Size(640, 480));
    item.setThumbnailSize(MessageBodyContent::Size(64, 48));
    EXPECT_EQ(item.size().width, 640);
    item.setSize(MessageBodyContent::Size(100, 0));
    item.setThumbnailSize(MessageBodyContent::Size(-1, 5));
    EXPECT_EQ(item.size().width, 0);
    EXPECT_EQ(item.size().height, 0);
    EXPECT_EQ(item.thumbnailSize().width, 0);

    pb::MessageBody_Content wire;
    // The trip through bytes shows what a receiver would get. The getters return 0 for an absent
    // size, so only the has-checks on the parsed record prove that nothing was sent.
    ASSERT_TRUE(wire.ParseFromString(item.pb().SerializeAsString()));
    EXPECT_FALSE(wire.has_size());
    EXPECT_FALSE(wire.has_thumbnailsize());
}

TEST(MessageBodyContentTest, EmptyTextsTravelExceptForThumbnailTexts) {
    MessageBodyContent item(MessageBodyContent::VIDEO);
    item.setText("");
    // The thumbnail fields are filled first so that the empty texts below have something to erase.
    // On fields that were still unset, the test could not tell clearing from ignoring the call.
    item.setThumbnailSecretKey("secret");
    item.setThumbnailRemotePath("path");
    item.setThumbnailDisplayName("name");
    item.setThumbnailSecretKey("");
    item.setThumbnailRemotePath("");
    item.setThumbnailDisplayName("");

    pb::MessageBody_Content wire;
    ASSERT_TRUE(wire.ParseFromString(item.pb().SerializeAsString()));
    EXPECT_TRUE(wire.has_text());
    EXPECT_FALSE(wire.has_thumbnailsecretkey());
    EXPECT_FALSE(wire.has_thumbnailremotepath());
    EXPECT_FALSE(wire.has_thumbnaildisplayname());
    EXPECT_EQ(item.thumbnailSecretKey(), "");
}

TEST(MessageBodyContentTest, UnsignedLengthsKeepTheirBits) {
    MessageBodyContent item(MessageBodyContent::VOICE);
    item.setFileLength(4294967295u);
    item.setDuration(2147483648u);
    item.setThumbnailFileLength(1);
    // The raw record holds the signed reading of the same 32 bits, 4294967295 - 4294967296 = -1;
    // the getter turns it back into the unsigned value.
    EXPECT_EQ(item.pb().filelength(), -1);
    EXPECT_EQ(item.fileLength(), 4294967295u);
    EXPECT_EQ(item.duration(), 2147483648u);
    EXPECT_EQ(item.thumbnailFileLength(), 1u);
}

TEST(MessageBodyContentTest, ConstructionFromRecordAndFromBytes) {
    MessageBodyContent command(MessageBodyContent::COMMAND);
    command.setAction("go");
    command.addCommandParam(new KeyValue("a", true));
    command.addCommandParam(new KeyValue("b", 1.5));
    const std::string bytes = command.pb().SerializeAsString();

    // Building from a record also creates the KeyValue objects for its parameters, so they can be
    // read back with their types and in their order.
    MessageBodyContent fromRecord(command.pb());
    EXPECT_EQ(fromRecord.type(), MessageBodyContent::COMMAND);
    ASSERT_EQ(fromRecord.commandParams().size(), 2u);
    EXPECT_EQ(fromRecord.commandParams()[1]->value<double>(), 1.5);
    EXPECT_EQ(fromRecord.toString(), command.toString());

    // The bytes form keeps the record but builds no parameter objects.
    MessageBodyContent fromBytes(bytes);
    EXPECT_EQ(fromBytes.action(), "go");
    EXPECT_EQ(fromBytes.pb().params_size(), 2);
    EXPECT_TRUE(fromBytes.commandParams().empty());

    // 0x12 is the tag of field 2 with a length, 0x02 is that length, and hi fills it. The content
    // type is absent, which type() reports as -1 while the text stays readable.
    MessageBodyContent untyped(std::string("\x12\x02hi", 4));
    EXPECT_EQ(untyped.type(), -1);
    EXPECT_EQ(untyped.text(), "hi");
    // Both bytes have the continuation bit set, so the first varint never ends and the parse
    // fails. A constructor cannot return that result; the item comes out untyped instead.
    MessageBodyContent garbage(std::string("\xff\xff", 2));
    EXPECT_EQ(garbage.type(), -1);
}

// ---- message configuration ----

TEST(MessageConfigTest, FlagRoundTripAndText) {
    MessageConfig config;
    EXPECT_FALSE(config.allowGroupAck());
    EXPECT_EQ(config.toString(), "{  }");
    config.setAllowGroupAck(true);
    MessageConfig back;
    ASSERT_TRUE(back.parseFromString(config.serialize2String()));
    EXPECT_TRUE(back.allowGroupAck());
    EXPECT_EQ(back.toString(), "{ allow_group_ack : true }");
    // A lone 0xff is an unfinished varint, so the parse returns false. The next check uses config,
    // not back, and so does not depend on what a failed parse leaves behind.
    EXPECT_FALSE(back.parseFromString("\xff"));
    EXPECT_TRUE(MessageConfig(*config.clone()).allowGroupAck());
}

// ---- body ----

MessageBody* textBody(const std::string& text) {
    // The body keeps the content, so no test deletes it. The body itself is returned as an owning
    // raw pointer: callers put it in a unique_ptr or pass it to a Message.
    auto* content = new MessageBodyContent(MessageBodyContent::TEXT);
    content->setText(text);
    return new MessageBody(MessageBody::CHAT, kAlice, kBob, content);
}

TEST(MessageBodyTest, DebugTexts) {
    // The rows pin down which keys appear. Contents, exts and msg_config show up only once
    // something was added or set, and a group flag set to false still prints. In the recall row
    // the empty sender keeps its key, with nothing after it.
    struct Case {
        const char* label;
        std::function<MessageBody*()> make;
        const char* expected;
    } cases[] = {
        {"empty", [] { return new MessageBody(); }, "{  }"},
        {"type only: no contents or exts keys", [] { return new MessageBody(MessageBody::GROUPCHAT); },
         "{ chattype : GROUPCHAT }"},
        {"chat with items and configuration",
         [] {
             MessageBody* body = textBody("hi");
             body->addExt(new KeyValue("n", int32_t{3}));
             body->addExt(nullptr);
             body->addContent(nullptr);
             body->setNeedGroupAck(true);
             return body;
         },
         "{ chattype : CHAT, from : app_alice@d/r, to : app_bob@d, contents : [ { contenttype : TEXT, text : "
         "hi } ], "
         "exts : [ { key : n, type : 2, value : 3 } ], msg_config : { allow_group_ack : true } }"},
        {"acknowledgement with the largest id",
         [] {
             auto* body = new MessageBody(MessageBody::READ_ACK, kAlice, kBob, UINT64_MAX);
             body->setAckContent("seen,");
             return body;
         },
         "{ chattype : READ_ACK, from : app_alice@d/r, to : app_bob@d, ack_message_id : "
         "18446744073709551615, "
         "ack_content : seen, }"},
        {"recall", [] { return new MessageBody(MessageBody::RECALL, JID(""), JID("g"), 9); },
         "{ chattype : RECALL, from : , to : g, ack_message_id : 9 }"},
        {"group ack off",
         [] {
             auto* body = new MessageBody(MessageBody::DELIVER_ACK);
             body->setNeedGroupAck(false);
             return body;
         },
         "{ chattype : DELIVER_ACK, msg_config : { allow_group_ack : false } }"},
    };
    for (const auto& c : cases) {
        std::unique_ptr<MessageBody> body(c.make());
        EXPECT_EQ(body->toString(), c.expected) << c.label;
    }
}

TEST(MessageBodyTest, AcknowledgementIdZeroIsLeftOut) {
    // The type has to be spelled out: a bare 0 would convert to the content pointer of the other
    // constructor just as well, and the call would be ambiguous. An id of 0 counts as none, so the
    // field stays absent and the getter returns 0.
    MessageBody ack(MessageBody::READ_ACK, kAlice, kBob, uint64_t{0});
    EXPECT_FALSE(ack.pb().has_ack_message_id());
    EXPECT_EQ(ack.messageId(), 0u);
    MessageBody recall(MessageBody::RECALL, kAlice, kBob, 0x8000000000000001ULL);
    EXPECT_EQ(recall.messageId(), 0x8000000000000001ULL);
}

TEST(MessageBodyTest, GroupAckFlagLivesInTheRecord) {
    MessageBody body(MessageBody::GROUPCHAT);
    // Reading the flag must not create the configuration; the has-check that follows would fail if
    // the getter touched the record.
    EXPECT_FALSE(body.isNeedGroupAck());
    EXPECT_FALSE(body.pb().has_msg_config());
    body.setNeedGroupAck(false);
    ASSERT_TRUE(body.pb().has_msg_config());
    EXPECT_TRUE(body.pb().msg_config().has_allow_group_ack());
    EXPECT_FALSE(body.pb().msg_config().allow_group_ack());
    body.setNeedGroupAck(true);
    EXPECT_TRUE(body.isNeedGroupAck());
    EXPECT_TRUE(body.pb().msg_config().allow_group_ack());
}

TEST(MessageBodyTest, ItemsAreCopiedWhenAdded) {
    MessageBody body(MessageBody::CHAT);
    auto* content = new MessageBodyContent(MessageBodyContent::TEXT);
    content->setText("before");
    // From here there are two copies: the body's record, fixed at this moment, and the content
    // object, which the body keeps and contents() returns. That is why the later change shows up
    // in one of them only.
    body.addContent(content);
    content->setText("after");  // too late for the wire
    EXPECT_EQ(body.pb().contents(0).text(), "before");
    EXPECT_EQ(body.contents()[0]->text(), "after");
}

TEST(MessageBodyTest, RoundTripThroughBytes) {
    std::unique_ptr<MessageBody> sent(textBody("hello"));
    sent->addContent(new MessageBodyContent(MessageBodyContent::LOCATION));
    sent->addExt(new KeyValue("big", int64_t{-1}));
    sent->addExt(new KeyValue("json", std::string("{}")));
    sent->exts()[1]->setValueType(KeyValue::JSON_STRING);  // after adding: the wire keeps STRING
    sent->setNeedGroupAck(true);
    sent->setAckContent("x");

    MessageBody received;
    ASSERT_TRUE(received.parseFromString(sent->serialize2String()));
    EXPECT_EQ(received.type(), MessageBody::CHAT);
    EXPECT_EQ(received.from().full(), "app_alice@d/r");
    EXPECT_EQ(received.to().full(), "app_bob@d");
    ASSERT_EQ(received.contents().size(), 2u);
    EXPECT_EQ(received.contents()[0]->text(), "hello");
    EXPECT_EQ(received.contents()[1]->type(), MessageBodyContent::LOCATION);
    ASSERT_EQ(received.exts().size(), 2u);
    EXPECT_EQ(received.exts()[0]->value<int64_t>(), -1);
    EXPECT_EQ(received.exts()[1]->valueType(), KeyValue::STRING);
    EXPECT_TRUE(received.isNeedGroupAck());
    EXPECT_EQ(received.ackContent(), "x");

    // A body built from a copied record must rebuild its item objects just as parsing does.
    // Comparing the two texts covers the fields not checked one by one.
    MessageBody fromRecord(*received.clone());
    EXPECT_EQ(fromRecord.contents().size(), 2u);
    EXPECT_EQ(fromRecord.exts().size(), 2u);
    EXPECT_TRUE(fromRecord.isNeedGroupAck());
    EXPECT_EQ(fromRecord.toString(), received.toString());
}

TEST(MessageBodyTest, FailedParseKeepsTheItems) {
    std::unique_ptr<MessageBody> body(textBody("keep"));
    // 0x22 opens field 4 with a length and 0x05 promises five bytes, but only one follows, so the
    // parse returns false.
    EXPECT_FALSE(body->parseFromString("\x22\x05\x0a"));  // a contents record cut short
    EXPECT_EQ(body->contents().size(), 1u);
    EXPECT_EQ(body->contents()[0]->text(), "keep");

    // A parsed body's items read its own record, which a later parse empties first: the items it
    // keeps, with their parameters and pairs, must still read what they were parsed with.
    std::unique_ptr<MessageBody> first(textBody("first"));
    auto* command = new MessageBodyContent(MessageBodyContent::COMMAND);
    command->setAction("go");
    command->addCommandParam(new KeyValue("p", "v"));
    first->addContent(command);
    first->addExt(new KeyValue("k", "x"));
    MessageBody parsed;
    ASSERT_TRUE(parsed.parseFromString(first->serialize2String()));
    // Checks the same items after each later parse. A failed ASSERT inside a lambda leaves only
    // the lambda, so the test would carry on with its next statement.
    const auto kept = [&parsed](size_t contents) {
        ASSERT_EQ(parsed.contents().size(), contents);
        EXPECT_EQ(parsed.contents()[0]->text(), "first");
        EXPECT_EQ(parsed.contents()[1]->action(), "go");
        ASSERT_EQ(parsed.contents()[1]->commandParams().size(), 1u);
        EXPECT_EQ(parsed.contents()[1]->commandParams()[0]->value<std::string>(), "v");
        ASSERT_GE(parsed.exts().size(), 1u);
        EXPECT_EQ(parsed.exts()[0]->key(), "k");
        EXPECT_EQ(parsed.exts()[0]->value<std::string>(), "x");
    };
    EXPECT_FALSE(parsed.parseFromString("\x22\x05\x0a"));
    kept(2);
    std::unique_ptr<MessageBody> second(textBody("second"));
    ASSERT_TRUE(parsed.parseFromString(second->serialize2String()));
    // A second successful parse adds to the item objects and does not replace them: the 2 from the
    // first message plus 1 new one make 3, with the new one last.
    kept(3);
    EXPECT_EQ(parsed.contents()[2]->text(), "second");

    MessageBody empty;
    // Zero bytes are a valid protobuf record without fields, so this parse succeeds, and the
    // absent type reads as -1.
    EXPECT_TRUE(empty.parseFromString(""));
    EXPECT_EQ(empty.type(), -1);
    EXPECT_FALSE(empty.from().hasUserName());
}

// ---- message ----

pb::Meta chatRecord(const std::string& payload) {
    // Builds a received chat record around any payload, valid or not. The fixed id and timestamp
    // let a test see that they survive when the payload cannot be parsed.
    pb::Meta record;
    record.set_id(77);
    record.set_ns(pb::Meta_NameSpace_CHAT);
    record.set_payload(payload);
    record.set_timestamp(1000);
    return record;
}

TEST(MessageTest, SendingMessageIdAndPayload) {
    Message generated(kBob, textBody("a"));
    EXPECT_NE(generated.messageId(), 0u);
    EXPECT_EQ(generated.nameSpace(), Meta::CHAT);
    EXPECT_EQ(generated.to().full(), "app_bob@d");
    EXPECT_FALSE(generated.pb().has_from());
    EXPECT_EQ(generated.payload(), generated.messageBody()->serialize2String());

    Message chosen(kBob, textBody("a"), 42);
    EXPECT_EQ(chosen.messageId(), 42u);
    chosen.setMessageId(UINT64_MAX);
    // The id set through setMessageId is read through metaId: both names reach the same value,
    // over the full unsigned range.
    EXPECT_EQ(chosen.metaId(), UINT64_MAX);

    Message empty(kBob, nullptr);
    EXPECT_FALSE(empty.pb().has_payload());
    EXPECT_EQ(empty.payloadToString(), "");
    EXPECT_EQ(empty.messageBody(), nullptr);
}

TEST(MessageTest, SetMessageBody) {
    Message message(kBob, textBody("one"));
    MessageBody* held = message.messageBody();
    // This changes the body object only. The payload was serialised when the message was
    // constructed and does not follow.
    held->setAckContent("later");
    EXPECT_EQ(message.payload().find("later"), std::string::npos);
    // Handing back the pointer the message already holds must not free it first; the body has to
    // survive in order to be serialised and returned again.
    message.setMessageBody(held);  // the same body: serialised again
    EXPECT_EQ(message.messageBody(), held);
    EXPECT_NE(message.payload().find("later"), std::string::npos);

    message.setMessageBody(textBody("two"));
    EXPECT_NE(message.payload().find("two"), std::string::npos);

    message.setMessageBody(nullptr);
    EXPECT_EQ(message.messageBody(), nullptr);
    EXPECT_FALSE(message.pb().has_payload());

    // Dropping a held body clears the payload, as shown above. With no body held, a null argument
    // must leave a payload set by hand alone.
    Message bodiless(kBob, nullptr);
    bodiless.setPayload("raw");
    bodiless.setMessageBody(nullptr);  // no body held: nothing changes
    EXPECT_EQ(bodiless.payload(), "raw");
}

TEST(MessageTest, ReceivedMessages) {
    std::unique_ptr<MessageBody> body(textBody("hi"));
    Message good(chatRecord(body->serialize2String()));
    ASSERT_NE(good.messageBody(), nullptr);
    EXPECT_EQ(good.messageBody()->contents()[0]->text(), "hi");
    EXPECT_EQ(good.messageId(), 77u);
    EXPECT_EQ(
        good.toString(),
        "{ id : 77, timestamp : 1000, ns : CHAT, payload : { chattype : CHAT, from : app_alice@d/r, to : "
        "app_bob@d, contents : [ { contenttype : TEXT, text : hi } ] } }");

    // An empty payload parses as a body without fields, so a body exists but is untyped. With the
    // garbage payload below there is no body at all, while the id and timestamp remain readable.
    Message emptyPayload(chatRecord(""));
    ASSERT_NE(emptyPayload.messageBody(), nullptr);
    EXPECT_EQ(emptyPayload.messageBody()->type(), -1);

    Message garbage(chatRecord("\xff\xff\xff"));
    EXPECT_EQ(garbage.messageBody(), nullptr);
    EXPECT_EQ(garbage.messageId(), 77u);
    EXPECT_EQ(garbage.timestamp(), 1000u);
    EXPECT_EQ(garbage.payloadToString(), "");

    // The payload is the same valid chat body as before; the namespace alone keeps the message
    // from building a body out of it.
    pb::Meta roster = chatRecord(body->serialize2String());
    roster.set_ns(pb::Meta_NameSpace_ROSTER);
    EXPECT_EQ(Message(roster).messageBody(), nullptr);
}

}  // namespace
}  // namespace protocol
}  // namespace kalvexo
