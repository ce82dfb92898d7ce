/*
 * Pins the text rules of KXJidUtil and KXMessageIdUtil with tables of inputs and expected results.
 * KXJidUtil composes an address from its parts, takes the user id out of one, and splits a full
 * address into a protocol::JID. An appkey is recognized in these texts only as a leading "key_",
 * which is why many rows place the key elsewhere in a name. The last table covers message ids,
 * which are shortened only when they consist of two pieces.
 */
#include "protocol/kxjidutil.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/kxmessageidutil.h"

namespace kalvexo {
namespace {

// Separators are written even around empty parts, unlike in protocol::JID. Passing an empty
// resource leaves the slash in place, giving "K_bob@D/", while the three-argument form has no
// slash.
TEST(KXJidUtilTest, ComposingWritesEverySeparator) {
    EXPECT_EQ(KXJidUtil::jidFromUserId("bob", "K", "D"), "K_bob@D");
    EXPECT_EQ(KXJidUtil::jidFromUserId("bob", "K", "D", "R"), "K_bob@D/R");
    EXPECT_EQ(KXJidUtil::jidFromUserId("bob", "K", "D", ""), "K_bob@D/");
    EXPECT_EQ(KXJidUtil::jidFromUserId("", "", ""), "_@");
}

struct UserIdCase {
    std::string jid;
    std::string appkey;
    std::string userId;
};

class KXJidUtilUserIdTest : public ::testing::TestWithParam<UserIdCase> {};

// The prefix is removed once and the rest is cut at the first at sign: "demo_demo_x@D" gives
// "demo_x" and "K_a@b@c" gives "a". The slash plays no part, so "bob/R" comes back whole. An empty
// appkey returns the text unchanged, domain and resource included.
TEST_P(KXJidUtilUserIdTest, TakesTheIdAfterTheKeyPrefix) {
    const UserIdCase& c = GetParam();
    EXPECT_EQ(KXJidUtil::userIdFromjid(c.jid, c.appkey), c.userId) << c.jid << " key " << c.appkey;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KXJidUtilUserIdTest,
    ::testing::Values(UserIdCase{"K_bob@D/R", "K", "bob"}, UserIdCase{"bob/R", "K", "bob/R"},
                      UserIdCase{"bob@D", "K", "bob"}, UserIdCase{"K_bob@D/R", "", "K_bob@D/R"},
                      UserIdCase{"", "K", ""}, UserIdCase{"K_", "K", ""}, UserIdCase{"K_@D", "K", ""},
                      // The key counts only as the "key_" prefix, never inside a name.
                      UserIdCase{"ademox", "demo", "ademox"}, UserIdCase{"ademo_x@D", "demo", "ademo_x"},
                      UserIdCase{"demox@D", "demo", "demox"}, UserIdCase{"demo", "demo", "demo"},
                      UserIdCase{"demo_demo_x@D", "demo", "demo_x"}, UserIdCase{"K_a@b@c", "K", "a"}));

// The first three fields are the arguments. A domain given as an argument wins over the one in the
// text, so "bob@T" with "D" yields domain "D", and with an empty argument yields "T".
struct FullStringCase {
    std::string text;
    std::string appkey;
    std::string domain;
    // Expected parts; an empty text means the part is absent.
    std::string name, key, jidDomain, resource;
};

class KXJidUtilFullStringTest : public ::testing::TestWithParam<FullStringCase> {};

TEST_P(KXJidUtilFullStringTest, SplitsIntoPresentParts) {
    const FullStringCase& c = GetParam();
    const protocol::JID jid = KXJidUtil::jidFromFullString(c.text, c.appkey, c.domain);
    SCOPED_TRACE(c.text + " key " + c.appkey + " domain " + c.domain);
    EXPECT_EQ(jid.userName(), c.name);
    // Checks presence separately, since an absent part and an empty one both read as empty text.
    EXPECT_EQ(jid.hasUserName(), !c.name.empty());
    EXPECT_EQ(jid.appkey(), c.key);
    EXPECT_EQ(jid.hasAppkey(), !c.key.empty());
    EXPECT_EQ(jid.domain(), c.jidDomain);
    EXPECT_EQ(jid.hasDomain(), !c.jidDomain.empty());
    EXPECT_EQ(jid.clientResource(), c.resource);
    EXPECT_EQ(jid.hasClientResource(), !c.resource.empty());
}

// The resource starts at the first slash and keeps what follows, so "bob/R@X" has resource "R@X"
// and no domain. The appkey is filled in only when the text carries its prefix, never merely from
// the argument. If no name remains, as in "K_@T/R", all parts stay absent, even when a domain was
// passed in.
INSTANTIATE_TEST_SUITE_P(
    Cases, KXJidUtilFullStringTest,
    ::testing::Values(FullStringCase{"bob", "K", "", "bob", "", "", ""},
                      FullStringCase{"grp1", "K", "conference.d", "grp1", "", "conference.d", ""},
                      FullStringCase{"bob/R", "K", "", "bob", "", "", "R"},
                      FullStringCase{"bob/R@X", "K", "", "bob", "", "", "R@X"},
                      FullStringCase{"bob/R/S", "K", "", "bob", "", "", "R/S"},
                      FullStringCase{"bob@T", "K", "D", "bob", "", "D", ""},
                      FullStringCase{"bob@T", "K", "", "bob", "", "T", ""},
                      FullStringCase{"K_bob@T/R", "K", "", "bob", "K", "T", "R"},
                      FullStringCase{"K_bob@T/R", "", "", "K_bob", "", "T", "R"},
                      FullStringCase{"K_", "K", "D", "", "", "", ""},
                      FullStringCase{"K_@T/R", "K", "", "", "", "", ""},
                      FullStringCase{"", "K", "D", "", "", "", ""},
                      FullStringCase{"@T/R", "K", "", "", "", "", ""},
                      // The key counts only as the "key_" prefix, never inside a name.
                      FullStringCase{"ademox", "demo", "", "ademox", "", "", ""},
                      FullStringCase{"x_demo_bob@T", "demo", "", "x_demo_bob", "", "T", ""},
                      FullStringCase{"demo", "demo", "", "demo", "", "", ""},
                      FullStringCase{"demo_demo@T/R", "demo", "", "demo", "demo", "T", "R"}));

struct MessageIdCase {
    std::string id;
    std::string result;
};

class KXMessageIdUtilTest : public ::testing::TestWithParam<MessageIdCase> {};

// Pieces are the non-empty runs between underscores. "_A__B_" has the two pieces A and B and gives
// "A". "A_" has one and "A_B_C" has three, so both come back unchanged, underscores included.
TEST_P(KXMessageIdUtilTest, FirstPieceOnlyForExactlyTwo) {
    EXPECT_EQ(KXMessageIdUtil::seperateMessageId(GetParam().id), GetParam().result) << GetParam().id;
}

INSTANTIATE_TEST_SUITE_P(Cases, KXMessageIdUtilTest,
                         ::testing::Values(MessageIdCase{"A_B", "A"}, MessageIdCase{"_A__B_", "A"},
                                           MessageIdCase{"A", "A"}, MessageIdCase{"A_B_C", "A_B_C"},
                                           MessageIdCase{"", ""}, MessageIdCase{"_", "_"},
                                           MessageIdCase{"A_", "A_"}, MessageIdCase{"__A", "__A"}));

}  // namespace
}  // namespace kalvexo
