/*
 * Exercises the store of settings kept in config.json, from loading and typed reads to saving and
 * dumping. A manager is built over two temporary folders: it reads the file in the work folder, or
 * first copies the one from the resource folder when the work folder has none. Building a second
 * manager over the same folders plays the part of a restart, which is how the tests show that
 * saved settings come back unchanged. Several tests read the process log to see which path the
 * loading took. The remaining ones cover the options, login data and paths that the manager serves
 * beside the store.
 */
#include "config/kxconfigmanager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/kxlog.h"
#include "support/kxtestlogcapture.h"
#include "support/kxtesttempdir.h"

namespace kalvexo {
namespace {

using test::LogCapture;
using test::TempDir;

class ConfigManagerTest : public ::testing::Test {
protected:
    // Each call gives a new manager over the same two folders, so a second call loads what the
    // first one saved. A test that needs a prepared config.json must write it before calling this,
    // because init() does the loading.
    std::shared_ptr<KXConfigManager> makeManager() {
        auto configs = std::make_shared<KXChatConfigs>(mResources.path(), mWork.path(), "org#app", 0);
        auto manager =
            std::make_shared<KXConfigManager>(nullptr, std::make_shared<KXPathUtil>(mWork.path(), "", ""));
        manager->init(configs);
        return manager;
    }
    // Saves and returns the file's text. A failed save is recorded as a test failure but does not
    // stop the test, so the text may then be that of an older file.
    std::string savedText(KXConfigManager& manager) {
        EXPECT_TRUE(manager.saveConfigs());
        return TempDir::read(mWork.file("config.json"));
    }
    // Compares whole lines, so a message that merely contains the text does not count.
    static bool hasLine(LogCapture& log, const std::string& text) {
        for (const std::string& line : log.texts()) {
            if (line == text) return true;
        }
        return false;
    }

    // New for each test, so no test sees another's config.json.
    TempDir mResources;
    TempDir mWork;
};

TEST_F(ConfigManagerTest, LoadsEveryKindAndSavesInKeyOrderWithTheFixedLayout) {
    // 3000000000 is larger than the 2147483647 of a 32-bit int, so it checks that whole numbers of
    // 64 bits are kept. "-1" stands in quotes and must stay text.
    mWork.write("config.json",
                R"({"s":"text", "i":42, "b":true, "d":1.5, "dns_time":"-1", "big":3000000000})");
    auto manager = makeManager();

    std::string s;
    int i = 0;
    bool b = false;
    double d = 0;
    long long big = 0;
    EXPECT_TRUE(manager->getConfig("s", s));
    EXPECT_TRUE(manager->getConfig("i", i));
    EXPECT_TRUE(manager->getConfig("b", b));
    EXPECT_TRUE(manager->getConfig("d", d));
    EXPECT_TRUE(manager->getConfig("big", big));
    EXPECT_EQ(s, "text");
    EXPECT_EQ(i, 42);
    EXPECT_TRUE(b);
    EXPECT_EQ(d, 1.5);
    EXPECT_EQ(big, 3000000000LL);

    // The keys are sorted whatever their order in the input, and a shorter key comes before a
    // longer one that starts with it: "b" before "big", "d" before "dns_time". There is no space
    // after the colon and no line break at the end.
    const std::string expected =
        "{\n"
        "    \"b\":true,\n"
        "    \"big\":3000000000,\n"
        "    \"d\":1.5,\n"
        "    \"dns_time\":\"-1\",\n"
        "    \"i\":42,\n"
        "    \"s\":\"text\"\n"
        "}";
    EXPECT_EQ(savedText(*manager), expected);

    // The saved file loads back to the same store, types included.
    auto reloaded = makeManager();
    // Equal text also proves equal types: had "dns_time" been turned into a number on loading, its
    // quotes would be missing here.
    EXPECT_EQ(savedText(*reloaded), expected);
}

TEST_F(ConfigManagerTest, UnsupportedMembersAreSkippedWithTheirJsonType) {
    // 18446744073709551615 is the largest unsigned 64-bit value and does not fit a signed one, so
    // it is skipped although it is a number. 1e3 is written with an exponent and is therefore read
    // as a double.
    mWork.write("config.json",
                R"({"n":null, "o":{"x":1}, "a":[1], "huge":18446744073709551615, "kept":"yes", "e":1e3})");
    LogCapture log;
    auto manager = makeManager();
    // The numbers are RapidJSON's type values: 0 for the null, 3 for the object, 4 for the array
    // and 6 for the number that is too large.
    for (const char* line : {"Error: not supported type: 0", "Error: not supported type: 3",
                             "Error: not supported type: 4", "Error: not supported type: 6"}) {
        EXPECT_TRUE(hasLine(log, line)) << line;
    }
    // Starts with a marker text, so the check after the loop shows that a failed read leaves the
    // caller's variable alone.
    std::string out = "untouched";
    for (const char* key : {"n", "o", "a", "huge"}) {
        EXPECT_FALSE(manager->getConfig(key, out)) << key;
    }
    EXPECT_EQ(out, "untouched");
    EXPECT_TRUE(manager->getConfig("kept", out));
    EXPECT_EQ(out, "yes");
    double e = 0;
    EXPECT_TRUE(manager->getConfig("e", e));
    EXPECT_EQ(e, 1000.0);
    EXPECT_TRUE(hasLine(log, "key: kept value: yes"));
}

// Each start loads config.json and each stop saves it: a double must come back bit for bit however
// many times, and the file text must not move after the first save.
TEST_F(ConfigManagerTest, DoublesSurviveManyLoadAndSaveCyclesBitForBit) {
    // Picks values that are hard to print and read back exactly. 0.1 + 0.2 needs 17 digits, 5e-324
    // is the smallest positive double, and the two values near 2.2e-308 lie on either side of the
    // border between subnormal and normal numbers. 9007199254740993 is 2^53 + 1, which a double
    // cannot hold, so the literal is already 9007199254740992.
    const double values[] = {0.1 + 0.2,
                             0.1,
                             1.0 / 3.0,
                             2.0 / 3.0,
                             1e23,
                             8.41e21,
                             5e-324,
                             2.225073858507201e-308,
                             2.2250738585072014e-308,
                             1.7976931348623157e308,
                             9007199254740993.0,
                             123456789.12345679,
                             -4.35679e-310,
                             -0.0,
                             3.141592653589793};
    // Compares bit patterns because == treats -0.0 and 0.0 as equal and would miss a lost sign.
    const auto bits = [](double value) {
        uint64_t out = 0;
        std::memcpy(&out, &value, sizeof out);
        return out;
    };
    {
        auto manager = makeManager();
        for (size_t i = 0; i < std::size(values); ++i) manager->setConfig("d" + std::to_string(i), values[i]);
        ASSERT_TRUE(manager->saveConfigs());
    }
    const std::string firstText = TempDir::read(mWork.file("config.json"));
    for (int cycle = 0; cycle < 25; ++cycle) {
        auto manager = makeManager();
        for (size_t i = 0; i < std::size(values); ++i) {
            double loaded = 0;
            ASSERT_TRUE(manager->getConfig("d" + std::to_string(i), loaded)) << i;
            ASSERT_EQ(bits(loaded), bits(values[i])) << "cycle " << cycle << " value " << i << " in " << firstText;
        }
        // Saves again, so the next cycle loads this cycle's output. A rounding error too small to
        // see once would build up over the 25 cycles.
        ASSERT_EQ(savedText(*manager), firstText) << "cycle " << cycle;
    }
}

TEST_F(ConfigManagerTest, ANameGivenTwiceKeepsItsLastValue) {
    // The two values differ in type as well, so the later one must replace the number and not be
    // converted to it.
    mWork.write("config.json", R"({"k":1, "k":"last"})");
    auto manager = makeManager();
    EXPECT_EQ(savedText(*manager), "{\n    \"k\":\"last\"\n}");
}

TEST_F(ConfigManagerTest, WithoutAnyFileTheStoreStaysEmpty) {
    LogCapture log;
    auto manager = makeManager();
    EXPECT_TRUE(hasLine(log, "No config file, do nothing"));
    EXPECT_TRUE(hasLine(log, "dns config mode is 1"));
    EXPECT_NE(manager->getDnsManager(), nullptr);
    // A store without settings is saved as a bare pair of braces, without the line breaks of the
    // usual layout.
    EXPECT_EQ(savedText(*manager), "{}");
}

TEST_F(ConfigManagerTest, TheResourceFileIsCopiedWhenTheWorkPathHasNone) {
    const std::string content = R"({"from":"resources"})";
    mResources.write("config.json", content);
    auto manager = makeManager();
    // The text is still on one line as written, so the file was copied as it is and not saved from
    // the loaded store.
    EXPECT_EQ(TempDir::read(mWork.file("config.json")), content);
    std::string from;
    EXPECT_TRUE(manager->getConfig("from", from));
    EXPECT_EQ(from, "resources");

    // A work file of its own wins over the resource file.
    mWork.write("config.json", R"({"from":"work"})");
    auto second = makeManager();
    EXPECT_TRUE(second->getConfig("from", from));
    EXPECT_EQ(from, "work");
}

TEST_F(ConfigManagerTest, DocumentsWithoutSettingsLoadNothingAndInitialisationCompletes) {
    // The last field tells whether loading gets as far as the dump. Empty or cut-off text fails to
    // parse and stops before it, while a whole array or string parses, is dumped, and still yields
    // no setting.
    struct Case {
        const char* content;
        bool dumped;
    } cases[] = {
        {"", false},
        {"{\"cut\":", false},
        {"[1, 2]", true},
        {"\"text\"", true},
    };
    for (const Case& c : cases) {
        mWork.write("config.json", c.content);
        LogCapture log;
        auto manager = makeManager();
        EXPECT_NE(manager->getDnsManager(), nullptr) << c.content;
        EXPECT_EQ(savedText(*manager), "{}") << c.content;
        EXPECT_EQ(hasLine(log, "----------------------begin of config----------------------"), c.dumped)
            << c.content;
    }
}

TEST_F(ConfigManagerTest, SettingsChangeTypeInPlaceAndConvertOnRead) {
    auto manager = makeManager();
    manager->setConfig("k", 5);
    // The key already holds a number, and the new value replaces its type too. Reading it as an
    // int then takes the leading digits, so "7 items" gives 7.
    manager->setConfig("k", std::string("7 items"));
    int asInt = 0;
    EXPECT_TRUE(manager->getConfig("k", asInt));
    EXPECT_EQ(asInt, 7);
    // In C++ a character pointer converts to bool more readily than to std::string, so without
    // care for literals this would be stored as true.
    manager->setConfig("flag", "literal");  // a text literal stays a string
    manager->setConfig("t", 1700000000123LL);
    manager->setConfig("pi", 3.14159265358979);
    // "k" is still text here, so the earlier read as an int converted a copy and left the stored
    // value as it was.
    EXPECT_EQ(savedText(*manager),
              "{\n    \"flag\":\"literal\",\n    \"k\":\"7 items\",\n    \"pi\":3.14159265358979,\n"
              "    \"t\":1700000000123\n}");

    int untouched = -9;
    EXPECT_FALSE(manager->getConfig("absent", untouched));
    EXPECT_EQ(untouched, -9);

    manager->removeConfig("k");
    EXPECT_FALSE(manager->getConfig("k", asInt));
    manager->clearConfigs();
    EXPECT_EQ(savedText(*manager), "{}");
}

TEST_F(ConfigManagerTest, AFailedSaveIsReportedAndKeepsThePreviousFile) {
    const std::string previous = R"({"kept":"whole"})";
    mWork.write("config.json", previous);
    auto manager = makeManager();
    manager->setConfig("new", 1);
    // The temporary file cannot be created where a folder stands.
    ASSERT_EQ(mkdir(mWork.file("config.json.tmp").c_str(), 0755), 0);
    // Registered just before the save, so the captured lines concern this attempt.
    LogCapture log;
    EXPECT_FALSE(manager->saveConfigs());
    // The new text goes to the temporary file first, so a failure there leaves the old file whole.
    EXPECT_EQ(TempDir::read(mWork.file("config.json")), previous);
    EXPECT_TRUE(hasLine(log, "saveConfigs(): cannot write " + mWork.file("config.json")));
    int value = 0;
    EXPECT_TRUE(manager->getConfig("new", value));  // the store itself is unchanged
}

// Each thread changes its own key but saves the whole store to the same file. The final file must
// hold 49 for all four keys: a save that put an older snapshot over a newer one would leave a
// smaller number, and two saves writing into each other would leave a file that does not load.
TEST_F(ConfigManagerTest, ConcurrentSavesLeaveOneWholeFile) {
    auto manager = makeManager();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                manager->setConfig("key" + std::to_string(t), i);
                EXPECT_TRUE(manager->saveConfigs());
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    auto reloaded = makeManager();
    for (int t = 0; t < 4; ++t) {
        int value = 0;
        EXPECT_TRUE(reloaded->getConfig("key" + std::to_string(t), value));
        EXPECT_EQ(value, 49);
    }
}

TEST_F(ConfigManagerTest, LogoutSavesTheSettings) {
    auto manager = makeManager();
    manager->setConfig("dns_time", std::string("123"));
    // There is no call of saveConfigs() here, so the file can only come from onDestroy().
    manager->onDestroy();
    EXPECT_EQ(TempDir::read(mWork.file("config.json")), "{\n    \"dns_time\":\"123\"\n}");
}

TEST_F(ConfigManagerTest, DumpWritesEverySetting) {
    auto manager = makeManager();
    manager->setConfig("a", true);
    manager->setConfig("b", 2);
    manager->setConfig("c", 2.5);
    manager->setConfig("d", std::string("text"));
    manager->setConfig("e", 5000000000LL);
    // Lines of the set-up still on their way would reach a capture registered now.
    KXLog::getInstance()->flush();
    LogCapture log;
    manager->DumpConfig();
    // The whole list is compared, so an extra, missing or misplaced line fails. The settings come
    // in key order, and a boolean is shown as 1, not as true.
    const std::vector<std::string> expected = {
        "----------------------begin of config----------------------",
        "key: a value: 1",
        "key: b value: 2",
        "key: c value: 2.5",
        "key: d value: text",
        "key: e value: 5000000000",
        "----------------------end of config----------------------",
    };
    EXPECT_EQ(log.texts(), expected);
}

TEST_F(ConfigManagerTest, DefaultsStandInForEmptyOptions) {
    auto manager = makeManager();
    auto configs = manager->getChatConfigs();
    EXPECT_EQ(manager->sdkVersion(), "3.2.0");
    EXPECT_EQ(manager->clientResource(), "mobile");
    EXPECT_EQ(manager->chatDomain(), KXConfigManager::BuiltInDomains().chatDomain);
    EXPECT_EQ(manager->groupDomain(), KXConfigManager::BuiltInDomains().groupDomain);
    EXPECT_EQ(manager->appKey(), "org#app");
    EXPECT_EQ(manager->workPath(), mWork.path());
    EXPECT_EQ(manager->resourcePath(), mResources.path());

    configs->setSdkVersion("4.0.1");
    configs->setClientResource("desk");
    configs->privateConfigs()->setChatDomain("chat.private");
    // Changes the fallback and not the option. The chat domain set above still wins, while the
    // group domain, whose option is empty, now comes from here.
    manager->setBuiltInDomains({"c.default", "g.default"});
    EXPECT_EQ(manager->sdkVersion(), "4.0.1");
    EXPECT_EQ(manager->clientResource(), "desk");
    EXPECT_EQ(manager->chatDomain(), "chat.private");
    EXPECT_EQ(manager->groupDomain(), "g.default");

    // The assigned resource is also written to the options, where it replaces "desk", so both
    // getters agree afterwards.
    manager->setDeviceResource("assigned");
    EXPECT_EQ(manager->deviceResource(), "assigned");
    EXPECT_EQ(configs->clientResource(), "assigned");
}

TEST_F(ConfigManagerTest, LoginInformationClears) {
    auto manager = makeManager();
    // Refers to the manager's own record, so what is set here shows in userName() and password(),
    // and the later clearing shows here.
    KXConfigManager::LoginInfo& info = manager->loginInfo();
    EXPECT_EQ(info.tokenTime(), -1);
    info.setLoginUser("alice");
    info.setLoginPassword("secret");
    info.setLoginToken("tok");
    EXPECT_EQ(manager->userName(), "alice");
    EXPECT_EQ(manager->password(), "secret");
    const KXLoginInfo& shown = info;
    EXPECT_EQ(shown.loginToken(), "tok");
    manager->clearLoginInfo();
    EXPECT_EQ(shown.loginUser(), "");
    EXPECT_EQ(shown.loginPassword(), "");
    EXPECT_EQ(shown.loginToken(), "");
    // Clearing sets the time to 0 and does not restore the initial -1, so a cleared record differs
    // from a fresh one.
    EXPECT_EQ(info.tokenTime(), 0);
}

TEST_F(ConfigManagerTest, UpdatePathsRebuildsTheLayoutFromTheOptions) {
    auto manager = makeManager();
    const std::string previousLogFolder = KXLog::getInstance()->logPath();
    // Holding the old object keeps its address in use, so a rebuilt one cannot land at the same
    // place and look unchanged.
    const std::shared_ptr<KXPathUtil> before = manager->getPathUtil();
    TempDir logs;
    manager->getChatConfigs()->setLogPath(logs.path());
    LogCapture log;
    manager->updatePaths();
    EXPECT_NE(manager->getPathUtil(), before);
    EXPECT_EQ(manager->getPathUtil()->logPath(), logs.path());
    EXPECT_TRUE(hasLine(log, "KXConfigManager::onInit(): logPath: " + logs.path()));
    // The log does its work later on its own, so the new folder is checked only after a flush.
    KXLog::getInstance()->flush();
    EXPECT_EQ(KXLog::getInstance()->logPath(), logs.path());
    // The log outlives this test, while the temporary folder ends with it. The log goes back to
    // its earlier folder, and the flush makes sure the move is done before the folder is removed.
    KXLog::getInstance()->setLogPath(previousLogFolder);
    KXLog::getInstance()->flush();
}

}  // namespace
}  // namespace kalvexo
