/*
 * Checks the codecs of the message bodies on their own: a body is built, turned into JSON text by
 * encode, and then compared with exact text or read into a second body by decode. The reading
 * tests start from a body that already holds values, because decode updates a body in place and
 * the question is which old values stay. The text, location and command tests share kIgnoredTexts,
 * the inputs that must change nothing. The file-based kinds are checked here only for their type
 * and type word.
 */
#include "model/message/kxmessagebody.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "model/message/kxcmdmessagebody.h"
#include "model/message/kxfilemessagebody.h"
#include "model/message/kximagemessagebody.h"
#include "model/message/kxlocationmessagebody.h"
#include "model/message/kxtestbodyjson.h"
#include "model/message/kxtextmessagebody.h"
#include "model/message/kxvideomessagebody.h"
#include "model/message/kxvoicemessagebody.h"

namespace kalvexo {
namespace {

using test::decode;
using test::encode;
using test::isValidJson;

// Texts that every codec must take without a change: not JSON, not an object, or only members that
// no kind reads.
const std::vector<std::string> kIgnoredTexts = {"",         "{", "[]",   "[1,2]",
                                                "\"text\"", "5", "null", "{\"other\":1,\"type\":\"txt\"}"};

TEST(KXMessageBodyTest, EveryKindCarriesItsOwnCodec) {
    // Default and argument-taking constructors of a kind both appear, since each has to leave the
    // right codec attached.
    const struct {
        std::shared_ptr<KXMessageBody> body;
        KXMessageBody::KXMessageBodyType type;
        std::string word;
    } cases[] = {
        {std::make_shared<KXTextMessageBody>("x"), KXMessageBody::TEXT, "txt"},
        {std::make_shared<KXImageMessageBody>(), KXMessageBody::IMAGE, "img"},
        {std::make_shared<KXImageMessageBody>("/p.png", ""), KXMessageBody::IMAGE, "img"},
        {std::make_shared<KXVideoMessageBody>(), KXMessageBody::VIDEO, "video"},
        {std::make_shared<KXVideoMessageBody>("/v.mp4", "/v.jpg"), KXMessageBody::VIDEO, "video"},
        {std::make_shared<KXLocationMessageBody>(), KXMessageBody::LOCATION, "loc"},
        {std::make_shared<KXVoiceMessageBody>(), KXMessageBody::VOICE, "audio"},
        {std::make_shared<KXVoiceMessageBody>("/a.amr", 3), KXMessageBody::VOICE, "audio"},
        {std::make_shared<KXFileMessageBody>(KXMessageBody::FILE), KXMessageBody::FILE, "file"},
        {std::make_shared<KXCmdMessageBody>(), KXMessageBody::COMMAND, "cmd"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.body->type(), c.type) << c.word;
        // The type word must be the first member. rfind from position 0 can match only at the
        // beginning, so a result of 0 means that the text starts with it.
        const std::string text = encode(*c.body);
        // A derived kind's codec has replaced the file codec attached while the file part was built.
        EXPECT_EQ(text.rfind("{\"type\":\"" + c.word + "\"", 0), 0u) << text;
    }
}

TEST(KXMessageBodyTest, BodyWithoutCodecIsTheEmptyObject) {
    // Reports TEXT yet gets no codec, which shows that the codec does not follow from type().
    struct Bare : KXMessageBody {
        KXMessageBodyType type() const override { return TEXT; }
        void dummy() const override {}
    } bare;
    EXPECT_EQ(encode(bare, true), "{}");
    decode(bare, "{\"msg\":\"x\"}");
}

TEST(KXTextMessageBodyTest, TextsSurviveARoundTrip) {
    // Texts that need care in JSON: the empty one, characters escaped with a backslash, control
    // characters that may not stand raw inside a JSON string, and UTF-8 up to a four-byte
    // character.
    const std::string texts[] = {
        "",
        "plain",
        "quote \" backslash \\ slash /",
        std::string("controls \x01\x1f\t\n\r\b\f end"),
        "\xe4\xbd\xa0\xe5\xa5\xbd \xf0\x9f\x98\x80",
    };
    for (const std::string& text : texts) {
        KXTextMessageBody body(text);
        const std::string json = encode(body);
        ASSERT_TRUE(isValidJson(json)) << json;
        EXPECT_EQ(json, encode(body, true));
        KXTextMessageBody fresh("");
        decode(fresh, json);
        EXPECT_EQ(fresh.text(), text);
    }
    KXTextMessageBody empty("");
    EXPECT_EQ(encode(empty), "{\"type\":\"txt\",\"msg\":\"\"}");
}

TEST(KXTextMessageBodyTest, TextStopsAtItsFirstNul) {
    // The length 12 makes the NUL and the five characters after it part of the string; from the
    // pointer alone it would end at "before".
    KXTextMessageBody body(std::string("before\0after", 12));
    EXPECT_EQ(encode(body), "{\"type\":\"txt\",\"msg\":\"before\"}");
    KXTextMessageBody fresh("old");
    // An escaped NUL in the input cuts the value too, so reading and writing agree.
    decode(fresh, "{\"msg\":\"a\\u0000b\"}");
    EXPECT_EQ(fresh.text(), "a");
}

// A missing msg and a msg that is not a string are treated alike: the old text stays and is not
// replaced by an empty one.
TEST(KXTextMessageBodyTest, UnusableTextKeepsTheText) {
    std::vector<std::string> texts = kIgnoredTexts;
    texts.push_back("{\"type\":\"txt\"}");
    texts.push_back("{\"msg\":5}");
    texts.push_back("{\"msg\":null}");
    texts.push_back("{\"msg\":[\"x\"]}");
    for (const std::string& text : texts) {
        KXTextMessageBody body("kept");
        decode(body, text);
        EXPECT_EQ(body.text(), "kept") << text;
    }
}

TEST(KXLocationMessageBodyTest, ConstructorsAndSetters) {
    KXLocationMessageBody empty;
    EXPECT_EQ(empty.latitude(), -999.0);
    EXPECT_EQ(empty.longitude(), -999.0);
    EXPECT_EQ(empty.address(), "");
    // Unset coordinates are written like others, with their fraction. The fraction matters,
    // because the reader refuses a small whole number such as 116 as a coordinate.
    EXPECT_EQ(encode(empty), "{\"type\":\"loc\",\"addr\":\"\",\"lat\":-999.0,\"lng\":-999.0}");

    KXLocationMessageBody body(10.5, 20.25, "Main St 1");
    EXPECT_EQ(body.latitude(), 10.5);
    EXPECT_EQ(body.longitude(), 20.25);
    EXPECT_EQ(body.address(), "Main St 1");
    body.setLatitude(-1.0);
    EXPECT_EQ(body.longitude(), 20.25);
    EXPECT_EQ(body.address(), "Main St 1");
    body.setLongitude(2.0);
    body.setAddress("elsewhere");
    EXPECT_EQ(body.latitude(), -1.0);
    EXPECT_EQ(body.longitude(), 2.0);
    EXPECT_EQ(body.address(), "elsewhere");
}

TEST(KXLocationMessageBodyTest, FiniteCoordinatesSurviveARoundTrip) {
    // Values that a short number format would damage: 0.1 + 0.2 needs 17 significant digits
    // (0.30000000000000004), the exponents go far beyond real coordinates, and -0.0 has a sign to
    // keep.
    const double coordinates[][2] = {
        {39.9, 116.0}, {0.0, -0.0}, {-90.0, 180.0}, {1e-300, -1e300}, {0.1 + 0.2, 123.456789012345678},
    };
    for (const auto& pair : coordinates) {
        KXLocationMessageBody body(pair[0], pair[1], "a \"quoted\" place");
        const std::string json = encode(body, true);
        EXPECT_EQ(json, encode(body, false));
        KXLocationMessageBody fresh;
        decode(fresh, json);
        EXPECT_EQ(fresh.latitude(), pair[0]) << json;
        EXPECT_EQ(fresh.longitude(), pair[1]) << json;
        // 0.0 and -0.0 compare equal, so the comparison above would miss a lost sign.
        EXPECT_EQ(std::signbit(fresh.longitude()), std::signbit(pair[1])) << json;
        EXPECT_EQ(fresh.address(), "a \"quoted\" place");
    }
}

TEST(KXLocationMessageBodyTest, FieldsChangeTogetherOrNotAtAll) {
    // The body starts at 1.5, 2.5, "old". Unless lat and lng are both present as doubles, the
    // whole text is dropped, address included: with lat 39.9 and lng 116 nothing changes, since
    // 116 is an integer. Once both are usable, a missing or non-string addr makes the address
    // empty instead of keeping "old".
    const struct {
        std::string text;
        double latitude;
        double longitude;
        std::string address;
    } cases[] = {
        {"{\"lat\":39.9,\"lng\":116,\"addr\":\"new\"}", 1.5, 2.5, "old"},
        {"{\"lat\":39,\"lng\":116.0,\"addr\":\"new\"}", 1.5, 2.5, "old"},
        {"{\"lat\":39.9,\"addr\":\"new\"}", 1.5, 2.5, "old"},
        {"{\"lng\":116.5,\"addr\":\"new\"}", 1.5, 2.5, "old"},
        {"{\"lat\":\"39.9\",\"lng\":116.5}", 1.5, 2.5, "old"},
        {"{\"lat\":39.9,\"lng\":116.5,\"addr\":\"new\"}", 39.9, 116.5, "new"},
        {"{\"lat\":39.9,\"lng\":1.165e2}", 39.9, 116.5, ""},
        {"{\"lat\":39.9,\"lng\":116.5,\"addr\":7}", 39.9, 116.5, ""},
    };
    for (const auto& c : cases) {
        KXLocationMessageBody body(1.5, 2.5, "old");
        decode(body, c.text);
        EXPECT_EQ(body.latitude(), c.latitude) << c.text;
        EXPECT_EQ(body.longitude(), c.longitude) << c.text;
        EXPECT_EQ(body.address(), c.address) << c.text;
    }
    for (const std::string& text : kIgnoredTexts) {
        KXLocationMessageBody body(1.5, 2.5, "old");
        decode(body, text);
        EXPECT_EQ(body.latitude(), 1.5) << text;
        EXPECT_EQ(body.address(), "old") << text;
    }
}

TEST(KXLocationMessageBodyTest, NonFiniteCoordinateIsLeftOut) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // JSON has no NaN or infinity, so such a coordinate is omitted while a finite partner is still
    // written; with -inf and NaN only type and addr remain.
    const struct {
        double latitude;
        double longitude;
        std::string json;
    } cases[] = {
        {nan, 20.25, "{\"type\":\"loc\",\"addr\":\"x\",\"lng\":20.25}"},
        {10.5, inf, "{\"type\":\"loc\",\"addr\":\"x\",\"lat\":10.5}"},
        {-inf, nan, "{\"type\":\"loc\",\"addr\":\"x\"}"},
    };
    for (const auto& c : cases) {
        KXLocationMessageBody body(c.latitude, c.longitude, "x");
        const std::string json = encode(body);
        EXPECT_EQ(json, c.json);
        EXPECT_TRUE(isValidJson(json));
        // Read back, the location counts as never set.
        KXLocationMessageBody fresh;
        decode(fresh, json);
        EXPECT_EQ(fresh.latitude(), -999.0);
        EXPECT_EQ(fresh.longitude(), -999.0);
        EXPECT_EQ(fresh.address(), "");
    }
}

TEST(KXCmdMessageBodyTest, ConstructorsAndAccessors) {
    KXCmdMessageBody empty;
    EXPECT_EQ(empty.action(), "");
    EXPECT_TRUE(empty.params().empty());
    EXPECT_FALSE(empty.isDeliverOnlineOnly());

    KXCmdMessageBody body("refresh");
    EXPECT_EQ(body.action(), "refresh");
    EXPECT_FALSE(body.isDeliverOnlineOnly());
    body.deliverOnlineOnly(true);
    EXPECT_TRUE(body.isDeliverOnlineOnly());
    body.setAction("other");
    EXPECT_EQ(body.action(), "other");
    const KXCmdMessageBody::Params params = {{"k", "1"}, {"k", "2"}, {"j", "3"}};
    body.setParams(params);
    EXPECT_EQ(body.params(), params);
    // Setting a body's own parameters must not empty them on the way, even if params() hands out a
    // reference to the stored list.
    body.setParams(body.params());
    EXPECT_EQ(body.params(), params);
}

TEST(KXCmdMessageBodyTest, WritesOneObjectPerParameter) {
    KXCmdMessageBody body("refresh");
    // Without parameters the param member is left out and not written as an empty array. With
    // them, each pair becomes an object of its own, so a repeated key can be written twice.
    EXPECT_EQ(encode(body), "{\"type\":\"cmd\",\"action\":\"refresh\"}");
    body.setParams({{"a", "1"}, {"b", "2"}});
    EXPECT_EQ(encode(body),
              "{\"type\":\"cmd\",\"action\":\"refresh\",\"param\":[{\"a\":\"1\"},{\"b\":\"2\"}]}");
    EXPECT_EQ(encode(body, true), encode(body, false));
}

TEST(KXCmdMessageBodyTest, RoundTripKeepsRepeatedKeysInOrderButNotTheOnlineFlag) {
    KXCmdMessageBody body("sync");
    body.setParams({{"k", "first"}, {"k", "second"}, {"z", ""}});
    // Set before encoding, so that the false found on fresh proves that the flag is not part of
    // the text.
    body.deliverOnlineOnly(true);
    KXCmdMessageBody fresh;
    decode(fresh, encode(body, true));
    EXPECT_EQ(fresh.action(), "sync");
    EXPECT_EQ(fresh.params(), body.params());
    EXPECT_FALSE(fresh.isDeliverOnlineOnly());

    KXCmdMessageBody bare("a");
    KXCmdMessageBody noParams;
    // The text of bare has no param member, so the stale pair has to stay: a missing list does not
    // count as an empty one.
    noParams.setParams({{"stale", "x"}});
    decode(noParams, encode(bare));
    EXPECT_EQ(noParams.params(), (KXCmdMessageBody::Params{{"stale", "x"}}));
}

TEST(KXCmdMessageBodyTest, ReadingParameters) {
    const KXCmdMessageBody::Params old = {{"old", "1"}};
    // Action and parameters are read independently: an action of 5 keeps "was" while the list
    // beside it is still taken. An empty array keeps the old list, but [{}] replaces it with an
    // empty one. Members that are not strings and elements that are not objects are passed over,
    // which leaves only s from the last row.
    const struct {
        std::string text;
        std::string action;
        KXCmdMessageBody::Params params;
    } cases[] = {
        {"{\"action\":\"go\",\"param\":[{\"a\":\"1\",\"b\":\"2\"},{\"c\":\"3\"}]}",
         "go",
         {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
        {"{\"action\":\"go\"}", "go", old},
        {"{\"action\":\"go\",\"param\":[]}", "go", old},
        {"{\"action\":\"go\",\"param\":{\"a\":\"1\"}}", "go", old},
        {"{\"action\":\"go\",\"param\":\"a\"}", "go", old},
        {"{\"action\":\"go\",\"param\":[{}]}", "go", {}},
        {"{\"action\":5,\"param\":[{\"a\":\"1\"}]}", "was", {{"a", "1"}}},
        {"{\"param\":[1,\"s\",null,{\"n\":2,\"s\":\"v\",\"o\":{}},[{\"x\":\"y\"}]]}", "was", {{"s", "v"}}},
    };
    for (const auto& c : cases) {
        KXCmdMessageBody body("was");
        body.setParams(old);
        decode(body, c.text);
        EXPECT_EQ(body.action(), c.action) << c.text;
        EXPECT_EQ(body.params(), c.params) << c.text;
    }
    for (const std::string& text : kIgnoredTexts) {
        KXCmdMessageBody body("was");
        body.setParams(old);
        decode(body, text);
        EXPECT_EQ(body.action(), "was") << text;
        EXPECT_EQ(body.params(), old) << text;
    }
}

}  // namespace
}  // namespace kalvexo
