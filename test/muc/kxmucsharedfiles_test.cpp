// Group shared files against the loopback HTTP service: upload, download into a temporary file
// beside the save path, and the reports posted to a caller's thread.

#include "muc/kxmucmanager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "muc/kxmuctestutil.h"
#include "runtime/kxtaskqueue.h"
#include "support/kxtestcommand.h"
#include "support/kxtestlogcapture.h"

namespace kalvexo {
namespace {

using test::FreshLog;
using test::RecordedRequest;
using test::ServiceReply;
using test::TempDir;
using test::TransferResults;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

[[maybe_unused]] const auto* const gHttp = test::HttpServiceEnvironment::install();

// What a callback heard, and on which thread.
class Reports {
public:
    explicit Reports(std::thread::id expected = std::thread::id()) : mExpected(expected) {}

    std::shared_ptr<KXCallback> callback() {
        return std::make_shared<KXCallback>(
            [this] {
                note("success");
                return true;
            },
            [this](std::shared_ptr<KXError> error) {
                note("fail " + std::to_string(error->code) + " " + error->description);
                return true;
            },
            [this](int progress) {
                std::lock_guard<std::mutex> lock(mMutex);
                mProgress.push_back(progress);
                mWrongThread = mWrongThread || std::this_thread::get_id() != mExpected;
            });
    }
    // The outcomes, once `count` have arrived (at most 10 s).
    std::vector<std::string> outcomes(size_t count = 1) {
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait_for(lock, std::chrono::seconds(10), [&] { return mOutcomes.size() >= count; });
        return mOutcomes;
    }
    std::vector<int> progress() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mProgress;
    }
    bool wrongThread() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mWrongThread;
    }
    // How many progress reports had arrived when the first outcome did.
    size_t progressBeforeOutcome() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mProgressBeforeOutcome;
    }
    void expectThread(std::thread::id id) {
        std::lock_guard<std::mutex> lock(mMutex);
        mExpected = id;
    }

private:
    void note(const std::string& outcome) {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mOutcomes.empty()) mProgressBeforeOutcome = mProgress.size();
        mOutcomes.push_back(outcome);
        mWrongThread = mWrongThread || std::this_thread::get_id() != mExpected;
        mChanged.notify_all();
    }

    std::mutex mMutex;
    std::condition_variable mChanged;
    std::thread::id mExpected;           // guarded by mMutex
    std::vector<std::string> mOutcomes;  // guarded by mMutex
    std::vector<int> mProgress;          // guarded by mMutex
    bool mWrongThread = false;           // guarded by mMutex
    size_t mProgressBeforeOutcome = 0;   // guarded by mMutex
};

// The thread's id, read on the thread itself.
std::thread::id idOf(KXTaskQueue::KXTaskQueueThread& thread) {
    std::mutex mutex;
    std::condition_variable done;
    std::thread::id id;
    bool ready = false;
    thread.executeTask([&] {
        std::lock_guard<std::mutex> lock(mutex);
        id = std::this_thread::get_id();
        ready = true;
        done.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex);
    done.wait_for(lock, std::chrono::seconds(10), [&] { return ready; });
    return id;
}

// Waits until every task posted so far has run.
void drain(KXTaskQueue::KXTaskQueueThread& thread) { static_cast<void>(idOf(thread)); }

std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Bytes the service generates for bodySize with its default pattern (0 to 255 repeated).
std::string patternBytes(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i & 0xff);
    return bytes;
}

std::string sha256Of(const std::string& path) {
    const std::string out = test::runChecked("openssl dgst -sha256 -r " + test::shellQuoted(path));
    return out.substr(0, out.find(' '));
}

bool sameFiles(const std::string& a, const std::string& b) {
    return test::runCommand("cmp -s " + test::shellQuoted(a) + " " + test::shellQuoted(b)).status == 0;
}

class MucSharedFileTest : public test::MucServiceTest {
protected:
    void SetUp() override {
        MucServiceTest::SetUp();
        mThread = std::make_shared<KXTaskQueue::KXTaskQueueThread>("muc-callback");
        mReports.expectThread(idOf(*mThread));
        mManager = client(false);
    }
    std::string downloadPath(const std::string& fileId = "f1") const {
        return "/org/app/chatgroups/g1/share_files/" + fileId + "?version=v3";
    }

    TempDir mFiles;
    // Before the thread, so that it outlives every report the thread may still be running.
    Reports mReports;
    std::shared_ptr<KXTaskQueue::KXTaskQueueThread> mThread;
    std::unique_ptr<KXMucManager> mManager;
};

// ---- upload ----------------------------------------------------------------------------------------

TEST_F(MucSharedFileTest, UploadSendsTheFileAndAddsTheRecord) {
    std::string content(700 * 1024, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7919) >> 3);
    const std::string path = mFiles.write("report 1.bin", content);
    service().next(ServiceReply().at("/org/app/chatgroups/g1/share_files").forMethod("POST").withBody(
        R"({"data":{"file_id":"f9","file_name":"report 1.bin","created":1700,"file_size":716800}})"));
    KXMucPrivate muc("g1", false);
    std::shared_ptr<KXMucSharedFile> file;
    KXError error;
    FreshLog log;
    mManager->mucUploadSharedFile(&muc, path, mReports.callback(), mThread, file, error);
    EXPECT_EQ(error.code, KXError::NO_ERROR);
    EXPECT_EQ(error.description, "No error");
    EXPECT_EQ(log.linesContaining("mucUploadSharedFile:: retCode: 200").size(), 1u);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->fileId(), "f9");
    EXPECT_EQ(file->fileOwner(), "alice");
    EXPECT_EQ(file->create(), 1700u);
    ASSERT_EQ(muc.sharedFiles().size(), 1u);
    EXPECT_EQ(muc.sharedFiles()[0], file);

    const auto sent = restRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].url, "/org/app/chatgroups/g1/share_files?version=v3");
    std::vector<std::string> order;
    for (const auto& header : sent[0].headers) {
        if (header.first == "Authorization" || header.first == "filename") order.push_back(header.first + ":" + header.second);
    }
    EXPECT_THAT(order, ElementsAre("Authorization:Bearer cached", "filename:report 1.bin"));
    ASSERT_EQ(sent[0].parts.size(), 1u);
    EXPECT_EQ(sent[0].parts[0].name, std::optional<std::string>("file"));
    EXPECT_EQ(sent[0].parts[0].length, static_cast<long long>(content.size()));
    EXPECT_EQ(sent[0].parts[0].sha256, sha256Of(path));

    // Success is not posted; only progress may have been.
    drain(*mThread);
    EXPECT_THAT(mReports.outcomes(0), IsEmpty());
    EXPECT_FALSE(mReports.wrongThread());
}

TEST_F(MucSharedFileTest, UploadFailuresPost402WithTheMappedText) {
    struct Case {
        const char* name;
        ServiceReply reply;
        int code;
        std::string posted;
    } cases[] = {
        {"permission refused",
         ServiceReply().withStatus(403).withBody(R"({"error_description":"you have no permission to do this"})"),
         KXError::GROUP_PERMISSION_DENIED, "fail 402 you have no permission to do this"},
        {"unusable reply", ServiceReply().withBody(R"({"data":{"file_id":"f9","file_name":"a","created":0}})"),
         KXError::SERVER_UNKNOWN_ERROR, "fail 402 File uploading failure"},
        {"busy", ServiceReply().withStatus(503), KXError::SERVER_BUSY, "fail 402 File uploading failure"},
    };
    const std::string path = mFiles.write("a.bin", "abc");
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        service().reset();
        service().next(c.reply);
        Reports reports(idOf(*mThread));
        KXMucPrivate muc("g1", false);
        std::shared_ptr<KXMucSharedFile> file;
        KXError error;
        mManager->mucUploadSharedFile(&muc, path, reports.callback(), mThread, file, error);
        EXPECT_EQ(error.code, c.code);
        EXPECT_FALSE(file);
        EXPECT_THAT(muc.sharedFiles(), IsEmpty());
        EXPECT_THAT(reports.outcomes(), ElementsAre(c.posted));
    }
}

TEST_F(MucSharedFileTest, UploadRefusesBeforeAnyRequest) {
    mFiles.write("empty.bin", "");
    mkdir(mFiles.file("folder").c_str(), 0755);
    mFiles.write("bad\nname", "abc");
    struct Case {
        std::string path;
        std::string logged;  // empty: no check line
    } cases[] = {
        {mFiles.file("missing.bin"), mFiles.file("missing.bin") + " not exist"},
        {mFiles.file("empty.bin"), mFiles.file("empty.bin") + " is empty"},
        {mFiles.file("folder"), mFiles.file("folder") + " is empty"},
        {mFiles.file("bad\nname"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        service().reset();
        FreshLog log;
        KXMucPrivate muc("g1", false);
        std::shared_ptr<KXMucSharedFile> file;
        KXError error;
        mManager->mucUploadSharedFile(&muc, c.path, mReports.callback(), mThread, file, error);
        EXPECT_EQ(error.code, KXError::FILE_INVALID);
        EXPECT_EQ(error.description, "File is invalid");
        EXPECT_THAT(restRequests(), IsEmpty());
        if (!c.logged.empty()) {
            EXPECT_EQ(log.linesContaining("check local file failed, file is invalid: " + c.logged).size(), 1u);
        }
    }
    // A refused record id, after the file check.
    service().reset();
    KXMucPrivate refused("..", false);
    std::shared_ptr<KXMucSharedFile> file;
    KXError error;
    mManager->mucUploadSharedFile(&refused, mFiles.write("ok.bin", "abc"), mReports.callback(), mThread, file, error);
    EXPECT_EQ(error.code, KXError::GROUP_INVALID_ID);
    EXPECT_THAT(restRequests(), IsEmpty());
    drain(*mThread);
    EXPECT_THAT(mReports.outcomes(0), IsEmpty());
}

TEST_F(MucSharedFileTest, AnEmptyPathPassesTheCheckAndFailsAsATransfer) {
    EXPECT_EQ(KXMucManager::checkFileValid(""), 0);
    KXMucPrivate muc("g1", false);
    std::shared_ptr<KXMucSharedFile> file;
    KXError error;
    mManager->mucUploadSharedFile(&muc, "", mReports.callback(), mThread, file, error);
    EXPECT_EQ(error.code, KXError::SERVER_UNKNOWN_ERROR);
    EXPECT_THAT(mReports.outcomes(), ElementsAre("fail 402 File uploading failure"));
}

// ---- download --------------------------------------------------------------------------------------

TEST_F(MucSharedFileTest, DownloadOfAFewMiBReportsRisingProgressThenSuccess) {
    const size_t size = 3 * 1024 * 1024 + 17;
    service().next(ServiceReply().at("/org/app/chatgroups/g1/share_files/f%2F1").forMethod("GET").withGeneratedBody(size));
    const std::string save = mFiles.file("big.bin");
    KXMucPrivate muc("g1", false);
    KXError error;
    FreshLog log;
    mManager->mucDownloadSharedFiles(&muc, "f/1", save, mReports.callback(), mThread, error);
    EXPECT_EQ(error.code, KXError::NO_ERROR);
    EXPECT_EQ(log.linesContaining("mucDownloadSharedFiles:: retCode: 200").size(), 1u);
    EXPECT_THAT(mReports.outcomes(), ElementsAre("success"));
    drain(*mThread);
    const std::vector<int> progress = mReports.progress();
    EXPECT_EQ(mReports.progressBeforeOutcome(), progress.size());
    ASSERT_FALSE(progress.empty());
    EXPECT_LE(progress.size(), 101u);
    for (size_t i = 1; i < progress.size(); ++i) EXPECT_LT(progress[i - 1], progress[i]);
    EXPECT_EQ(progress.back(), 100);
    EXPECT_FALSE(mReports.wrongThread());
    const std::string expected = mFiles.write("expected.bin", patternBytes(size));
    EXPECT_TRUE(sameFiles(save, expected));
    EXPECT_THAT(entries(mFiles.path()), ElementsAre("big.bin", "expected.bin"));
    const auto sent = restRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].url, "/org/app/chatgroups/g1/share_files/f%2F1?version=v3");
    EXPECT_THAT(authorizations(sent[0]), ElementsAre("Bearer cached"));
}

TEST_F(MucSharedFileTest, DownloadRefusalsMapTheirBodyAndLeaveNoTemporaryFile) {
    struct Case {
        const char* name;
        bool isChatroom;
        ServiceReply reply;
        int code;
        std::string posted;
    } cases[] = {
        {"permission refused", false,
         ServiceReply().withStatus(403).withBody(R"({"error_description":"you have no permission to do this"})"),
         KXError::GROUP_PERMISSION_DENIED, "fail 403 you have no permission to do this"},
        {"permission refused, chat room", true,
         ServiceReply().withStatus(403).withBody(R"({"error_description":"you have no permission to do this"})"),
         KXError::CHATROOM_PERMISSION_DENIED, "fail 403 you have no permission to do this"},
        {"illegal argument", false, ServiceReply().withStatus(400).withBody(R"({"error":"illegal_argument"})"),
         KXError::GROUP_INVALID_ID, "fail 403 File downloading failure"},
        {"service limit", false,
         ServiceReply().withStatus(429).withBody(R"({"error_description":"Exceed service limit"})"),
         KXError::EXCEED_SERVICE_LIMIT, "fail 403 Exceed service limit"},
        {"not found", false, ServiceReply().withStatus(404).withBody("gone"), KXError::GROUP_INVALID_ID,
         "fail 403 File downloading failure"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        service().reset();
        service().next(c.reply);
        TempDir folder;
        const std::string save = folder.write("keep.bin", "old");
        auto manager = client(c.isChatroom);
        Reports reports(idOf(*mThread));
        KXMucPrivate muc("g1", c.isChatroom);
        KXError error;
        manager->mucDownloadSharedFiles(&muc, "f1", save, reports.callback(), mThread, error);
        EXPECT_EQ(error.code, c.code);
        EXPECT_THAT(reports.outcomes(), ElementsAre(c.posted));
        EXPECT_THAT(entries(folder.path()), ElementsAre("keep.bin"));
        EXPECT_EQ(TempDir::read(save), "old");
    }
}

// A body shorter than the service announced (its Content-Length), or than the file's listed size
// when it announces none, is one failure: 403 in the call and in the callback, and no file left.
TEST_F(MucSharedFileTest, ABodyCutShortFailsWith403AndLeavesNoFile) {
    const auto withLength = [](long long announced) {
        return ServiceReply().withHeader("Content-Length", std::to_string(announced));
    };
    struct Case {
        const char* name;
        ServiceReply reply;
        bool listed;  // the group knows the file, 30,000 bytes
        std::string posted;
        size_t saved;
    } cases[] = {
        {"closed after 100 of 30,000 announced bytes", withLength(30000).withGeneratedBody(100).brokenOff(), true,
         "fail 403 File downloading failure", 0},
        {"the same, the file not listed", withLength(30000).withGeneratedBody(100).brokenOff(), false,
         "fail 403 File downloading failure", 0},
        {"closed after 100 chunked bytes", ServiceReply().withGeneratedBody(100).inChunks().brokenOff(), true,
         "fail 403 File downloading failure", 0},
        {"an empty body without a length", ServiceReply().inChunks(), true, "fail 403 File downloading failure", 0},
        {"100 bytes without a length", ServiceReply().withGeneratedBody(100).inChunks(), true,
         "fail 403 File downloading failure", 0},
        {"an empty body without a length, the file not listed", ServiceReply().inChunks(), false, "success", 1},
        {"the announced length is the one held to", withLength(100).withGeneratedBody(100), true, "success", 1},
        {"all 30,000 bytes without a length", ServiceReply().withGeneratedBody(30000).inChunks(), true, "success",
         1},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        service().reset();
        service().next(c.reply.forMethod("GET"));
        TempDir folder;
        Reports reports(idOf(*mThread));
        KXMucPrivate muc("g1", false);
        if (c.listed) muc.addSharedFile(std::make_shared<KXMucSharedFile>("f1", "doc.bin", "bob", 1, 30000));
        KXError error;
        mManager->mucDownloadSharedFiles(&muc, "f1", folder.file("doc.bin"), reports.callback(), mThread, error);
        EXPECT_EQ(error.code, c.saved ? KXError::NO_ERROR : KXError::FILE_DOWNLOAD_FAILED);
        EXPECT_EQ(error.description, c.saved ? "No error" : "File downloading failure");
        EXPECT_THAT(reports.outcomes(), ElementsAre(c.posted));
        drain(*mThread);
        EXPECT_THAT(reports.outcomes(), ElementsAre(c.posted));
        EXPECT_EQ(entries(folder.path()).size(), c.saved);
    }
}

TEST_F(MucSharedFileTest, AFailedRenameIsAFailure) {
    service().next(ServiceReply().withBody("content"));
    const std::string save = mFiles.file("folder");
    mkdir(save.c_str(), 0755);
    mFiles.write("folder/inside", "x");
    KXMucPrivate muc("g1", false);
    KXError error;
    mManager->mucDownloadSharedFiles(&muc, "f1", save, mReports.callback(), mThread, error);
    EXPECT_EQ(error.code, KXError::FILE_DOWNLOAD_FAILED);
    EXPECT_THAT(mReports.outcomes(), ElementsAre("fail 403 File downloading failure"));
    drain(*mThread);
    EXPECT_THAT(mReports.outcomes(), ElementsAre("fail 403 File downloading failure"));
    EXPECT_THAT(entries(mFiles.path()), ElementsAre("folder"));
}

TEST_F(MucSharedFileTest, APlantedTemporaryLinkIsLeftAlone) {
    TempDir elsewhere;
    const std::string target = elsewhere.write("target", "precious");
    ASSERT_EQ(symlink(target.c_str(), mFiles.file("tmp_doc.txt").c_str()), 0);
    service().next(ServiceReply().withBody("downloaded"));
    const std::string save = mFiles.file("doc.txt");
    KXMucPrivate muc("g1", false);
    KXError error;
    mManager->mucDownloadSharedFiles(&muc, "f1", save, mReports.callback(), mThread, error);
    EXPECT_EQ(error.code, KXError::NO_ERROR);
    EXPECT_EQ(TempDir::read(save), "downloaded");
    EXPECT_EQ(TempDir::read(target), "precious");
    struct stat info {};
    ASSERT_EQ(lstat(mFiles.file("tmp_doc.txt").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_THAT(entries(mFiles.path()), ElementsAre("doc.txt", "tmp_doc.txt"));
}

TEST_F(MucSharedFileTest, TwoDownloadsToOneSavePathEachComplete) {
    const size_t size = 2 * 1024 * 1024;
    service().next(ServiceReply().withGeneratedBody(size).after(200).repeated(2));
    const std::string save = mFiles.file("same.bin");
    KXMucPrivate muc("g1", false);
    Reports other(idOf(*mThread));
    KXError first;
    KXError second;
    std::thread racer([&] { mManager->mucDownloadSharedFiles(&muc, "f1", save, other.callback(), mThread, second); });
    mManager->mucDownloadSharedFiles(&muc, "f1", save, mReports.callback(), mThread, first);
    racer.join();
    EXPECT_EQ(first.code, KXError::NO_ERROR);
    EXPECT_EQ(second.code, KXError::NO_ERROR);
    EXPECT_THAT(mReports.outcomes(), ElementsAre("success"));
    EXPECT_THAT(other.outcomes(), ElementsAre("success"));
    EXPECT_EQ(restRequests().size(), 2u);
    const std::string expected = mFiles.write("expected.bin", patternBytes(size));
    EXPECT_TRUE(sameFiles(save, expected));
    EXPECT_THAT(entries(mFiles.path()), ElementsAre("expected.bin", "same.bin"));
}

TEST_F(MucSharedFileTest, RedirectsKeepTheAuthorizationAtItsOrigin) {
    struct Case {
        const char* name;
        std::string listener;  // where the redirect points
        bool authorized;       // whether the second request carries the token
    } cases[] = {
        {"same origin", "main", true},
        {"another host", "second-host", false},
        {"another port", "second-port", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!service().hasListener(c.listener)) {
            ADD_FAILURE() << "the service has no listener " << c.listener;
            continue;
        }
        service().reset();
        const std::string target = service().url("/files/raw", c.listener);
        service().next(
            ServiceReply().at("/org/app/chatgroups/g1/share_files/f1").withStatus(302).withHeader("Location", target));
        service().next(ServiceReply().at("/files/raw").withBody("moved content"));
        const std::string save = mFiles.file("r.txt");
        Reports reports(idOf(*mThread));
        KXMucPrivate muc("g1", false);
        KXError error;
        mManager->mucDownloadSharedFiles(&muc, "f1", save, reports.callback(), mThread, error);
        EXPECT_EQ(error.code, KXError::NO_ERROR);
        EXPECT_THAT(reports.outcomes(), ElementsAre("success"));
        EXPECT_EQ(TempDir::read(save), "moved content");
        const auto sent = restRequests();
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_THAT(authorizations(sent[0]), ElementsAre("Bearer cached"));
        EXPECT_EQ(sent[1].listener, service().address(c.listener));
        EXPECT_EQ(authorizations(sent[1]),
                  c.authorized ? std::vector<std::string>{"Bearer cached"} : std::vector<std::string>{});
        EXPECT_THAT(entries(mFiles.path()), ElementsAre("r.txt"));
    }
}

TEST_F(MucSharedFileTest, TransfersAreBoundByTheTransferTimeOut) {
    EXPECT_EQ(KXMucManager(mConfig, false, nullptr).transferTimeout(), 300);
    struct Case {
        const char* name;
        int64_t requestSeconds;
        int64_t transferSeconds;
        int code;
        std::string posted;
    } cases[] = {
        {"a slow reply within the transfer time-out", 1, 5, KXError::NO_ERROR, "success"},
        {"a slow reply past the transfer time-out", 5, 1, KXError::SERVER_UNKNOWN_ERROR,
         "fail 403 File downloading failure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service().reset();
        service().next(ServiceReply().after(2500).withBody("slow"));
        mManager->setRequestTimeout(c.requestSeconds);
        mManager->setTransferTimeout(c.transferSeconds);
        EXPECT_EQ(mManager->transferTimeout(), c.transferSeconds);
        TempDir folder;
        Reports reports(idOf(*mThread));
        KXMucPrivate muc("g1", false);
        KXError error;
        mManager->mucDownloadSharedFiles(&muc, "f1", folder.file("slow.txt"), reports.callback(), mThread, error);
        EXPECT_EQ(error.code, c.code);
        EXPECT_THAT(reports.outcomes(), ElementsAre(c.posted));
        EXPECT_EQ(restRequests().size(), 1u);
        EXPECT_THAT(entries(folder.path()),
                    c.code == KXError::NO_ERROR ? std::vector<std::string>{"slow.txt"} : std::vector<std::string>{});
    }
}

// A transfer the logout ended reports 201 to the call and to its callback alike, and leaves no
// file; the next login's transfers go out again.
TEST_F(MucSharedFileTest, ATransferTheLogoutEndedFailsWith201InTheCallAndTheCallback) {
    const std::string source = mFiles.write("up.bin", "content");
    mConfig->cancelTransfers();
    for (const bool upload : {true, false}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        TempDir folder;
        Reports reports(idOf(*mThread));
        KXMucPrivate muc("g1", false);
        KXError error;
        if (upload) {
            std::shared_ptr<KXMucSharedFile> file;
            mManager->mucUploadSharedFile(&muc, source, reports.callback(), mThread, file, error);
            EXPECT_FALSE(file);
        } else {
            mManager->mucDownloadSharedFiles(&muc, "f1", folder.file("copy.bin"), reports.callback(), mThread, error);
        }
        EXPECT_EQ(error.code, KXError::USER_NOT_LOGIN);
        EXPECT_EQ(error.description, "User is not login");
        EXPECT_THAT(reports.outcomes(), ElementsAre("fail 201 User is not login"));
        drain(*mThread);
        EXPECT_THAT(reports.outcomes(), ElementsAre("fail 201 User is not login"));
        EXPECT_THAT(entries(folder.path()), IsEmpty());
    }
    EXPECT_TRUE(restRequests().empty());

    mConfig->renewTransferCancelFlag();
    service().next(ServiceReply().withBody("next login"));
    const std::string save = mFiles.file("next.txt");
    KXMucPrivate muc("g1", false);
    KXError error;
    mManager->mucDownloadSharedFiles(&muc, "f1", save, mReports.callback(), mThread, error);
    EXPECT_EQ(error.code, KXError::NO_ERROR);
    EXPECT_EQ(TempDir::read(save), "next login");
}

TEST_F(MucSharedFileTest, ARetriedDownloadPostsOnlyItsSuccess) {
    service().next(ServiceReply().withBody("second time"));
    TransferResults results({-6});
    const std::string save = mFiles.file("again.txt");
    KXMucPrivate muc("g1", false);
    KXError error;
    mManager->mucDownloadSharedFiles(&muc, "f1", save, mReports.callback(), mThread, error);
    EXPECT_EQ(error.code, KXError::NO_ERROR);
    EXPECT_EQ(results.urls().size(), 1u);
    EXPECT_THAT(mReports.outcomes(), ElementsAre("success"));
    drain(*mThread);
    EXPECT_THAT(mReports.outcomes(), ElementsAre("success"));
    EXPECT_EQ(TempDir::read(save), "second time");
    EXPECT_THAT(entries(mFiles.path()), ElementsAre("again.txt"));
}

TEST_F(MucSharedFileTest, RefusedIdsAndSavePathsSendAndPostNothing) {
    struct Case {
        std::string fileId;
        std::string save;
        int code;
    } cases[] = {
        {"..", mFiles.file("a"), KXError::USER_ILLEGAL_ARGUMENT},
        {".", mFiles.file("a"), KXError::USER_ILLEGAL_ARGUMENT},
        {"", mFiles.file("a"), KXError::USER_ILLEGAL_ARGUMENT},
        {"f1", mFiles.path() + "/", KXError::USER_ILLEGAL_ARGUMENT},
        {"f1", mFiles.path() + "/..", KXError::USER_ILLEGAL_ARGUMENT},
        {"f1", mFiles.file("bad\rname"), KXError::USER_ILLEGAL_ARGUMENT},
        {"f1", "", KXError::USER_ILLEGAL_ARGUMENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileId + " -> " + c.save);
        service().reset();
        KXMucPrivate muc("g1", false);
        KXError error;
        mManager->mucDownloadSharedFiles(&muc, c.fileId, c.save, mReports.callback(), mThread, error);
        EXPECT_EQ(error.code, c.code);
        EXPECT_THAT(restRequests(), IsEmpty());
    }
    KXMucPrivate refused("..", false);
    KXError error;
    mManager->mucDownloadSharedFiles(&refused, "f1", mFiles.file("a"), mReports.callback(), mThread, error);
    EXPECT_EQ(error.code, KXError::GROUP_INVALID_ID);
    drain(*mThread);
    EXPECT_THAT(mReports.outcomes(0), IsEmpty());
    EXPECT_THAT(entries(mFiles.path()), IsEmpty());
}

TEST_F(MucSharedFileTest, ASavePathWithoutAFolderUsesTheCurrentFolder) {
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(mFiles.path().c_str()), 0);
    service().next(ServiceReply().withBody("here"));
    KXMucPrivate muc("g1", false);
    KXError error;
    mManager->mucDownloadSharedFiles(&muc, "f1", "report.pdf", mReports.callback(), mThread, error);
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_EQ(error.code, KXError::NO_ERROR);
    EXPECT_EQ(TempDir::read(mFiles.file("report.pdf")), "here");
    EXPECT_THAT(entries(mFiles.path()), ElementsAre("report.pdf"));
}

TEST_F(MucSharedFileTest, ARefusedDownloadToARelativePathLeavesNoFileAnywhere) {
    // Names of this process's own, so that nothing else explains a file at the root.
    const std::string name = "kx-refused-" + std::to_string(getpid()) + ".bin";
    auto atRoot = [&name] {
        std::vector<std::string> found;
        for (const std::string& entry : entries("/")) {
            if (entry.find(name) != std::string::npos) found.push_back(entry);
        }
        return found;
    };
    ASSERT_THAT(atRoot(), IsEmpty());
    ASSERT_EQ(mkdir(mFiles.file("sub").c_str(), 0755), 0);
    test::InFolder here(mFiles.path());
    ASSERT_TRUE(here.entered());
    const std::string saves[] = {name, "sub/" + name, "./" + name};
    for (const std::string& save : saves) {
        SCOPED_TRACE(save);
        service().reset();
        service().next(ServiceReply().withStatus(403).withBody(R"({"error_description":"you have no permission to do this"})"));
        Reports reports(idOf(*mThread));
        KXMucPrivate muc("g1", false);
        KXError error;
        mManager->mucDownloadSharedFiles(&muc, "f1", save, reports.callback(), mThread, error);
        // The mapped code shows the refusal's body was read back from the temporary file.
        EXPECT_EQ(error.code, KXError::GROUP_PERMISSION_DENIED);
        EXPECT_THAT(reports.outcomes(), ElementsAre("fail 403 you have no permission to do this"));
        EXPECT_EQ(restRequests().size(), 1u);
        EXPECT_THAT(entries(mFiles.path()), ElementsAre("sub"));
        EXPECT_THAT(entries(mFiles.file("sub")), IsEmpty());
        EXPECT_THAT(atRoot(), IsEmpty());
    }
}

// ---- hand-off ----------------------------------------------------------------------------------------

TEST_F(MucSharedFileTest, ProgressIsTruncatedAndRepeatsDropped) {
    auto report = KXMucManager::progressReporter(mReports.callback(), mThread);
    for (double now : {0.0, 5.0, 10.0, 999.0, 1000.0, 1000.0}) report(1000.0, now);
    // A new attempt's function reports from its own start.
    auto again = KXMucManager::progressReporter(mReports.callback(), mThread);
    again(1000.0, 0.0);
    drain(*mThread);
    EXPECT_THAT(mReports.progress(), ElementsAre(0, 1, 99, 100, 0));
    EXPECT_FALSE(mReports.wrongThread());
}

TEST_F(MucSharedFileTest, NullCallbackOrThreadPostsNothing) {
    auto error = std::make_shared<KXError>(KXError::FILE_DOWNLOAD_FAILED);
    KXMucManager::callbackSuccess(mReports.callback(), nullptr);
    KXMucManager::callbackFail(mReports.callback(), nullptr, error);
    KXMucManager::callbackProgress(mReports.callback(), nullptr, 5);
    KXMucManager::callbackSuccess(nullptr, mThread);
    KXMucManager::callbackFail(nullptr, mThread, error);
    KXMucManager::callbackProgress(nullptr, mThread, 5);
    // A transfer without a thread still completes.
    service().next(ServiceReply().withBody("x"));
    KXMucPrivate muc("g1", false);
    KXError result;
    mManager->mucDownloadSharedFiles(&muc, "f1", mFiles.file("n.txt"), mReports.callback(), nullptr, result);
    EXPECT_EQ(result.code, KXError::NO_ERROR);
    drain(*mThread);
    EXPECT_THAT(mReports.outcomes(0), IsEmpty());
    EXPECT_THAT(mReports.progress(), IsEmpty());
}

}  // namespace
}  // namespace kalvexo
