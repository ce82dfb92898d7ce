/*
 * Checks the record behind groups and chat rooms from both sides: values go in through the
 * KXMucPrivate that mucPrivate() hands out and are read back through KXMuc, KXGroup or KXChatroom.
 * The collections share one pattern: adding skips what is already there, setting replaces the
 * whole content, and removing an unknown name does nothing. Direct writes to the record's fields
 * are made under getMutex(), which is recursive, so setters may be called during the same hold. A
 * copy gets its own record but shares the setting and file objects.
 */
#include "model/kxmuc.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "model/kxchatroom.h"
#include "model/kxgroup.h"
#include "model/kxmucprivate.h"

namespace kalvexo {
namespace {

using Names = std::vector<std::string>;
using Mutes = std::vector<std::pair<std::string, long long>>;
using Files = std::vector<std::shared_ptr<KXMucSharedFile>>;

// Only the id and the creation time vary, since these decide duplicates and order. The name is
// built from the id, so "b" gives "b.bin".
std::shared_ptr<KXMucSharedFile> file(const std::string& id, unsigned long long create) {
    return std::make_shared<KXMucSharedFile>(id, id + ".bin", "owner", create, 10);
}

// Keeps the order of the input, so a comparison with a list of ids checks the sorting too.
Names ids(const Files& files) {
    Names result;
    for (const auto& f : files) result.push_back(f->fileId());
    return result;
}

TEST(KXMucTest, NewRecordsStartEmpty) {
    KXGroup group("g1");
    KXChatroom room("r1");
    // Base pointers let one loop check both kinds, as they must start out alike in everything but
    // the kind flag checked after it.
    const KXMuc* records[] = {&group, &room};
    for (const KXMuc* muc : records) {
        EXPECT_EQ(muc->mucSubject(), "");
        EXPECT_EQ(muc->mucDescription(), "");
        EXPECT_EQ(muc->mucOwner(), "");
        EXPECT_EQ(muc->mucAnnouncement(), "");
        EXPECT_EQ(muc->mucSetting(), nullptr);
        EXPECT_EQ(muc->mucMembersCount(), 0);
        // With no setting there is nothing to take a maximum from, and the getter has to answer 0
        // without following the null pointer.
        EXPECT_EQ(muc->mucMemberMaxCount(), 0);
        // -1 stands for a role not known yet. It must differ from 0, which is a real role under
        // which isNormalMember() can be true.
        EXPECT_EQ(muc->mucMemberType(), -1);
        EXPECT_FALSE(muc->isMucPushEnabled());
        EXPECT_FALSE(muc->isMucMessageBlocked());
        EXPECT_TRUE(muc->mucMembers().empty());
        EXPECT_TRUE(muc->mucBans().empty());
        EXPECT_TRUE(muc->mucAdmins().empty());
        EXPECT_TRUE(muc->mucOnlineAdmins().empty());
        EXPECT_TRUE(muc->mucMutes().empty());
        EXPECT_TRUE(muc->mucSharedFiles().empty());
        ASSERT_NE(muc->mucPrivate(), nullptr);
    }
    EXPECT_EQ(group.groupId(), "g1");
    EXPECT_FALSE(group.mucPrivate()->mIsChatroom);
    EXPECT_EQ(room.chatroomId(), "r1");
    EXPECT_TRUE(room.mucPrivate()->mIsChatroom);
}

TEST(KXMucTest, MemberCountIsNeverNegativeAndMaxCountComesFromTheSetting) {
    KXGroup group("g");
    KXMucPrivate* p = group.mucPrivate();
    // The first element is spelled std::pair so that the type of the whole list can be deduced.
    // Negative values are stored as they are and only the getter turns them into 0: -5 reads as 0,
    // 4000 as 4000.
    for (auto [stored, reported] : {std::pair{-5, 0}, {-1, 0}, {0, 0}, {1, 1}, {4000, 4000}}) {
        {
            std::lock_guard<std::recursive_mutex> lock(p->getMutex());
            p->mMembersCount = stored;
        }
        EXPECT_EQ(group.groupMembersCount(), reported) << stored;
    }
    // The maximum has no field of its own to keep in step: it is 300 while this setting is in
    // place and 0 once the pointer is null.
    p->setSetting(std::make_shared<KXMucSetting>(KXMucSetting::PublicOpen, 300, false, ""));
    EXPECT_EQ(group.mucMemberMaxCount(), 300);
    p->setSetting(nullptr);
    EXPECT_EQ(group.mucMemberMaxCount(), 0);
}

// One row per name set: how to add one, add a list, replace, remove and read it back.
struct NameSet {
    const char* name;
    std::function<void(KXMucPrivate&, const std::string&)> add;
    std::function<void(KXMucPrivate&, const Names&)> addList;  // empty when the set has none
    std::function<void(KXMucPrivate&, const Names&)> set;
    std::function<void(KXMucPrivate&, const std::string&)> remove;
    std::function<Names(const KXMuc&)> read;
};

// A nullptr in the second place gives an empty std::function, which the test must check before
// calling. The extra bool arguments are true in some rows and false in others, and the expected
// content is the same either way.
std::vector<NameSet> nameSets() {
    return {
        {"members", [](KXMucPrivate& p, const std::string& n) { p.addMember(n, true); },
         [](KXMucPrivate& p, const Names& n) { p.addMembers(n); },
         [](KXMucPrivate& p, const Names& n) { p.setMembers(n); },
         [](KXMucPrivate& p, const std::string& n) { p.removeMember(n); },
         [](const KXMuc& m) { return m.mucMembers(); }},
        {"admins", [](KXMucPrivate& p, const std::string& n) { p.addAdmin(n, false); }, nullptr,
         [](KXMucPrivate& p, const Names& n) { p.setAdmins(n); },
         [](KXMucPrivate& p, const std::string& n) { p.removeAdmin(n); },
         [](const KXMuc& m) { return m.mucAdmins(); }},
        {"online admins", [](KXMucPrivate& p, const std::string& n) { p.addOnlineAdmin(n, true); }, nullptr,
         [](KXMucPrivate& p, const Names& n) { p.setOnlineAdmins(n); },
         [](KXMucPrivate& p, const std::string& n) { p.removeOnlineAdmin(n); },
         [](const KXMuc& m) { return m.mucOnlineAdmins(); }},
        {"bans", [](KXMucPrivate& p, const std::string& n) { p.addBan(n); },
         [](KXMucPrivate& p, const Names& n) { p.addBans(n, true); },
         [](KXMucPrivate& p, const Names& n) { p.setBans(n); },
         [](KXMucPrivate& p, const std::string& n) { p.removeBan(n); },
         [](const KXMuc& m) { return m.mucBans(); }},
    };
}

TEST(KXMucTest, NameSetsHoldEachNameOnceInByteOrder) {
    for (const auto& s : nameSets()) {
        SCOPED_TRACE(s.name);
        // A new room for each row, so that one set's names cannot show up in the next row's
        // checks.
        KXChatroom room("r");
        KXMucPrivate& p = *room.mucPrivate();

        s.add(p, "bob");
        s.add(p, "bob");
        s.add(p, "Zed");  // upper case sorts before lower case
        s.add(p, "alice");
        EXPECT_EQ(s.read(room), (Names{"Zed", "alice", "bob"}));

        s.remove(p, "nobody");
        // Removal is case-sensitive like the order: "BOB" is another name and leaves "bob" in
        // place.
        s.remove(p, "BOB");
        EXPECT_EQ(s.read(room), (Names{"Zed", "alice", "bob"}));
        s.remove(p, "bob");
        EXPECT_EQ(s.read(room), (Names{"Zed", "alice"}));

        // "Zed" and "alice" are still stored here and must vanish, and the repeated "y" is kept
        // once.
        s.set(p, {"y", "x", "y"});
        EXPECT_EQ(s.read(room), (Names{"x", "y"}));
        s.set(p, {});
        EXPECT_TRUE(s.read(room).empty());

        // Calling an empty std::function would throw std::bad_function_call.
        if (s.addList) {
            s.addList(p, {"b", "a", "b"});
            EXPECT_EQ(s.read(room), (Names{"a", "b"}));
            // Adding a list merges: "a" is already there, "c" is new, and "b" stays although the
            // list lacks it.
            s.addList(p, {"c", "a"});
            EXPECT_EQ(s.read(room), (Names{"a", "b", "c"}));
        }
    }
}

TEST(KXMucTest, MembershipQueriesMatchWholeNamesExactly) {
    KXGroup group("g");
    KXMucPrivate& p = *group.mucPrivate();
    p.addAdmin("Alice");
    p.addMember("bob");
    EXPECT_TRUE(p.isAdmin("Alice"));
    EXPECT_FALSE(p.isAdmin("alice"));
    // A leading part of a stored name is no match.
    EXPECT_FALSE(p.isAdmin("Alic"));
    // The two sets are separate: adding an admin does not make a member of that name, nor the
    // other way round.
    EXPECT_FALSE(p.isAdmin("bob"));
    EXPECT_TRUE(p.isMember("bob"));
    EXPECT_FALSE(p.isMember("Bob"));
    EXPECT_FALSE(p.isMember("Alice"));
}

TEST(KXMucTest, NormalMemberIsNeitherOwnerNorAdminAndNeedsAKnownRole) {
    KXChatroom room("r");
    KXMucPrivate& p = *room.mucPrivate();
    p.setOwner("olga");
    p.addAdmin("adam");
    // The type belongs to the record and not to the name asked about, so each row sets it before
    // asking. With -1 even mia, who is neither owner nor admin, is not normal; with 0 or 1 she is.
    // Olga and adam are refused whatever the type.
    struct Case {
        int memberType;
        const char* name;
        bool normal;
    } cases[] = {
        {-1, "olga", false}, {-1, "adam", false}, {-1, "mia", false}, {0, "olga", false}, {0, "adam", false},
        {0, "mia", true},    {2, "olga", false},  {1, "adam", false}, {1, "mia", true},
    };
    for (const auto& c : cases) {
        p.setMemberType(c.memberType);
        EXPECT_EQ(p.isNormalMember(c.name), c.normal) << c.name << " type " << c.memberType;
    }
}

TEST(KXMucTest, AMuteNeverOverwritesAnEarlierOne) {
    KXGroup group("g");
    KXMucPrivate& p = *group.mucPrivate();
    p.addMute({"bob", 100});
    p.addMute({"bob", 200});
    // Bob's end stays 100 through both later tries, 200 and 300, while amy from the same list is
    // taken. One known name does not hold up the rest.
    p.addMutes({{"bob", 300}, {"amy", 50}}, true);
    EXPECT_EQ(group.groupMutes(), (Mutes{{"amy", 50}, {"bob", 100}}));

    p.removeMute("bob");
    p.removeMute("nobody");
    // Once the old mute is removed the name counts as new, so 200 is accepted this time.
    p.addMute({"bob", 200});
    EXPECT_EQ(group.groupMutes(), (Mutes{{"amy", 50}, {"bob", 200}}));

    // A replacement takes the new ends; of two pairs for one name the first wins.
    p.setMutes({{"bob", 900}, {"cat", 1}, {"bob", 901}});
    EXPECT_EQ(group.groupMutes(), (Mutes{{"bob", 900}, {"cat", 1}}));
}

TEST(KXMucTest, MuteEndsKeepAllSixtyFourBits) {
    KXChatroom room("r");
    KXMucPrivate& p = *room.mucPrivate();
    // The largest signed 64-bit value. The smallest is written as -most - 1 because its magnitude
    // does not fit a signed literal.
    const long long most = 0x7FFFFFFFFFFFFFFFll;
    p.addMutes({{"neg", -1}, {"min", -most - 1}, {"max", most}});
    // The single form takes an unsigned end and the getter returns signed ones. The bits are kept,
    // so 2^64 - 2 reads back as -2.
    p.addMute({"top", 0xFFFFFFFFFFFFFFFEull});
    EXPECT_EQ(room.chatroomMutes(), (Mutes{{"max", most}, {"min", -most - 1}, {"neg", -1}, {"top", -2}}));
}

TEST(KXMucTest, SharedFilesComeNewestFirstAndKeepTheFirstRecordOfAnId) {
    KXGroup group("g");
    KXMucPrivate& p = *group.mucPrivate();
    // Kept in a variable so that the test can later compare the stored pointer with it.
    auto first = file("b", 200);
    p.addSharedFile(first);
    p.addSharedFile(file("b", 999));  // same id: ignored
    p.addSharedFile(nullptr);
    p.addSharedFiles({file("a", 100), file("c", 300), nullptr, file("d", 200)});
    const Files files = group.groupSharedFiles();
    // The times are c 300, b 200, d 200 and a 100. Had the second "b" replaced the first, its 999
    // would have put it in front. The null entries leave no trace.
    EXPECT_EQ(ids(files), (Names{"c", "b", "d", "a"}));  // equal times in id order
    EXPECT_EQ(files[1], first);

    p.removeSharedFile("unknown");
    EXPECT_EQ(group.groupSharedFiles().size(), 4u);
    p.removeSharedFile("c");
    EXPECT_EQ(ids(group.groupSharedFiles()), (Names{"b", "d", "a"}));

    // The first "x" wins with time 5, so "y" with 6 comes before it; if the 7 had won, the order
    // would be the other way round.
    p.setSharedFiles({file("x", 5), file("y", 6), file("x", 7)});
    const Files replaced = group.groupSharedFiles();
    EXPECT_EQ(ids(replaced), (Names{"y", "x"}));
    EXPECT_EQ(replaced[1]->create(), 5u);
}

TEST(KXMucTest, ViewsForwardToTheSharedRecord) {
    auto setting = std::make_shared<KXMucSetting>(KXMucSetting::PrivateByMembers, 50, true, "ext");
    // Fields without a setter here are written directly, which needs the lock. The setters are
    // called in the same hold and rely on the mutex being recursive.
    auto fill = [&](KXMucPrivate& p) {
        std::lock_guard<std::recursive_mutex> lock(p.getMutex());
        p.mSubject = "subject";
        p.mDescription = "description";
        p.mAnnouncement = "announcement";
        // The count is stored apart from the member list: 3 is reported although only two members
        // are set below.
        p.mMembersCount = 3;
        p.mIsPushEnabled = true;
        p.mIsMessageBlocked = true;
        p.setOwner("olga");
        p.setSetting(setting);
        p.setMemberType(1);
        p.setMembers({"m2", "m1"});
        p.setBans({"b1"});
        p.setAdmins({"a1", "a2"});
        p.setOnlineAdmins({"a2"});
        p.setMutes({{"m1", 7}});
        p.addSharedFile(file("f", 1));
    };

    KXGroup group("g");
    fill(*group.mucPrivate());
    EXPECT_EQ(group.groupSubject(), "subject");
    EXPECT_EQ(group.groupDescription(), "description");
    EXPECT_EQ(group.groupAnnouncement(), "announcement");
    EXPECT_EQ(group.groupOwner(), "olga");
    EXPECT_EQ(group.groupSetting(), setting);
    EXPECT_EQ(group.groupMembersCount(), 3);
    EXPECT_EQ(group.groupMemberType(), 1);
    EXPECT_TRUE(group.isPushEnabled());
    EXPECT_TRUE(group.isMessageBlocked());
    EXPECT_EQ(group.groupMembers(), (Names{"m1", "m2"}));
    EXPECT_EQ(group.groupBans(), (Names{"b1"}));
    EXPECT_EQ(group.groupAdmins(), (Names{"a1", "a2"}));
    EXPECT_EQ(group.groupMutes(), (Mutes{{"m1", 7}}));
    EXPECT_EQ(ids(group.groupSharedFiles()), (Names{"f"}));

    KXChatroom room("r");
    fill(*room.mucPrivate());
    EXPECT_EQ(room.chatroomSubject(), "subject");
    EXPECT_EQ(room.chatroomDescription(), "description");
    EXPECT_EQ(room.chatroomAnnouncement(), "announcement");
    EXPECT_EQ(room.owner(), "olga");
    EXPECT_EQ(room.chatroomSetting(), setting);
    EXPECT_EQ(room.chatroomMemberCount(), 3);
    EXPECT_EQ(room.chatroomMemberMaxCount(), 50);
    EXPECT_EQ(room.chatroomMemberType(), 1);
    EXPECT_EQ(room.chatroomMembers(), (Names{"m1", "m2"}));
    EXPECT_EQ(room.chatroomBans(), (Names{"b1"}));
    // A room's admins are the ones present in it.
    EXPECT_EQ(room.chatroomAdmins(), (Names{"a2"}));
    // The full admin list stays within reach through the base getter, including "a1", who is not
    // among the online admins.
    EXPECT_EQ(room.mucAdmins(), (Names{"a1", "a2"}));
    EXPECT_EQ(room.chatroomMutes(), (Mutes{{"m1", 7}}));
}

TEST(KXMucTest, ACopyIsIndependentButSharesTheSettingAndTheFiles) {
    // The second argument is the kind flag, false for a group. A plain KXMuc is used to show that
    // a KXGroup can be built from the base record.
    KXMuc source("g", false);
    KXMucPrivate& p = *source.mucPrivate();
    auto setting = std::make_shared<KXMucSetting>(KXMucSetting::PublicOpen, 10, false, "before");
    p.setSetting(setting);
    p.setOwner("olga");
    p.setMemberType(2);
    p.addMember("m1");
    p.addMute({"m1", 5});
    p.addSharedFile(file("f", 1));
    {
        std::lock_guard<std::recursive_mutex> lock(p.getMutex());
        p.mSubject = "subject";
        p.mMembersCount = 1;
    }

    KXGroup copy(source);
    EXPECT_EQ(copy.groupId(), "g");
    EXPECT_EQ(copy.groupSubject(), "subject");
    EXPECT_EQ(copy.groupOwner(), "olga");
    EXPECT_EQ(copy.groupMemberType(), 2);
    EXPECT_EQ(copy.groupMembersCount(), 1);
    EXPECT_EQ(copy.groupMembers(), (Names{"m1"}));
    EXPECT_EQ(copy.groupMutes(), (Mutes{{"m1", 5}}));
    // A copy sharing this pointer would pass all the value checks above, so the separate record is
    // checked on its own.
    EXPECT_NE(copy.mucPrivate(), source.mucPrivate());

    // Changes to either record stay there.
    p.addMember("m2");
    p.removeMute("m1");
    p.setOwner("other");
    copy.mucPrivate()->addBan("b");
    EXPECT_EQ(copy.groupMembers(), (Names{"m1"}));
    EXPECT_EQ(copy.groupMutes(), (Mutes{{"m1", 5}}));
    EXPECT_EQ(copy.groupOwner(), "olga");
    EXPECT_TRUE(source.mucBans().empty());

    // The setting and the files are the same objects in both.
    EXPECT_EQ(copy.groupSetting(), setting);
    // Changed through the shared object, so both records show it at once. Whoever edits a setting
    // in place edits it for every copy that holds it.
    setting->setExtension("after");
    EXPECT_EQ(copy.groupSetting()->extension(), "after");
    EXPECT_EQ(source.mucSetting()->extension(), "after");
    EXPECT_EQ(copy.groupSharedFiles().front(), source.mucSharedFiles().front());
    // Replacing the pointer in one record does not reach the other.
    p.setSetting(nullptr);
    EXPECT_EQ(copy.groupSetting(), setting);

    KXMuc roomRecord("r", true);
    // Added as an online admin because chatroomAdmins() reads that set. The kind flag has to come
    // over with the copy too.
    roomRecord.mucPrivate()->addOnlineAdmin("a");
    KXChatroom room(roomRecord);
    EXPECT_TRUE(room.mucPrivate()->mIsChatroom);
    EXPECT_EQ(room.chatroomId(), "r");
    EXPECT_EQ(room.chatroomAdmins(), (Names{"a"}));
}

// A caller that already holds the record lock may call the record's operations.
TEST(KXMucTest, TheRecordLockIsReentrant) {
    KXChatroom room("r");
    KXMucPrivate& p = *room.mucPrivate();
    std::lock_guard<std::recursive_mutex> lock(p.getMutex());
    // With a mutex that is not recursive the thread would block on itself here, and the test would
    // hang instead of failing.
    p.addMember("a");
    p.setOnlineAdmins({"x"});
    p.mSubject = "s";
    EXPECT_EQ(room.chatroomMembers(), (Names{"a"}));
    EXPECT_EQ(room.chatroomAdmins(), (Names{"x"}));
    EXPECT_EQ(room.chatroomSubject(), "s");
    EXPECT_FALSE(p.isNormalMember("a"));  // role still unknown
    // Copying has to work as well while the calling thread holds the source's lock.
    KXChatroom copy(room);
    EXPECT_EQ(copy.chatroomMembers(), (Names{"a"}));
}

}  // namespace
}  // namespace kalvexo
