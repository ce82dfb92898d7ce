/*
 * Checks the JSON text in which a whole message is stored, in both directions: encodeToJson writes
 * sender, receiver, bodies and attributes, and decodeFromJson builds a message from such text or
 * returns null. The helpers envelope and message produce an expected text and a message with the
 * same sender and receiver, and bodyCases pairs bodies with their exact text for two tests. Exact
 * texts matter because a mistake shared by writer and reader would pass a pure round trip. Further
 * tests read hand-written text in older, malformed and extreme forms, and the last one encodes
 * while another thread changes the message.
 */
#include "model/message/kxmessageencoder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "model/message/kxcmdmessagebody.h"
#include "model/message/kxfilemessagebody.h"
#include "model/message/kximagemessagebody.h"
#include "model/message/kxlocationmessagebody.h"
#include "model/message/kxmessage.h"
#include "model/message/kxtestbodyjson.h"
#include "model/message/kxtextmessagebody.h"
#include "model/message/kxvideomessagebody.h"
#include "model/message/kxvoicemessagebody.h"

namespace kalvexo {
namespace {

using Type = KXAttributeValue::KXAttributeValueType;
using Status = KXFileMessageBody::KXDownloadStatus;

// Gives the expected text for a message from message(); bodies and ext come in already joined by
// commas. An empty ext leaves the whole member out, as the encoder does when it has no attribute
// to write.
std::string envelope(const std::string& bodies, const std::string& ext = "") {
    return "{\"from\":\"alice\",\"to\":\"bob\",\"bodies\":[" + bodies + "]" +
           (ext.empty() ? "" : ",\"ext\":[" + ext + "]") + "}";
}

// Sender and receiver match those in envelope(). The id "id" and the type GROUP differ from what a
// decoded message starts with, "" and SINGLE, so a test can tell that they do not travel in the
// text.
std::shared_ptr<KXMessage> message(const std::vector<std::shared_ptr<KXMessageBody>>& bodies = {}) {
    auto result = std::make_shared<KXMessage>("id", KXMessage::GROUP);
    result->setFrom("alice");
    result->setTo("bob");
    for (const auto& body : bodies) result->addBody(body);
    return result;
}

using test::isJsonObject;

// One decoded attribute: its type and its value as text.
struct ExpectedAttribute {
    const char* key;
    Type type;
    // Compared with value<std::string>(), so this is the converted value and not the JSON text: a
    // double 640.0 reads "640" and true reads "1".
    std::string text;
};

// The attributes are exactly the expected ones.
void expectAttributes(const KXMessage::Attributes& ext, const std::vector<ExpectedAttribute>& expected) {
    // A failed ASSERT leaves only this helper, so callers wrap the call in ASSERT_NO_FATAL_FAILURE
    // to stop as well. Equal sizes together with a hit for each expected key, all distinct in the
    // tables, rule out an extra attribute.
    ASSERT_EQ(ext.size(), expected.size());
    for (const auto& e : expected) {
        const auto found = ext.get().find(e.key);
        ASSERT_NE(found, ext.get().end()) << e.key;
        EXPECT_EQ(found->second->type(), e.type) << e.key;
        EXPECT_EQ(found->second->value<std::string>(), e.text) << e.key;
    }
}

// The stored form of every body kind, as the store writes it (withLocal) and without local members.
struct BodyCase {
    const char* name;
    std::function<std::shared_ptr<KXMessageBody>()> make;
    // Passed on to encodeToJson; false leaves out members such as localPath and
    // attachmentDownloadStatus.
    bool withLocal;
    std::string json;
};

std::vector<BodyCase> bodyCases() {
    return {
        {"text", [] { return std::make_shared<KXTextMessageBody>("hello \"you\""); }, true,
         "{\"type\":\"txt\",\"msg\":\"hello \\\"you\\\"\"}"},
        {"location", [] { return std::make_shared<KXLocationMessageBody>(10.5, 20.25, "Main St 1"); }, true,
         "{\"type\":\"loc\",\"addr\":\"Main St 1\",\"lat\":10.5,\"lng\":20.25}"},
        {"command",
         [] {
             auto body = std::make_shared<KXCmdMessageBody>("refresh");
             body->setParams({{"a", "1"}, {"b", "2"}});
             return body;
         },
         true, "{\"type\":\"cmd\",\"action\":\"refresh\",\"param\":[{\"a\":\"1\"},{\"b\":\"2\"}]}"},
        {"file",
         [] {
             auto body = std::make_shared<KXFileMessageBody>(KXMessageBody::FILE);
             body->setRemotePath("https://h/f");
             body->setDisplayName("report.pdf");
             body->setSecretKey("s3");
             body->setFileLength(2048);
             body->setLocalPath("/data/report.pdf");
             // The status is stored as a number: DOWNLOADED is 1 here, and the image and video
             // cases show FAILED as 2 and DOWNLOADING as 0.
             body->setDownloadStatus(Status::DOWNLOADED);
             return body;
         },
         true,
         "{\"type\":\"file\",\"url\":\"https://h/f\",\"filename\":\"report.pdf\",\"secret\":\"s3\","
         "\"file_length\":2048,\"localPath\":\"/data/report.pdf\",\"attachmentDownloadStatus\":1}"},
        {"file remote", [] { return std::make_shared<KXFileMessageBody>(KXMessageBody::FILE); }, false,
         "{\"type\":\"file\",\"url\":\"\",\"filename\":\"\",\"file_length\":0}"},
        {"image",
         [] {
             auto body = std::make_shared<KXImageMessageBody>();
             body->setRemotePath("u");
             body->setDisplayName("p.png");
             body->setSecretKey("s");
             body->setSize(KXImageMessageBody::Size(640.0, 480.0));
             body->setFileLength(1000);
             body->setLocalPath("/l/p.png");
             body->setDownloadStatus(Status::DOWNLOADED);
             body->setThumbnailRemotePath("tu");
             body->setThumbnailSecretKey("ts");
             body->setThumbnailDisplayName("t.png");
             body->setThumbnailFileLength(100);
             body->setThumbnailSize(KXImageMessageBody::Size(64.0, 48.0));
             body->setThumbnailLocalPath("/l/t.png");
             body->setThumbnailDownloadStatus(Status::FAILED);
             return body;
         },
         true,
         "{\"type\":\"img\",\"url\":\"u\",\"filename\":\"p.png\",\"secret\":\"s\",\"size\":{\"width\":640.0,"
         "\"height\":480.0},\"file_length\":1000,\"localPath\":\"/l/p.png\",\"attachmentDownloadStatus\":1,"
         "\"thumb\":\"tu\",\"thumb_secret\":\"ts\",\"thumbFilename\":\"t.png\",\"thumbFileLength\":100,"
         "\"thumbSize\":{\"thumbWidth\":64.0,\"thumbHeight\":48.0},\"thumbLocalPath\":\"/l/t.png\","
         "\"thumbnailDownloadStatus\":2}"},
        {"image remote", [] { return std::make_shared<KXImageMessageBody>(); }, false,
         "{\"type\":\"img\",\"url\":\"\",\"filename\":\"\",\"size\":{\"width\":0.0,\"height\":0.0},"
         "\"file_length\":0}"},
        {"video",
         [] {
             auto body = std::make_shared<KXVideoMessageBody>();
             body->setRemotePath("u");
             body->setDisplayName("v.mp4");
             body->setSecretKey("s");
             body->setSize(KXVideoMessageBody::Size(1280.0, 720.5));
             body->setDuration(12);
             // More than 32 bits can hold (at most 4294967295), so a length cut to 32 bits on the
             // way would show.
             body->setFileLength(5000000000);
             body->setLocalPath("/l/v.mp4");
             body->setDownloadStatus(Status::DOWNLOADED);
             // In the remote cases a default video still writes an empty thumb, while a default
             // image has no thumb member.
             body->setThumbnailRemotePath("tu");
             body->setThumbnailSecretKey("ts");
             body->setThumbnailLocalPath("/l/v.jpg");
             body->setThumbnailDownloadStatus(Status::DOWNLOADING);
             return body;
         },
         true,
         "{\"type\":\"video\",\"url\":\"u\",\"filename\":\"v.mp4\",\"secret\":\"s\",\"size\":{\"width\":1280."
         "0,"
         "\"height\":720.5},\"length\":12,\"file_length\":5000000000,\"localPath\":\"/l/v.mp4\","
         "\"attachmentDownloadStatus\":1,\"thumb\":\"tu\",\"thumb_secret\":\"ts\",\"thumbLocalPath\":\"/l/"
         "v.jpg\",\"thumbnailDownloadStatus\":0}"},
        {"video remote", [] { return std::make_shared<KXVideoMessageBody>(); }, false,
         "{\"type\":\"video\",\"url\":\"\",\"filename\":\"\",\"size\":{\"width\":0.0,\"height\":0.0},"
         "\"length\":0,\"file_length\":0,\"thumb\":\"\"}"},
        {"voice",
         [] {
             auto body = std::make_shared<KXVoiceMessageBody>();
             body->setRemotePath("u");
             body->setDisplayName("a.amr");
             body->setSecretKey("s");
             body->setDuration(7);
             body->setFileLength(300);
             body->setLocalPath("/l/a.amr");
             body->setDownloadStatus(Status::DOWNLOADED);
             return body;
         },
         true,
         "{\"type\":\"audio\",\"url\":\"u\",\"filename\":\"a.amr\",\"secret\":\"s\",\"length\":7,"
         "\"file_length\":300,\"localPath\":\"/l/a.amr\",\"attachmentDownloadStatus\":1}"},
        {"voice remote", [] { return std::make_shared<KXVoiceMessageBody>(); }, false,
         "{\"type\":\"audio\",\"url\":\"\",\"filename\":\"\",\"length\":0,\"file_length\":0}"},
    };
}

TEST(KXMessageEncoderTest, EveryBodyKindHasItsStoredFormAndComesBack) {
    for (const BodyCase& c : bodyCases()) {
        auto body = c.make();
        const std::string text = envelope(c.json);
        EXPECT_EQ(KXMessageEncoder::encodeToJson(*message({body}), c.withLocal), text) << c.name;

        // Decodes the expected text, not the encoder's output, and encodes the result again. A
        // member that the reader loses or changes makes the second text differ, which spares a
        // check of each getter.
        const auto decoded = KXMessageEncoder::decodeFromJson(text);
        ASSERT_NE(decoded, nullptr) << c.name;
        ASSERT_EQ(decoded->bodies().size(), 1u) << c.name;
        EXPECT_EQ(decoded->bodies()[0]->type(), body->type()) << c.name;
        EXPECT_EQ(KXMessageEncoder::encodeToJson(*decoded, c.withLocal), text) << c.name;
    }
}

TEST(KXMessageEncoderTest, AllKindsInOneMessageKeepTheirOrder) {
    std::vector<std::shared_ptr<KXMessageBody>> bodies;
    std::string joined;
    for (const BodyCase& c : bodyCases()) {
        // The remote cases hold text written without local members, while this test encodes with
        // them.
        if (!c.withLocal) continue;
        bodies.push_back(c.make());
        joined += (joined.empty() ? "" : ",") + c.json;
    }
    const std::string text = KXMessageEncoder::encodeToJson(*message(bodies), true);
    EXPECT_EQ(text, envelope(joined));
    const auto decoded = KXMessageEncoder::decodeFromJson(text);
    ASSERT_NE(decoded, nullptr);
    const KXMessage::Bodies restored = decoded->bodies();
    ASSERT_EQ(restored.size(), bodies.size());
    for (size_t i = 0; i < bodies.size(); ++i) EXPECT_EQ(restored[i]->type(), bodies[i]->type()) << i;
}

TEST(KXMessageEncoderTest, EnvelopeWithoutBodiesOrAttributes) {
    const std::string text = KXMessageEncoder::encodeToJson(*message(), true);
    // The member bodies is written even when it is empty, and has to be: the reader returns null
    // for an object without it.
    EXPECT_EQ(text, "{\"from\":\"alice\",\"to\":\"bob\",\"bodies\":[]}");
    const auto decoded = KXMessageEncoder::decodeFromJson(text);
    ASSERT_NE(decoded, nullptr);
    EXPECT_TRUE(decoded->bodies().empty());
    EXPECT_TRUE(decoded->ext().empty());
    EXPECT_EQ(decoded->from(), "alice");
    EXPECT_EQ(decoded->to(), "bob");
    // What the store keeps in its own columns starts at the constructor's values.
    EXPECT_EQ(decoded->msgId(), "");
    EXPECT_EQ(decoded->chatType(), KXMessage::SINGLE);
    EXPECT_EQ(decoded->status(), KXMessage::NEW);
    EXPECT_FALSE(decoded->isRead());

    KXMessage nul("", KXMessage::SINGLE);
    // The sender holds three characters and, like a text body, is written only up to its NUL.
    nul.setFrom(std::string("a\0b", 3));
    EXPECT_EQ(KXMessageEncoder::encodeToJson(nul, false), "{\"from\":\"a\",\"to\":\"\",\"bodies\":[]}");
}

TEST(KXMessageEncoderTest, AttributesAreWrittenInKeyOrder) {
    auto text = message({std::make_shared<KXTextMessageBody>("hi")});
    text->setAttribute("n", 3);
    // Goes out as a JSON string with the marker IsJsonString beside it in the same element;
    // without the marker the reader could not tell it from a plain string.
    text->setAttribute("j", KXJsonString("{\"k\":[1,2]}"));
    EXPECT_EQ(KXMessageEncoder::encodeToJson(*text, true),
              envelope("{\"type\":\"txt\",\"msg\":\"hi\"}",
                       "{\"j\":\"{\\\"k\\\":[1,2]}\",\"IsJsonString\":true},{\"n\":3}"));

    auto ordered = message();
    // Keys are ordered by character code, so B (66) comes before a (97). The double 1.0 keeps its
    // fraction in the text, as a bare 1 would come back as an int.
    ordered->setAttribute("b", true);
    ordered->setAttribute("a", std::string("x"));
    ordered->setAttribute("B", 1.0);
    EXPECT_EQ(KXMessageEncoder::encodeToJson(*ordered, false),
              envelope("", "{\"B\":1.0},{\"a\":\"x\"},{\"b\":true}"));
}

TEST(KXMessageEncoderTest, AttributeTypesAfterARoundTrip) {
    const struct {
        const char* key;
        std::function<void(KXMessage&)> set;
        // JSON does not record the C++ integer type, so the reader picks INT, UINT or INT64 by
        // value: 7u returns as INT, 3000000000u is past 2147483647 and returns as UINT, and
        // 5000000000 is past 4294967295 and returns as INT64. Doubles stay doubles even when
        // whole, and the float is expected as 0.1, not as its widened value 0.10000000149011612.
        Type type;
        std::string text;
    } cases[] = {
        {"bool", [](KXMessage& m) { m.setAttribute("bool", false); }, Type::BOOL, "0"},
        {"int", [](KXMessage& m) { m.setAttribute("int", -7); }, Type::INT, "-7"},
        {"uint small", [](KXMessage& m) { m.setAttribute("uint small", 7u); }, Type::INT, "7"},
        {"uint", [](KXMessage& m) { m.setAttribute("uint", 3000000000u); }, Type::UINT, "3000000000"},
        {"ll small", [](KXMessage& m) { m.setAttribute("ll small", 7ll); }, Type::INT, "7"},
        {"ll", [](KXMessage& m) { m.setAttribute("ll", 5000000000ll); }, Type::INT64, "5000000000"},
        {"ll negative", [](KXMessage& m) { m.setAttribute("ll negative", -5000000000ll); }, Type::INT64,
         "-5000000000"},
        {"float", [](KXMessage& m) { m.setAttribute("float", 0.1f); }, Type::DOUBLE, "0.1"},
        {"double whole", [](KXMessage& m) { m.setAttribute("double whole", 640.0); }, Type::DOUBLE, "640"},
        {"double", [](KXMessage& m) { m.setAttribute("double", 0.1 + 0.2); }, Type::DOUBLE,
         "0.30000000000000004"},
        {"double tiny", [](KXMessage& m) { m.setAttribute("double tiny", 4.9406564584124654e-324); },
         Type::DOUBLE, "4.94066e-324"},
        {"double big", [](KXMessage& m) { m.setAttribute("double big", 1.7976931348623157e308); },
         Type::DOUBLE, "1.7976931348623157e+308"},
        {"string", [](KXMessage& m) { m.setAttribute("string", std::string("{\"not\":\"json\"}")); },
         Type::STRING, "{\"not\":\"json\"}"},
        {"json", [](KXMessage& m) { m.setAttribute("json", KXJsonString("[1,{\"a\":null}]")); },
         Type::JSONSTRING, "[1,{\"a\":null}]"},
    };
    for (const auto& c : cases) {
        auto original = message();
        c.set(*original);
        const std::string text = KXMessageEncoder::encodeToJson(*original, true);
        const auto decoded = KXMessageEncoder::decodeFromJson(text);
        ASSERT_NE(decoded, nullptr) << text;
        const KXMessage::Attributes ext = decoded->ext();
        // One attribute set has to give one back: the IsJsonString marker of the json case must
        // not show up as a second.
        ASSERT_EQ(ext.size(), 1u) << text;
        const auto found = ext.get().find(c.key);
        ASSERT_NE(found, ext.get().end()) << text;
        EXPECT_EQ(found->second->type(), c.type) << text;
        EXPECT_EQ(found->second->value<std::string>(), c.text) << text;
        // Stable from then on: a decoded message encodes to the text it came from.
        EXPECT_EQ(KXMessageEncoder::encodeToJson(*decoded, true), text);
    }
}

TEST(KXMessageEncoderTest, NonFiniteAttributesAreLeftOut) {
    auto mixed = message();
    mixed->setAttribute("nan", std::numeric_limits<double>::quiet_NaN());
    mixed->setAttribute("inf", std::numeric_limits<float>::infinity());
    // In key order, kept stands between inf and nan, so the dropped neighbours on both sides must
    // leave no stray comma.
    mixed->setAttribute("kept", 1.5);
    mixed->setAttribute("neg", -std::numeric_limits<double>::infinity());
    const std::string text = KXMessageEncoder::encodeToJson(*mixed, true);
    EXPECT_EQ(text, envelope("", "{\"kept\":1.5}"));

    // When no attribute is left to write, ext goes away altogether and is not written as an empty
    // array.
    auto only = message();
    only->setAttribute("nan", std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(KXMessageEncoder::encodeToJson(*only, true), envelope(""));
}

TEST(KXMessageEncoderTest, TextsThatAreNoStoredMessage) {
    // Besides broken JSON, valid JSON is refused when it is not an object or has no bodies member,
    // and so is a complete object followed by more text.
    for (const std::string text :
         {"", " ", "{", "[]", "{}", "null", "\"bodies\"", "{\"from\":\"a\",\"to\":\"b\"}",
          "{\"bodies\":[]} trailing", "{\"bodies\":[],}"}) {
        EXPECT_EQ(KXMessageEncoder::decodeFromJson(text), nullptr) << text;
    }
    // The member bodies only has to be present: as 5 it yields a message without bodies. A sender
    // or receiver that is not a string is read as empty.
    const auto noArray = KXMessageEncoder::decodeFromJson("{\"bodies\":5,\"from\":7,\"to\":[\"b\"]}");
    ASSERT_NE(noArray, nullptr);
    EXPECT_TRUE(noArray->bodies().empty());
    EXPECT_EQ(noArray->from(), "");
    EXPECT_EQ(noArray->to(), "");
}

TEST(KXMessageEncoderTest, BodyElementsAreSortedByTheirTypeWord) {
    // Eight elements go in and four bodies come out. Elements that are not objects, or whose type
    // is missing or not a string, are skipped, while an unknown word such as gif gives a text body
    // with its msg.
    const auto decoded = KXMessageEncoder::decodeFromJson(
        "{\"bodies\":[{\"type\":\"gif\",\"msg\":\"x\"},{\"msg\":\"no type\"},{\"type\":6,\"msg\":\"n\"},"
        "\"txt\",[{\"type\":\"txt\"}],{\"type\":\"TXT\",\"msg\":\"upper\"},{\"type\":\"cmd\",\"action\":"
        "\"a\"},"
        "{\"type\":\"loc\",\"lat\":1,\"lng\":2.0}]}");
    ASSERT_NE(decoded, nullptr);
    const KXMessage::Bodies bodies = decoded->bodies();
    ASSERT_EQ(bodies.size(), 4u);
    EXPECT_EQ(bodies[0]->type(), KXMessageBody::TEXT);
    EXPECT_EQ(bodies[0]->cast<KXTextMessageBody>()->text(), "x");
    EXPECT_EQ(bodies[1]->type(), KXMessageBody::TEXT);
    EXPECT_EQ(bodies[1]->cast<KXTextMessageBody>()->text(), "upper");
    EXPECT_EQ(bodies[2]->type(), KXMessageBody::COMMAND);
    EXPECT_EQ(bodies[2]->cast<KXCmdMessageBody>()->action(), "a");
    // A malformed body is still added, with what it could not read left at its defaults.
    EXPECT_EQ(bodies[3]->type(), KXMessageBody::LOCATION);
    EXPECT_EQ(bodies[3]->cast<KXLocationMessageBody>()->latitude(), -999.0);
}

TEST(KXMessageEncoderTest, OlderObjectFormOfAttributes) {
    // In this form each member of the object is an attribute. Nested values and null become
    // JSONSTRING, rewritten without spaces, so the spaced object under o reads {"a":[1,2]}.
    // IsJsonString has no marker role here and is kept like the others. The number in big is
    // beyond the INT64 range and is dropped.
    const auto decoded = KXMessageEncoder::decodeFromJson(
        "{\"bodies\":[],\"ext\":{\"n\":1,\"o\":{ \"a\" : [1, 2] },\"arr\":[true],\"nul\":null,\"s\":\"text\","
        "\"b\":true,\"u\":3000000000,\"l\":-5000000000,\"d\":1.5,\"e\":1e2,\"big\":18446744073709551615,"
        "\"IsJsonString\":true}}");
    ASSERT_NE(decoded, nullptr);
    const KXMessage::Attributes ext = decoded->ext();
    const std::vector<ExpectedAttribute> expected = {
        {"IsJsonString", Type::BOOL, "1"},
        {"arr", Type::JSONSTRING, "[true]"},
        {"b", Type::BOOL, "1"},
        {"d", Type::DOUBLE, "1.5"},
        {"e", Type::DOUBLE, "100"},
        {"l", Type::INT64, "-5000000000"},
        {"n", Type::INT, "1"},
        {"nul", Type::JSONSTRING, "null"},
        {"o", Type::JSONSTRING, "{\"a\":[1,2]}"},
        {"s", Type::STRING, "text"},
        {"u", Type::UINT, "3000000000"},
    };
    ASSERT_NO_FATAL_FAILURE(expectAttributes(ext, expected));
}

TEST(KXMessageEncoderTest, ArrayFormOfAttributes) {
    // IsJsonString counts by being there, not by its value: with false beside it, j is still
    // JSONSTRING. It does not become an attribute itself, and next to the number in num it changes
    // nothing. An element with two members gives two attributes, elements that are not objects are
    // skipped, and for a repeated key the later value wins, so r ends as the string "later".
    const auto decoded = KXMessageEncoder::decodeFromJson(
        "{\"bodies\":[],\"ext\":[{\"j\":\"{\\\"x\\\":1}\",\"IsJsonString\":false},{\"s\":\"plain\"},"
        "{\"IsJsonString\":true},{},5,\"x\",null,[{\"inner\":1}],{\"two\":1,\"members\":2},"
        "{\"r\":1},{\"r\":\"later\"},{\"IsJsonString\":1,\"num\":4}]}");
    ASSERT_NE(decoded, nullptr);
    const KXMessage::Attributes ext = decoded->ext();
    const std::vector<ExpectedAttribute> expected = {
        {"j", Type::JSONSTRING, "{\"x\":1}"}, {"members", Type::INT, "2"},  {"num", Type::INT, "4"},
        {"r", Type::STRING, "later"},         {"s", Type::STRING, "plain"}, {"two", Type::INT, "1"},
    };
    ASSERT_NO_FATAL_FAILURE(expectAttributes(ext, expected));
    // An ext that is a number, string, bool or null is ignored without giving up the message.
    for (const std::string other : {"5", "\"s\"", "true", "null"}) {
        const auto ignored = KXMessageEncoder::decodeFromJson("{\"bodies\":[],\"ext\":" + other + "}");
        ASSERT_NE(ignored, nullptr) << other;
        EXPECT_TRUE(ignored->ext().empty()) << other;
    }
}

TEST(KXMessageEncoderTest, NumberRangesOfDecodedAttributes) {
    const struct {
        // The rows sit on the edges of the integer types: 2147483647 is the last INT and
        // 2147483648 the first UINT, 4294967296 (2^32) is the first INT64, and 9223372036854775808
        // (2^63) is one more than INT64 holds. A fraction or an exponent makes the value a DOUBLE,
        // even in -0.0.
        std::string number;
        // False means that the attribute is dropped while the message is still decoded; the
        // NULLOBJ in such a row is not compared.
        bool stored;
        Type type;
    } cases[] = {
        {"2147483647", true, Type::INT},
        {"-2147483648", true, Type::INT},
        {"2147483648", true, Type::UINT},
        {"3000000000", true, Type::UINT},
        {"4294967296", true, Type::INT64},
        {"5000000000", true, Type::INT64},
        {"-5000000000", true, Type::INT64},
        {"9223372036854775807", true, Type::INT64},
        {"9223372036854775808", false, Type::NULLOBJ},
        {"18446744073709551615", false, Type::NULLOBJ},
        {"1.5", true, Type::DOUBLE},
        {"-0.0", true, Type::DOUBLE},
        {"1E300", true, Type::DOUBLE},
    };
    for (const auto& c : cases) {
        // Both forms of ext go through the same rows. Here ext stands before bodies, the reverse
        // of the encoder's order, so the reader may not depend on that order.
        for (const std::string& form : {"{\"ext\":{\"v\":" + c.number + "},\"bodies\":[]}",
                                        "{\"ext\":[{\"v\":" + c.number + "}],\"bodies\":[]}"}) {
            const auto decoded = KXMessageEncoder::decodeFromJson(form);
            ASSERT_NE(decoded, nullptr) << form;
            const KXMessage::Attributes ext = decoded->ext();
            if (!c.stored) {
                EXPECT_TRUE(ext.empty()) << form;
                continue;
            }
            ASSERT_EQ(ext.size(), 1u) << form;
            EXPECT_EQ(ext.get().begin()->second->type(), c.type) << form;
        }
    }
}

// Number texts a peer may write, in "ext" and in a body: read without undefined behaviour (the
// sanitizer build catches it) and as the double nearest to the text, bit for bit.
TEST(KXMessageEncoderTest, LongAndExtremeNumberTextsReadExactly) {
    // EXPECT_EQ on doubles would accept 0.0 for -0.0, but comparing the 64 bits does not. memcpy
    // reads them without breaking the aliasing rules.
    const auto bits = [](double value) {
        uint64_t out = 0;
        std::memcpy(&out, &value, sizeof out);
        return out;
    };
    const std::string zeros(400, '0');
    const struct {
        // The 1 behind 400 zeros stands for 1e-401, so with e400 it is 0.1, and without it the
        // value is too small for a double and becomes 0.0. 9007199254740993 lies halfway between
        // two doubles and alone would round to even, 9007199254740992; the 1 far behind the point
        // tips it up to 9007199254740994.
        std::string number;
        double expected;
    } cases[] = {
        {"0." + zeros + "1e400", 0.1},
        {"0." + zeros + "1", 0.0},
        {"1" + std::string(82, '0'), 1e82},
        {std::string(83, '1'), 1.1111111111111111e82},
        {"1e23", 1e23},
        {"9007199254740993." + std::string(300, '0') + "1", 9007199254740994.0},
        {"-1e-400", -0.0},
        // Zeros whose exponent is out of the fast range: once read as arbitrary numbers.
        {"0." + std::string(82, '0'), 0.0},  // the 83-digit zero
        {"0e-100", 0.0},
        {"0e100", 0.0},
        {"-0e-100", -0.0},
    };
    for (const auto& c : cases) {
        // The number goes in three times, as an attribute and as both coordinates. It has to count
        // as a double for lat and lng, or the location would stay at -999.0.
        const std::string text = "{\"bodies\":[{\"type\":\"loc\",\"addr\":\"a\",\"lat\":" + c.number +
                                 ",\"lng\":" + c.number + "}],\"ext\":[{\"v\":" + c.number + "}]}";
        const auto decoded = KXMessageEncoder::decodeFromJson(text);
        ASSERT_NE(decoded, nullptr) << c.number;
        const KXMessage::Attributes ext = decoded->ext();
        ASSERT_EQ(ext.size(), 1u) << c.number;
        // This also holds for the 83-digit rows without point or exponent: a whole number too long
        // for 64 bits is read as a double, whereas 18446744073709551615, which still fits, is
        // dropped.
        EXPECT_EQ(ext.get().begin()->second->type(), Type::DOUBLE) << c.number;
        EXPECT_EQ(bits(ext.get().begin()->second->value<double>()), bits(c.expected)) << c.number;
        const KXMessage::Bodies bodies = decoded->bodies();
        ASSERT_EQ(bodies.size(), 1u) << c.number;
        ASSERT_EQ(bodies[0]->type(), KXMessageBody::LOCATION) << c.number;
        const auto* location = bodies[0]->cast<KXLocationMessageBody>();
        EXPECT_EQ(bits(location->latitude()), bits(c.expected)) << c.number;
        EXPECT_EQ(bits(location->longitude()), bits(c.expected)) << c.number;
    }
    // Beyond the largest double: no stored message, as before.
    EXPECT_EQ(KXMessageEncoder::decodeFromJson("{\"bodies\":[],\"ext\":[{\"v\":1.8e308}]}"), nullptr);
}

// Every member given a value of each wrong JSON type: nothing asserts, nothing crashes, and the
// message still comes back.
TEST(KXMessageEncoderTest, WrongTypedMembersAreSkipped) {
    const std::vector<std::string> wrongValues = {
        "null", "true", "7", "-7", "1.5", "\"s\"", "[]", "[1]", "{}", "{\"a\":1}", "18446744073709551615"};
    const std::vector<std::string> keys = {"msg",          "addr",           "lat",
                                           "lng",          "action",         "param",
                                           "url",          "filename",       "secret",
                                           "file_length",  "localPath",      "attachmentDownloadStatus",
                                           "length",       "size",           "thumb",
                                           "thumb_secret", "thumbFilename",  "thumbFileLength",
                                           "thumbSize",    "thumbLocalPath", "thumbnailDownloadStatus"};
    const std::vector<std::string> kinds = {"txt", "loc", "cmd", "file", "img", "video", "audio"};
    // Each of the 11 values gives 24 shapes, one per key and three nested ones. That makes 264
    // shapes, and 1848 texts over the seven kinds.
    std::vector<std::string> shapes;
    for (const std::string& value : wrongValues) {
        for (const std::string& key : keys) shapes.push_back("\"" + key + "\":" + value);
        shapes.push_back("\"size\":{\"width\":" + value + ",\"height\":" + value + "}");
        shapes.push_back("\"thumbSize\":{\"thumbWidth\":" + value + ",\"thumbHeight\":1.0}");
        shapes.push_back("\"param\":[" + value + ",{\"k\":" + value + "}]");
    }
    size_t decoded = 0;
    for (const std::string& kind : kinds) {
        for (const std::string& shape : shapes) {
            // The same shape goes into the body and into ext, often with a key that does not
            // belong to the kind, such as thumbSize in a txt body.
            const std::string text = "{\"from\":\"a\",\"to\":\"b\",\"bodies\":[{\"type\":\"" + kind + "\"," +
                                     shape + "}],\"ext\":[{" + shape + "}]}";
            const auto message = KXMessageEncoder::decodeFromJson(text);
            ASSERT_NE(message, nullptr) << text;
            ASSERT_EQ(message->bodies().size(), 1u) << text;
            // The decoded message still has a valid stored form.
            ASSERT_TRUE(isJsonObject(KXMessageEncoder::encodeToJson(*message, true))) << text;
            ++decoded;
        }
    }
    // Now the values stand in the envelope itself: as sender, receiver, body element, type word
    // and ext. The text still decodes, because bodies stays an array.
    for (const std::string& value : wrongValues) {
        const std::string text = "{\"from\":" + value + ",\"to\":" + value + ",\"bodies\":[" + value +
                                 ",{\"type\":" + value + "}],\"ext\":" + value + "}";
        ASSERT_NE(KXMessageEncoder::decodeFromJson(text), nullptr) << text;
    }
    EXPECT_EQ(decoded, kinds.size() * shapes.size());
}

// No lock is taken here, so the message itself has to keep reading and writing apart. What each
// text contains depends on timing and is not compared; it only has to be a whole JSON object that
// decodes again.
TEST(KXMessageEncoderTest, EncodingWhileAnotherThreadChangesTheMessage) {
    auto shared = message({std::make_shared<KXTextMessageBody>("first")});
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop.load(); ++i) {
            shared->setFrom("user" + std::to_string(i));
            // Eight keys are used in turn, so attributes are overwritten as well as added.
            shared->setAttribute("k" + std::to_string(i % 8), i);
            shared->setAttribute("d", i * 0.5);
            shared->addBody(std::make_shared<KXLocationMessageBody>(i * 0.25, 1.0, "x"));
            // Clearing takes elements away while an encoding may be under way. It also keeps the
            // message small, as at most 50 bodies pile up between two clearings.
            if (i % 50 == 0) {
                shared->clearBodies();
                shared->clearAttributes();
            }
        }
    });
    for (int i = 0; i < 500; ++i) {
        const std::string text = KXMessageEncoder::encodeToJson(*shared, true);
        ASSERT_TRUE(isJsonObject(text)) << text;
        ASSERT_NE(KXMessageEncoder::decodeFromJson(text), nullptr);
    }
    // The order matters: join() waits for the writer's loop, which ends only once stop is set. The
    // writer uses stop and shared by reference, so it has to be finished before they go out of
    // scope.
    stop = true;
    writer.join();
}

}  // namespace
}  // namespace kalvexo
