/*
 * Exercises a group setting as a value and as an object shared between threads, then a shared file
 * record and its ordering function. The value tests write fields through constructors and setters
 * and read them back from the object, its copy or an assigned target. The threaded test lets one
 * thread replace fields in place while another reads and copies the same object.
 */
#include "model/kxmucsetting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "model/kxmucsharedfile.h"

namespace kalvexo {
namespace {

using Style = KXMucSetting::KXMucStyle;

TEST(KXMucSettingTest, AccessorsAndCopyKeepAllFourFields) {
    KXMucSetting setting(KXMucSetting::PublicByApproval, 500, true, "");
    // The accessor is compared with the plain number 2, which pins the numeric value of
    // PublicByApproval as well as the round trip.
    EXPECT_EQ(setting.style(), 2u);
    EXPECT_EQ(setting.maxUserCount(), 500);
    EXPECT_TRUE(setting.inviteNeedConfirm());
    EXPECT_EQ(setting.extension(), "");

    setting.setExtension("{\"k\":1}");
    const KXMucSetting copy(setting);
    EXPECT_EQ(copy.style(), setting.style());
    EXPECT_EQ(copy.maxUserCount(), setting.maxUserCount());
    EXPECT_EQ(copy.inviteNeedConfirm(), setting.inviteNeedConfirm());
    EXPECT_EQ(copy.extension(), "{\"k\":1}");

    // The target starts with different values in its four fields, so a field that assignment
    // skipped would still show its old value.
    KXMucSetting assigned(KXMucSetting::PrivateByOwner, 1, false, "old");
    assigned = copy;
    EXPECT_EQ(assigned.style(), 2u);
    EXPECT_EQ(assigned.maxUserCount(), 500);
    EXPECT_TRUE(assigned.inviteNeedConfirm());
    EXPECT_EQ(assigned.extension(), "{\"k\":1}");
}

TEST(KXMucSettingTest, ChangingACopyLeavesTheSourceAlone) {
    KXMucSetting source(KXMucSetting::PublicOpen, 200, false, "source");
    KXMucSetting copy(source);
    copy.setExtension("copy");
    copy.setStyle(KXMucSetting::PrivateByMembers);
    copy.setMaxUserCount(3);
    copy.setInviteNeedConfirm(true);

    EXPECT_EQ(source.extension(), "source");
    EXPECT_EQ(source.style(), KXMucSetting::PublicOpen);
    EXPECT_EQ(source.maxUserCount(), 200);
    EXPECT_FALSE(source.inviteNeedConfirm());
    EXPECT_EQ(copy.extension(), "copy");
    EXPECT_EQ(copy.style(), KXMucSetting::PrivateByMembers);
}

TEST(KXMucSettingTest, StylesOutsideTheTableAreKeptUnchecked) {
    // Each number goes in through the constructor and the number below it through the setter, for
    // example 9 and then 8. Clamping or a fallback to a known style would fail here.
    for (unsigned int raw : {4u, 9u, 0xFFFFFFFFu}) {
        KXMucSetting setting(static_cast<Style>(raw), 0, false, "");
        EXPECT_EQ(static_cast<unsigned int>(setting.style()), raw);
        setting.setStyle(static_cast<Style>(raw - 1));
        EXPECT_EQ(static_cast<unsigned int>(setting.style()), raw - 1);
    }
}

// A setting is shared by records and changed in place by one thread while others read it.
TEST(KXMucSettingTest, ReadersSeeWholeExtensionsWhileAWriterReplacesThem) {
    // With lengths 1 and 4096, a read that mixed the old length with the new buffer would match
    // neither text.
    const std::string shortText = "s";
    const std::string longText(4096, 'L');
    auto setting = std::make_shared<KXMucSetting>(KXMucSetting::PublicOpen, 10, false, shortText);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done.load()) {
            const std::string text = setting->extension();
            if (text != shortText && text != longText) ++torn;
            // Copying reads the source's fields while the writer is active, so the copy
            // constructor needs the same protection as the getter.
            KXMucSetting copy(*setting);
            if (copy.extension() != shortText && copy.extension() != longText) ++torn;
        }
    });
    for (int i = 0; i < 20000; ++i) {
        // Even rounds store the long text and odd rounds the short one. The last round is 19999,
        // which is the user count expected at the end.
        setting->setExtension(i % 2 ? shortText : longText);
        setting->setMaxUserCount(i);
    }
    // The flag ends the reader's loop, and the join must follow before the locals captured by
    // reference go away.
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(setting->maxUserCount(), 19999);
}

TEST(KXMucSharedFileTest, KeepsItsFieldsAndSortsNewestFirst) {
    // The largest 64-bit value would change if the size passed through a narrower type on its way
    // to the getter.
    const unsigned long long big = 0xFFFFFFFFFFFFFFFFull;
    auto older = std::make_shared<KXMucSharedFile>("f1", "a.txt", "alice", 1000, big);
    auto newer = std::make_shared<KXMucSharedFile>("f2", "b.txt", "bob", 2000, 0);
    EXPECT_EQ(older->fileId(), "f1");
    EXPECT_EQ(older->fileName(), "a.txt");
    EXPECT_EQ(older->fileOwner(), "alice");
    EXPECT_EQ(older->create(), 1000u);
    EXPECT_EQ(older->fileSize(), big);

    // The larger creation time sorts first. Comparing a record with itself must give false, as
    // std::sort requires of its comparator.
    EXPECT_TRUE(sharedFileSort(newer, older));
    EXPECT_FALSE(sharedFileSort(older, newer));
    EXPECT_FALSE(sharedFileSort(older, older));
}

}  // namespace
}  // namespace kalvexo
