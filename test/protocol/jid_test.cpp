/*
 * Checks how a JID joins its four optional parts into text, tracks which parts are present and
 * maps onto a pb::JID record. Presence and text are separate facts: the four-part constructor
 * leaves empty parts absent, a setter marks its part present even for empty text, and the joined
 * form depends on the text alone. A table pins the joined forms, and the tests after it cover
 * construction, setters, copying, assignment and the serialized bytes.
 */
#include "protocol/jid.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kalvexo {
namespace protocol {
namespace {

struct Parts {
    // Kept in the constructor's argument order, which differs from the text form, where the appkey
    // comes before the name.
    std::string name, appkey, domain, resource;
};

struct FormCase {
    Parts in;
    std::string bare;
    std::string full;
};

class JIDFormTest : public ::testing::TestWithParam<FormCase> {};

TEST_P(JIDFormTest, SeparatorsOnlyBetweenPresentParts) {
    const FormCase& c = GetParam();
    JID jid(c.in.name, c.in.appkey, c.in.domain, c.in.resource);
    EXPECT_EQ(jid.bare(), c.bare);
    EXPECT_EQ(jid.full(), c.full);
    EXPECT_EQ(jid.toString(), c.full);
}

// The underscore needs both an appkey and a name. The at sign comes with the domain even when
// nothing stands before it, so "d" alone gives "@d". The slash needs bare text in front: "r" alone
// stays "r", while "d" with "r" gives "@d/r".
INSTANTIATE_TEST_SUITE_P(Forms, JIDFormTest,
                         ::testing::Values(FormCase{{"bob", "app", "d", "r"}, "app_bob@d", "app_bob@d/r"},
                                           FormCase{{"bob", "", "d", "r"}, "bob@d", "bob@d/r"},
                                           FormCase{{"", "app", "d", "r"}, "app@d", "app@d/r"},
                                           FormCase{{"", "app", "", ""}, "app", "app"},
                                           FormCase{{"bob", "", "d", ""}, "bob@d", "bob@d"},
                                           FormCase{{"", "", "d", ""}, "@d", "@d"},
                                           FormCase{{"", "", "d", "r"}, "@d", "@d/r"},
                                           FormCase{{"", "", "", "r"}, "", "r"},
                                           FormCase{{"", "", "", ""}, "", ""}));

TEST(JIDTest, FourPartConstructorTakesNameFirstAndSkipsEmptyParts) {
    JID jid("bob", "app", "", "r");
    EXPECT_EQ(jid.userName(), "bob");
    EXPECT_EQ(jid.appkey(), "app");
    EXPECT_EQ(jid.clientResource(), "r");
    EXPECT_TRUE(jid.hasUserName());
    EXPECT_TRUE(jid.hasAppkey());
    EXPECT_FALSE(jid.hasDomain());
    EXPECT_TRUE(jid.hasClientResource());
    EXPECT_EQ(jid.domain(), "");
}

TEST(JIDTest, NameConstructorTakesTheTextWholeAndNothingForEmpty) {
    JID jid("bob@d/r");
    EXPECT_EQ(jid.userName(), "bob@d/r");
    EXPECT_FALSE(jid.hasAppkey());
    EXPECT_FALSE(jid.hasDomain());
    EXPECT_FALSE(jid.hasClientResource());
    EXPECT_EQ(jid.full(), "bob@d/r");

    // Braces are needed here: with parentheses the line would declare a function instead of an
    // object.
    JID empty{std::string()};
    EXPECT_FALSE(empty.hasUserName());
    EXPECT_FALSE(empty.hasAppkey());
    EXPECT_FALSE(empty.hasDomain());
    EXPECT_FALSE(empty.hasClientResource());
    EXPECT_EQ(empty.full(), "");
}

TEST(JIDTest, SettersMarkPresentEvenForEmptyText) {
    JID jid("", "app", "d", "");
    jid.setUserName("");
    EXPECT_TRUE(jid.hasUserName());
    EXPECT_EQ(jid.userName(), "");
    // The name is now present but has no text, so no underscore is written after "app".
    EXPECT_EQ(jid.full(), "app@d");

    jid.setUserName("bob");
    jid.setAppkey("k");
    jid.setDomain("x");
    jid.setClientResource("pc");
    EXPECT_EQ(jid.full(), "k_bob@x/pc");
    EXPECT_TRUE(jid.hasClientResource());
}

TEST(JIDTest, CopiesShareNothing) {
    auto source = std::make_unique<JID>("bob", "app", "d", "r");
    JID copy(*source);
    copy.setDomain("other");
    EXPECT_EQ(source->domain(), "d");
    // Destroying the source before reading the copy exposes any storage the two might still share.
    source.reset();
    EXPECT_EQ(copy.full(), "app_bob@other/r");
}

TEST(JIDTest, AssignmentReplacesEveryPartIncludingAbsentOnes) {
    JID target("bob", "app", "d", "r");
    const JID source("alice", "", "", "");
    // The source has just a name, so assignment has to clear the other three parts as well as
    // overwrite the name.
    target = source;
    EXPECT_EQ(target.userName(), "alice");
    EXPECT_FALSE(target.hasAppkey());
    EXPECT_FALSE(target.hasDomain());
    EXPECT_FALSE(target.hasClientResource());
    EXPECT_EQ(target.full(), "alice");
}

TEST(JIDTest, SelfAssignmentKeepsTheAddress) {
    JID jid("bob", "app", "d", "r");
    JID& alias = jid;
    // Source and target are one object here, so an assignment that cleared its parts before
    // reading them would lose the address.
    jid = alias;
    EXPECT_EQ(jid.full(), "app_bob@d/r");
    EXPECT_TRUE(jid.hasAppkey());
}

TEST(JIDTest, WrapsOneSchemaRecord) {
    // Empty parts are left out of the record, so they are not written on the wire.
    EXPECT_EQ(JID("", "", "", "").pb().SerializeAsString(), "");
    EXPECT_EQ(JID("n", "", "", "").pb().SerializeAsString(), std::string("\x12\x01n", 3));

    JID jid("bob", "app", "", "");
    jid.setDomain("");
    // The setter made the domain present, so it is written as a tag with length 0. The length 12
    // is 2+3 for "app", 2+3 for "bob" and 2 for the empty domain; it is passed explicitly because
    // the text ends in a zero byte. The literals are split so that the hex escapes do not swallow
    // the letters after them.
    EXPECT_EQ(jid.pb().SerializeAsString(), std::string("\x0a\x03"
                                                        "app"
                                                        "\x12\x03"
                                                        "bob"
                                                        "\x1a\x00",
                                                        12));

    pb::JID record;
    record.set_name("carol");
    // A field set to empty text in the record counts as present, yet adds no slash to the full
    // form.
    record.set_client_resource("");
    JID fromRecord(record);
    EXPECT_TRUE(fromRecord.hasClientResource());
    EXPECT_FALSE(fromRecord.hasDomain());
    EXPECT_EQ(fromRecord.full(), "carol");

    std::unique_ptr<pb::JID> clone = fromRecord.clone();
    fromRecord.setUserName("dave");
    EXPECT_EQ(clone->name(), "carol");
    EXPECT_TRUE(clone->has_client_resource());
    EXPECT_EQ(fromRecord.pb().name(), "dave");
}

}  // namespace
}  // namespace protocol
}  // namespace kalvexo
