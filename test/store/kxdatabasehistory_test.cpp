/*
 * Checks how the store pages through a message history: from a reference message, from a time,
 * inside a time range, and by body kind, sender or keyword. Tests seed rows through add() on the
 * database of the DatabaseTest fixture and compare the ids that come back with literal lists.
 * Pages are expected oldest first whichever way they go, so a wrong order fails just as a missing
 * row does. SearchTest is an alias of the same fixture, while the wildcard test opens a separate
 * database for each user name.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "store/kxdatabase.h"
#include "store/kxdatabasetestutil.h"
#include "model/message/kxlocationmessagebody.h"
#include "support/kxtestlogcapture.h"
#include "model/message/kxvoicemessagebody.h"

namespace kalvexo {
namespace {

using test::DatabaseTest;
using test::idsOf;
using test::LogCapture;
using test::textMessage;
using Ids = std::vector<std::string>;

constexpr auto UP = KXConversation::UP;
constexpr auto DOWN = KXConversation::DOWN;

class HistoryTest : public DatabaseTest {
protected:
    // The closing false keeps the message out of the cache of live objects, so a later page has to
    // decode it from its row.
    void add(const std::string& id, const std::string& conversation, int64_t serverTime,
             int64_t localTime = -1, const std::string& from = "bob", const std::string& text = "x") {
        // A failed ASSERT in a void helper returns from the helper alone; the calling test carries
        // on with the row missing.
        ASSERT_TRUE(
            mDb->insertMessage(textMessage(id, conversation, text, serverTime, localTime, from), false));
    }
    // The string reference selects the overload that pages from a message; byTime() passes an
    // int64_t to reach the one that pages from a time.
    Ids page(const std::string& conversation, const std::string& reference, int size,
             KXConversation::KXMessageSearchDirection direction) {
        return idsOf(mDb->loadMoreConversationMessages(conversation, reference, size, direction));
    }
    Ids byTime(const std::string& conversation, int64_t time, int size,
               KXConversation::KXMessageSearchDirection direction) {
        return idsOf(mDb->loadMoreConversationMessages(conversation, time, size, direction));
    }
};

TEST_F(HistoryTest, PagesAroundAReferenceComeBackOldestFirstWithoutIt) {
    // m1 to m6 sit at times 10 to 60, so m4 is at 40. Carol's message at 35 falls between m3 and
    // m4 and would appear in the pages if the conversation filter were lost.
    for (int i = 1; i <= 6; ++i) add("m" + std::to_string(i), "bob", i * 10);
    add("other", "carol", 35);
    // Paging up takes the rows nearest to the reference: of 10, 20 and 30 a size of 2 keeps 20 and
    // 30, and then lists them in ascending order.
    EXPECT_EQ(page("bob", "m4", 2, UP), (Ids{"m2", "m3"}));
    EXPECT_EQ(page("bob", "m4", 2, DOWN), (Ids{"m5", "m6"}));
    EXPECT_EQ(page("bob", "m4", 10, UP), (Ids{"m1", "m2", "m3"}));
    // An empty reference stands for the end of the history: up gives the newest rows and down has
    // nothing left to give.
    EXPECT_EQ(page("bob", "", 2, UP), (Ids{"m5", "m6"}));
    EXPECT_EQ(page("bob", "", 2, DOWN), Ids{});
    // A size of 0 is an empty page, while a negative size lifts the limit.
    EXPECT_EQ(page("bob", "m4", 0, UP), Ids{});
    EXPECT_EQ(page("bob", "m4", -1, DOWN), (Ids{"m5", "m6"}));
    // An unknown reference gives an empty page and does not fall back to the newest rows as an
    // empty one does.
    EXPECT_EQ(page("bob", "nope", 5, UP), Ids{});
    EXPECT_EQ(page("", "m4", 5, UP), Ids{});
    // Any value but 0 pages down.
    EXPECT_EQ(page("bob", "m4", 1, static_cast<KXConversation::KXMessageSearchDirection>(7)), (Ids{"m5"}));
}

TEST_F(HistoryTest, RowsSharingTheReferenceTimeAreOrderedByStorage) {
    add("early", "bob", 5);
    // Eleven rows share time 10, with ref stored in the middle. Time alone cannot order them, so
    // the order of insertion has to decide which side of ref a row is on.
    for (int i = 1; i <= 5; ++i) add("s" + std::to_string(i), "bob", 10);
    add("ref", "bob", 10);
    for (int i = 6; i <= 10; ++i) add("s" + std::to_string(i), "bob", 10);
    add("late", "bob", 15);
    EXPECT_EQ(page("bob", "ref", 3, UP), (Ids{"s3", "s4", "s5"}));
    EXPECT_EQ(page("bob", "ref", 3, DOWN), (Ids{"s6", "s7", "s8"}));
    // Seven are asked for but six exist: the five ties stored before ref, then the page goes on
    // into the earlier time and finds the row at 5.
    EXPECT_EQ(page("bob", "ref", 7, UP), (Ids{"early", "s1", "s2", "s3", "s4", "s5"}));
    EXPECT_EQ(page("bob", "s1", 1, DOWN), (Ids{"s2"}));
    EXPECT_EQ(page("bob", "s2", 1, UP), (Ids{"s1"}));
}

// A live reference pages from its own time; a stored one from its row's, and repeated pages on the
// kept statements give the same answer.
TEST_F(HistoryTest, TheReferenceTimeIsTheLiveMessagesOwnElseItsRows) {
    for (int i = 1; i <= 6; ++i) add("m" + std::to_string(i), "bob", i * 10);
    auto live = textMessage("ref", "bob", "x", 35);
    ASSERT_TRUE(mDb->insertMessage(live, true));
    // This changes the object in memory and not its row, which still says 35. Paging from 55 puts
    // m4 and m5 below and m6 above.
    live->setTimestamp(55);
    EXPECT_EQ(page("bob", "ref", 2, UP), (Ids{"m4", "m5"}));
    EXPECT_EQ(page("bob", "ref", 2, DOWN), (Ids{"m6"}));
    // With the last holder gone the reference is read from its row again, so the pages split at
    // 35: m2 and m3 below, m4 and m5 above.
    live.reset();
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(page("bob", "ref", 2, UP), (Ids{"m2", "m3"}));
        EXPECT_EQ(page("bob", "ref", 2, DOWN), (Ids{"m4", "m5"}));
    }
}

TEST_F(HistoryTest, TheSortColumnFollowsTheOptionsAndIsServerTimeWithoutThem) {
    // "late-local" was written later on this device but stamped earlier by the server.
    add("first", "bob", 100, 100);
    // The server time 150 puts this row before ref at 200, and the local time 300 puts it after.
    // It therefore changes sides, and becomes the latest message, when the sort column changes.
    add("late-local", "bob", 150, 300);
    add("ref", "bob", 200, 200);
    EXPECT_EQ(page("bob", "ref", 5, UP), (Ids{"first", "late-local"}));
    EXPECT_EQ(mDb->conversationLatestMessage("bob")->msgId(), "ref");
    sortByServerTime(false);
    EXPECT_EQ(page("bob", "ref", 5, UP), (Ids{"first"}));
    EXPECT_EQ(page("bob", "ref", 5, DOWN), (Ids{"late-local"}));
    EXPECT_EQ(mDb->conversationLatestMessage("bob")->msgId(), "late-local");
    // Switching back must take effect as well, so an order remembered from an earlier query would
    // fail here.
    sortByServerTime(true);
    EXPECT_EQ(page("bob", "ref", 5, UP), (Ids{"first", "late-local"}));
}

TEST_F(HistoryTest, PagesByTimeAreStrictAndMayCoverAllConversations) {
    add("b1", "bob", 10);
    add("c1", "carol", 20);
    add("b2", "bob", 30);
    add("c2", "carol", 40);
    // The bound is exclusive: b2 at exactly 30 is left out of the page before 30.
    EXPECT_EQ(byTime("bob", 30, 10, UP), (Ids{"b1"}));
    EXPECT_EQ(byTime("bob", 10, 10, DOWN), (Ids{"b2"}));
    // An empty conversation spans all of them. Before 40 lie 10, 20 and 30, and a size of 2 drops
    // the one furthest from the bound, b1.
    EXPECT_EQ(byTime("", 40, 2, UP), (Ids{"c1", "b2"}));
    EXPECT_EQ(byTime("", 10, 2, DOWN), (Ids{"c1", "b2"}));
    EXPECT_EQ(byTime("", 0, 10, UP), Ids{}) << "0 has no special meaning";
    EXPECT_EQ(byTime("", 0, -1, DOWN), (Ids{"b1", "c1", "b2", "c2"}));
}

TEST_F(HistoryTest, RangesHoldTheNewestMessagesStrictlyInside) {
    for (int i = 1; i <= 5; ++i) add("b" + std::to_string(i), "bob", i * 10);
    add("c", "carol", 25);
    // Both ends are exclusive, so 10 to 50 leaves b2, b3 and b4; the size of 2 then keeps the
    // newest two.
    EXPECT_EQ(idsOf(mDb->loadMoreMessages("bob", 10, 50, 2)), (Ids{"b3", "b4"}));
    EXPECT_EQ(idsOf(mDb->loadMoreMessages("bob", 10, 50, 10)), (Ids{"b2", "b3", "b4"}));
    EXPECT_EQ(idsOf(mDb->loadMoreMessages("", 10, 30, 10)), (Ids{"b2", "c"}));
    // A reversed range, or one whose ends are equal, holds nothing and is simply empty.
    EXPECT_EQ(idsOf(mDb->loadMoreMessages("bob", 50, 10, 10)), Ids{});
    EXPECT_EQ(idsOf(mDb->loadMoreMessages("bob", 30, 30, 10)), Ids{});
}

TEST_F(HistoryTest, TheLatestMessageAndTheLatestFromOthers) {
    add("in", "bob", 10, -1, "bob");
    // The newest row of this conversation comes from alice, the current user, so the lookup for
    // others has to step back to the row at 10. Carol's conversation has nothing but alice's row
    // and gives null.
    add("out", "bob", 20, -1, "alice");
    add("mine", "carol", 30, -1, "alice");
    EXPECT_EQ(mDb->conversationLatestMessage("bob")->msgId(), "out");
    EXPECT_EQ(mDb->conversationLatestMessageFromOthers("bob")->msgId(), "in");
    EXPECT_EQ(mDb->conversationLatestMessageFromOthers("carol"), nullptr);
    EXPECT_EQ(mDb->conversationLatestMessage(""), nullptr);
    EXPECT_EQ(mDb->conversationLatestMessageFromOthers(""), nullptr);
    EXPECT_EQ(mDb->conversationLatestMessage("nobody"), nullptr);
}

// A LIKE wildcard in the current user's name matches only itself.
TEST(HistoryWildcardTest, TheCurrentUsersNameIsMatchedLiterally) {
    struct Case {
        std::string user;
        std::string otherSender;  // a name the unescaped pattern would take for the user's own
    };
    const std::vector<Case> cases = {{"al_ce", "alice"}, {"a%e", "alice"}, {"a_%b", "axyzb"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        test::TempDir dir;
        KXDatabase db(std::make_shared<KXPathUtil>(dir.path(), "", ""));
        // ADD_FAILURE with continue lets the remaining names run, where an ASSERT would leave the
        // whole test.
        if (!db.open(c.user, "", false)) {
            ADD_FAILURE() << "could not open";
            continue;
        }
        // The two rows tell the possible mistakes apart: with no sender filter the newer "own"
        // comes back, and with an unescaped pattern both rows count as the user's and the result
        // is null.
        ASSERT_TRUE(db.insertMessage(textMessage("theirs", "room", "x", 10, -1, c.otherSender), false));
        ASSERT_TRUE(db.insertMessage(textMessage("own", "room", "x", 20, -1, c.user), false));
        const auto latest = db.conversationLatestMessageFromOthers("room");
        ASSERT_NE(latest, nullptr);
        EXPECT_EQ(latest->msgId(), "theirs");
    }
}

TEST_F(HistoryTest, EveryPageEndsWithItsResultLine) {
    add("m1", "bob", 10);
    LogCapture log;
    (void)page("bob", "", 5, UP);
    (void)byTime("bob", 100, 5, UP);
    (void)mDb->loadMoreMessages("bob", 0, 100, 5);
    (void)mDb->loadMoreConversationMessages("bob", 100, "x", 5, "", UP);
    // One row matches in each of the four calls above, the keyword "x" being the default text of
    // add(), so each call logs a result of 1.
    EXPECT_EQ(log.linesContaining(" sql result: 1").size(), 4u);
    EXPECT_EQ(log.linesContaining("loadMoreConversationMessages with msg id: ").size(), 1u);
    EXPECT_EQ(log.linesContaining("loadMoreConversationMessages with timestamp: 100").size(), 1u);
    EXPECT_EQ(log.linesContaining("loadMoreConversationMessages with duration: start: 0 end: 100").size(),
              1u);
    EXPECT_EQ(log.linesContaining("loadMoreConversationMessages with keyword: x").size(), 1u);
}

using SearchTest = HistoryTest;

TEST_F(SearchTest, KindsMatchTheirStoredWords) {
    add("text", "bob", 10);
    auto voice = textMessage("voice", "bob", "", 20);
    voice->clearBodies();
    voice->addBody(std::make_shared<KXVoiceMessageBody>("/v.amr", 2));
    auto location = textMessage("location", "bob", "", 30);
    location->clearBodies();
    location->addBody(std::make_shared<KXLocationMessageBody>(1.5, 2.5, "here"));
    ASSERT_TRUE(mDb->insertMessages({voice, location}, false));
    // The kind is taken as an int so that the test can also pass 7 and -1, which are answered as
    // TEXT.
    const auto kind = [&](int type) {
        return idsOf(mDb->loadMoreConversationMessages(
            "bob", 100, static_cast<KXMessageBody::KXMessageBodyType>(type), 10, "", UP));
    };
    EXPECT_EQ(kind(KXMessageBody::TEXT), (Ids{"text"}));
    EXPECT_EQ(kind(KXMessageBody::VOICE), (Ids{"voice"}));
    EXPECT_EQ(kind(KXMessageBody::LOCATION), (Ids{"location"}));
    EXPECT_EQ(kind(KXMessageBody::IMAGE), Ids{});
    EXPECT_EQ(kind(7), (Ids{"text"}));
    EXPECT_EQ(kind(-1), (Ids{"text"}));
}

TEST_F(SearchTest, SenderAndConversationNarrowTheSearch) {
    add("b1", "bob", 10, -1, "bob");
    add("b2", "bob", 20, -1, "alice");
    add("c1", "carol", 30, -1, "bobby");
    add("c2", "carol", 40, -1, "b_b");
    const auto search = [&](const std::string& conversation, const std::string& sender) {
        return idsOf(
            mDb->loadMoreConversationMessages(conversation, 100, KXMessageBody::TEXT, 10, sender, UP));
    };
    EXPECT_EQ(search("", ""), (Ids{"b1", "b2", "c1", "c2"}));
    EXPECT_EQ(search("bob", ""), (Ids{"b1", "b2"}));
    EXPECT_EQ(search("", "bob"), (Ids{"b1"})) << "neither bobby nor b_b";
    // As a LIKE pattern "b_b" would also match the sender bob and bring in b1.
    EXPECT_EQ(search("", "b_b"), (Ids{"c2"}));
    EXPECT_EQ(search("carol", "alice"), Ids{});
}

TEST_F(SearchTest, KeywordsAreMatchedLiterallyAndIgnoreAsciiCase) {
    struct Case {
        std::string keyword;
        Ids expected;
    };
    add("sale", "bob", 10, -1, "bob", "50% off today");
    add("digits", "bob", 20, -1, "bob", "5000 off today");
    add("under", "bob", 30, -1, "bob", "file_name.txt");
    add("plain", "bob", 40, -1, "bob", "filexname.txt");
    add("quote", "bob", 50, -1, "bob", "he said \"hi\" and it's fine");
    add("slash", "bob", 60, -1, "bob", "C:\\temp");
    add("upper", "bob", 70, -1, "bob", "Hello World");
    // Unescaped, "50%" would also find "5000 off" and "_name" would also find "filexname". The
    // body column holds JSON, which writes a quote or a backslash with an escape, so those
    // keywords differ from the stored characters.
    const std::vector<Case> cases = {
        {"50%", {"sale"}},
        {"_name", {"under"}},
        {"\"hi\"", {"quote"}},
        {"it's", {"quote"}},
        {"\\temp", {"slash"}},
        {"HELLO", {"upper"}},
        {"off today", {"sale", "digits"}},
        {"", {"sale", "digits", "under", "plain", "quote", "slash", "upper"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(idsOf(mDb->loadMoreConversationMessages("bob", 100, c.keyword, 10, "", UP)), c.expected)
            << c.keyword;
    }
}

TEST_F(SearchTest, AKeywordInALaterFieldOfTheBodyStillMatches) {
    // The text is "hello", so a hit on "needle" can come only from the attribute stored in the
    // same encoded body.
    auto message = textMessage("ext", "bob", "hello", 10);
    message->setAttribute("note", std::string("needle"));
    ASSERT_TRUE(mDb->insertMessage(message, false));
    EXPECT_EQ(idsOf(mDb->loadMoreConversationMessages("bob", 100, std::string("needle"), 10, "", UP)),
              (Ids{"ext"}));
}

TEST_F(SearchTest, SearchesPageLikeTheHistory) {
    add("t10", "bob", 10);
    add("t20", "bob", 20);
    add("t20b", "bob", 20);
    add("t30", "bob", 30);
    const auto search = [&](int64_t time, int size, KXConversation::KXMessageSearchDirection direction) {
        return idsOf(
            mDb->loadMoreConversationMessages("bob", time, KXMessageBody::TEXT, size, "", direction));
    };
    EXPECT_EQ(search(30, 3, UP), (Ids{"t10", "t20", "t20b"}));
    // The two rows at 20 are nearer to 30 than t10, and keep their order of storage within the
    // page.
    EXPECT_EQ(search(30, 2, UP), (Ids{"t20", "t20b"}));
    EXPECT_EQ(search(10, 2, DOWN), (Ids{"t20", "t20b"}));
    EXPECT_EQ(search(10, -1, DOWN), (Ids{"t20", "t20b", "t30"}));
    EXPECT_EQ(search(10, 0, DOWN), Ids{});
    // Searches follow the sort option too. The nearest row below 30 is still t20b, the later
    // stored of the two at 20.
    sortByServerTime(false);
    EXPECT_EQ(search(30, 1, UP), (Ids{"t20b"}));
}

}  // namespace
}  // namespace kalvexo
