/*
 * Runs KXPathUtil against a real temporary folder and checks both the path text it returns and
 * what then exists on disk. The first tests build an object from a work, a log and a download path
 * and follow which folders it derives, when it creates them and which user names it refuses. The
 * later ones call the static helpers directly, on files, folders and symlinks laid out beforehand.
 * Relative names in the tests go through the fixture, which turns them into absolute paths below
 * its own folder. One derived fixture also switches the process's current folder, so it has to
 * restore it afterwards.
 */
#include "runtime/kxpathutil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/kxtesttempdir.h"

namespace kalvexo {
namespace {

using NameKind = KXPathUtil::NameKind;

class KXPathUtilTest : public ::testing::Test {
protected:
    // True for a folder as well as a file, so tests that care about the kind call isDirectory
    // instead.
    bool exists(const std::string& relative) const { return KXPathUtil::isFileExist(mDir.file(relative)); }
    // A fatal assertion leaves only this helper: the test body goes on after a failure, with the
    // failure recorded.
    void makeDir(const std::string& relative) const {
        ASSERT_TRUE(KXPathUtil::makeDirTree(mDir.file(relative))) << relative;
    }
    // The target is stored as given and need not exist, which lets tests make dangling links. The
    // folder that is to hold the link must already be there.
    void link(const std::string& target, const std::string& relative) const {
        ASSERT_EQ(symlink(target.c_str(), mDir.file(relative).c_str()), 0) << relative;
    }

    // gtest builds a new fixture object for each test, so each test works with its own TempDir
    // object.
    test::TempDir mDir;
};

// Runs a test body with the temporary folder as the current folder.
class KXPathUtilCwdTest : public KXPathUtilTest {
protected:
    // The current folder belongs to the whole process, so the old one is recorded before the
    // switch; otherwise later tests would resolve relative paths here.
    void SetUp() override {
        char buffer[4096];
        ASSERT_NE(getcwd(buffer, sizeof(buffer)), nullptr);
        mOldCwd = buffer;
        ASSERT_EQ(chdir(mDir.path().c_str()), 0);
    }
    // gtest calls this before it destroys the fixture, so the process has left the temporary
    // folder by the time mDir is destroyed.
    void TearDown() override { ASSERT_EQ(chdir(mOldCwd.c_str()), 0); }

    std::string mOldCwd;
};

TEST_F(KXPathUtilCwdTest, EmptyPathsDeriveFoldersBelowTheCurrentFolder) {
    // The arguments are the work, log and download paths. With no work path the derived ones start
    // at ".", so the log folder reads "./kalvexoLog".
    KXPathUtil paths("", "", "");
    EXPECT_EQ(paths.logPath(), "./kalvexoLog");
    EXPECT_EQ(paths.downloadPath(), "./appdata");
    // exists() checks an absolute path below mDir, so this shows that the relative "./" path
    // really landed in the current folder.
    EXPECT_TRUE(exists("kalvexoLog"));
    EXPECT_TRUE(exists("appdata"));
    EXPECT_EQ(paths.dbPathForUser("bob"), "./kalvexoDB/bob.db");
}

TEST_F(KXPathUtilCwdTest, MakeDirectoryOfABareNameCreatesItHere) {
    // A bare name has an empty parent, and makeDirectory("") returns false, so the missing parent
    // must not be taken as a failure here.
    EXPECT_TRUE(KXPathUtil::makeDirectory("plain"));
    EXPECT_TRUE(KXPathUtil::isDirectory(mDir.file("plain")));
}

TEST_F(KXPathUtilTest, GivenLogAndDownloadPathsAreStoredNotCreated) {
    const std::string log = mDir.file("given/log");
    const std::string download = mDir.file("given/download");
    KXPathUtil paths(mDir.path(), log, download);
    EXPECT_EQ(paths.logPath(), log);
    EXPECT_EQ(paths.downloadPath(), download);
    // Both given paths lie below "given", so this one check covers them. The next two show that no
    // derived folder is made in their place.
    EXPECT_FALSE(exists("given"));
    EXPECT_FALSE(exists("kalvexoLog"));
    EXPECT_FALSE(exists("appdata"));
}

TEST_F(KXPathUtilTest, DerivedFoldersAreCreatedOnEveryRequest) {
    const std::string work = mDir.file("W");
    // The folder W does not exist yet, so the constructor has to create it along with the two
    // folders inside it.
    KXPathUtil paths(work, "", "");
    EXPECT_TRUE(exists("W/kalvexoLog"));
    EXPECT_TRUE(exists("W/appdata"));

    EXPECT_EQ(paths.dbPathForUser("bob"), work + "/kalvexoDB/bob.db");
    EXPECT_TRUE(KXPathUtil::isDirectory(work + "/kalvexoDB"));
    // Deletes the folder between two requests: the next call must look at the disk and create it
    // again, not rely on having done so once.
    ASSERT_TRUE(KXPathUtil::removeFile(work + "/kalvexoDB"));
    EXPECT_EQ(paths.dbPathForUser("bob"), work + "/kalvexoDB/bob.db");
    EXPECT_TRUE(KXPathUtil::isDirectory(work + "/kalvexoDB"));

    EXPECT_EQ(paths.dbPasswordPathForUser("bob"), work + "/kalvexoDBPW/bob.db");
    EXPECT_TRUE(KXPathUtil::isDirectory(work + "/kalvexoDBPW"));

    // This name would be refused where it becomes part of a path. Here it is accepted because the
    // file name does not contain it.
    const std::string temp = paths.dbTempPathForUser("ignored/../name");
    EXPECT_EQ(KXPathUtil::filePath(temp), work + "/kalvexoTemp");
    EXPECT_TRUE(KXPathUtil::isDirectory(work + "/kalvexoTemp"));
    const std::string file = KXPathUtil::lastPathComponent(temp);
    // At least one character must precede ".db". The check is fatal because size() - 3 below would
    // wrap around for a shorter name.
    ASSERT_GT(file.size(), 3u);
    EXPECT_EQ(file.substr(file.size() - 3), ".db");
    // The first character that is not a digit must be the dot: in a name such as "1234.db" it is
    // found at index 4, which is 7 - 3.
    EXPECT_EQ(file.find_first_not_of("0123456789"), file.size() - 3) << file;
}

// A store's files ("-journal", "-wal" and "-shm" after ".db") fit the 255-byte name limit for any
// name up to 255 bytes: a longer one is cut and told apart by a digest of the whole name.
TEST_F(KXPathUtilTest, StoreFileNamesFitTheNameLimit) {
    KXPathUtil paths(mDir.path(), "", "");
    const std::string folder = mDir.path() + "/kalvexoDB/";
    // The longest name kept whole: 244 bytes, plus 3 for ".db", plus 8 for "-journal", make
    // exactly 255.
    const std::string longest = std::string(244, 'a');
    EXPECT_EQ(paths.dbPathForUser(longest), folder + longest + ".db");
    // All four names share their first 211 bytes, which is the part that is kept, so only the
    // digest can tell them apart. 245 bytes is the shortest length that gets cut, and two of the
    // names differ in nothing but their last byte.
    const std::string names[] = {std::string(245, 'a'), std::string(255, 'a'), std::string(254, 'a') + "b",
                                 std::string(211, 'a') + std::string(44, 'c')};
    std::set<std::string> files;
    for (const std::string& name : names) {
        SCOPED_TRACE(std::to_string(name.size()) + " bytes");
        const std::string path = paths.dbPathForUser(name);
        // The same name must give the same file on each call, or a user's store would not be found
        // again.
        EXPECT_EQ(path, paths.dbPathForUser(name));
        const std::string file = KXPathUtil::lastPathComponent(path);
        EXPECT_EQ(folder + file, path);
        // sizeof counts the terminating zero, hence the - 1. The file name is 247 bytes long: 211
        // of the name, "~", 32 hex digits and ".db".
        EXPECT_EQ(file.size() + sizeof("-journal") - 1, 255u) << file;
        EXPECT_EQ(file.substr(0, 212), name.substr(0, 211) + "~");
        // The digest fills indexes 212 to 243, so the first byte that is no hex digit is the dot
        // at 244, which is 247 - 3.
        EXPECT_EQ(file.find_first_not_of("0123456789abcdef", 212), file.size() - 3) << file;
        // The password store shortens names in the same way; the two files differ only in their
        // folder.
        EXPECT_EQ(KXPathUtil::lastPathComponent(paths.dbPasswordPathForUser(name)), file);
        files.insert(file);
        // The file can be made, and its longest companion too.
        EXPECT_TRUE(std::ofstream(path + "-journal").good());
    }
    EXPECT_EQ(files.size(), 4u);
}

TEST_F(KXPathUtilTest, AttachmentFoldersAreCreatedPerLevel) {
    KXPathUtil paths(mDir.path(), "", "");
    EXPECT_EQ(paths.userAttachmentsPathForConversation("bob", "alice"), mDir.file("appdata/bob/alice"));
    EXPECT_TRUE(KXPathUtil::isDirectory(mDir.file("appdata/bob/alice")));

    // The conversation may be a path of several parts, each becoming a folder level, so
    // "carol/phone" ends two levels below the user.
    EXPECT_EQ(paths.userAttachmentsPathForConversation("bob", "carol/phone"),
              mDir.file("appdata/bob/carol/phone"));
    EXPECT_TRUE(KXPathUtil::isDirectory(mDir.file("appdata/bob/carol/phone")));
}

TEST_F(KXPathUtilTest, RefusedNamesGiveEmptyPathsAndCreateNothing) {
    makeDir("work");
    // Given log and download paths are only stored, so a folder that shows up below has to come
    // from one of the refused calls.
    KXPathUtil paths(mDir.file("work"), mDir.file("log"), mDir.file("work/dl"));
    // Joined unchecked, this would climb from work/kalvexoDB over work to the temporary folder and
    // end at "escape", the name looked for at the end.
    EXPECT_EQ(paths.dbPathForUser("../../escape"), "");
    EXPECT_EQ(paths.dbPasswordPathForUser(".."), "");
    EXPECT_FALSE(exists("work/kalvexoDB"));
    EXPECT_FALSE(exists("work/kalvexoDBPW"));

    EXPECT_EQ(paths.userAttachmentsPathForConversation("..", "alice"), "");
    // Climbs from work/dl/bob by three levels and would reach the same "escape".
    EXPECT_EQ(paths.userAttachmentsPathForConversation("bob", "../../../escape"), "");
    EXPECT_EQ(paths.userAttachmentsPathForConversation("bob", "/abs"), "");
    // The user "bob" is acceptable by itself, yet no folder was made for him: both names are
    // checked before anything is created.
    EXPECT_FALSE(exists("work/dl"));
    EXPECT_FALSE(exists("escape"));
}

// One name with the expected answer for each kind: component for a single path part, subpath for a
// relative path that may have several. Each name in the table accepted as a component is accepted
// as a subpath too.
struct NameCase {
    std::string name;
    bool component;
    bool subpath;
};

class KXPathUtilNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(KXPathUtilNameTest, AcceptsOnlyNamesThatStayInTheirFolder) {
    const NameCase& c = GetParam();
    EXPECT_EQ(KXPathUtil::isSafeName(c.name, NameKind::Component), c.component) << c.name;
    EXPECT_EQ(KXPathUtil::isSafeName(c.name, NameKind::Subpath), c.subpath) << c.name;
}

// Only "." and ".." are refused among dot names, so "..." passes. The zero byte needs the explicit
// length 3, as the literal would otherwise end after "a". 0x1f and 0x7f are refused as control
// bytes, while the UTF-8 bytes of "caf\xc3\xa9" pass. A backslash rules out a component but not a
// subpath. In a subpath each part is checked: empty parts, "." and ".." fail at any position, and
// so does a tab in the last part.
INSTANTIATE_TEST_SUITE_P(Cases, KXPathUtilNameTest,
                         ::testing::Values(NameCase{"bob", true, true},
                                           NameCase{"report.final.pdf", true, true},
                                           NameCase{".hidden", true, true}, NameCase{"...", true, true},
                                           NameCase{"caf\xc3\xa9 photo", true, true},
                                           NameCase{"", false, false}, NameCase{".", false, false},
                                           NameCase{"..", false, false},
                                           NameCase{std::string("a\0b", 3), false, false},
                                           NameCase{"a\nb", false, false}, NameCase{"a\x1f", false, false},
                                           NameCase{"a\x7f", false, false}, NameCase{"a\\b", false, true},
                                           NameCase{"..\\x", false, true}, NameCase{"user/res", false, true},
                                           NameCase{"a/b/c", false, true}, NameCase{"/abs", false, false},
                                           NameCase{"a/", false, false}, NameCase{"a//b", false, false},
                                           NameCase{"a/../b", false, false}, NameCase{"a/./b", false, false},
                                           NameCase{"../x", false, false}, NameCase{"a/b\tc", false, false}));

TEST(KXPathUtilSplitTest, LastComponentAndParentAtEitherSeparator) {
    struct Case {
        std::string path, last, parent;
    };
    // The cut is at the last separator of either kind, and neither half keeps it: "a/b\\c.txt"
    // gives "c.txt" and "a/b". The parent of "/c.txt" is empty, just like that of the bare
    // "c.txt", so the result does not tell the root from no folder.
    const Case cases[] = {{"a/b\\c.txt", "c.txt", "a/b"}, {"c.txt", "c.txt", ""},  {"a/", "", "a"},
                          {"a/b/c.txt", "c.txt", "a/b"},  {"/c.txt", "c.txt", ""}, {"", "", ""}};
    for (const Case& c : cases) {
        EXPECT_EQ(KXPathUtil::lastPathComponent(c.path), c.last) << c.path;
        EXPECT_EQ(KXPathUtil::filePath(c.path), c.parent) << c.path;
    }
}

TEST_F(KXPathUtilTest, KindAndSizeOfPaths) {
    const std::string file = mDir.write("f.bin", "12345");
    makeDir("d");
    link(mDir.file("d"), "dlink");

    EXPECT_EQ(KXPathUtil::fileSize(file), 5);
    // Zero stands for a folder, a missing path and an empty path alike, so a size of 0 does not
    // prove that an empty file exists.
    EXPECT_EQ(KXPathUtil::fileSize(mDir.file("d")), 0);
    EXPECT_EQ(KXPathUtil::fileSize(mDir.file("missing")), 0);
    EXPECT_EQ(KXPathUtil::fileSize(""), 0);

    EXPECT_TRUE(KXPathUtil::isFileExist(file));
    EXPECT_FALSE(KXPathUtil::isDirectory(file));
    // The link is followed: the answer is about the folder it points to.
    EXPECT_TRUE(KXPathUtil::isDirectory(mDir.file("dlink")));
    EXPECT_FALSE(KXPathUtil::isFileExist(mDir.file("missing")));
    EXPECT_FALSE(KXPathUtil::isDirectory(mDir.file("missing")));
}

TEST_F(KXPathUtilTest, RenameNeedsASourceAndReplacesTheTarget) {
    const std::string target = mDir.write("target", "old");
    // A rename without a source must fail before it touches the target, whose old content is read
    // back next.
    EXPECT_FALSE(KXPathUtil::renameFile(mDir.file("missing"), target));
    EXPECT_EQ(test::TempDir::read(target), "old");

    const std::string source = mDir.write("source", "new");
    EXPECT_TRUE(KXPathUtil::renameFile(source, target));
    EXPECT_EQ(test::TempDir::read(target), "new");
    EXPECT_FALSE(exists("source"));
}

TEST_F(KXPathUtilTest, RemoveFileTakesTreesAndLinksButNotLinkTargets) {
    mDir.write("tree/a/b/file", "x");
    mDir.write("tree/top", "y");
    mDir.write("other/keep", "z");
    // Removal has to delete this link itself. Descending through it would empty "other", which is
    // checked below.
    link(mDir.file("other"), "tree/a/linkToOther");
    // An existence test that follows links would call this entry absent. Left in place, it would
    // keep its folder from being removed.
    link(mDir.file("nowhere"), "tree/dangling");

    EXPECT_TRUE(KXPathUtil::removeFile(mDir.file("tree")));
    EXPECT_FALSE(exists("tree"));
    EXPECT_TRUE(exists("other/keep"));

    // Removing what is already gone counts as a failure, not as nothing to do.
    EXPECT_FALSE(KXPathUtil::removeFile(mDir.file("tree")));
    EXPECT_FALSE(KXPathUtil::removeFile(""));
}

TEST_F(KXPathUtilTest, RemoveFileStopsAtAnEntryItCannotRemove) {
    if (geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
    mDir.write("tree/locked/file", "x");
    // Without write permission the folder can still be listed, but the file in it cannot be
    // unlinked.
    ASSERT_EQ(chmod(mDir.file("tree/locked").c_str(), 0555), 0);
    EXPECT_FALSE(KXPathUtil::removeFile(mDir.file("tree")));
    EXPECT_TRUE(exists("tree/locked/file"));
    // Gives write permission back so that the file can be deleted again. The checks above are not
    // fatal, so this line is reached even when they fail.
    ASSERT_EQ(chmod(mDir.file("tree/locked").c_str(), 0755), 0);
}

TEST_F(KXPathUtilTest, RemoveFileInsideRefusesWhatResolvesOutside) {
    mDir.write("user/conv/photo.jpg", "x");
    mDir.write("outside/secret", "s");
    link(mDir.file("outside"), "user/linkDir");
    link(mDir.file("outside/secret"), "user/linkFile");
    const std::string folder = mDir.file("user");

    // The paths start with the folder's own text yet lead out of it, by ".." here and through a
    // link in the middle on the next line. Comparing text prefixes would accept both.
    EXPECT_FALSE(KXPathUtil::removeFileInside(folder, folder + "/../outside/secret"));
    EXPECT_FALSE(KXPathUtil::removeFileInside(folder, folder + "/linkDir/secret"));
    // Resolves to the folder itself, which is refused just as when it is named directly.
    EXPECT_FALSE(KXPathUtil::removeFileInside(folder, folder + "/conv/.."));
    EXPECT_FALSE(KXPathUtil::removeFileInside(folder, folder));
    EXPECT_FALSE(KXPathUtil::removeFileInside(folder, folder + "/missing"));
    EXPECT_FALSE(KXPathUtil::removeFileInside(mDir.file("nofolder"), mDir.file("nofolder/x")));
    EXPECT_TRUE(exists("outside/secret"));
    EXPECT_TRUE(exists("user/conv/photo.jpg"));

    // A link inside the folder goes as a link; what it points to stays.
    EXPECT_TRUE(KXPathUtil::removeFileInside(folder, folder + "/linkFile"));
    // The system normally follows a link that is written with a trailing slash. Here it must still
    // mean the link, so "outside" keeps its file.
    EXPECT_TRUE(KXPathUtil::removeFileInside(folder, folder + "/linkDir/"));
    EXPECT_TRUE(exists("outside/secret"));

    EXPECT_TRUE(KXPathUtil::removeFileInside(folder, folder + "/conv/photo.jpg"));
    // A trailing slash on the folder and a "." in the path change nothing, as places are compared
    // and not spellings. conv goes as a folder this time.
    EXPECT_TRUE(KXPathUtil::removeFileInside(folder + "/", folder + "/./conv"));
    EXPECT_FALSE(exists("user/conv"));
    EXPECT_TRUE(exists("user"));
}

TEST_F(KXPathUtilTest, ExistFileChangePathFindsTheFirstFreeNumber) {
    struct Case {
        std::vector<std::string> existing;
        std::string path;
        std::string result;
    };
    // The number goes before the last dot of the last part, so the dot in the folder "d.x" is
    // ignored and "a.tar.gz" becomes "a.tar(1).gz". For ".profile" nothing precedes the dot, which
    // puts the number first. With f(1) to f(9) taken the search goes on to 10. Each case uses
    // names of its own, so files left by earlier cases do not count.
    const Case cases[] = {
        {{"d/f.txt", "d/f(1).txt"}, "d/f.txt", "d/f(2).txt"},
        {{"e/f.txt", "e/f(1).txt", "e/f(2).txt", "e/f(3).txt", "e/f(4).txt", "e/f(5).txt", "e/f(6).txt",
          "e/f(7).txt", "e/f(8).txt", "e/f(9).txt"},
         "e/f.txt",
         "e/f(10).txt"},
        {{"d.x/notes"}, "d.x/notes", "d.x/notes(1)"},
        {{"a.tar.gz"}, "a.tar.gz", "a.tar(1).gz"},
        {{".profile"}, ".profile", "(1).profile"},
    };
    for (const Case& c : cases) {
        for (const std::string& name : c.existing) mDir.write(name, "");
        std::string path = mDir.file(c.path);
        // The argument is both input and output: true means that the path was taken and has been
        // replaced.
        EXPECT_TRUE(KXPathUtil::existFileChangePath(path)) << c.path;
        EXPECT_EQ(path, mDir.file(c.result));
        EXPECT_FALSE(KXPathUtil::isFileExist(path)) << "only finds a name";
    }

    std::string missing = mDir.file("missing.txt");
    // False means that the path was free and stays as it is; it does not report an error.
    EXPECT_FALSE(KXPathUtil::existFileChangePath(missing));
    EXPECT_EQ(missing, mDir.file("missing.txt"));
}

TEST_F(KXPathUtilTest, ReserveFreeFilePathCreatesTheNameItReturns) {
    std::string fresh = mDir.file("fresh.jpg");
    ASSERT_TRUE(KXPathUtil::reserveFreeFilePath(fresh));
    EXPECT_EQ(fresh, mDir.file("fresh.jpg"));
    // The reservation is the created file itself. It is what makes the next request for the same
    // name move on to "fresh(1).jpg".
    EXPECT_TRUE(exists("fresh.jpg"));

    std::string again = mDir.file("fresh.jpg");
    ASSERT_TRUE(KXPathUtil::reserveFreeFilePath(again));
    EXPECT_EQ(again, mDir.file("fresh(1).jpg"));
    EXPECT_TRUE(exists("fresh(1).jpg"));

    // A dangling link is taken, not written through.
    link(mDir.file("elsewhere"), "taken");
    std::string linked = mDir.file("taken");
    ASSERT_TRUE(KXPathUtil::reserveFreeFilePath(linked));
    EXPECT_EQ(linked, mDir.file("taken(1)"));
    EXPECT_FALSE(exists("elsewhere"));

    std::string noFolder = mDir.file("nofolder/x.jpg");
    // The parent folder is not created on demand. On failure the caller's path is left unchanged.
    EXPECT_FALSE(KXPathUtil::reserveFreeFilePath(noFolder));
    EXPECT_EQ(noFolder, mDir.file("nofolder/x.jpg"));
}

TEST_F(KXPathUtilTest, ConcurrentReservationsNeverShareAName) {
    mDir.write("dl/photo.jpg", "");
    // The non-reserving search hands the same name to two writers that ask before either writes.
    std::string first = mDir.file("dl/photo.jpg");
    std::string second = first;
    ASSERT_TRUE(KXPathUtil::existFileChangePath(first));
    ASSERT_TRUE(KXPathUtil::existFileChangePath(second));
    EXPECT_EQ(first, second);

    constexpr int kWriters = 8;
    std::vector<std::string> names(kWriters, mDir.file("dl/photo.jpg"));
    // Holds char because vector<bool> packs its elements into shared words, and threads writing
    // neighbouring elements would then race.
    std::vector<char> reserved(kWriters, 0);
    std::atomic<int> ready{0};
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i) {
        // The index is captured by value because the loop goes on changing it. The rest is
        // captured by reference and lives until the threads are joined.
        writers.emplace_back([&, i] {
            // Each thread counts itself in and spins until all eight have arrived, so that the
            // reservations start as close together as possible.
            ready.fetch_add(1);
            while (ready.load() < kWriters) std::this_thread::yield();
            reserved[i] = KXPathUtil::reserveFreeFilePath(names[i]);
        });
    }
    // Joining comes before any result is read, which makes the threads' writes to names and
    // reserved visible here.
    for (std::thread& writer : writers) writer.join();

    const std::set<std::string> distinct(names.begin(), names.end());
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kWriters));
    for (int i = 0; i < kWriters; ++i) {
        EXPECT_TRUE(reserved[i]);
        EXPECT_TRUE(KXPathUtil::isFileExist(names[i])) << names[i];
    }
}

TEST_F(KXPathUtilTest, MakeDirectoryCreatesMissingParents) {
    makeDir("a");
    // Two levels, b and c, are missing below the existing a.
    EXPECT_TRUE(KXPathUtil::makeDirectory(mDir.file("a/b/c")));
    EXPECT_TRUE(KXPathUtil::isDirectory(mDir.file("a/b")));
    EXPECT_TRUE(KXPathUtil::isDirectory(mDir.file("a/b/c")));
    // A folder that already exists is a success, so the call can be repeated.
    EXPECT_TRUE(KXPathUtil::makeDirTree(mDir.file("a/b/c")));

    EXPECT_FALSE(KXPathUtil::makeDirectory(""));
    EXPECT_FALSE(KXPathUtil::makeDirTree(""));

    mDir.write("file", "");
    // A regular file in the middle of the path cannot hold a folder, so the tree cannot be made.
    EXPECT_FALSE(KXPathUtil::makeDirTree(mDir.file("file/sub")));
    // makeDirectory accepts whatever exists, a file included.
    EXPECT_TRUE(KXPathUtil::makeDirectory(mDir.file("file")));
}

}  // namespace
}  // namespace kalvexo
