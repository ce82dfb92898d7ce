// Attachment upload before a send, against the loopback HTTP service's file store and scripted
// replies: file checks, the request's lines and part, the reply's members, the retries and the
// failures a send pass reports.

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "chat/kxchatmanager.h"
#include "config/kxchatconfigs.h"
#include "config/kxconfigmanager.h"
#include "model/message/kxfilemessagebody.h"
#include "model/message/kximagemessagebody.h"
#include "model/message/kxmessage.h"
#include "model/message/kxtextmessagebody.h"
#include "model/message/kxvideomessagebody.h"
#include "model/message/kxvoicemessagebody.h"
#include "runtime/kxhttprequest.h"
#include "runtime/kxlog.h"
#include "runtime/kxpathutil.h"
#include "runtime/kxtimeutil.h"
#include "session/kxsessionmanager.h"
#include "store/kxdatabase.h"
#include "support/kxtestcommand.h"
#include "support/kxtestengine.h"
#include "support/kxtesthttpservice.h"
#include "support/kxtesttempdir.h"
#include "support/kxtesttransfers.h"

namespace kalvexo {
namespace test {
namespace {

[[maybe_unused]] const auto* const gHttp = HttpServiceEnvironment::install();

constexpr int64_t kNow = 1800000000000;

// What the message's callback received.
struct Outcome {
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> failures;  // guarded by mutex
    std::vector<int> progress;                          // guarded by mutex
};

using test::TransferResults;

class KXChatManagerUploadTest : public HttpServiceTest {
protected:
    void SetUp() override {
        HttpServiceTest::SetUp();
        service().setFileStore(true);
        useList({host("main")});
        build();
    }
    void build() {
        configs = std::make_shared<KXChatConfigs>(mWork.path(), mWork.path(), "org#app", 0);
        configs->setDnsURL(service().url("/kalvexo/server.json"));
        paths = std::make_shared<KXPathUtil>(mWork.path(), mWork.path() + "/log", mWork.path() + "/dl");
        database = std::make_shared<KXDatabase>(paths);
        (void)database->setTokenKey(std::string(32, 'k'));
        config = std::make_shared<KXConfigManager>(database, paths);
        config->init(configs);
        database->setConfigManager(config);
        ASSERT_TRUE(database->open("alice", "", false));
        config->setConfig("dns_time", std::to_string(KXTimeUtil::intTimestamp() + 3600000));
        config->setClock([] { return kNow; });
        config->setTimeouts({2, 2, 2});
        config->loginInfo().setLoginUser("alice");
        config->loginInfo().setLoginPassword("secret");
        config->loginInfo().setLoginToken("cached");
        config->loginInfo().setTokenTime(kNow);
        session = std::make_shared<KXSessionManager>(config);
        chat = std::make_unique<KXChatManager>(config, session, database);
        chat->setTransferTimeoutSeconds(10);
    }
    void TearDown() override { tearDown(); }
    void tearDown() {
        chat->onDestroy();
        session->clearTasksBeforeDestroy();
        chat.reset();
        session.reset();
        database->setConfigManager(nullptr);
    }

    std::string host(const std::string& listener) const { return test::restHost(service(), listener); }
    void useList(const std::vector<std::string>& restHosts) {
        std::string hosts;
        for (const std::string& h : restHosts) hosts += (hosts.empty() ? "" : ",") + h;
        mWork.write("server.json", R"({"virlo-im":{"hosts":[]},"rest":{"hosts":[)" + hosts + "]}}");
    }
    // The list is shuffled when loaded, and moving past its end loads it again: starts over until
    // the loaded list begins with the REST host whose base is first.
    void makeCurrent(const std::string& first) {
        tearDown();
        build();
        for (int i = 0; i < 40 && config->restBaseUrl(false, false) != first; ++i) {
            tearDown();
            build();
        }
        ASSERT_EQ(config->restBaseUrl(false, false), first);
    }

    std::shared_ptr<KXMessage> message(const std::shared_ptr<KXMessageBody>& body) {
        auto m = KXMessage::createSendMessage("alice", "bob", body, KXMessage::SINGLE);
        auto outcome = mOutcome;
        m->setCallback(std::make_shared<KXCallback>(
            [] { return true; },
            [outcome](std::shared_ptr<KXError> error) {
                std::lock_guard<std::mutex> lock(outcome->mutex);
                outcome->failures.emplace_back(error->code, error->description);
                return true;
            },
            [outcome](int percent) {
                std::lock_guard<std::mutex> lock(outcome->mutex);
                outcome->progress.push_back(percent);
            }));
        return m;
    }
    // Runs everything posted to the callback thread so far.
    void flushCallbacks() {
        std::promise<void> done;
        session->getCallbackThread()->executeTask([&] { done.set_value(); });
        done.get_future().wait();
    }
    std::vector<std::pair<int, std::string>> failures() {
        flushCallbacks();
        std::lock_guard<std::mutex> lock(mOutcome->mutex);
        return mOutcome->failures;
    }
    std::vector<int> progress() {
        flushCallbacks();
        std::lock_guard<std::mutex> lock(mOutcome->mutex);
        return mOutcome->progress;
    }
    // The uploads the service received.
    static std::vector<RecordedRequest> uploads() {
        std::vector<RecordedRequest> found;
        for (RecordedRequest& request : service().requests()) {
            if (request.url == "/org/app/chatfiles") found.push_back(request);
        }
        return found;
    }
    static std::vector<std::string> headerLines(const RecordedRequest& request, const std::string& name) {
        std::vector<std::string> lines;
        for (const auto& header : request.headers) {
            if (KXStringUtil::lowercaseString(header.first) == name) lines.push_back(header.second);
        }
        return lines;
    }
    static ServiceReply uploadReply(int status, const std::string& body = "") {
        return ServiceReply().at("/org/app/chatfiles").forMethod("POST").withStatus(status).withBody(body);
    }
    static ServiceReply tokenReply(const std::string& token) {
        return ServiceReply()
            .at("/org/app/token")
            .forMethod("POST")
            .withBody(R"({"access_token":")" + token + R"(","expires_in":3600})");
    }
    std::shared_ptr<KXFileMessageBody> fileBody(const std::string& content,
                                                KXMessageBody::KXMessageBodyType type = KXMessageBody::FILE) {
        const std::string path = mWork.write("attachment-" + std::to_string(++mFiles) + ".bin", content);
        if (type == KXMessageBody::VOICE) return std::make_shared<KXVoiceMessageBody>(path, 3);
        if (type == KXMessageBody::IMAGE) return std::make_shared<KXImageMessageBody>(path, "");
        return std::make_shared<KXFileMessageBody>(path, type);
    }
    // The bytes the file store serves at a body's remote path with its secret.
    static std::string fetch(const std::string& remotePath, const std::string& secret) {
        KXVector<std::string> headers;
        headers.push_back("share-secret:" + secret);
        KXHttpRequest request(remotePath, headers, KXMap<std::string, KXAttributeValue>(), 5);
        std::string response;
        EXPECT_EQ(request.performWithMethod(response, "GET"), 200);
        return response;
    }

    TempDir mWork;
    std::shared_ptr<KXChatConfigs> configs;
    std::shared_ptr<KXPathUtil> paths;
    std::shared_ptr<KXDatabase> database;
    std::shared_ptr<KXConfigManager> config;
    std::shared_ptr<KXSessionManager> session;
    std::unique_ptr<KXChatManager> chat;

private:
    std::shared_ptr<Outcome> mOutcome = std::make_shared<Outcome>();
    int mFiles = 0;
};

TEST_F(KXChatManagerUploadTest, FileChecksFailForGoodWithoutARequest) {
    struct Case {
        const char* name;
        KXMessageBody::KXMessageBodyType type;
        std::optional<std::string> content;  // none: the file does not exist
        const char* suffix;
    };
    const Case cases[] = {
        {"missing file", KXMessageBody::FILE, std::nullopt, " not exist"},
        {"empty file", KXMessageBody::FILE, std::string(), " is empty"},
        {"3-byte voice", KXMessageBody::VOICE, std::string("abc"), " is too small"},
        {"empty image", KXMessageBody::IMAGE, std::string(), " is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto body = fileBody(c.content.value_or(""), c.type);
        if (!c.content) body->setLocalPath(mWork.file("nowhere.bin"));
        auto m = message(body);
        const std::size_t before = failures().size();
        for (const bool silent : {true, false}) {
            bool stop = false;
            EXPECT_FALSE(chat->uploadAttachments(m, silent, stop));
            EXPECT_TRUE(stop);
            EXPECT_EQ(m->status(), KXMessage::FAIL);
        }
        const auto reported = failures();
        ASSERT_EQ(reported.size(), before + 2);
        EXPECT_EQ(reported.back().first, KXError::FILE_INVALID);
        EXPECT_EQ(reported.back().second, body->localPath() + c.suffix);
    }
    EXPECT_TRUE(uploads().empty());
}

TEST_F(KXChatManagerUploadTest, NoAttachmentNeedsNoRequest) {
    auto m = message(std::make_shared<KXTextMessageBody>("hello"));
    bool stop = false;
    EXPECT_TRUE(chat->uploadAttachments(m, false, stop));
    EXPECT_FALSE(stop);
    EXPECT_TRUE(service().requests().empty());
}

TEST_F(KXChatManagerUploadTest, FileIsPostedAsThePartFileAndTheReplyFillsTheBody) {
    // A 3-byte image passes: the small-file test is for voice and video only.
    for (const auto type : {KXMessageBody::IMAGE, KXMessageBody::FILE, KXMessageBody::VOICE}) {
        SCOPED_TRACE(type);
        service().reset();
        service().setFileStore(true);
        const std::string content = type == KXMessageBody::IMAGE ? std::string("\x01\x02\x03", 3)
                                                                 : std::string("voice or file bytes\r\n--\0x", 25);
        auto body = fileBody(content, type);
        auto m = message(body);
        bool stop = false;
        ASSERT_TRUE(chat->uploadAttachments(m, false, stop));
        EXPECT_FALSE(stop);
        const auto sent = uploads();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].method, "POST");
        ASSERT_EQ(sent[0].parts.size(), 1u);
        EXPECT_EQ(sent[0].parts[0].name.value_or(""), "file");
        EXPECT_EQ(sent[0].parts[0].data, content);
        EXPECT_EQ(headerLines(sent[0], "authorization"), std::vector<std::string>{"Bearer cached"});
        EXPECT_TRUE(headerLines(sent[0], "thumbnail-width").empty());
        EXPECT_EQ(body->remotePath().rfind(service().url("/org/app/chatfiles/"), 0), 0u) << body->remotePath();
        EXPECT_FALSE(body->secretKey().empty());
        EXPECT_EQ(fetch(body->remotePath(), body->secretKey()), content);
        EXPECT_TRUE(failures().empty());
    }
}

TEST_F(KXChatManagerUploadTest, ImageThumbnailSizeLinesFollowTheAuthorisation) {
    struct Case {
        double width, height;
        std::vector<std::string> lines;  // after the authorisation line
    };
    const Case cases[] = {
        {200.7, 150.2, {"thumbnail-width: 200", "thumbnail-height: 150"}},
        {0, 150, {}},
        {120, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        service().reset();
        service().setFileStore(true);
        auto body = std::static_pointer_cast<KXImageMessageBody>(fileBody("image", KXMessageBody::IMAGE));
        body->setThumbnailSize(KXImageMessageBody::Size(c.width, c.height));
        bool stop = false;
        ASSERT_TRUE(chat->uploadAttachments(message(body), false, stop));
        const auto sent = uploads();
        ASSERT_EQ(sent.size(), 1u);
        std::vector<std::string> lines;
        bool afterAuthorisation = false;
        for (const auto& header : sent[0].headers) {
            const std::string name = KXStringUtil::lowercaseString(header.first);
            if (name == "authorization") afterAuthorisation = true;
            if (name.rfind("thumbnail-", 0) == 0) {
                EXPECT_TRUE(afterAuthorisation);
                lines.push_back(name + ": " + header.second);
            }
        }
        EXPECT_EQ(lines, c.lines);
    }
}

TEST_F(KXChatManagerUploadTest, VideoThumbnailGoesFirstWithoutProgress) {
    const std::string thumbnail = mWork.write("thumb.jpg", "thumbnail bytes");
    const std::string video = mWork.write("clip.mp4", std::string(4096, 'v'));
    auto body = std::make_shared<KXVideoMessageBody>(video, thumbnail);
    auto m = message(body);
    bool stop = false;
    ASSERT_TRUE(chat->uploadAttachments(m, false, stop));
    const auto sent = uploads();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].parts.at(0).data, "thumbnail bytes");
    EXPECT_EQ(sent[1].parts.at(0).data, std::string(4096, 'v'));
    EXPECT_EQ(fetch(body->thumbnailRemotePath(), body->thumbnailSecretKey()), "thumbnail bytes");
    EXPECT_EQ(fetch(body->remotePath(), body->secretKey()), std::string(4096, 'v'));
    EXPECT_NE(body->remotePath(), body->thumbnailRemotePath());
    const auto reports = progress();
    ASSERT_FALSE(reports.empty());  // from the video alone: the thumbnail reports nothing
    EXPECT_EQ(reports.back(), 100);

    // A failed thumbnail keeps the video file back.
    service().reset();
    auto second = std::make_shared<KXVideoMessageBody>(video, thumbnail);
    service().next(uploadReply(500));
    EXPECT_FALSE(chat->uploadAttachments(message(second), true, stop));
    EXPECT_EQ(uploads().size(), 1u);
    EXPECT_TRUE(second->remotePath().empty());

    // Without a thumbnail only the video goes.
    service().reset();
    service().setFileStore(true);
    auto plain = std::make_shared<KXVideoMessageBody>(video, "");
    EXPECT_TRUE(chat->uploadAttachments(message(plain), false, stop));
    EXPECT_EQ(uploads().size(), 1u);
    EXPECT_FALSE(plain->remotePath().empty());
}

TEST_F(KXChatManagerUploadTest, ReplyNeedsAllFourMembers) {
    const char* replies[] = {
        R"({"uri":"http://h/chatfiles","entities":[{"uuid":"u"}]})",
        R"({"uri":"http://h/chatfiles","entities":[]})",
        R"({"entities":[{"uuid":"u","share-secret":"s"}]})",
        R"({"uri":"http://h/chatfiles","entities":[{"uuid":7,"share-secret":"s"}]})",
        R"({"uri":"http://h/chatfiles","entities":{"uuid":"u","share-secret":"s"}})",
        "not json",
    };
    for (const char* reply : replies) {
        SCOPED_TRACE(reply);
        auto body = fileBody("payload");
        service().next(uploadReply(200, reply));
        bool stop = false;
        EXPECT_FALSE(chat->uploadAttachments(message(body), false, stop));
        EXPECT_FALSE(stop);
        EXPECT_TRUE(body->remotePath().empty());
        EXPECT_TRUE(body->secretKey().empty());
        EXPECT_EQ(failures().back().first, KXError::FILE_UPLOAD_FAILED);
    }
    auto body = fileBody("payload");
    service().next(uploadReply(201, R"({"uri":"U","entities":[{"uuid":"V","share-secret":"S"}]})"));
    bool stop = false;
    EXPECT_TRUE(chat->uploadAttachments(message(body), false, stop));
    EXPECT_EQ(body->remotePath(), "U/V");
    EXPECT_EQ(body->secretKey(), "S");
}

TEST_F(KXChatManagerUploadTest, RetriesShareOneFlag) {
    struct Case {
        const char* name;
        std::vector<int> statuses;      // scripted HTTP answers, in order
        std::vector<int64_t> transfer;  // transport results before them
        bool uploaded;
        std::size_t requests;           // uploads that reached the service
        std::vector<std::string> authorisations;
    };
    const Case cases[] = {
        {"401 then a new token", {401}, {}, true, 2, {"Bearer cached", "Bearer fresh"}},
        {"401 twice", {401, 401}, {}, false, 2, {"Bearer cached", "Bearer fresh"}},
        {"-6 then the same URL", {}, {-6}, true, 1, {"Bearer cached"}},
        {"-6 then 401: no second retry", {401}, {-6}, false, 1, {"Bearer cached"}},
        {"-3 is not retried", {}, {-3}, false, 0, {}},
        {"-4 is not retried", {}, {-4}, false, 0, {}},
        {"500 is not retried", {500}, {}, false, 1, {"Bearer cached"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service().reset();
        service().setFileStore(true);
        config->loginInfo().setLoginToken("cached");
        service().next(tokenReply("fresh"));
        for (int status : c.statuses) service().next(uploadReply(status, "{}"));
        auto body = fileBody("payload");
        auto m = message(body);
        bool stop = false;
        {
            TransferResults results(c.transfer);
            EXPECT_EQ(chat->uploadAttachments(m, false, stop), c.uploaded);
        }
        EXPECT_FALSE(stop);
        const auto sent = uploads();
        ASSERT_EQ(sent.size(), c.requests);
        std::vector<std::string> lines;
        for (const auto& request : sent) {
            const auto one = headerLines(request, "authorization");
            ASSERT_EQ(one.size(), 1u);
            lines.push_back(one[0]);
        }
        EXPECT_EQ(lines, c.authorisations);
        EXPECT_EQ(!body->remotePath().empty(), c.uploaded);
        if (!c.uploaded) {
            EXPECT_EQ(m->status(), KXMessage::FAIL);
            EXPECT_EQ(failures().back().first, KXError::FILE_UPLOAD_FAILED);
        }
    }
}

TEST_F(KXChatManagerUploadTest, MinusFiveMovesToTheNextRestHostOnce) {
    useList({host("main"), host("second-port")});
    makeCurrent(service().url(""));
    auto body = fileBody("payload");
    bool stop = false;
    {
        TransferResults results({-5});
        ASSERT_TRUE(chat->uploadAttachments(message(body), false, stop));
        EXPECT_EQ(results.urls(), std::vector<std::string>{service().url("/org/app/chatfiles")});
    }
    const auto sent = uploads();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].listener, service().address("second-port"));
    EXPECT_EQ(headerLines(sent[0], "authorization"), std::vector<std::string>{"Bearer cached"});
    EXPECT_EQ(body->remotePath().rfind(service().url("/org/app/chatfiles/", "second-port"), 0), 0u);

    // A second -5 on the next host ends the loop.
    auto again = fileBody("payload");
    TransferResults results({-5, -5});
    EXPECT_FALSE(chat->uploadAttachments(message(again), false, stop));
    EXPECT_EQ(results.urls().size(), 2u);
    EXPECT_EQ(failures().back().first, KXError::FILE_UPLOAD_FAILED);
}

TEST_F(KXChatManagerUploadTest, MinusFiveNeverMovesFromHttpsToHttp) {
    const std::string address = service().address("second-port");
    const std::string port = address.substr(address.rfind(':') + 1);
    useList({R"({"protocol":"https","ip":"127.0.0.1","port":")" + port + R"("})", host("main")});
    auto body = fileBody("payload");
    bool stop = false;
    TransferResults results({-5, -5});
    EXPECT_FALSE(chat->uploadAttachments(message(body), false, stop));
    EXPECT_EQ(results.urls(), std::vector<std::string>{"https://127.0.0.1:" + port + "/org/app/chatfiles"});
    EXPECT_TRUE(uploads().empty());
    EXPECT_EQ(failures().back().first, KXError::FILE_UPLOAD_FAILED);
}

TEST_F(KXChatManagerUploadTest, MinusFiveFromAnUnresolvableHost) {
    useList({R"({"protocol":"http","ip":"unresolvable.invalid","port":"80"})", host("main")});
    makeCurrent("http://unresolvable.invalid:80");
    auto body = fileBody("payload");
    bool stop = false;
    ASSERT_TRUE(chat->uploadAttachments(message(body), false, stop));
    ASSERT_EQ(uploads().size(), 1u);
    EXPECT_EQ(body->remotePath().rfind(service().url("/org/app/chatfiles/"), 0), 0u);
}

TEST_F(KXChatManagerUploadTest, TooLargeStopsOnEveryPass) {
    for (const bool silent : {true, false}) {
        SCOPED_TRACE(silent);
        service().next(uploadReply(413));
        auto m = message(fileBody("payload"));
        bool stop = false;
        EXPECT_FALSE(chat->uploadAttachments(m, silent, stop));
        EXPECT_TRUE(stop);
        EXPECT_EQ(m->status(), KXMessage::FAIL);
        EXPECT_EQ(failures().back().first, KXError::FILE_TOO_LARGE);
    }
    EXPECT_EQ(failures().size(), 2u);
    EXPECT_EQ(uploads().size(), 2u);
}

TEST_F(KXChatManagerUploadTest, AnEarlierPassReportsNothingTheLastOneFails) {
    auto m = message(fileBody("payload"));
    const int statusBefore = m->status();
    service().next(uploadReply(500).repeated(2));
    bool stop = false;
    EXPECT_FALSE(chat->uploadAttachments(m, true, stop));
    EXPECT_FALSE(stop);
    EXPECT_EQ(m->status(), statusBefore);
    EXPECT_TRUE(failures().empty());
    {
        TransferResults results({-3});
        EXPECT_FALSE(chat->uploadAttachments(m, false, stop));
    }
    EXPECT_FALSE(stop);
    EXPECT_EQ(m->status(), KXMessage::FAIL);
    const auto reported = failures();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].first, KXError::FILE_UPLOAD_FAILED);
}

// The logout settles the send (201): an upload it ended reports nothing of its own, on any pass,
// and says why it stopped; the next login's uploads go out again.
TEST_F(KXChatManagerUploadTest, AnUploadTheLogoutEndedReportsNothingAndSaysSo) {
    config->cancelTransfers();
    for (const auto type : {KXMessageBody::FILE, KXMessageBody::IMAGE}) {
        for (const bool silent : {true, false}) {
            SCOPED_TRACE(std::to_string(type) + (silent ? " silent" : " last pass"));
            auto m = message(fileBody("payload", type));
            const int statusBefore = m->status();
            bool stop = false;
            bool loggedOut = false;
            EXPECT_FALSE(chat->uploadAttachments(m, silent, stop, &loggedOut));
            EXPECT_TRUE(stop);
            EXPECT_TRUE(loggedOut);
            EXPECT_EQ(m->status(), statusBefore);
        }
    }
    EXPECT_TRUE(failures().empty());
    EXPECT_TRUE(uploads().empty());

    config->renewTransferCancelFlag();
    auto body = fileBody("payload");
    bool stop = false;
    bool loggedOut = false;
    EXPECT_TRUE(chat->uploadAttachments(message(body), false, stop, &loggedOut));
    EXPECT_FALSE(loggedOut);
    EXPECT_EQ(uploads().size(), 1u);
}

TEST_F(KXChatManagerUploadTest, ProgressReportsEachWholePercentageOnce) {
    // A slow reply holds the transfer at 100 % for a while: still one report of it.
    service().next(uploadReply(200, R"({"uri":"U","entities":[{"uuid":"V","share-secret":"S"}]})").after(400));
    auto m = message(fileBody(std::string(3 * 1024 * 1024, 'x')));
    bool stop = false;
    ASSERT_TRUE(chat->uploadAttachments(m, false, stop));
    const auto reports = progress();
    ASSERT_FALSE(reports.empty());
    for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_LT(reports[i - 1], reports[i]) << i;
    EXPECT_GE(reports.front(), 0);
    EXPECT_EQ(reports.back(), 100);
    EXPECT_FLOAT_EQ(m->getProgress(), 100.0f);
}

// ---- the log upload -------------------------------------------------------------------------------

class KXChatManagerLogUploadTest : public KXChatManagerUploadTest {
protected:
    static constexpr const char* kLogger = "/kalvexo/logger/chatfiles";
    static constexpr const char* kDeviceLogs = "/kalvexo/logger/devicelogs";
    void SetUp() override {
        KXChatManagerUploadTest::SetUp();
        folder = KXLog::getInstance()->logPath();
        ASSERT_FALSE(folder.empty());
    }
    std::vector<RecordedRequest> at(const std::string& path) {
        std::vector<RecordedRequest> found;
        for (RecordedRequest& request : service().requests()) {
            if (request.url == path) found.push_back(request);
        }
        return found;
    }
    std::string bundles() {
        return runChecked("cd " + shellQuoted(folder) + " && ls | grep '^log.*\\.gz$' || true");
    }
    std::string folder;
};

TEST_F(KXChatManagerLogUploadTest, TheBundleHoldsTheLogFilesAndTheRecordNamesIt) {
    TempDir outside;
    const std::string secret = outside.write("secret.txt", "SECRET-OUTSIDE\n");
    const std::string rotated = folder + "/kalvexo_2020-01-01_00-00-00.log";
    const std::string link = folder + "/kalvexo_2020-01-02_00-00-00.log";
    const std::string other = folder + "/notes.txt";
    std::ofstream(rotated) << "ROTATED-LINE\n";
    std::ofstream(other) << "NOT-A-LOG\n";
    ASSERT_EQ(::symlink(secret.c_str(), link.c_str()), 0);
    KXLog::getInstance()->getLogStream() << "CURRENT-LINE";
    KXLog::getInstance()->flush();
    service().next(ServiceReply().at(kLogger).withBody(R"({"entities":[{"uuid":"U1"}]})"));

    chat->uploadLog();
    std::remove(rotated.c_str());
    std::remove(link.c_str());
    std::remove(other.c_str());

    const auto uploaded = at(kLogger);
    ASSERT_EQ(uploaded.size(), 1u);
    EXPECT_EQ(headerLines(uploaded[0], "authorization"), std::vector<std::string>{"Bearer cached"});
    ASSERT_EQ(uploaded[0].parts.size(), 1u);
    EXPECT_EQ(uploaded[0].parts[0].name.value_or(""), "file");
    const std::string gz = mWork.write("bundle.gz", uploaded[0].parts[0].data);
    EXPECT_EQ(runChecked("gzip -t " + shellQuoted(gz) + " && echo ok"), "ok\n");
    const std::string text = runChecked("zcat " + shellQuoted(gz));
    EXPECT_NE(text.find("ROTATED-LINE"), std::string::npos);
    EXPECT_NE(text.find("CURRENT-LINE"), std::string::npos);
    EXPECT_EQ(text.find("NOT-A-LOG"), std::string::npos);
    EXPECT_EQ(text.find("SECRET-OUTSIDE"), std::string::npos);
    EXPECT_EQ(bundles(), "");

    const auto records = at(kDeviceLogs);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].method, "POST");
    rapidjson::Document doc;
    doc.Parse(records[0].body.c_str());
    ASSERT_TRUE(doc.IsObject()) << records[0].body;
    EXPECT_TRUE(doc["model"].IsInt());
    for (const char* key : {"logfile_uuid", "sdk_version", "os_version", "login_username", "appkey", "uploadDate"}) {
        ASSERT_TRUE(doc.HasMember(key) && doc[key].IsString()) << key;
    }
    EXPECT_STREQ(doc["logfile_uuid"].GetString(), "U1");
    EXPECT_STREQ(doc["login_username"].GetString(), "alice");
    EXPECT_STREQ(doc["appkey"].GetString(), "org#app");
}

TEST_F(KXChatManagerLogUploadTest, RepliesWithoutAFileIdSendNoRecord) {
    struct Case {
        int status;
        const char* body;
    };
    const Case cases[] = {
        {200, R"({"entities":[]})"},        {200, R"({"entities":{"uuid":"U"}})"},
        {200, R"({"entities":["U"]})"},     {200, R"({"entities":[{"uuid":5}]})"},
        {200, "not json"},                 {413, R"({"entities":[{"uuid":"U"}]})"},
        {500, R"({"entities":[{"uuid":"U"}]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        service().reset();
        service().next(ServiceReply().at(kLogger).withStatus(c.status).withBody(c.body));
        chat->uploadLog();
        EXPECT_EQ(at(kLogger).size(), 1u);
        EXPECT_TRUE(at(kDeviceLogs).empty());
        EXPECT_EQ(bundles(), "");
    }
}

}  // namespace
}  // namespace test
}  // namespace kalvexo
