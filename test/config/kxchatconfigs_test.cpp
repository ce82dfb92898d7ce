/*
 * Checks the client's option record: its values when fresh, the independence of its setters, and
 * its use from several threads. The cases build their records directly, without a client or a
 * server. The private options are reached through a pointer that the outer record hands out. The
 * log level is the exception to the record's isolation, because setting it also changes the log
 * shared by the whole process, so the test that does so puts the old level back. The last case
 * lets one thread write while another reads and looks for values that were never written.
 */
#include "config/kxchatconfigs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "runtime/kxlog.h"

namespace kalvexo {
namespace {

// Pins the values a caller gets without setting anything. A changed default alters the behaviour
// of applications that rely on it, so it should fail here first.
TEST(KXChatConfigsTest, FreshRecordHoldsTheDefaults) {
    KXChatConfigs configs("/res", "/work", "org#app", 7);
    EXPECT_EQ(configs.getResourcePath(), "/res");
    EXPECT_EQ(configs.getWorkPath(), "/work");
    EXPECT_EQ(configs.getAppKey(), "org#app");
    EXPECT_EQ(configs.getDeviceID(), 7u);

    EXPECT_EQ(configs.getOs(), KXChatConfigs::OS_LINUX);
    // The number itself is pinned besides the name, so reordering the enumerators is noticed even
    // when the code still compiles.
    EXPECT_EQ(static_cast<int>(configs.getOs()), 2);
    EXPECT_EQ(configs.getNumOfMessageLoaded(), 20);
    EXPECT_EQ(configs.getLogLevel(), KXChatConfigs::KXLOG_DEBUG);
    // The getters' results are copied into the list, so one loop can check all the texts that
    // start empty.
    for (const std::string& text :
         {configs.getLogPath(), configs.getDownloadPath(), configs.getDnsURL(), configs.getOsVersion(),
          configs.getSdkVersion(), configs.clientResource(), configs.deviceUuid(), configs.getDeviceName()}) {
        EXPECT_EQ(text, "");
    }
    EXPECT_EQ(configs.getNetCallback(), nullptr);

    // The name goes into the failure message, since a bare true against false would not tell which
    // option was wrong.
    struct Switch {
        const char* name;
        bool value;
        bool expected;
    } switches[] = {
        {"console log", configs.getEnableConsoleLog(), false},
        {"sandbox", configs.getIsSandboxMode(), false},
        {"auto-accept friend", configs.getAutoAcceptFriend(), false},
        {"auto-accept group", configs.getAutoAcceptGroup(), true},
        {"read ack", configs.getRequireReadAck(), true},
        {"delivery ack", configs.getRequireDeliveryAck(), false},
        {"auto-load conversations", configs.getAutoConversationLoaded(), true},
        {"delete on group exit", configs.getDeleteMessageAsExitGroup(), true},
        {"owner may leave", configs.getIsChatroomOwnerLeaveAllowed(), true},
        {"https", configs.getUsingHttps(), true},
        {"delete on room exit", configs.getDeleteMessageAsExitChatRoom(), true},
        {"server-time order", configs.getSortMessageByServerTime(), true},
        {"https only", configs.getUsingHttpsOnly(), false},
        {"transfer attachments", configs.getTransferAttachments(), true},
        {"auto thumbnails", configs.getAutoDownloadThumbnail(), true},
    };
    for (const Switch& s : switches) EXPECT_EQ(s.value, s.expected) << s.name;

    const KXChatPrivateConfigs* priv = configs.privateConfigs();
    ASSERT_NE(priv, nullptr);
    EXPECT_TRUE(priv->enableDns());
    // -1 lies outside the range of real ports, so a port that was never set can be told from one
    // that was.
    EXPECT_EQ(priv->chatPort(), -1);
    for (const std::string& text : {priv->chatServer(), priv->restServer(), priv->resolverServer(),
                                    priv->chatDomain(), priv->groupDomain()}) {
        EXPECT_EQ(text, "");
    }
}

// Every setter reaches its own getter and no other field.
TEST(KXChatConfigsTest, SettersReplaceTheirOwnField) {
    using Setter = std::function<void(KXChatConfigs&)>;
    using Getter = std::function<std::string(const KXChatConfigs&)>;
    // One row per option, with its value read back as text so that a single getter type fits them
    // all. Booleans become "1" or "0" and the enum its number, such as "16" for OS_OTHER. The
    // expected text must differ from the default, or a setter that does nothing would pass: https
    // starts as true, so its row sets false and expects "0". A new option needs a row here to be
    // covered.
    struct Case {
        const char* name;
        Setter set;
        Getter get;
        std::string expected;
    } cases[] = {
        {"log path", [](KXChatConfigs& c) { c.setLogPath("/l"); },
         [](const KXChatConfigs& c) { return c.getLogPath(); }, "/l"},
        {"download path", [](KXChatConfigs& c) { c.setDownloadPath("/d"); },
         [](const KXChatConfigs& c) { return c.getDownloadPath(); }, "/d"},
        {"app key", [](KXChatConfigs& c) { c.setAppKey("a#b"); },
         [](const KXChatConfigs& c) { return c.getAppKey(); }, "a#b"},
        {"os", [](KXChatConfigs& c) { c.setOs(KXChatConfigs::OS_OTHER); },
         [](const KXChatConfigs& c) { return std::to_string(c.getOs()); }, "16"},
        {"os version", [](KXChatConfigs& c) { c.setOsVersion("12"); },
         [](const KXChatConfigs& c) { return c.getOsVersion(); }, "12"},
        {"sdk version", [](KXChatConfigs& c) { c.setSdkVersion("9.9"); },
         [](const KXChatConfigs& c) { return c.getSdkVersion(); }, "9.9"},
        {"resource", [](KXChatConfigs& c) { c.setClientResource("pc"); },
         [](const KXChatConfigs& c) { return c.clientResource(); }, "pc"},
        {"uuid", [](KXChatConfigs& c) { c.setDeviceUuid("u-1"); },
         [](const KXChatConfigs& c) { return c.deviceUuid(); }, "u-1"},
        {"device name", [](KXChatConfigs& c) { c.setDeviceName("box"); },
         [](const KXChatConfigs& c) { return c.getDeviceName(); }, "box"},
        {"dns url", [](KXChatConfigs& c) { c.setDnsURL("http://x/s.json"); },
         [](const KXChatConfigs& c) { return c.getDnsURL(); }, "http://x/s.json"},
        {"messages loaded", [](KXChatConfigs& c) { c.setNumOfMessageLoaded(5); },
         [](const KXChatConfigs& c) { return std::to_string(c.getNumOfMessageLoaded()); }, "5"},
        {"console", [](KXChatConfigs& c) { c.setEnableConsoleLog(true); },
         [](const KXChatConfigs& c) { return std::to_string(c.getEnableConsoleLog()); }, "1"},
        {"sandbox", [](KXChatConfigs& c) { c.setIsSandboxMode(true); },
         [](const KXChatConfigs& c) { return std::to_string(c.getIsSandboxMode()); }, "1"},
        {"friend", [](KXChatConfigs& c) { c.setAutoAcceptFriend(true); },
         [](const KXChatConfigs& c) { return std::to_string(c.getAutoAcceptFriend()); }, "1"},
        {"group", [](KXChatConfigs& c) { c.setAutoAcceptGroup(false); },
         [](const KXChatConfigs& c) { return std::to_string(c.getAutoAcceptGroup()); }, "0"},
        {"read ack", [](KXChatConfigs& c) { c.setRequireReadAck(false); },
         [](const KXChatConfigs& c) { return std::to_string(c.getRequireReadAck()); }, "0"},
        {"delivery ack", [](KXChatConfigs& c) { c.setRequireDeliveryAck(true); },
         [](const KXChatConfigs& c) { return std::to_string(c.getRequireDeliveryAck()); }, "1"},
        {"auto load", [](KXChatConfigs& c) { c.setAutoConversationLoaded(false); },
         [](const KXChatConfigs& c) { return std::to_string(c.getAutoConversationLoaded()); }, "0"},
        {"group exit", [](KXChatConfigs& c) { c.setDeleteMessageAsExitGroup(false); },
         [](const KXChatConfigs& c) { return std::to_string(c.getDeleteMessageAsExitGroup()); }, "0"},
        {"owner leave", [](KXChatConfigs& c) { c.setIsChatroomOwnerLeaveAllowed(false); },
         [](const KXChatConfigs& c) { return std::to_string(c.getIsChatroomOwnerLeaveAllowed()); }, "0"},
        {"https", [](KXChatConfigs& c) { c.setUsingHttps(false); },
         [](const KXChatConfigs& c) { return std::to_string(c.getUsingHttps()); }, "0"},
        {"room exit", [](KXChatConfigs& c) { c.setDeleteMessageAsExitChatRoom(false); },
         [](const KXChatConfigs& c) { return std::to_string(c.getDeleteMessageAsExitChatRoom()); }, "0"},
        {"server time", [](KXChatConfigs& c) { c.setSortMessageByServerTime(false); },
         [](const KXChatConfigs& c) { return std::to_string(c.getSortMessageByServerTime()); }, "0"},
        {"https only", [](KXChatConfigs& c) { c.setUsingHttpsOnly(true); },
         [](const KXChatConfigs& c) { return std::to_string(c.getUsingHttpsOnly()); }, "1"},
        {"attachments", [](KXChatConfigs& c) { c.setTransferAttachments(false); },
         [](const KXChatConfigs& c) { return std::to_string(c.getTransferAttachments()); }, "0"},
        {"thumbnails", [](KXChatConfigs& c) { c.setAutoDownloadThumbnail(false); },
         [](const KXChatConfigs& c) { return std::to_string(c.getAutoDownloadThumbnail()); }, "0"},
    };
    // Runs every getter after every setter: 26 rows give 676 reads. A setter that writes a
    // neighbour's field therefore fails in the neighbour's row.
    for (const Case& changed : cases) {
        KXChatConfigs configs("/res", "/work", "org#app", 0);
        // A second record that stays untouched supplies the expected values of the other options,
        // so the defaults need not be repeated here.
        KXChatConfigs reference("/res", "/work", "org#app", 0);
        changed.set(configs);
        for (const Case& other : cases) {
            // Both loops refer to elements of the same array, so comparing addresses finds the
            // changed row. After "os" is set, "os" must read "16", while "https" must still read
            // "1" as in the reference.
            const std::string expected = &other == &changed ? changed.expected : other.get(reference);
            EXPECT_EQ(other.get(configs), expected) << "set " << changed.name << ", read " << other.name;
        }
    }
}

// The values are written through the pointer and read back through it. The text options hold plain
// strings, with or without a scheme, and come back exactly as given.
TEST(KXChatConfigsTest, PrivateOptionsAreWrittenThroughTheirSetters) {
    KXChatConfigs configs("", "", "", 0);
    KXChatPrivateConfigs* priv = configs.privateConfigs();
    priv->setEnableDns(false);
    priv->setChatPort(5222);
    priv->setChatServer("chat.local");
    priv->setRestServer("https://rest.local:8443");
    priv->setResolverServer("dns.local");
    priv->setChatDomain("c.local");
    priv->setGroupDomain("g.local");
    // Asking again must give the same object, so a pointer taken earlier still sees later changes
    // while the record lives.
    EXPECT_EQ(configs.privateConfigs(), priv);
    EXPECT_FALSE(priv->enableDns());
    EXPECT_EQ(priv->chatPort(), 5222);
    EXPECT_EQ(priv->chatServer(), "chat.local");
    EXPECT_EQ(priv->restServer(), "https://rest.local:8443");
    EXPECT_EQ(priv->resolverServer(), "dns.local");
    EXPECT_EQ(priv->chatDomain(), "c.local");
    EXPECT_EQ(priv->groupDomain(), "g.local");
}

TEST(KXChatConfigsTest, SettingTheLogLevelReachesTheProcessLog) {
    KXChatConfigs configs("", "", "", 0);
    // The threshold belongs to the process and not to this record, so it is remembered here and
    // restored at the end. Otherwise later tests in the same run would log at the warning level.
    const KXLog::KXLogLevel before = KXLog::getInstance()->getLogLevel();
    configs.setLogLevel(KXChatConfigs::KXLOG_WARNING);
    EXPECT_EQ(configs.getLogLevel(), KXChatConfigs::KXLOG_WARNING);
    // The record and the log have separate enums, so this also checks that the setter maps one to
    // the other correctly.
    EXPECT_EQ(KXLog::getInstance()->getLogLevel(), KXLog::KXLOG_WARNING);
    // Any thread sees it at once: the log holds one threshold for all.
    KXLog::KXLogLevel seen = KXLog::KXLOG_DEBUG;
    // The variable starts as KXLOG_DEBUG, so the warning level can only come from the read on the
    // other thread. Joining at once makes it valid to look at the variable afterwards.
    std::thread([&] { seen = KXLog::getInstance()->getLogLevel(); }).join();
    EXPECT_EQ(seen, KXLog::KXLOG_WARNING);
    KXLog::getInstance()->setLogLevel(before);
}

// The application writes options on its thread while engine threads read them: a reader gets one
// whole value or the other, never a torn text.
TEST(KXChatConfigsTest, ReadersSeeWholeValuesWhileAnotherThreadWrites) {
    KXChatConfigs configs("", "", "", 0);
    // The two texts differ in both length and letter, so a mixture of them, or one with the
    // other's length, equals neither. At 200 and 300 characters they are also too long for a
    // string's inline storage, so each write involves heap memory that an unguarded reader could
    // see half changed.
    const std::string first(200, 'a');
    const std::string second(300, 'b');
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) {
            // The two options get opposite texts in each round: for even i the resource gets the b
            // text and the REST server the a text, and for odd i the other way round.
            configs.setClientResource(i % 2 ? first : second);
            configs.privateConfigs()->setRestServer(i % 2 ? second : first);
        }
        // Set after the last write, so the reader keeps going for as long as values can change.
        stop = true;
    });
    while (!stop) {
        // Each value is copied once and then judged. Calling the getter separately for each
        // comparison could see two different but whole values and count a tear that never
        // happened.
        const std::string resource = configs.clientResource();
        const std::string rest = configs.privateConfigs()->restServer();
        for (const std::string* value : {&resource, &rest}) {
            // Empty is allowed because the reader may run before the first write. The two options
            // are written one after the other, so no check compares them with each other.
            if (!value->empty() && *value != first && *value != second) ++torn;
        }
    }
    writer.join();
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace kalvexo
