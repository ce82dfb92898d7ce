#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "runtime/kxfilecompressor.h"
#include "runtime/kxlog.h"
#include "runtime/kxpathutil.h"
#include "support/kxtestcommand.h"
#include "support/kxtestlogfixture.h"
#include "support/kxtesttempdir.h"

namespace kalvexo {
namespace {

// Every line carries this 27-byte prefix while the clock stands at 2024-03-05 09:07:02.000.
const std::string kPrefix = "[2024/03/05 09:07:02:000]: ";
const std::string kRotated = "kalvexo_2024-03-05_09-07-02.log";

std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir) return names;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

using test::CommandResult;
using test::shellQuoted;

std::string section(const std::string& path, const std::string& body) {
    return "\n\n<<<<<<<<<<File: " + path + " >>>>>>>>>>\n\n" + body;
}

// The clock stands at 2024-03-05 09:07:02.
class LogFileTest : public test::LogFixture {
protected:
    LogFileTest() : LogFixture(localMicros(2024, 3, 5, 9, 7, 2)) {}

    // A line of exactly `bytes` bytes of text, prefix included.
    void logLineOfSize(size_t bytes, char fill = 'x') {
        ASSERT_GE(bytes, kPrefix.size());
        mLog->getLogStream() << std::string(bytes - kPrefix.size(), fill);
    }
    std::string current() const { return mDir.file("kalvexo.log"); }
};

TEST_F(LogFileTest, CountsLineTextButNotLineEnds) {
    for (int i = 0; i < 1000; ++i) logLineOfSize(100);
    mLog->flush();
    EXPECT_EQ(100000, mLog->writtenBytes());
    EXPECT_EQ(101000, KXPathUtil::fileSize(current()));
    EXPECT_EQ(std::vector<std::string>{"kalvexo.log"}, entries(mDir.path()));
}

TEST_F(LogFileTest, RotatesOnceTheThresholdIsReached) {
    struct Case {
        size_t total;
        bool rotates;
    };
    for (const Case& c : {Case{999, false}, Case{1000, true}, Case{1040, true}}) {
        SCOPED_TRACE(c.total);
        test::TempDir dir;
        mLog->setLogPath(dir.path());
        mLog->setRotationThreshold(1000);
        logLineOfSize(500, 'a');
        logLineOfSize(c.total - 500, 'b');
        mLog->flush();
        if (c.rotates) {
            // The line that reached the threshold is the last one of the rotated file.
            EXPECT_EQ((std::vector<std::string>{"kalvexo.log", kRotated}), entries(dir.path()));
            EXPECT_EQ(static_cast<int64_t>(c.total + 2), KXPathUtil::fileSize(dir.file(kRotated)));
            EXPECT_EQ(0, KXPathUtil::fileSize(dir.file("kalvexo.log")));
            EXPECT_EQ(0, mLog->writtenBytes());
        } else {
            EXPECT_EQ(std::vector<std::string>{"kalvexo.log"}, entries(dir.path()));
            EXPECT_EQ(static_cast<int64_t>(c.total), mLog->writtenBytes());
        }
    }
    mLog->setLogPath(mDir.path());
    mLog->flush();
}

TEST_F(LogFileTest, ExistingCurrentFileCountsTowardTheDefaultThreshold) {
    EXPECT_EQ(KXLog::kDefaultRotationBytes, mLog->rotationThreshold());
    test::TempDir dir;
    dir.write("kalvexo.log", std::string(1500000, 'o'));
    mLog->setLogPath(dir.path());
    mLog->flush();
    EXPECT_EQ(1500000, mLog->writtenBytes());

    logLineOfSize(597151);
    mLog->flush();
    EXPECT_EQ(std::vector<std::string>{"kalvexo.log"}, entries(dir.path()));
    EXPECT_EQ(2097151, mLog->writtenBytes());

    mLog->getLogStream() << "";  // the prefix alone brings the count past 2 MiB
    mLog->flush();
    EXPECT_EQ((std::vector<std::string>{"kalvexo.log", kRotated}), entries(dir.path()));
    EXPECT_EQ(2097151 + 27 + 2, KXPathUtil::fileSize(dir.file(kRotated)));
    mLog->setLogPath(mDir.path());
    mLog->flush();
}

TEST_F(LogFileTest, SettingTheSameFolderAgainKeepsTheFile) {
    logLineOfSize(40);
    mLog->flush();
    mLog->setLogPath(mDir.path());
    mLog->flush();
    EXPECT_EQ(41, mLog->writtenBytes());  // the file's size, its line end included
    logLineOfSize(30);
    mLog->flush();
    EXPECT_EQ(72, KXPathUtil::fileSize(current()));
    EXPECT_EQ(71, mLog->writtenBytes());
}

TEST_F(LogFileTest, LinesFollowTheFolderInPostingOrder) {
    test::TempDir second;
    mLog->getLogStream() << "before";
    mLog->setLogPath(second.path());
    mLog->getLogStream() << "after";
    mLog->flush();
    EXPECT_EQ(kPrefix + "before\n", test::TempDir::read(current()));
    EXPECT_EQ(kPrefix + "after\n", test::TempDir::read(second.file("kalvexo.log")));
    EXPECT_EQ(second.path(), mLog->logPath());
}

TEST_F(LogFileTest, RotationKeepsTheThreeNewestOwnFilesAndNothingElseIsTouched) {
    for (int day = 1; day <= 6; ++day) {
        mDir.write("kalvexo_2024-03-0" + std::to_string(day) + "_10-00-00.log", "day " + std::to_string(day));
    }
    // Names holding the base name that are not the log's own files.
    const std::vector<std::string> foreign = {
        "kalvexo.txt", "kalvexo.log.bak", "old-kalvexo_2020-01-01_00-00-00.log",
        "kalvexo_2020-01-01_00-00-00.log.gz", "kalvexo_2020-01-01_00-00-0x.log"};
    for (const std::string& name : foreign) mDir.write(name, "foreign");
    mDir.write("kalvexo_2020-01-01_00-00-00.log/inside", "a folder is no log file");

    setClockMicros(localMicros(2024, 3, 7, 8, 0, 0));
    mLog->setRotationThreshold(10);
    mLog->getLogStream() << "rotate now";
    mLog->flush();

    std::vector<std::string> expected = foreign;
    expected.insert(expected.end(),
                    {"kalvexo.log", "kalvexo_2020-01-01_00-00-00.log", "kalvexo_2024-03-05_10-00-00.log",
                     "kalvexo_2024-03-06_10-00-00.log", "kalvexo_2024-03-07_08-00-00.log"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, entries(mDir.path()));
    EXPECT_EQ("[2024/03/07 08:00:00:000]: rotate now\n",
              test::TempDir::read(mDir.file("kalvexo_2024-03-07_08-00-00.log")));
    EXPECT_EQ(0, KXPathUtil::fileSize(current()));
}

TEST_F(LogFileTest, RotationsWithinOneSecondNeverOverwrite) {
    mLog->setRotationThreshold(1);
    const std::vector<std::string> names = {
        kRotated, "kalvexo_2024-03-05_09-07-02_001.log", "kalvexo_2024-03-05_09-07-02_002.log",
        "kalvexo_2024-03-05_09-07-02_003.log", "kalvexo_2024-03-05_09-07-02_004.log"};
    // Each counted name sorts after the one before it.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    for (int i = 0; i < 5; ++i) {
        mLog->getLogStream() << "rotation " << i;
        mLog->flush();
        if (i == 2) {
            EXPECT_EQ((std::vector<std::string>{"kalvexo.log", names[0], names[1], names[2]}),
                      entries(mDir.path()));
        }
    }
    EXPECT_EQ((std::vector<std::string>{"kalvexo.log", names[2], names[3], names[4]}), entries(mDir.path()));
    for (int i = 2; i < 5; ++i) {
        EXPECT_EQ(kPrefix + "rotation " + std::to_string(i) + "\n", test::TempDir::read(mDir.file(names[i])));
    }
}

TEST_F(LogFileTest, CountersPastTheirWidthStillSortByNumber) {
    // Left by an earlier burst in this second; in byte order _1000 would sort before _999.
    mDir.write(kRotated, "first");
    mDir.write("kalvexo_2024-03-05_09-07-02_0998.log", "998");
    mDir.write("kalvexo_2024-03-05_09-07-02_999.log", "999");
    mDir.write("kalvexo_2024-03-05_09-07-02_1000.log", "1000");
    mLog->setRotationThreshold(1);
    mLog->getLogStream() << "next";
    mLog->flush();
    EXPECT_EQ((std::vector<std::string>{"kalvexo.log", "kalvexo_2024-03-05_09-07-02_1000.log",
                                        "kalvexo_2024-03-05_09-07-02_1001.log",
                                        "kalvexo_2024-03-05_09-07-02_999.log"}),
              entries(mDir.path()));
    EXPECT_EQ(kPrefix + "next\n", test::TempDir::read(mDir.file("kalvexo_2024-03-05_09-07-02_1001.log")));
}

TEST_F(LogFileTest, ListsOnlyOwnFilesOldestChangeFirstCurrentLast) {
    mDir.write("kalvexo.txt", "foreign");
    mDir.write("kalvexo_2030-01-01_00-00-00.log", "late name, changed first");
    struct stat first {};
    ASSERT_EQ(0, stat(mDir.file("kalvexo_2030-01-01_00-00-00.log").c_str(), &first));
    // Status-change times count in whole seconds: touch the second file until its time differs.
    const std::string earlyName = mDir.write("kalvexo_2020-01-01_00-00-00.log", "early name, changed later");
    struct stat second {};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (;;) {
        ASSERT_EQ(0, chmod(earlyName.c_str(), 0644));
        ASSERT_EQ(0, stat(earlyName.c_str(), &second));
        if (second.st_ctime != first.st_ctime || std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_GT(second.st_ctime, first.st_ctime);

    EXPECT_EQ((std::vector<std::string>{"kalvexo_2030-01-01_00-00-00.log", "kalvexo_2020-01-01_00-00-00.log",
                                        "kalvexo.log"}),
              mLog->getLogFiles());
    EXPECT_TRUE(KXLog::less_fileCreateTime(mDir.file("kalvexo_2030-01-01_00-00-00.log"), earlyName));
    EXPECT_FALSE(KXLog::less_fileCreateTime(earlyName, mDir.file("kalvexo_2030-01-01_00-00-00.log")));
    EXPECT_TRUE(KXLog::less_fileCreateTime(earlyName, current()));
    EXPECT_FALSE(KXLog::less_fileCreateTime(current(), earlyName));
    EXPECT_FALSE(KXLog::less_fileCreateTime(current(), current()));
}

TEST_F(LogFileTest, BundleHoldsOneSectionPerLogFile) {
    mDir.write("kalvexo_2024-03-01_10-00-00.log", "older rotated\n");
    mDir.write("kalvexo_2024-03-02_10-00-00.log", std::string(25000, 'z'));  // several chunks
    mDir.write("kalvexo.txt", "not packed");
    mLog->getLogStream() << "current line";
    mLog->flush();

    const std::string bundle = mLog->compress2GZfile("log.gz");
    ASSERT_EQ(mDir.path() + "/log.gz", bundle);
    EXPECT_EQ(0, test::runCommand("gzip -t " + shellQuoted(bundle)).status);
    const CommandResult unpacked = test::runCommand("zcat " + shellQuoted(bundle));
    ASSERT_EQ(0, unpacked.status);
    const std::string expected =
        section(mDir.path() + "/kalvexo_2024-03-01_10-00-00.log", "older rotated\n") +
        section(mDir.path() + "/kalvexo_2024-03-02_10-00-00.log", std::string(25000, 'z')) +
        section(mDir.path() + "/kalvexo.log", kPrefix + "current line\n");
    EXPECT_EQ(expected, unpacked.output);

    // A bundle is no log file: the next one does not pack the first.
    const std::string again = mLog->compress2GZfile("log1700000000000.gz");
    EXPECT_EQ(expected, test::runCommand("zcat " + shellQuoted(again)).output);
}

TEST_F(LogFileTest, BundleWithoutLogFilesIsAnEmptyGzipFile) {
    ASSERT_TRUE(KXPathUtil::removeFile(current()));
    const std::string bundle = mLog->compress2GZfile("log.gz");
    ASSERT_EQ(mDir.path() + "/log.gz", bundle);
    EXPECT_EQ(0, test::runCommand("gzip -t " + shellQuoted(bundle)).status);
    const CommandResult unpacked = test::runCommand("zcat " + shellQuoted(bundle));
    EXPECT_EQ(0, unpacked.status);
    EXPECT_EQ("", unpacked.output);
}

TEST_F(LogFileTest, MissingFolderLosesNoCallbackLineAndCreatesNothing) {
    const std::string missing = mDir.file("missing");
    mLog->setLogPath(missing);
    mLog->getLogStream() << "one";
    mLog->getErrorLogStream() << "two";
    mLog->flush();
    EXPECT_EQ((std::vector<std::string>{kPrefix + "one", kPrefix + "two"}), mCollector.take());
    EXPECT_FALSE(KXPathUtil::isFileExist(missing));
    EXPECT_TRUE(mLog->getLogFiles().empty());
    EXPECT_EQ("", mLog->compress2GZfile("log.gz"));
    EXPECT_FALSE(KXPathUtil::isFileExist(missing));
}

TEST_F(LogFileTest, RemovedCurrentFileIsRecreatedWithAFreshCount) {
    logLineOfSize(60);
    mLog->flush();
    ASSERT_TRUE(KXPathUtil::removeFile(current()));
    logLineOfSize(35, 'n');
    mLog->flush();
    EXPECT_EQ(kPrefix + std::string(8, 'n') + "\n", test::TempDir::read(current()));
    EXPECT_EQ(35, mLog->writtenBytes());
}

TEST(FileCompressorTest, FailuresAreReported) {
    test::TempDir dir;
    KXFileCompressor compressor;
    EXPECT_EQ(0, compressor.write("abc", 3));  // nothing open
    EXPECT_FALSE(compressor.createGZFile(dir.file("missing/out.gz")));
    EXPECT_EQ(0, compressor.write("abc", 3));
    ASSERT_TRUE(compressor.createGZFile(dir.file("out.gz")));
    EXPECT_FALSE(compressor.addFileToGZ(dir.file("absent.txt")));
    EXPECT_FALSE(compressor.addFileToGZ(dir.path()));  // a folder cannot be read as a file
    EXPECT_EQ(3, compressor.write("abc", 3));
    compressor.closeGZFile();
    EXPECT_EQ(0, compressor.write("abc", 3));
    EXPECT_EQ("abc", test::runCommand("zcat " + shellQuoted(dir.file("out.gz"))).output);
}

TEST(FileCompressorTest, CreateReplacesAnExistingFile) {
    test::TempDir dir;
    const std::string out = dir.write("out.gz", "not gzip at all");
    const std::string input = dir.write("in.bin", std::string("\0\1\2binary\n", 10));
    {
        KXFileCompressor compressor;
        ASSERT_TRUE(compressor.createGZFile(out));
        EXPECT_TRUE(compressor.addFileToGZ(input));
    }  // the destructor closes the file
    EXPECT_EQ(section(input, std::string("\0\1\2binary\n", 10)),
              test::runCommand("zcat " + shellQuoted(out)).output);
}

}  // namespace
}  // namespace kalvexo
