// The reply readers of the group and chat-room REST client over small JSON fixtures: codes and the
// record after, wrong member types and tops that are not objects.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "muc/kxmucmanager.h"
#include "muc/kxmuctestutil.h"

namespace kalvexo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Every field a reader may write, read back through the getters.
struct Snapshot {
    std::string subject, description, owner, announcement;
    int membersCount, memberType;
    bool blocked;
    std::vector<std::string> members, bans, admins, onlineAdmins;
    std::vector<KXMucPrivate::SignedMute> mutes;
    bool hasSetting;
    int style, maxUsers;
    bool confirm;
    std::string extension;

    explicit Snapshot(const KXMucPrivate& m)
        : subject(m.subject()),
          description(m.description()),
          owner(m.owner()),
          announcement(m.announcement()),
          membersCount(m.membersCount()),
          memberType(m.memberType()),
          blocked(m.isMessageBlocked()),
          members(m.members()),
          bans(m.bans()),
          admins(m.admins()),
          onlineAdmins(m.onlineAdmins()),
          mutes(m.mutes()),
          hasSetting(m.setting() != nullptr),
          style(hasSetting ? static_cast<int>(m.setting()->style()) : -1),
          maxUsers(hasSetting ? m.setting()->maxUserCount() : -1),
          confirm(hasSetting && m.setting()->inviteNeedConfirm()),
          extension(hasSetting ? m.setting()->extension() : "") {}
    bool operator==(const Snapshot& o) const {
        return subject == o.subject && description == o.description && owner == o.owner &&
               announcement == o.announcement && membersCount == o.membersCount && memberType == o.memberType &&
               blocked == o.blocked && members == o.members && bans == o.bans && admins == o.admins &&
               onlineAdmins == o.onlineAdmins && mutes == o.mutes && hasSetting == o.hasSetting && style == o.style &&
               maxUsers == o.maxUsers && confirm == o.confirm && extension == o.extension;
    }
};

// A record with something in every field, so that a change and a kept value both show.
std::unique_ptr<KXMucPrivate> filledRecord(bool isChatroom = false) {
    auto muc = std::make_unique<KXMucPrivate>("g1", isChatroom);
    {
        std::lock_guard<std::recursive_mutex> lock(muc->getMutex());
        muc->mSubject = "old subject";
        muc->mDescription = "old description";
        muc->mAnnouncement = "old announcement";
        muc->mMembersCount = 3;
    }
    muc->setOwner("old owner");
    muc->setMemberType(0);
    muc->setSetting(std::make_shared<KXMucSetting>(KXMucSetting::PrivateByMembers, 50, true, "old ext"));
    muc->setMembers({"m1", "m2"});
    muc->setBans({"b1"});
    muc->setAdmins({"a1"});
    muc->setOnlineAdmins({"o1"});
    muc->setMutes({{"u1", 100}});
    return muc;
}

const std::vector<std::string> kNotObjects = {"", "not json", "[]", "[{}]", "12", "\"text\"", "null", "true"};

class MucReaderTest : public ::testing::Test {
protected:
    KXMucManager group{nullptr, false, nullptr};
};

TEST_F(MucReaderTest, SpecificationReader) {
    const std::string full =
        R"({"data":[{"id":"g1","name":"team","owner":"olga","description":"about","shieldgroup":true,)"
        R"("affiliations_count":7,"permission":"owner","public":true,"membersonly":true,"maxusers":300,)"
        R"("invite_need_confirm":false,"custom":"ext","roles":[{"owner":"a"},{"admin":"b"},"c",{"admin":5}]}]})";
    auto record = filledRecord();
    EXPECT_EQ(group.processFetchOwnerAndAdminResponse(record.get(), full), 0);
    EXPECT_EQ(record->subject(), "team");
    EXPECT_EQ(record->owner(), "olga");
    EXPECT_EQ(record->description(), "about");
    EXPECT_TRUE(record->isMessageBlocked());
    EXPECT_EQ(record->membersCount(), 7);
    EXPECT_EQ(record->memberType(), 2);
    EXPECT_THAT(record->admins(), ElementsAre("b"));
    ASSERT_NE(record->setting(), nullptr);
    EXPECT_EQ(record->setting()->style(), KXMucSetting::PublicByApproval);
    EXPECT_EQ(record->setting()->maxUserCount(), 300);
    EXPECT_FALSE(record->setting()->inviteNeedConfirm());
    EXPECT_EQ(record->setting()->extension(), "ext");
    // Not the reader's: members, bans, mutes, announcement.
    EXPECT_THAT(record->members(), ElementsAre("m1", "m2"));
    EXPECT_EQ(record->announcement(), "old announcement");

    struct Case {
        const char* name;
        std::string body;
        int code;
        int memberType;                   // after, on success
        std::vector<std::string> admins;  // after, on success
    } cases[] = {
        {"empty roles empty the admins", R"({"data":[{"id":"g1","roles":[]}]})", 0, 0, {}},
        {"permission admin", R"({"data":[{"id":"g1","roles":[],"permission":"admin"}]})", 0, 1, {}},
        {"permission member", R"({"data":[{"id":"g1","roles":[],"permission":"member"}]})", 0, 0, {}},
        {"permission Owner", R"({"data":[{"id":"g1","roles":[],"permission":"Owner"}]})", 0, -1, {}},
        {"permission of another type", R"({"data":[{"id":"g1","roles":[{"admin":"z"}],"permission":2}]})", 0, 0,
         {"z"}},
        {"another id", R"({"data":[{"id":"g2","roles":[]}]})", 303, 0, {}},
        {"id of another type", R"({"data":[{"id":1,"roles":[]}]})", 303, 0, {}},
        {"no roles", R"({"data":[{"id":"g1","name":"x"}]})", 303, 0, {}},
        {"roles an object", R"({"data":[{"id":"g1","name":"x","roles":{}}]})", 303, 0, {}},
        {"empty data", R"({"data":[]})", 303, 0, {}},
        {"data an object", R"({"data":{"id":"g1","roles":[]}})", 303, 0, {}},
        {"first element not an object", R"({"data":["g1",{"id":"g1","roles":[]}]})", 303, 0, {}},
        {"no data", R"({"id":"g1"})", 303, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto muc = filledRecord();
        const Snapshot before(*muc);
        EXPECT_EQ(group.processFetchOwnerAndAdminResponse(muc.get(), c.body), c.code);
        if (c.code != 0) {
            EXPECT_TRUE(Snapshot(*muc) == before);
            continue;
        }
        EXPECT_EQ(muc->memberType(), c.memberType);
        EXPECT_EQ(muc->admins(), c.admins);
    }
    for (const std::string& body : kNotObjects) {
        auto muc = filledRecord();
        const Snapshot before(*muc);
        EXPECT_EQ(group.processFetchOwnerAndAdminResponse(muc.get(), body), 303) << body;
        EXPECT_TRUE(Snapshot(*muc) == before) << body;
    }
}

TEST_F(MucReaderTest, SpecificationMembersOfTheWrongTypeKeepTheirFields) {
    auto muc = filledRecord();
    const std::string body =
        R"({"data":[{"id":"g1","name":5,"owner":true,"description":[],"shieldgroup":"yes",)"
        R"("affiliations_count":"7","permission":null,"roles":[]}]})";
    EXPECT_EQ(group.processFetchOwnerAndAdminResponse(muc.get(), body), 0);
    EXPECT_EQ(muc->subject(), "old subject");
    EXPECT_EQ(muc->owner(), "old owner");
    EXPECT_EQ(muc->description(), "old description");
    EXPECT_FALSE(muc->isMessageBlocked());
    EXPECT_EQ(muc->membersCount(), 3);
    EXPECT_EQ(muc->memberType(), 0);
    // The setting is always replaced: here by the defaults.
    ASSERT_NE(muc->setting(), nullptr);
    EXPECT_EQ(muc->setting()->maxUserCount(), 0);
}

TEST_F(MucReaderTest, SettingFromAnObject) {
    struct Case {
        std::string json;
        int style;
        int maxUsers;
        bool confirm;
        std::string extension;
    } cases[] = {
        {"{}", 0, 0, false, ""},
        {R"({"public":false,"allowinvites":false,"membersonly":true})", 0, 0, false, ""},
        {R"({"public":false,"allowinvites":true})", 1, 0, false, ""},
        {R"({"public":true,"membersonly":true,"allowinvites":true})", 2, 0, false, ""},
        {R"({"public":true})", 3, 0, false, ""},
        {R"({"public":"true","allowinvites":1,"maxusers":"200","custom":5,"invite_need_confirm":"yes"})", 0, 0,
         false, ""},
        {R"({"maxusers":2000,"invite_need_confirm":true,"custom":"x"})", 0, 2000, true, "x"},
        {R"({"maxusers":1.5})", 0, 0, false, ""},
        {"[]", 0, 0, false, ""},
        {"7", 0, 0, false, ""},
    };
    for (const Case& c : cases) {
        rapidjson::Document document;
        document.Parse(c.json.c_str());
        ASSERT_FALSE(document.HasParseError()) << c.json;
        const auto setting = KXMucManager::mucSettingFromJsonObject(document);
        ASSERT_NE(setting, nullptr);
        EXPECT_EQ(static_cast<int>(setting->style()), c.style) << c.json;
        EXPECT_EQ(setting->maxUserCount(), c.maxUsers) << c.json;
        EXPECT_EQ(setting->inviteNeedConfirm(), c.confirm) << c.json;
        EXPECT_EQ(setting->extension(), c.extension) << c.json;
    }
}

TEST_F(MucReaderTest, MemberPageReader) {
    struct Case {
        const char* name;
        std::string body;
        bool replace;
        int code;
        std::vector<std::string> page;
        std::string cursor;  // after
        std::vector<std::string> stored;
    } cases[] = {
        {"first page replaces", R"({"data":["x","y",7,null],"cursor":"next"})", true, 0, {"x", "y"}, "next",
         {"x", "y"}},
        {"later page merges", R"({"data":["m2","z"],"cursor":"n2"})", false, 0, {"m2", "z"}, "n2", {"m1", "m2", "z"}},
        {"no cursor empties it", R"({"data":["x"]})", false, 0, {"x"}, "", {"m1", "m2", "x"}},
        {"null cursor", R"({"data":[],"cursor":null})", false, 0, {}, "", {"m1", "m2"}},
        {"numeric cursor", R"({"data":[],"cursor":3})", false, 0, {}, "", {"m1", "m2"}},
        {"empty page replaces with nothing", R"({"data":[]})", true, 0, {}, "", {}},
        {"data an object: an empty page, nothing stored", R"({"data":{"x":1},"cursor":"c"})", true, 0, {}, "c",
         {"m1", "m2"}},
        {"no data", R"({"cursor":"c"})", true, 303, {}, "given", {"m1", "m2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto muc = filledRecord();
        std::string cursor = "given";
        std::vector<std::string> page;  // the callers pass an empty list
        EXPECT_EQ(group.processFetchCursorMembersResponse(muc.get(), c.body, cursor, page, c.replace), c.code);
        EXPECT_EQ(page, c.page);
        EXPECT_EQ(cursor, c.cursor);
        EXPECT_EQ(muc->members(), c.stored);
    }
    for (const std::string& body : kNotObjects) {
        auto muc = filledRecord();
        std::string cursor = "given";
        std::vector<std::string> page;
        EXPECT_EQ(group.processFetchCursorMembersResponse(muc.get(), body, cursor, page, true), 303) << body;
        EXPECT_EQ(cursor, "given");
        EXPECT_THAT(page, IsEmpty());
        EXPECT_THAT(muc->members(), ElementsAre("m1", "m2"));
    }
}

TEST_F(MucReaderTest, BlacklistAndMutePageReaders) {
    struct BanCase {
        std::string body;
        bool replace;
        int code;
        std::vector<std::string> stored;
    } bans[] = {
        {R"({"data":["b2",1,"b3"]})", true, 0, {"b2", "b3"}},
        {R"({"data":["b2"]})", false, 0, {"b1", "b2"}},
        {R"({"data":[]})", true, 0, {}},
        {R"({"data":{}})", true, 303, {"b1"}},
        {R"({"data":"b2"})", true, 303, {"b1"}},
        {R"({})", true, 303, {"b1"}},
    };
    for (const BanCase& c : bans) {
        auto muc = filledRecord();
        std::vector<std::string> page;
        EXPECT_EQ(group.processFetchBansResponse(muc.get(), c.body, page, c.replace), c.code) << c.body;
        EXPECT_EQ(muc->bans(), c.stored) << c.body;
        if (c.code != 0) {
            EXPECT_THAT(page, IsEmpty());
        }
    }

    using Mutes = KXMucManager::Mutes;
    struct MuteCase {
        std::string body;
        bool replace;
        int code;
        Mutes page;
        Mutes stored;
    } mutes[] = {
        {R"({"data":[{"user":"u2","expire":1700000000000},{"user":"u3","expire":-1},{"user":"u4","expire":1.5},)"
         R"({"user":"u5","expire":"9"},{"expire":5},{"user":6,"expire":5},"u7",{"user":"u8","expire":18446744073709551615}]})",
         true, 0, Mutes{{"u2", 1700000000000LL}, {"u8", -1}}, Mutes{{"u2", 1700000000000LL}, {"u8", -1}}},
        // A member already muted keeps the stored end on a merge.
        {R"({"data":[{"user":"u1","expire":999},{"user":"u9","expire":1}]})", false, 0,
         Mutes{{"u1", 999}, {"u9", 1}}, Mutes{{"u1", 100}, {"u9", 1}}},
        {R"({"data":[]})", true, 0, Mutes{}, Mutes{}},
        // Long and extreme number texts (no 64-bit integer among them) are skipped like any other wrong type.
        {R"({"data":[{"user":"u2","expire":5},{"user":"u3","expire":)" + std::string(83, '1') +
             R"(},{"user":"u4","expire":0.)" + std::string(82, '0') + R"(},{"user":"u5","expire":1)" +
             std::string(300, '0') + R"(e-300},{"user":"u6","expire":1e-400}]})",
         true, 0, Mutes{{"u2", 5}}, Mutes{{"u2", 5}}},
        {R"({"data":{}})", true, 303, Mutes{}, Mutes{{"u1", 100}}},
        {R"({"data":null})", false, 303, Mutes{}, Mutes{{"u1", 100}}},
    };
    for (const MuteCase& c : mutes) {
        auto muc = filledRecord();
        Mutes page;
        EXPECT_EQ(group.processFetchMutesResponse(muc.get(), c.body, page, c.replace), c.code) << c.body;
        EXPECT_EQ(page, c.page) << c.body;
        EXPECT_EQ(muc->mutes(), c.stored) << c.body;
    }
    for (const std::string& body : kNotObjects) {
        auto muc = filledRecord();
        std::vector<std::string> names;
        Mutes page;
        EXPECT_EQ(group.processFetchBansResponse(muc.get(), body, names, true), 303) << body;
        EXPECT_EQ(group.processFetchMutesResponse(muc.get(), body, page, true), 303) << body;
        EXPECT_THAT(muc->bans(), ElementsAre("b1"));
        EXPECT_EQ(muc->mutes(), (Mutes{{"u1", 100}}));
    }
}

TEST_F(MucReaderTest, AnnouncementAndRoleReaders) {
    struct AnnouncementCase {
        std::string body;
        int code;
        std::string stored;
        std::string out;
    } announcements[] = {
        {R"({"data":{"announcement":"hello"}})", 0, "hello", "hello"},
        {R"({"data":{"announcement":""}})", 0, "", ""},
        {R"({"data":{"announcement":null}})", 0, "old announcement", "given"},
        {R"({"data":{"announcement":5}})", 0, "old announcement", "given"},
        {R"({"data":{}})", 0, "old announcement", "given"},
        {R"({"data":"hello"})", 0, "old announcement", "given"},
        {R"({"announcement":"hello"})", 303, "old announcement", "given"},
    };
    for (const AnnouncementCase& c : announcements) {
        auto muc = filledRecord();
        std::string out = "given";
        EXPECT_EQ(group.processGetAnnouncementResponse(muc.get(), c.body, out), c.code) << c.body;
        EXPECT_EQ(muc->announcement(), c.stored) << c.body;
        EXPECT_EQ(out, c.out) << c.body;
    }

    struct RoleCase {
        std::string body;
        int code;
        std::vector<std::string> online;
    } roles[] = {
        {R"({"data":[{"role":"admin","username":"a","online":true},{"role":"admin","username":"b","online":false},)"
         R"({"role":"owner","username":"c","online":true},{"role":"Admin","username":"d","online":true},)"
         R"({"role":"admin","username":"e","online":"true"},{"role":"admin","username":"a","online":true},"x",)"
         R"({"role":"admin","online":true}]})",
         0, {"", "a"}},
        {R"({"data":[]})", 0, {}},
        {R"({"data":{}})", 303, {"o1"}},
        {R"({})", 303, {"o1"}},
    };
    for (const RoleCase& c : roles) {
        auto muc = filledRecord(true);
        EXPECT_EQ(group.processFetchRolesStatusResponse(muc.get(), c.body), c.code) << c.body;
        EXPECT_EQ(muc->onlineAdmins(), c.online) << c.body;
        EXPECT_THAT(muc->admins(), ElementsAre("a1"));
        EXPECT_EQ(muc->owner(), "old owner");
    }
    for (const std::string& body : kNotObjects) {
        auto muc = filledRecord(true);
        std::string out = "given";
        EXPECT_EQ(group.processGetAnnouncementResponse(muc.get(), body, out), 303) << body;
        EXPECT_EQ(group.processFetchRolesStatusResponse(muc.get(), body), 303) << body;
        EXPECT_EQ(out, "given");
        EXPECT_TRUE(Snapshot(*muc) == Snapshot(*filledRecord(true))) << body;
    }
}

TEST_F(MucReaderTest, AttributeChangeReader) {
    struct Case {
        const char* name;
        int type;
        std::string body;
        int code;
    } cases[] = {
        {"subject confirmed", 0, R"({"data":{"name":true}})", 0},
        {"description confirmed", 1, R"({"data":{"description":true}})", 0},
        {"extension confirmed", 2, R"({"data":{"custom":true}})", 0},
        {"false", 0, R"({"data":{"name":false}})", 303},
        {"a string, not a boolean", 0, R"({"data":{"name":"sent"}})", 303},
        {"another key", 1, R"({"data":{"name":true}})", 303},
        {"data an array", 2, R"({"data":[{"custom":true}]})", 303},
        {"no data", 0, R"({"name":true})", 303},
        {"not JSON", 0, "ok", 303},
        {"a top array", 1, "[]", 303},
        {"a top string", 1, "\"x\"", 303},
        {"an empty body", 2, "", 303},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto muc = filledRecord();
        const Snapshot before(*muc);
        EXPECT_EQ(group.processChangeAttributeResponse(muc.get(), c.body,
                                                       static_cast<KXMucManager::MucAttributeType>(c.type), "sent"),
                  c.code);
        Snapshot expected = before;
        if (c.code == 0 && c.type == 0) expected.subject = "sent";
        if (c.code == 0 && c.type == 1) expected.description = "sent";
        if (c.code == 0 && c.type == 2) expected.extension = "sent";
        EXPECT_TRUE(Snapshot(*muc) == expected);
    }
    // A confirmed extension without a setting to hold it: reported, nothing made up.
    KXMucPrivate bare("g1", false);
    EXPECT_EQ(group.processChangeAttributeResponse(&bare, R"({"data":{"custom":true}})", KXMucManager::MUC_EXTENSION, "x"),
              0);
    EXPECT_EQ(bare.setting(), nullptr);
}

// ---- list entries --------------------------------------------------------------------------------

TEST_F(MucReaderTest, ListEntriesThroughTheCreator) {
    test::CachingCreator creator;
    KXMucManager groups(nullptr, false, &creator);
    KXMucManager chatrooms(nullptr, true, &creator);
    const std::shared_ptr<KXGroup> held = creator.createGroupWithId("g1");
    held->mucPrivate()->setAdmins({"keep"});
    held->mucPrivate()->setMemberType(1);

    const std::string joined =
        R"({"data":[{"id":"g1","name":"first","owner":"o","description":"d","permission":"owner",)"
        R"("roles":[{"owner":"a"},{"admin":"b"},"c",{"admin":5}],"public":true},)"
        R"({"id":"","name":"no id"},{"name":"no id either"},{"id":7},"g9",)"
        R"({"id":"g1","name":"second","permission":"Owner"},{"id":"g2"}],"count":12})";
    std::vector<std::shared_ptr<KXBaseObject>> result;
    std::string cursor = "given";
    int count = 0;
    EXPECT_EQ(groups.processFetchMucsResponse(joined, result, KXMucManager::FETCH_BY_PAGE, false, cursor, count), 0);
    ASSERT_EQ(result.size(), 3u);
    EXPECT_EQ(result[0].get(), held.get());
    EXPECT_EQ(result[1].get(), held.get());
    EXPECT_EQ(count, 12);
    EXPECT_EQ(cursor, "given");
    EXPECT_EQ(held->groupSubject(), "second");
    EXPECT_EQ(held->groupOwner(), "o");
    EXPECT_EQ(held->groupDescription(), "d");
    EXPECT_EQ(held->groupMemberType(), -1);
    EXPECT_THAT(held->groupAdmins(), ElementsAre("b"));
    // The second entry had no setting keys: the reader's defaults.
    ASSERT_NE(held->groupSetting(), nullptr);
    EXPECT_EQ(held->groupSetting()->style(), KXMucSetting::PrivateByOwner);
    auto* g2 = static_cast<KXGroup*>(result[2].get());
    EXPECT_EQ(g2->groupId(), "g2");

    // Without "roles" the admins stay; with an empty one they go.
    EXPECT_EQ(groups.processFetchMucsResponse(R"({"data":[{"id":"g1"}]})", result, KXMucManager::FETCH_BY_PAGE, false,
                                              cursor, count),
              0);
    EXPECT_THAT(held->groupAdmins(), ElementsAre("b"));
    EXPECT_EQ(count, 12);
    EXPECT_EQ(groups.processFetchMucsResponse(R"({"data":[{"id":"g1","roles":[]}],"count":"3"})", result,
                                              KXMucManager::FETCH_BY_PAGE, false, cursor, count),
              0);
    EXPECT_THAT(held->groupAdmins(), IsEmpty());
    EXPECT_EQ(count, 12);

    // A public entry sets the subject only.
    result.clear();
    EXPECT_EQ(groups.processFetchMucsResponse(R"({"data":[{"id":"g1","name":"pub","owner":"x"}],"cursor":"c2"})",
                                              result, KXMucManager::FETCH_BY_CURSOR, true, cursor, count),
              0);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(held->groupSubject(), "pub");
    EXPECT_EQ(held->groupOwner(), "o");
    EXPECT_EQ(cursor, "c2");
    EXPECT_EQ(groups.processFetchMucsResponse(R"({"data":[],"cursor":null})", result, KXMucManager::FETCH_BY_CURSOR,
                                              true, cursor, count),
              0);
    EXPECT_EQ(cursor, "");

    // Chat rooms: name and owner.
    result.clear();
    EXPECT_EQ(chatrooms.processFetchMucsResponse(R"({"data":[{"id":"r1","name":"room","owner":"ro","description":"no"}]})",
                                                 result, KXMucManager::FETCH_BY_PAGE, false, cursor, count),
              0);
    ASSERT_EQ(result.size(), 1u);
    auto* room = static_cast<KXChatroom*>(result[0].get());
    EXPECT_EQ(room->chatroomSubject(), "room");
    EXPECT_EQ(room->owner(), "ro");
    EXPECT_EQ(room->chatroomDescription(), "");
    EXPECT_EQ(creator.createChatroomWithId("r1").get(), room);

    // The plain creator makes a new object each time.
    KXMucManager plain(nullptr, false, nullptr);
    result.clear();
    EXPECT_EQ(plain.processFetchMucsResponse(R"({"data":[{"id":"g1"},{"id":"g1"}]})", result,
                                             KXMucManager::FETCH_BY_PAGE, false, cursor, count),
              0);
    ASSERT_EQ(result.size(), 2u);
    EXPECT_NE(result[0].get(), result[1].get());
    EXPECT_NE(result[0].get(), held.get());

    for (const std::string& body : std::vector<std::string>{"{}", R"({"data":{}})", R"({"data":"x"})", "[]", "1",
                                                           "\"s\"", "nope", ""}) {
        result.clear();
        count = 5;
        cursor = "given";
        EXPECT_EQ(groups.processFetchMucsResponse(body, result, KXMucManager::FETCH_BY_CURSOR, false, cursor, count),
                  303)
            << body;
        EXPECT_THAT(result, IsEmpty());
        EXPECT_EQ(cursor, "given");
        EXPECT_EQ(count, 5);
    }
}

TEST_F(MucReaderTest, AnExpiredCacheEntryMakesWayForANewRecord) {
    test::CachingCreator creator;
    const KXGroup* first = nullptr;
    {
        auto group = creator.createGroupWithId("g1");
        first = group.get();
        EXPECT_EQ(creator.createGroupWithId("g1").get(), first);
    }
    auto again = creator.createGroupWithId("g1");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->groupId(), "g1");
}

}  // namespace
}  // namespace kalvexo
