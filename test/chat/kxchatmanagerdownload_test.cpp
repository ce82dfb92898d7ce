// Attachment and thumbnail downloads of a logged-in user against the loopback HTTP service's file
// store and scripted replies: local paths, header lines, statuses, results and events, name
// collisions, hostile names and where the bearer token may go.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "chat/kxchatmanagertestutil.h"
#include "model/message/kxfilemessagebody.h"
#include "model/message/kxmessageencoder.h"
#include "model/message/kximagemessagebody.h"
#include "model/message/kxvideomessagebody.h"
#include "model/message/kxvoicemessagebody.h"
#include "runtime/kxhttprequest.h"
#include "runtime/kxpathutil.h"
#include "runtime/kxstringutil.h"
#include "runtime/kxthreadstart.h"
#include "support/kxtesthttpservice.h"
#include "support/kxtestlogcapture.h"

namespace kalvexo {
namespace test {
namespace {

// Runs one logged-in user's attachment and thumbnail downloads against a loopback HTTP service,
// then checks the file on disk, the body's status, the stored row, the events and the recorded
// requests. A test uploads content into the service's file store, wraps the remote path in a
// received message, which gives it local paths and a row, and then downloads it directly or
// through the queued entry points. The HTTP service and the chat server outlive the single test,
// so the fixture sets them up afresh and tests reset the service again before counting requests.
// Scripted replies answer ahead of the file store. Results arrive as callbacks, so tests flush or
// wait before they count events.
[[maybe_unused]] const auto* const gHttp = HttpServiceEnvironment::install();
// GoogleTest takes ownership of the registered environment and deletes it after the run; this
// pointer is only the way to its server. Registration happens during static initialisation, before
// the tests start.
auto* gChat = static_cast<TestChatServerEnvironment*>(::testing::AddGlobalTestEnvironment(new TestChatServerEnvironment));

// Attachment events as texts: "attachments <id> <code>".
class AttachmentEvents : public KXChatManagerListener {
public:
    // A start, a result and a changed path can all arrive with code 0 and then give the same text,
    // so a test tells them apart only by how many it counts.
    void onMessageAttachmentsStatusChanged(const std::shared_ptr<KXMessage>& message,
                                           const std::shared_ptr<KXError>& error) override {
        events.add("attachments " + message->msgId() + " " + std::to_string(error->code));
    }
    ChatEvents events;
};

// The path (and query) of a URL, behind scheme, host and port.
std::string pathOf(const std::string& url) {
    const size_t scheme = url.find("://");
    const size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    return slash == std::string::npos ? std::string() : url.substr(slash);
}

// While alive, no file of the process may grow past `bytes`: a write beyond fails with EFBIG, as on
// a full disk, instead of raising SIGXFSZ. The limit is far above the test's log and store files.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        // The signal is ignored before the limit is lowered. The other way round, a write in
        // between could raise SIGXFSZ with its default action, which ends the process.
        mHandler = std::signal(SIGXFSZ, SIG_IGN);
        EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &mSaved), 0);
        // Only the soft limit changes and the hard one keeps its saved value, so the destructor
        // can raise the soft limit again without privileges. The limit holds for the whole
        // process, which is what lets it reach writes made on other threads too.
        rlimit limited = mSaved;
        limited.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    }
    ~FileSizeLimit() {
        // The limit goes back up first and the handler second, the reverse of the constructor, so
        // the low limit is never in force while the signal could end the process.
        setrlimit(RLIMIT_FSIZE, &mSaved);
        std::signal(SIGXFSZ, mHandler);
    }
    // A copy would put the saved limit and handler back a second time, possibly while the other
    // object is still meant to hold the limit.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit mSaved{};
    void (*mHandler)(int) = SIG_DFL;
};

// Gives each test a fresh user, alice, in a temporary directory, with bob as the partner of the
// default conversation. The helpers build on each other: store() uploads, fileBody() puts the
// remote path and secret into a body, and received() turns the body into a stored message ready to
// download.
class KXChatManagerDownloadTest : public HttpServiceTest {
protected:
    void SetUp() override {
        HttpServiceTest::SetUp();
        service().setFileStore(true);
        gChat->server().reset();
        alice = std::make_unique<ChatUser>(gChat->server(), mDir.path(), "alice");
        // The REST base is the loopback service, set before the login. The bearer token is tied to
        // this host, so files from store() are asked for with it.
        alice->configs->privateConfigs()->setRestServer(service().url(""));
        // Long enough for the delayed replies in these tests; the test with a reply that never
        // ends lowers it to 1 so that it finishes quickly.
        alice->chat->setTransferTimeoutSeconds(10);
        alice->chat->addListener(&attachments);
        alice->login();
        folder = alice->paths->userAttachmentsPathForConversation("alice", "bob");
        ASSERT_FALSE(folder.empty());
    }
    void TearDown() override {
        // The listener is a member declared after alice and would be destroyed before her. Taking
        // it off and ending the user here means that no event can reach a listener that is already
        // gone.
        alice->chat->removeListener(&attachments);
        alice.reset();
    }

    // Puts content into the file store; gives its remote path and secret.
    std::pair<std::string, std::string> store(const std::string& content) {
        // The counter gives each upload a source file of its own. These files stay in the
        // temporary directory, so fileNames() lists them, while folderNames() does not.
        const std::string path = mDir.write("upload-" + std::to_string(++mFiles), content);
        KXVector<std::string> headers;
        KXHttpRequest request(service().url("/org/app/chatfiles"), headers, path, 5);
        std::string response;
        EXPECT_EQ(request.upload(response), 200);
        rapidjson::Document doc;
        doc.Parse(response.c_str());
        // Indexing a reply of another shape would hit an assertion inside RapidJSON. The method
        // returns a value, so the fatal GoogleTest macros cannot be used; it records a failure and
        // gives two empty strings instead.
        if (!doc.IsObject() || !doc.HasMember("uri")) {
            ADD_FAILURE() << "file store reply: " << response;
            return {};
        }
        // The remote path is the reply's uri, a slash and the uuid of the first entity. The uuid
        // is therefore the last path component, from which the local file name is made.
        return {std::string(doc["uri"].GetString()) + "/" + doc["entities"][0]["uuid"].GetString(),
                doc["entities"][0]["share-secret"].GetString()};
    }
    // A received message from bob, stored, with its local paths set as the translation sets them.
    std::shared_ptr<KXMessage> received(const std::shared_ptr<KXMessageBody>& body, bool withCallback = true,
                                        const std::string& conversation = "bob") {
        auto m = KXMessage::createReceiveMessage("bob", "alice", body, KXMessage::SINGLE, "");
        // The order matters: the conversation id decides the folder, the local paths are worked
        // out from it, and only then is the row inserted, so the row already holds the paths.
        // Tests pass ".." as the conversation to get a message whose folder is refused.
        m->setConversationId(conversation);
        // With the callback, results show up in alice's events as "success <id>" or "fail <id>
        // <code>". Tests that pass false look at the attachment listener's events instead.
        if (withCallback) m->setCallback(recordingCallback(alice->events, m));
        alice->chat->updateMessageLocalPath(m);
        EXPECT_TRUE(alice->database->insertMessage(m, false));
        return m;
    }
    std::shared_ptr<KXFileMessageBody> fileBody(KXMessageBody::KXMessageBodyType type, const std::string& content,
                                                const std::string& displayName = "report.final.pdf") {
        // The concrete class matters, because the download treats the types differently in
        // thumbnail mode. A type other than voice, image or video becomes a plain file body. The
        // upload happens here, so a service reset that is meant to forget it has to come after
        // this call.
        std::shared_ptr<KXFileMessageBody> body;
        if (type == KXMessageBody::VOICE) body = std::make_shared<KXVoiceMessageBody>();
        else if (type == KXMessageBody::IMAGE) body = std::make_shared<KXImageMessageBody>();
        else if (type == KXMessageBody::VIDEO) body = std::make_shared<KXVideoMessageBody>();
        else body = std::make_shared<KXFileMessageBody>(KXMessageBody::FILE);
        const auto [remote, secret] = store(content);
        body->setRemotePath(remote);
        body->setSecretKey(secret);
        body->setDisplayName(displayName);
        return body;
    }
    // Keeps the GET requests only, which leaves out the POSTs of the uploads and of the token
    // renewal. Tests index the result in the order in which the requests came.
    std::vector<RecordedRequest> downloads() {
        std::vector<RecordedRequest> found;
        for (RecordedRequest& request : service().requests()) {
            if (request.method == "GET") found.push_back(request);
        }
        return found;
    }
    // Picks out just the headers that carry a secret or ask for a thumbnail, with lowercase names
    // and no space after the colon. Since tests compare the whole list, a secret that should not
    // have been sent fails them as surely as one that is absent.
    static std::vector<std::string> lines(const RecordedRequest& request) {
        std::vector<std::string> found;
        for (const auto& header : request.headers) {
            const std::string name = KXStringUtil::lowercaseString(header.first);
            if (name == "authorization" || name == "thumbnail" || name == "share-secret") {
                found.push_back(name + ":" + header.second);
            }
        }
        return found;
    }
    // Lists the whole temporary directory, so a file written outside the attachment folder shows
    // up as well; folderNames() sees the conversation's folder alone, hidden names included.
    std::string fileNames() { return runChecked("cd " + shellQuoted(mDir.path()) + " && find . -type f | sort"); }
    std::string folderNames() { return runChecked("cd " + shellQuoted(folder) + " && ls -A"); }
    // Reads the row with a query of its own instead of asking a message object, so a test sees
    // what was really stored and not only what the body in memory says.
    std::string storedBody(const std::shared_ptr<KXMessage>& m) {
        return alice->cli("SELECT msgbody FROM message WHERE msgid = '" + m->msgId() + "';");
    }

    TempDir mDir;
    std::unique_ptr<ChatUser> alice;
    AttachmentEvents attachments;
    std::string folder;
    int mFiles = 0;
};

TEST_F(KXChatManagerDownloadTest, LocalPathsOfAReceivedMessage) {
    struct Case {
        const char* name;
        std::string remote, display, thumbnailRemote;
        std::string local, thumbnailLocal;  // below the folder; "" for none
    };
    // The local name is the last component of the remote path plus the display name's extension:
    // "u1" and "photo.large.jpg" give "u1.jpg". For "a.b/c" the part after the dot holds a slash
    // and is dropped, leaving "u3". A thumbnail takes its own remote name without an extension,
    // and gets "thumb_" in front when that equals the attachment's remote name. The length 21
    // counts the control byte at the end of the string.
    const Case cases[] = {
        {"extension from the last dot", "http://h/chatfiles/u1", "photo.large.jpg", "http://h/chatfiles/t1", "u1.jpg",
         "t1"},
        {"no dot, same thumbnail name", "http://h/chatfiles/u2", "photo", "http://h/other/u2", "u2", "thumb_u2"},
        {"a slash after the dot", "http://h/chatfiles/u3", "a.b/c", "", "u3", ""},
        {"remote path ending in ..", "http://h/chatfiles/..", "x.jpg", "http://h/chatfiles/a/..", "", ""},
        {"control byte", std::string("http://h/chatfiles/u\x01", 21), "x", "http://h/t\x7f", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto body = std::make_shared<KXImageMessageBody>();
        body->setRemotePath(c.remote);
        body->setDisplayName(c.display);
        body->setThumbnailRemotePath(c.thumbnailRemote);
        auto m = KXMessage::createReceiveMessage("bob", "alice", body, KXMessage::SINGLE, "");
        alice->chat->updateMessageLocalPath(m);
        // An empty expectation means no path at all, not the bare folder: a refused name must not
        // leave a path that points at the directory itself.
        EXPECT_EQ(body->localPath(), c.local.empty() ? "" : folder + "/" + c.local);
        if (c.thumbnailRemote.empty()) continue;
        EXPECT_EQ(body->thumbnailLocalPath(), c.thumbnailLocal.empty() ? "" : folder + "/" + c.thumbnailLocal);
    }
    // A conversation id refused as a folder gives no path at all.
    auto body = std::make_shared<KXFileMessageBody>(KXMessageBody::FILE);
    body->setRemotePath("http://h/chatfiles/u9");
    // No conversation id is set here. As with "bob" in the cases above, the sender of a received
    // message names its folder, so ".." would step out of the user's directory.
    auto m = KXMessage::createReceiveMessage("..", "alice", body, KXMessage::SINGLE, "");
    alice->chat->updateMessageLocalPath(m);
    EXPECT_EQ(body->localPath(), "");
}

TEST_F(KXChatManagerDownloadTest, AttachmentAndThumbnailAreStoredUnderTheirNames) {
    // The length is given because the text holds a NUL, at which the plain constructor would stop:
    // 5 letters, the NUL, 5 letters and CR LF make 13 bytes. Together they show that the content
    // is stored as bytes, neither cut nor converted.
    const std::string bytes("image\0bytes\r\n", 13);
    auto image = std::static_pointer_cast<KXImageMessageBody>(fileBody(KXMessageBody::IMAGE, bytes, "p.jpg"));
    // Both downloads use one remote path, so only the "thumbnail" header tells the requests apart,
    // and only the "thumb_" prefix keeps the two local files from meeting.
    image->setThumbnailRemotePath(image->remotePath());
    image->setThumbnailSecretKey(image->secretKey());
    auto m = received(image);
    const std::string local = image->localPath();
    ASSERT_EQ(KXPathUtil::filePath(local), folder);

    alice->chat->downloadAttachments(m, false, true);
    alice->chat->downloadAttachments(m, true, true);
    alice->flushCallbacks();
    EXPECT_EQ(image->downloadStatus(), KXFileMessageBody::DOWNLOADED);
    EXPECT_EQ(image->thumbnailDownloadStatus(), KXFileMessageBody::DOWNLOADED);
    EXPECT_EQ(image->localPath(), local);
    // Taking four characters off removes ".jpg". A local file "u1.jpg" thus goes with a thumbnail
    // "thumb_u1", which shows that the prefix depends on the remote names and not on the local
    // ones, which already differ by the extension.
    EXPECT_EQ(KXPathUtil::lastPathComponent(image->thumbnailLocalPath()), "thumb_" + KXPathUtil::lastPathComponent(local).substr(0, KXPathUtil::lastPathComponent(local).size() - 4));
    const std::string expected = mDir.write("expected.bin", bytes);
    // The file store answers a request that has the thumbnail header with "thumbnail:" in front of
    // the content, so the two files can be checked for having come from the right request.
    const std::string thumbExpected = mDir.write("expected-thumb.bin", "thumbnail:" + bytes);
    EXPECT_EQ(runChecked("cmp " + shellQuoted(expected) + " " + shellQuoted(local) + " && echo same"), "same\n");
    EXPECT_EQ(runChecked("cmp " + shellQuoted(thumbExpected) + " " + shellQuoted(image->thumbnailLocalPath()) +
                         " && echo same"),
              "same\n");
    const auto got = downloads();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(lines(got[0]), (std::vector<std::string>{"authorization:Bearer tok-alice", "share-secret:" + image->secretKey()}));
    EXPECT_EQ(lines(got[1]), (std::vector<std::string>{"authorization:Bearer tok-alice", "thumbnail:true",
                                                       "share-secret:" + image->secretKey()}));
    EXPECT_EQ(alice->events.count("success " + m->msgId()), 2u);
    const std::string stored = storedBody(m);
    EXPECT_NE(stored.find(local), std::string::npos) << stored;
    EXPECT_NE(stored.find("\"thumbnailDownloadStatus\":1"), std::string::npos) << stored;
    // Only the two files and no temporary one are left in the folder.
    const std::string names = fileNames();
    EXPECT_EQ(names.find("tmp_"), std::string::npos) << names;
}

// In thumbnail mode a voice body is fetched whole, by an ordinary request and with the
// attachment's status, while a plain file body fails with 403 without any request being made.
TEST_F(KXChatManagerDownloadTest, ThumbnailModeOfVoiceAndFileBodies) {
    auto voice = fileBody(KXMessageBody::VOICE, "voice bytes", "v.amr");
    auto vm = received(voice);
    alice->chat->downloadAttachments(vm, true, true);
    EXPECT_EQ(voice->downloadStatus(), KXFileMessageBody::DOWNLOADED);
    EXPECT_EQ(TempDir::read(voice->localPath()), "voice bytes");
    ASSERT_EQ(downloads().size(), 1u);
    EXPECT_EQ(lines(downloads()[0]).size(), 2u);  // no "thumbnail:true"

    service().reset();
    service().setFileStore(true);
    auto file = fileBody(KXMessageBody::FILE, "file bytes");
    // This second reset comes after the upload, so the recorded requests start empty and the last
    // check covers the download alone.
    service().reset();
    auto fm = received(file);
    alice->chat->downloadAttachments(fm, true, true);
    alice->flushCallbacks();
    EXPECT_EQ(file->downloadStatus(), KXFileMessageBody::FAILED);
    EXPECT_TRUE(alice->events.waitFor("fail " + fm->msgId() + " 403"));
    EXPECT_TRUE(downloads().empty());
}

TEST_F(KXChatManagerDownloadTest, ResultsOfTheRequest) {
    struct Case {
        const char* name;
        std::vector<int> statuses;  // scripted before the file store answers
        std::optional<int64_t> transfer;
        int status;  // body download status afterwards
        std::string event;
        size_t requests;
    };
    // A 401 renews the token and tries once more, so one 401 ends in success after two requests
    // and two of them end in failure, also after two. A 404 is reported as 400, the other failures
    // as 403. The -3 is a result handed in by the transfer hook, so no request reaches the
    // service.
    const Case cases[] = {
        {"200", {}, std::nullopt, KXFileMessageBody::DOWNLOADED, "success", 1},
        {"401 then 200", {401}, std::nullopt, KXFileMessageBody::DOWNLOADED, "success", 2},
        {"401 twice", {401, 401}, std::nullopt, KXFileMessageBody::FAILED, "fail 403", 2},
        {"404", {404}, std::nullopt, KXFileMessageBody::FAILED, "fail 400", 1},
        {"500", {500}, std::nullopt, KXFileMessageBody::FAILED, "fail 403", 1},
        {"-3", {}, -3, KXFileMessageBody::FAILED, "fail 403", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service().reset();
        service().setFileStore(true);
        auto body = fileBody(KXMessageBody::FILE, std::string("content of ") + c.name);
        auto m = received(body);
        const std::string path = pathOf(body->remotePath());
        service().next(ServiceReply().at("/org/app/token").forMethod("POST").withBody(R"({"access_token":"renewed"})"));
        // Each status answers one GET of this path, in order. When they are used up, the file
        // store gives the real content, which is how "401 then 200" gets its second answer.
        for (int status : c.statuses) service().next(ServiceReply().at(path).forMethod("GET").withStatus(status));
        if (c.transfer) {
            // The hook replaces a transfer only where it returns a value; with nullopt the request
            // goes out as usual. The match on "/chatfiles/" with its last slash takes in a stored
            // file's URL but not the upload URL, which ends in "/chatfiles".
            KXHttpRequest::setTransferHook([&](const std::string& url, const std::string&) -> std::optional<int64_t> {
                if (url.find("/chatfiles/") != std::string::npos) return c.transfer;
                return std::nullopt;
            });
        }
        alice->chat->downloadAttachments(m, false, true);
        // The hook refers to this round's case and is set for the whole client, so it has to go
        // before the next round uploads its file.
        KXHttpRequest::setTransferHook(nullptr);
        alice->flushCallbacks();
        EXPECT_EQ(body->downloadStatus(), c.status);
        // Puts the message id between word and code: "fail 403" becomes "fail <id> 403", as
        // substr(4) keeps the space and the number.
        const std::string event = c.event.rfind("fail", 0) == 0 ? "fail " + m->msgId() + c.event.substr(4)
                                                                 : c.event + " " + m->msgId();
        EXPECT_EQ(alice->events.count(event), 1u) << event;
        EXPECT_EQ(downloads().size(), c.requests);
        if (c.status == KXFileMessageBody::DOWNLOADED) {
            EXPECT_EQ(TempDir::read(body->localPath()), std::string("content of ") + c.name);
        }
        // The status is written to the row after a failure too, so a message loaded later does not
        // look as if its download had never been tried.
        EXPECT_NE(storedBody(m).find("\"attachmentDownloadStatus\":" + std::to_string(c.status)), std::string::npos)
            << storedBody(m);
        // Only the case "401 twice" has two scripted statuses. Its second request must carry the
        // renewed token, or the retry would just repeat the refused one.
        if (c.statuses.size() == 2) {
            EXPECT_EQ(lines(downloads()[1])[0], "authorization:Bearer renewed");
        }
    }
}

// A transfer that breaks off leaves no partial file, so a retry neither meets one nor numbers its
// temporary name past it, and the retry that succeeds leaves only the file itself.
TEST_F(KXChatManagerDownloadTest, AFailedDownloadLeavesTheFolderAsItWas) {
    // The file limit is 4 MiB and the generated body 6 MiB, so the write fails partway, after part
    // of the content has already reached the disk.
    constexpr rlim_t kDiskRoom = 4 * 1024 * 1024;
    struct Case {
        const char* name;
        ServiceReply reply;  // for the file's path
        bool fullDisk;
    };
    const Case cases[] = {
        {"body shorter than its length",
         ServiceReply().withHeader("Content-Length", "100000").withBody("only this").brokenOff(), false},
        {"redirect loop", ServiceReply().withStatus(302).withBody("moved").repeated(-1), false},
        {"reply that never ends", ServiceReply().withBody("a start").inChunks().leftOpen(), false},
        {"full disk", ServiceReply().withGeneratedBody(kDiskRoom + 2 * 1024 * 1024), true},
    };
    alice->chat->setTransferTimeoutSeconds(1);
    for (const Case& c : cases) {
        for (const bool thumbnail : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (thumbnail ? ", thumbnail" : ", attachment"));
            service().reset();
            service().setFileStore(true);
            auto image = std::static_pointer_cast<KXImageMessageBody>(fileBody(KXMessageBody::IMAGE, "stored", "p.jpg"));
            image->setThumbnailRemotePath(image->remotePath());
            image->setThumbnailSecretKey(image->secretKey());
            auto m = received(image);
            const std::string path = pathOf(image->remotePath());
            // A copy is completed here, since the path is known only after the upload. The
            // redirect points back at the same path, which makes it a loop.
            ServiceReply reply = c.reply;
            reply.at(path).forMethod("GET");
            if (reply.status == 302) reply.withHeader("Location", path);
            // Taken after the message is stored but before the first attempt. It includes files of
            // earlier rounds, so the checks compare against this list and do not expect an empty
            // folder.
            const std::string before = folderNames();
            for (int attempt = 0; attempt < 2; ++attempt) {
                SCOPED_TRACE(attempt);
                service().next(reply);
                {
                    // The limit covers the download call and nothing else; the callbacks, the
                    // listing and the checks after this block run without it.
                    std::optional<FileSizeLimit> limit;
                    if (c.fullDisk) limit.emplace(kDiskRoom);
                    alice->chat->downloadAttachments(m, thumbnail, true);
                }
                alice->flushCallbacks();
                EXPECT_EQ(thumbnail ? image->thumbnailDownloadStatus() : image->downloadStatus(),
                          KXFileMessageBody::FAILED);
                // Both attempts use the same message, so the count grows from 1 to 2. An exact
                // count also shows that an attempt does not report its failure twice.
                EXPECT_EQ(alice->events.count("fail " + m->msgId() + " 403"), attempt + 1u);
                EXPECT_EQ(folderNames(), before);
            }
            // Drops what is left of the failing script, such as the repeated redirect, so that the
            // next request gets the good reply.
            service().reset();
            service().next(ServiceReply().at(path).forMethod("GET").withBody("at last"));
            alice->chat->downloadAttachments(m, thumbnail, true);
            const std::string local = thumbnail ? image->thumbnailLocalPath() : image->localPath();
            EXPECT_EQ(TempDir::read(local), "at last");
            const std::string after = folderNames();
            EXPECT_EQ(after.find("tmp_"), std::string::npos) << after;
            EXPECT_EQ(after.find("(1)"), std::string::npos) << after;
        }
    }
}

// A download the logout ended (its flag set while the user was still in), and one that runs once
// the user left, reports 201 once for each body, reads failed and leaves no file.
TEST_F(KXChatManagerDownloadTest, ADownloadTheLogoutEndsReports201ForEachBody) {
    auto image = std::static_pointer_cast<KXImageMessageBody>(fileBody(KXMessageBody::IMAGE, "stored", "p.jpg"));
    image->setThumbnailRemotePath(image->remotePath());
    image->setThumbnailSecretKey(image->secretKey());
    auto file = fileBody(KXMessageBody::FILE, "other", "q.pdf");
    auto m = received(image);
    m->addBody(file);
    // received() set the paths while the message had one body; the file body added since then
    // needs its own.
    alice->chat->updateMessageLocalPath(m);
    const std::string before = folderNames();
    const std::string failed = "fail " + m->msgId() + " 201";

    // Only the cancel flag is set here and alice is still logged in, so this covers the time
    // between the start of a logout and its end.
    alice->configManager->cancelTransfers();
    alice->chat->downloadAttachments(m, false, true);
    alice->flushCallbacks();
    EXPECT_EQ(alice->events.count(failed), 2u);
    EXPECT_EQ(image->downloadStatus(), KXFileMessageBody::FAILED);
    EXPECT_EQ(file->downloadStatus(), KXFileMessageBody::FAILED);
    EXPECT_EQ(folderNames(), before);

    alice->session->logout();
    alice->chat->downloadAttachments(m, true, true);
    alice->flushCallbacks();
    // Two more failures for the same two bodies. A file body in thumbnail mode would otherwise
    // fail with 403, so the code 201 for it shows that the ended login is noticed before the
    // body's type is looked at.
    EXPECT_EQ(alice->events.count(failed), 4u);
    EXPECT_EQ(image->thumbnailDownloadStatus(), KXFileMessageBody::FAILED);
    EXPECT_EQ(folderNames(), before);
    EXPECT_TRUE(downloads().empty());
}

// Five downloads of one login, two running (held by the service) and three queued; its logout and
// a login at once after it. Each of the five reports 201 once and writes no file, the service sees
// no request of theirs during the next login, and that login's own download does not wait for them.
TEST_F(KXChatManagerDownloadTest, TheLogoutEndsTheDownloadsItsLoginQueued) {
    for (const bool thumbnail : {false, true}) {
        SCOPED_TRACE(thumbnail ? "thumbnails" : "attachments");
        const auto imageMessage = [&](const std::string& name) {
            auto image =
                std::static_pointer_cast<KXImageMessageBody>(fileBody(KXMessageBody::IMAGE, "bytes of " + name, name));
            image->setThumbnailRemotePath(image->remotePath());
            image->setThumbnailSecretKey(image->secretKey());
            auto m = received(image);
            alice->chat->updateMessageLocalPath(m);
            return m;
        };
        const auto download = [&](const std::shared_ptr<KXMessage>& m) {
            if (thumbnail) {
                alice->chat->downloadMessageThumbnail(m);
            } else {
                alice->chat->downloadMessageAttachments(m);
            }
        };
        std::vector<std::shared_ptr<KXMessage>> first;
        std::vector<std::string> firstPaths;
        for (int i = 0; i < 5; ++i) {
            first.push_back(imageMessage("first-" + std::to_string(i) + ".jpg"));
            firstPaths.push_back(pathOf(first.back()->bodies()[0]->cast<KXFileMessageBody>()->remotePath()));
            // Each reply is held until release() at the end of the round, so the two running
            // downloads can end only through the logout, never through an answer.
            service().next(ServiceReply().at(firstPaths.back()).forMethod("GET").heldBack());
        }
        auto second = imageMessage("second.jpg");
        const auto firstRequests = [&] {
            size_t count = 0;
            for (const auto& request : downloads()) {
                count += std::count(firstPaths.begin(), firstPaths.end(), request.url);
            }
            return count;
        };
        for (const auto& m : first) download(m);
        // Waits until two requests are at the service. From then on the other three are known to
        // be queued, and the logout meets both kinds.
        ASSERT_TRUE(ChatUser::waitUntil([&] { return firstRequests() == 2; }));

        // The order is what is tested: the flag ends the old downloads, the user leaves, the chat
        // manager is shut down, and the flag is renewed before the next login. Without the renewal
        // the second login's download would fail with 201 as well; the five old ones must stay
        // cancelled in spite of it.
        alice->configManager->cancelTransfers();
        alice->session->logout();
        alice->chat->onDestroy();
        alice->configManager->renewTransferCancelFlag();
        alice->login();
        download(second);
        ASSERT_TRUE(alice->events.waitFor("success " + second->msgId())) << alice->events.dump();
        for (const auto& m : first) EXPECT_TRUE(alice->events.waitFor("fail " + m->msgId() + " 201"));
        alice->flushCallbacks();
        for (const auto& m : first) {
            // Counted without the code, so a further failure of the same message with another code
            // would be noticed too.
            EXPECT_EQ(alice->events.count("fail " + m->msgId()), 1u);
            EXPECT_EQ(alice->events.count("success " + m->msgId()), 0u);
        }
        // Still the two requests from before the logout: the three queued downloads ended without
        // asking the service.
        EXPECT_EQ(firstRequests(), 2u);
        const std::string secondFile = KXPathUtil::lastPathComponent(
            thumbnail ? second->bodies()[0]->cast<KXImageMessageBody>()->thumbnailLocalPath()
                      : second->bodies()[0]->cast<KXFileMessageBody>()->localPath());
        const std::string after = folderNames();
        EXPECT_NE(after.find(secondFile), std::string::npos) << after;
        for (const auto& m : first) {
            // The remote uuid is part of the attachment's and the thumbnail's local name alike, so
            // looking for it finds a file left by either mode.
            const std::string name = KXPathUtil::lastPathComponent(m->bodies()[0]->cast<KXFileMessageBody>()->remotePath());
            EXPECT_EQ(after.find(name), std::string::npos) << after;
        }
        // Comes after all checks of the round. The second login's download has succeeded by now
        // while the old replies were still held, so it cannot have waited for them.
        service().release();
    }
}

// A download whose queue gets no thread, as at the process's thread limit, fails each body with 1
// and reports each once, with the queue's one error line; with threads again it goes through.
TEST_F(KXChatManagerDownloadTest, ADownloadThatGetsNoThreadFailsWith1ForEachBody) {
    auto image = std::static_pointer_cast<KXImageMessageBody>(fileBody(KXMessageBody::IMAGE, "stored", "p.jpg"));
    image->setThumbnailRemotePath(image->remotePath());
    image->setThumbnailSecretKey(image->secretKey());
    auto m = received(image);
    // With a second body each refused call has to report two failures, one for each body, although
    // only one thread start failed.
    m->addBody(fileBody(KXMessageBody::FILE, "other", "q.pdf"));
    alice->chat->updateMessageLocalPath(m);
    const std::string failed = "fail " + m->msgId() + " 1";
    struct Case {
        const char* name;
        bool thumbnail;
        const char* queue;
    };
    const Case cases[] = {
        {"attachments", false, "DownloadAttachmentsQueue"},
        {"thumbnail", true, "DownloadThumbnailAttachmentsQueue"},
    };
    size_t failures = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        // Makes the next thread start from this thread fail. Setting it back to 0 after the call
        // keeps a failure that was not used up from hitting a later, unrelated start.
        KXThreadStart::failNextOnThisThread(1);
        if (c.thumbnail) {
            alice->chat->downloadMessageThumbnail(m);
        } else {
            alice->chat->downloadMessageAttachments(m);
        }
        KXThreadStart::failNextOnThisThread(0);
        failures += 2;
        // The count runs on over both cases, as they share the message: 2 after the attachments, 4
        // after the thumbnails. The file body fails with 1 in thumbnail mode too, since the
        // download never gets as far as looking at its type.
        ASSERT_TRUE(alice->events.waitFor(failed, failures)) << alice->events.dump();
        alice->flushCallbacks();
        EXPECT_EQ(alice->events.count(failed), failures);
        EXPECT_EQ(c.thumbnail ? image->thumbnailDownloadStatus() : image->downloadStatus(),
                  KXFileMessageBody::FAILED);
        const auto lines = log.linesContaining("no thread could be started");
        // The capture is new in each round, so this is one line for each refused call, not for
        // each body, and it names the queue concerned.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(c.queue), std::string::npos) << lines[0];
    }
    EXPECT_TRUE(downloads().empty());
    alice->chat->downloadMessageAttachments(m);
    ASSERT_TRUE(alice->events.waitFor("success " + m->msgId(), 2));
    EXPECT_EQ(image->downloadStatus(), KXFileMessageBody::DOWNLOADED);
}

TEST_F(KXChatManagerDownloadTest, ATakenNameGetsANumberAndTheBodyNamesIt) {
    for (const bool notify : {true, false}) {
        SCOPED_TRACE(notify);
        auto body = fileBody(KXMessageBody::FILE, notify ? "new one" : "newer one", "doc.txt");
        auto m = received(body, false);
        const std::string wanted = body->localPath();
        // The other file is put there after the message got its path and before the download, so
        // the name is found taken only when the content is to be stored. The temporary stream
        // closes at the end of the statement, which leaves the text on disk.
        std::ofstream(wanted) << "another message's file";
        attachments.events.clear();
        alice->chat->downloadAttachments(m, false, notify);
        alice->flushCallbacks();
        // Taking off the four characters of ".txt" gives the stem; the number goes before the
        // extension, so "u1.txt" becomes "u1(1).txt". The row must follow the new name even when
        // nobody is notified, or it would point at the other message's file.
        const std::string stem = wanted.substr(0, wanted.size() - 4);
        EXPECT_EQ(body->localPath(), stem + "(1).txt");
        EXPECT_EQ(TempDir::read(body->localPath()), notify ? "new one" : "newer one");
        EXPECT_EQ(TempDir::read(wanted), "another message's file");
        EXPECT_NE(storedBody(m).find(stem + "(1).txt"), std::string::npos);
        // Start, result, and the changed path; nothing without notify.
        EXPECT_EQ(attachments.events.count("attachments " + m->msgId() + " 0"), notify ? 3u : 0u);
    }
}

TEST_F(KXChatManagerDownloadTest, TwoDownloadsOfOneMessageAtOnce) {
    auto body = fileBody(KXMessageBody::FILE, std::string(256 * 1024, 'z'), "big.bin");
    auto m = received(body);
    const std::string wanted = body->localPath();
    // Both replies come 200 ms late, so the two transfers overlap and neither finds the other's
    // file finished when it starts.
    service().next(ServiceReply().at(pathOf(body->remotePath())).forMethod("GET").withBody(std::string(256 * 1024, 'z')).after(200).repeated(2));
    std::thread other([&] { alice->chat->downloadAttachments(m, false, true); });
    alice->chat->downloadAttachments(m, false, true);
    other.join();
    alice->flushCallbacks();
    EXPECT_EQ(alice->events.count("success " + m->msgId()), 2u);
    const std::string second = wanted.substr(0, wanted.size() - 4) + "(1).bin";
    EXPECT_EQ(TempDir::read(wanted), std::string(256 * 1024, 'z'));
    EXPECT_EQ(TempDir::read(second), std::string(256 * 1024, 'z'));
    // Which download stores its status last is open, so the body may name either file; what counts
    // is that both are complete and that the body names one of them.
    EXPECT_TRUE(body->localPath() == wanted || body->localPath() == second);
}

// A message inserted through its conversation is written by the conversation's queue later; when
// its row reached the store first and a copy loaded from there was downloaded meanwhile, the
// queued write of the conversation's own, older copy must not take the download's state back.
TEST_F(KXChatManagerDownloadTest, TheConversationsQueuedWriteKeepsADownloadOfAStoredCopy) {
    auto body = fileBody(KXMessageBody::FILE, "the file", "notes.txt");
    auto own = KXMessage::createReceiveMessage("bob", "alice", body, KXMessage::SINGLE, "");
    own->setConversationId("bob");
    alice->chat->updateMessageLocalPath(own);
    auto conversation = alice->chat->getConversationOfMessage(own, true);
    ASSERT_TRUE(conversation);

    // The held task keeps the conversation's queue busy until the promise is set. If an assertion
    // ends the test early, destroying the promise makes the future ready as well, so the queue
    // does not stay blocked.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> holding;
    alice->chat->conversationManager()->taskQueue()->addTask([released, &holding] {
        holding.set_value();
        released.wait();
    });
    // Waits until the task is really running; only then does the insert below line up behind it.
    holding.get_future().wait();
    ASSERT_TRUE(conversation->insertMessage(own));  // queued behind the held task

    // Writes the row past the queue, so that the store has the message while the conversation's
    // own write is still waiting.
    ASSERT_TRUE(alice->database->insertMessage(own, false));
    {
        auto stored = alice->database->loadMessage(own->msgId());
        ASSERT_TRUE(stored);
        // Two separate objects are needed here. If the store handed back the same one, the
        // download would change the conversation's copy too and the queued write would have
        // nothing old to bring.
        ASSERT_NE(stored.get(), own.get());
        alice->chat->downloadAttachments(stored, false, false);
        ASSERT_EQ(std::static_pointer_cast<KXFileMessageBody>(stored->bodies().front())->downloadStatus(),
                  KXFileMessageBody::DOWNLOADED);
    }  // the loaded copy is let go, as a caller does
    EXPECT_NE(body->downloadStatus(), KXFileMessageBody::DOWNLOADED);  // the conversation's copy is older

    release.set_value();
    // Lets the queued write, with its older body, reach the store before anything is read back.
    alice->chat->conversationManager()->flushWrites();
    // What the engine hands out for the id afterwards, and what a later write of it leaves stored.
    auto served = alice->database->loadMessage(own->msgId());
    ASSERT_TRUE(served);
    auto servedBody = std::static_pointer_cast<KXFileMessageBody>(served->bodies().front());
    EXPECT_EQ(servedBody->downloadStatus(), KXFileMessageBody::DOWNLOADED);
    // An unrelated change that writes the message again. If the served copy held the old download
    // state, this write would put it into the row even though the queued one had not.
    served->setIsReadAcked(true);
    ASSERT_TRUE(alice->database->updateMessage(served));
    auto row = KXMessageEncoder::decodeFromJson(storedBody(own));
    ASSERT_TRUE(row);
    auto rowBody = std::static_pointer_cast<KXFileMessageBody>(row->bodies().front());
    EXPECT_EQ(rowBody->downloadStatus(), KXFileMessageBody::DOWNLOADED);
    EXPECT_EQ(TempDir::read(rowBody->localPath()), "the file");
}

TEST_F(KXChatManagerDownloadTest, HostileNamesMakeNoRequestAndNoFileOutside) {
    // Uploaded before the reset and the listing, so neither its request nor its source file
    // disturbs the checks at the end.
    auto outside = fileBody(KXMessageBody::FILE, "x");
    service().reset();
    const std::string before = fileNames();
    struct Case {
        const char* name;
        std::string remote, conversation;
    };
    const Case cases[] = {
        {"..", "http://h/chatfiles/..", "bob"},
        {"a/..", "http://h/chatfiles/a/..", "bob"},
        {"control byte", std::string("http://h/chatfiles/x\x1b", 21), "bob"},
        {"conversation ..", "http://h/chatfiles/fine", ".."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto body = std::make_shared<KXFileMessageBody>(KXMessageBody::FILE);
        body->setRemotePath(c.remote);
        body->setSecretKey("s");
        auto m = received(body, true, c.conversation);
        alice->chat->downloadAttachments(m, false, true);
        alice->flushCallbacks();
        // The body gets no local path, so the download fails before a request; the 403 here is the
        // engine's own code and not an answer from the service.
        EXPECT_EQ(body->downloadStatus(), KXFileMessageBody::FAILED);
        EXPECT_EQ(alice->events.count("fail " + m->msgId() + " 403"), 1u);
    }
    // A local path set outside the folder is refused too.
    auto m = received(outside);
    // The path lies inside the temporary directory but outside the conversation's folder. The
    // listing compared at the end covers that directory, so a file written there would be found.
    outside->setLocalPath(mDir.file("outside.bin"));
    alice->chat->downloadAttachments(m, false, true);
    EXPECT_EQ(outside->downloadStatus(), KXFileMessageBody::FAILED);
    EXPECT_TRUE(downloads().empty());
    EXPECT_EQ(fileNames(), before);
}

TEST_F(KXChatManagerDownloadTest, TheTokenGoesOnlyToTheRestHost) {
    // The second listener needs another loopback address, which not all systems provide, so the
    // test is skipped there and not failed.
    if (!service().hasListener("second-host")) GTEST_SKIP() << "no 127.0.0.2";
    const auto [remote, secret] = store("elsewhere");
    const std::string path = pathOf(remote);
    const std::string other = service().address("second-host");
    struct Case {
        const char* name;
        std::string remote;
    };
    const Case cases[] = {
        {"no scheme", other + path},
        {"no slash after the host", "http://" + other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service().reset();
        auto body = std::make_shared<KXFileMessageBody>(KXMessageBody::FILE);
        body->setRemotePath(c.remote);
        body->setSecretKey(secret);
        auto m = received(body);
        // Gives both cases a usable name within the folder, as the second remote path is a bare
        // address with no file part. The counter keeps the names apart, so no number is added.
        body->setLocalPath(folder + "/unchanged-" + std::to_string(++mFiles));
        alice->chat->downloadAttachments(m, false, true);
        const auto got = downloads();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].listener, other);
        // The file's own secret goes to the host named in its remote path, while the bearer token
        // stays behind, since that host is not the REST host.
        EXPECT_EQ(lines(got[0]), std::vector<std::string>{"share-secret:" + secret});
    }
    // A redirect from the REST host takes neither secret along.
    service().reset();
    service().setFileStore(true);
    auto body = fileBody(KXMessageBody::FILE, "moved");
    auto m = received(body);
    service().next(ServiceReply().at(pathOf(body->remotePath())).withStatus(302).withHeader("Location", "http://" + other + "/moved"));
    alice->chat->downloadAttachments(m, false, true);
    const auto got = downloads();
    // The first request went to the REST host and the second followed the redirect. The empty list
    // for the second shows that the headers are not carried over to another host.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].listener, other);
    EXPECT_TRUE(lines(got[1]).empty()) << lines(got[1]).size();
}

TEST_F(KXChatManagerDownloadTest, AnHttpsRestBaseIsNeverAskedOverPlainHttp) {
    alice->configs->setUsingHttps(false);
    const std::string address = service().address();
    // The same service answers plain HTTP in the other tests. A client that dropped the https of
    // this base would therefore leave a GET in the recorded requests.
    alice->configs->privateConfigs()->setRestServer("https://" + address);
    auto body = std::make_shared<KXFileMessageBody>(KXMessageBody::FILE);
    body->setRemotePath("http://somewhere/chatfiles/abc");
    body->setSecretKey("s");
    auto m = received(body);
    alice->chat->downloadAttachments(m, false, true);
    EXPECT_EQ(body->downloadStatus(), KXFileMessageBody::FAILED);
    EXPECT_TRUE(downloads().empty());
}

TEST_F(KXChatManagerDownloadTest, PublicEntriesQueueOnlyWithTheTransferSwitchOn) {
    auto body = fileBody(KXMessageBody::FILE, "queued");
    auto m = received(body);
    alice->configs->setTransferAttachments(false);
    alice->chat->downloadMessageAttachments(m);
    alice->chat->downloadMessageThumbnail(m);
    alice->configs->setTransferAttachments(true);
    alice->chat->downloadMessageAttachments(m);
    ASSERT_TRUE(alice->events.waitFor("success " + m->msgId()));
    // One request for three calls: the two made with the switch off were dropped, not kept for
    // later. The thumbnail call also left no failure to wait for, as the test goes on with the
    // same message.
    EXPECT_EQ(downloads().size(), 1u);
    EXPECT_EQ(TempDir::read(body->localPath()), "queued");
}

// ---- end to end: two users over the chat server's routing and the file store ---------------------

TEST_F(KXChatManagerDownloadTest, AttachmentsTravelBetweenTwoUsers) {
    gChat->server().post("route", R"({"on":true})");
    // Declared before bob, so the directory outlives the user whose database and attachments lie
    // in it.
    TempDir bobDir;
    auto bob = std::make_unique<ChatUser>(gChat->server(), bobDir.path(), "bob");
    bob->configs->privateConfigs()->setRestServer(service().url(""));
    bob->login();

    // The 16 bytes are three letters, the NUL, eleven more characters and the literal's own
    // terminating NUL. The expected thumbnail further down is built with the same length and has
    // to stay in step.
    const std::string image = mDir.write("photo.png", std::string("PNG\0image bytes", 16));
    const std::string video = mDir.write("clip.mp4", std::string(70000, 'v'));
    const std::string poster = mDir.write("poster.jpg", "video thumbnail");
    const std::string voice = mDir.write("note.amr", "voice message bytes");
    const std::string file = mDir.write("report.pdf", std::string(100000, 'f'));
    std::vector<std::shared_ptr<KXMessageBody>> bodies = {
        std::make_shared<KXImageMessageBody>(image, ""), std::make_shared<KXVideoMessageBody>(video, poster),
        std::make_shared<KXVoiceMessageBody>(voice, 2), std::make_shared<KXFileMessageBody>(file, KXMessageBody::FILE)};
    std::vector<std::string> sentIds;
    for (const auto& body : bodies) {
        auto m = KXMessage::createSendMessage("alice", "bob", body, KXMessage::SINGLE);
        m->setCallback(recordingCallback(alice->events, m));
        alice->chat->sendMessage(m);
        // Waiting for each success before the next send keeps the order fixed: sentIds matches the
        // bodies index by index, and the uploads reach the service one message after another.
        ASSERT_TRUE(alice->events.waitFor("success", sentIds.size() + 1));
        sentIds.push_back(m->msgId());
    }
    // Counted by message: the engine may hand over several received messages in one event.
    const auto receivedCount = [&] {
        size_t count = 0;
        for (const std::string& event : bob->events.events()) {
            // An event lists its message ids separated by commas, so its count is one more than
            // its commas: "received a,b,c" stands for three messages.
            if (event.rfind("received ", 0) == 0) count += 1 + std::count(event.begin(), event.end(), ',');
        }
        return count;
    };
    ASSERT_TRUE(ChatUser::waitUntil([&] { return receivedCount() >= 4; })) << bob->events.dump();
    // The uploads: one part "file" each, the video's thumbnail before the video.
    std::vector<std::string> posted;
    for (const auto& request : service().requests()) {
        if (request.url == "/org/app/chatfiles") posted.push_back(request.parts.at(0).data);
    }
    // Four messages make five uploads because the video brings its poster along: the image is at
    // 0, the poster at 1, the video at 2, then voice and file.
    ASSERT_EQ(posted.size(), 5u);
    EXPECT_EQ(posted[1], "video thumbnail");
    EXPECT_EQ(posted[2], std::string(70000, 'v'));

    const auto same = [](const std::string& a, const std::string& b) {
        return runChecked("cmp " + shellQuoted(a) + " " + shellQuoted(b) + " && echo same") == "same\n";
    };
    const std::string bobFolder = bob->paths->userAttachmentsPathForConversation("bob", "alice");
    const std::string thumbExpected = mDir.write("expected-thumb", "thumbnail:" + std::string("PNG\0image bytes", 16));
    // Automatic thumbnails: the image's from the server, the video's own, the whole voice file.
    const auto row = [&](const std::string& id) { return bob->cli("SELECT msgbody FROM message WHERE msgid = '" + id + "';"); };
    // The automatic downloads run in the background, so the rows are polled until they say so.
    // Image and video are looked up by the thumbnail status, the voice body by the attachment
    // status, as its whole file is fetched.
    ASSERT_TRUE(ChatUser::waitUntil([&] {
        return row(sentIds[0]).find("\"thumbnailDownloadStatus\":1") != std::string::npos &&
               row(sentIds[1]).find("\"thumbnailDownloadStatus\":1") != std::string::npos &&
               row(sentIds[2]).find("\"attachmentDownloadStatus\":1") != std::string::npos;
    })) << row(sentIds[0]) << row(sentIds[1]) << row(sentIds[2]);
    // The conversation's own objects, as the application gets them: one object per message.
    bob->chat->conversationManager()->flushWrites();
    auto conversation = bob->chat->conversationManager()->conversationWithType("alice", KXConversation::CHAT, false, true);
    ASSERT_TRUE(conversation);
    std::vector<std::shared_ptr<KXMessage>> received;
    for (const std::string& id : sentIds) {
        auto m = conversation->loadMessage(id);
        ASSERT_TRUE(m) << id;
        received.push_back(m);
    }
    auto imageBody = received[0]->bodies()[0]->cast<KXImageMessageBody>();
    auto videoBody = received[1]->bodies()[0]->cast<KXVideoMessageBody>();
    auto voiceBody = received[2]->bodies()[0]->cast<KXFileMessageBody>();
    EXPECT_EQ(KXPathUtil::filePath(imageBody->thumbnailLocalPath()), bobFolder);
    EXPECT_TRUE(same(thumbExpected, imageBody->thumbnailLocalPath()));
    EXPECT_TRUE(same(poster, videoBody->thumbnailLocalPath()));
    EXPECT_TRUE(same(voice, voiceBody->localPath()));

    // The attachments on request: without a callback, a start and a result event each.
    // The automatic downloads' events, posted before their rows were written, are delivered first.
    AttachmentEvents bobAttachments;
    bob->flushCallbacks();
    bob->chat->addListener(&bobAttachments);
    for (const auto& m : received) bob->chat->downloadMessageAttachments(m);
    // Two events for each message, the start and the result. Both read code 0, so a failed result
    // would leave the count at one and the wait would run out.
    for (const auto& m : received) ASSERT_TRUE(bobAttachments.events.waitFor("attachments " + m->msgId() + " 0", 2));
    // The listener is a local object, so events still under way are delivered first and it is then
    // taken off, before it goes out of scope.
    bob->flushCallbacks();
    bob->chat->removeListener(&bobAttachments);
    for (const auto& m : received) {
        EXPECT_EQ(m->bodies()[0]->cast<KXFileMessageBody>()->downloadStatus(), KXFileMessageBody::DOWNLOADED);
    }
    EXPECT_TRUE(same(image, imageBody->localPath()));
    EXPECT_TRUE(same(video, videoBody->localPath()));
    EXPECT_TRUE(same(file, received[3]->bodies()[0]->cast<KXFileMessageBody>()->localPath()));
    // A uuid in text form has 36 characters, so what follows it in the local name is the
    // extension, taken from the name under which alice sent the file.
    EXPECT_EQ(KXPathUtil::lastPathComponent(received[3]->bodies()[0]->cast<KXFileMessageBody>()->localPath()).substr(36),
              ".pdf");
    bob.reset();
}

}  // namespace
}  // namespace test
}  // namespace kalvexo
