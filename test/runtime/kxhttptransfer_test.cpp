// Uploads and downloads of KXHttpRequest against the loopback HTTP service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/kxhttprequest.h"
#include "support/kxtesthttpservice.h"
#include "support/kxtestlogcapture.h"
#include "support/kxtestports.h"
#include "support/kxtestservice.h"
#include "support/kxtesttempdir.h"

namespace kalvexo {
namespace {

using test::HeaderPairs;
using test::LogCapture;
using test::RecordedRequest;
using test::ServiceReply;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// The namespace-scope initializer calls install() during static initialization, before the tests
// run. Nothing below reads the pointer, hence maybe_unused.
[[maybe_unused]] const auto* const gHttp = test::HttpServiceEnvironment::install();

using Progress = std::vector<std::pair<double, double>>;

// The returned function holds a reference to calls, so the vector must outlive the request that
// invokes it. Reports are appended as (total, now) in the order they arrive, which is why the
// tests can take front() as the first report and back() as the last.
KXHttpRequest::ProgressFunction recordInto(Progress& calls) {
    return [&calls](double total, double now) { calls.emplace_back(total, now); };
}

// Keeps the order of the list, which the ElementsAre checks on the sent headers rely on.
KXVector<std::string> lines(std::initializer_list<std::string> items) {
    KXVector<std::string> result;
    for (const auto& item : items) result.push_back(item);
    return result;
}

// The header lines that are not libcurl's own (its default Accept included), in the order sent.
HeaderPairs callerHeaders(const RecordedRequest& request) {
    // Spelled in lower case because they are compared with the lowered name. A header named here
    // is invisible to the checks that use callerHeaders, so a test that cares about one, such as
    // Content-Type, has to ask the recorded request directly.
    static const char* const own[] = {"host", "content-length", "content-type", "expect"};
    HeaderPairs rest;
    for (const auto& header : request.headers) {
        std::string lower;
        // Header names are case-insensitive in HTTP. The cast is needed where char is signed:
        // tolower is undefined for negative values other than EOF.
        for (char c : header.first)
            lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        bool isOwn = lower == "accept" && header.second == "*/*";
        for (const char* name : own) isOwn = isOwn || lower == name;
        if (!isOwn) rest.push_back(header);
    }
    return rest;
}

HeaderPairs::value_type header(const char* name, const char* value) { return {name, value}; }

class KXHttpTransferTest : public test::HttpServiceTest {
protected:
    // googletest builds a new fixture for each test, so files do not carry over from one test to
    // another. The cases within one test do share the folder and may find what an earlier case
    // left.
    test::TempDir mFolder;
};

// ---- upload ----

TEST_F(KXHttpTransferTest, UploadSendsTheFileAsOneNamelessFormPart) {
    // The explicit length keeps the bytes after the NUL: 4 for "head", 3 control or high bytes, 4
    // for "tail", 11 in all. Built from the literal alone, the string would end at "head".
    std::string binary("head\0\xff\x01tail", 11);
    std::string large(1536 * 1024, 'x');
    // Breaks up the uniform filler so that a lost, repeated or displaced block changes the
    // content. As 4099 is 16 * 256 + 3, the marks at 0, 4099, 8198 and so on get the values 0, 3,
    // 6 and so on.
    for (size_t i = 0; i < large.size(); i += 4099) large[i] = static_cast<char>(i & 0xff);
    struct Case {
        const char* name;
        std::string content;
    } cases[] = {{"binary bytes", binary}, {"empty file", ""}, {"larger than libcurl's buffers", large}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Comes before the reply is set, so that the count of requests below covers the current
        // case alone.
        service().reset();
        service().next(ServiceReply().withBody(R"({"url":"/files/1"})"));
        const std::string path = mFolder.write("upload.bin", c.content);
        LogCapture log;
        // The header lines have no space after the colon; the checks below expect them to arrive
        // split into name and value.
        KXHttpRequest request(
            service().url("/files"),
            lines({"Authorization:Bearer tok", "thumbnail-width:10", "thumbnail-height:20"}), path,
            "holiday.jpg", 300);
        std::string response;
        // The reply sets no status, so 200 is what the service answers by default.
        EXPECT_EQ(request.upload(response), 200);
        EXPECT_EQ(response, R"({"url":"/files/1"})");

        const auto sent = service().requests();
        ASSERT_THAT(sent, SizeIs(1));
        EXPECT_EQ(sent[0].method, "POST");
        EXPECT_THAT(sent[0].header("Content-Type").value_or(""),
                    ::testing::StartsWith("multipart/form-data"));
        // The caller passed three lines; upload() itself adds "restrict-access: true" and puts it
        // after them.
        EXPECT_THAT(callerHeaders(sent[0]),
                    ElementsAre(header("Authorization", "Bearer tok"), header("thumbnail-width", "10"),
                                header("thumbnail-height", "20"), header("restrict-access", "true")));
        ASSERT_TRUE(sent[0].multipart);
        ASSERT_THAT(sent[0].parts, SizeIs(1));
        const auto& part = sent[0].parts[0];
        EXPECT_EQ(part.name, "file");
        EXPECT_EQ(part.filename, std::nullopt);
        // Exactly one header, so the part has no Content-Type of its own and its disposition names
        // no file.
        EXPECT_THAT(part.headers, ElementsAre(header("Content-Disposition", "form-data; name=\"file\"")));
        // The size is checked apart from the content because the comparison below is a plain
        // boolean: a mismatch in the 1.5 MB case then reports two numbers instead of printing both
        // strings.
        EXPECT_EQ(part.data.size(), c.content.size());
        EXPECT_TRUE(part.data == c.content);
        // The display name stays local.
        EXPECT_EQ(sent[0].body.find("holiday.jpg"), std::string::npos);

        // ElementsAre demands a single such line per upload. The text is matched only up to "time
        // spent : " because the duration differs from run to run.
        EXPECT_THAT(log.linesContaining("[upload file time]"),
                    ElementsAre(AllOf(HasSubstr("[upload file time] upload file : " + path + " size : " +
                                                std::to_string(c.content.size()) + " time spent : "))));
    }
}

// Unusable input gives -1 before anything else happens: the response is not assigned, no progress
// is reported, no upload line is logged and the service is not contacted.
TEST_F(KXHttpTransferTest, UploadRefusesWhatItCannotStream) {
    const std::string file = mFolder.write("present.txt", "data");
    const std::string folder = mFolder.file("sub");
    // Makes sub an existing directory. On Linux fopen() can open a directory for reading and only
    // the read fails, so this case needs more than a check that the path opens.
    mFolder.write("sub/inside.txt", "x");
    struct Case {
        const char* name;
        std::string url;
        std::string path;
    } cases[] = {
        {"empty URL", "", file},
        {"empty path", service().url("/files"), ""},
        {"missing file", service().url("/files"), mFolder.file("absent.txt")},
        {"a folder", service().url("/files"), folder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Progress calls;
        KXHttpRequest request(c.url, {}, c.path, 300);
        // A marker text, unlike an empty string, tells "never assigned" from "cleared".
        std::string response = "untouched";
        EXPECT_EQ(request.upload(response, recordInto(calls)), -1);
        EXPECT_EQ(response, "untouched");
        EXPECT_THAT(calls, IsEmpty());
        EXPECT_THAT(log.linesContaining("upload file"), IsEmpty());
    }
    // The loop never resets the service, so this covers all the cases together.
    EXPECT_THAT(service().requests(), IsEmpty());
}

// A status from the server is the result of upload() whether it means success or not; negative
// results are kept for uploads that got no answer. The caller therefore has to look at the status
// itself.
TEST_F(KXHttpTransferTest, UploadReturnsAnyStatusAndFollowsNoRedirect) {
    const std::string path = mFolder.write("up.txt", "content");
    struct Case {
        int status;
        std::string body;
    } cases[] = {{302, "moved"}, {413, "too large"}, {500, "broken"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        service().reset();
        // Location is sent in all three cases, but only the 302 gives it a meaning. The single
        // recorded request below shows that /other is not visited.
        service().next(ServiceReply()
                           .withStatus(c.status)
                           .withHeader("Location", service().url("/other"))
                           .withBody(c.body));
        LogCapture log;
        KXHttpRequest request(service().url("/files"), {}, path, 300);
        std::string response;
        EXPECT_EQ(request.upload(response), c.status);
        EXPECT_EQ(response, c.body);
        EXPECT_THAT(service().requests(), SizeIs(1));
        // The time line is logged for an answered upload even when the answer is an error.
        EXPECT_THAT(log.linesContaining("[upload file time]"), SizeIs(1));
    }
}

// One callback serves both directions. updateProgress prefers the download numbers as soon as a
// download total is known, so the reports switch from the size of the form to the 4 bytes of
// "done".
TEST_F(KXHttpTransferTest, UploadProgressCarriesTheUploadThenTheReply) {
    const std::string content(256 * 1024, 'u');
    const std::string path = mFolder.write("big.txt", content);
    service().next(ServiceReply().withBody("done"));
    Progress calls;
    KXHttpRequest request(service().url("/files"), {}, path, 300);
    std::string response;
    ASSERT_EQ(request.upload(response, recordInto(calls)), 200);

    ASSERT_THAT(calls, ::testing::Not(IsEmpty()));
    // The form is the file plus its boundaries and part header.
    const double formSize = calls.front().first;
    EXPECT_GT(formSize, static_cast<double>(content.size()));
    bool sawWholeForm = false;
    for (const auto& call : calls) {
        // A total of zero means the size is unknown, and updateProgress does not report it. A
        // caller may thus divide by the total.
        EXPECT_GT(call.first, 0);
        EXPECT_LE(call.second, call.first);
        // Both numbers are compared, so the finished reply, reported as (4, 4), cannot pass for
        // the finished form.
        sawWholeForm = sawWholeForm || (call.first == formSize && call.second == formSize);
    }
    EXPECT_TRUE(sawWholeForm);
    // "done" is 4 bytes long, so the last report is that of the complete reply and not of the
    // upload.
    EXPECT_EQ(calls.back(), std::make_pair(4.0, 4.0));
}

TEST_F(KXHttpTransferTest, UploadTransportFailureLogsOnlyTheFunctionLine) {
    test::ClosedPort refusing;
    const std::string path = mFolder.write("up.txt", "content");
    LogCapture log;
    KXHttpRequest request(refusing.url("/files"), {}, path, 300);
    std::string response = "untouched";
    // A failed connection gives -3, distinct from the -1 of input refused before any attempt.
    EXPECT_EQ(request.upload(response), -3);
    EXPECT_EQ(response, "untouched");
    EXPECT_EQ(request.getErrorDesc(), curl_easy_strerror(CURLE_COULDNT_CONNECT));
    // Only the end of the line is compared, as other text may come before the message. ElementsAre
    // also rules out a second line containing "Http".
    EXPECT_THAT(log.linesContaining("Http"),
                ElementsAre(EndsWith(std::string("Http function: perform error: ") +
                                     curl_easy_strerror(CURLE_COULDNT_CONNECT))));
    EXPECT_THAT(log.linesContaining("upload file"), IsEmpty());
}

// ---- download ----

TEST_F(KXHttpTransferTest, DownloadWritesTheBodyAndReportsProgressWhenTheLengthIsKnown) {
    // Smaller than the 300 KiB already in the target file, so old bytes left behind the new ones
    // would make the comparison of the contents fail.
    const std::string body(100 * 1024, 'd');
    struct Case {
        const char* name;
        bool chunked;
    } cases[] = {{"with a length", false}, {"chunked, no length", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service().reset();
        ServiceReply reply = ServiceReply().withBody(body);
        // A chunked reply carries no Content-Length, so libcurl does not know the total in
        // advance.
        if (c.chunked) reply.inChunks();
        service().next(reply);
        // An existing file is emptied first.
        const std::string path = mFolder.write("down.bin", std::string(300 * 1024, 'o'));
        LogCapture log;
        Progress calls;
        const std::string url = service().url("/files/7");
        KXHttpRequest request(url, lines({"Authorization:Bearer tok", "share-secret:s3", "thumbnail:true"}),
                              path, 300);
        EXPECT_EQ(request.download(recordInto(calls)), 200);
        EXPECT_TRUE(test::TempDir::read(path) == body);

        if (c.chunked) {
            // With an unknown total there is nothing to measure against: updateProgress makes no
            // call although bytes arrive.
            EXPECT_THAT(calls, IsEmpty());
        } else {
            ASSERT_THAT(calls, ::testing::Not(IsEmpty()));
            // The same total in all reports also shows that no upload numbers are mixed in.
            for (const auto& call : calls) EXPECT_EQ(call.first, static_cast<double>(body.size()));
            EXPECT_EQ(calls.back().second, static_cast<double>(body.size()));
        }
        const auto sent = service().requests();
        ASSERT_THAT(sent, SizeIs(1));
        EXPECT_EQ(sent[0].method, "GET");
        EXPECT_THAT(callerHeaders(sent[0]),
                    ElementsAre(header("Authorization", "Bearer tok"), header("share-secret", "s3"),
                                header("thumbnail", "true"), header("Accept", "application/octet-stream")));
        // The line names the URL, whereas that of an upload names the local path.
        EXPECT_THAT(log.linesContaining("[download file time]"),
                    ElementsAre(HasSubstr("[download file time] download file : " + url +
                                          " size : " + std::to_string(body.size()) + " time spent : ")));
    }
}

// An error status still counts as a completed transfer: its body goes into the target file, the
// error description stays empty and the time line is logged. Only the returned 404 tells the
// caller that the file does not hold the document asked for.
TEST_F(KXHttpTransferTest, DownloadKeepsTheErrorDocumentOfAnErrorStatus) {
    service().next(ServiceReply().withStatus(404).withBody("no such file"));
    const std::string path = mFolder.file("missing.bin");
    LogCapture log;
    KXHttpRequest request(service().url("/files/404"), {}, path, 300);
    EXPECT_EQ(request.download(KXHttpRequest::ProgressFunction([](double, double) {})), 404);
    EXPECT_EQ(test::TempDir::read(path), "no such file");
    EXPECT_EQ(request.getErrorDesc(), "");
    EXPECT_THAT(log.linesContaining("[download file time]"), SizeIs(1));
}

// The target is tried before the request goes out, so a bad path costs no traffic, as the empty
// request list at the end shows. Missing parent folders are not created.
TEST_F(KXHttpTransferTest, DownloadRefusesTargetsItCannotWrite) {
    const auto ignore = KXHttpRequest::ProgressFunction([](double, double) {});
    struct Case {
        const char* name;
        std::string url;
        std::string path;
    } cases[] = {
        {"empty URL", "", mFolder.file("a.bin")},
        {"empty path", service().url("/files/1"), ""},
        {"folder that does not exist", service().url("/files/1"), mFolder.file("no/such/folder/a.bin")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KXHttpRequest request(c.url, {}, c.path, 300);
        EXPECT_EQ(request.download(ignore), -1);
    }
    EXPECT_THAT(service().requests(), IsEmpty());
}

TEST_F(KXHttpTransferTest, DownloadTimeOutKeepsTheBytesReceived) {
    // 100 bytes promised, 7 sent, then silence.
    service().next(ServiceReply().withHeader("Content-Length", "100").withBody("partial").leftOpen());
    const std::string path = mFolder.file("slow.bin");
    LogCapture log;
    // The last argument is the time limit. The value 1 lets it expire while 93 of the 100 promised
    // bytes are outstanding; the other tests use 300 to keep it out of play.
    KXHttpRequest request(service().url("/files/slow"), {}, path, 1);
    EXPECT_EQ(request.download(KXHttpRequest::ProgressFunction([](double, double) {})), -4);
    // Bytes are kept when a transfer breaks off, so the presence of the file does not prove a
    // complete download. The caller has to go by the result.
    EXPECT_EQ(test::TempDir::read(path), "partial");
    EXPECT_EQ(request.getErrorDesc(), curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
    EXPECT_THAT(log.linesContaining("[download file time]"), IsEmpty());
}

// /dev/full is a Linux device that opens normally and fails writes with "no space left". A body
// this short can sit in an output buffer, so the failure may appear only when the buffer is
// flushed; it must still end as a write error.
TEST_F(KXHttpTransferTest, DownloadFailsWhenTheFileCannotTakeTheBytes) {
    service().next(ServiceReply().withBody("more than a full disk holds"));
    LogCapture log;
    KXHttpRequest request(service().url("/files/full"), {}, "/dev/full", 300);
    EXPECT_EQ(request.download(KXHttpRequest::ProgressFunction([](double, double) {})), -2);
    EXPECT_EQ(request.getErrorDesc(), curl_easy_strerror(CURLE_WRITE_ERROR));
    EXPECT_THAT(log.linesContaining("Http function: "), SizeIs(1));
    EXPECT_THAT(log.linesContaining("[download file time]"), IsEmpty());
}

// Follows one redirect per case and compares the caller's headers on both hops. The first request
// carries them all; the second keeps Authorization and share-secret only if host and port are
// unchanged.
TEST_F(KXHttpTransferTest, DownloadFollowsRedirectsAndKeepsCredentialsAtHome) {
    struct Case {
        const char* name;
        std::string listener;  // where the redirect points
        bool relative;
        bool credentialsFollow;
    } cases[] = {
        {"same origin", "main", false, true},
        {"relative location", "main", true, true},
        {"another host", "second-host", false, false},
        {"another port", "second-port", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A missing listener is recorded as a failure, but the loop goes on so that the remaining
        // cases still run.
        if (!service().hasListener(c.listener)) {
            ADD_FAILURE() << "the service has no listener " << c.listener;
            continue;
        }
        service().reset();
        // The relative form has no scheme or host, so the client has to resolve it against the URL
        // of /start.
        const std::string target = c.relative ? "/final" : service().url("/final", c.listener);
        // Each reply is tied to its path by at(), so the document can only answer the request that
        // follows the redirect.
        service().next(
            ServiceReply().at("/start").withStatus(302).withHeader("Location", target).withBody("moved"));
        service().next(ServiceReply().at("/final").withBody("the document"));
        const std::string path = mFolder.file("redirected.bin");
        KXHttpRequest request(service().url("/start"),
                              lines({"Authorization:Bearer tok", "share-secret:s3", "thumbnail:true"}), path,
                              300);
        EXPECT_EQ(request.download(KXHttpRequest::ProgressFunction([](double, double) {})), 200);
        // The "moved" body of the 302 must not end up in front of the document.
        EXPECT_EQ(test::TempDir::read(path), "the document");

        const auto sent = service().requests();
        ASSERT_THAT(sent, SizeIs(2));
        EXPECT_EQ(sent[1].listener, service().address(c.listener));
        EXPECT_EQ(sent[1].url, "/final");
        const HeaderPairs all = {header("Authorization", "Bearer tok"), header("share-secret", "s3"),
                                 header("thumbnail", "true"), header("Accept", "application/octet-stream")};
        // The two credential headers are gone, while thumbnail and Accept are harmless to another
        // origin and still go along in their usual order.
        const HeaderPairs withoutCredentials = {header("thumbnail", "true"),
                                                header("Accept", "application/octet-stream")};
        EXPECT_EQ(callerHeaders(sent[0]), all);
        EXPECT_EQ(callerHeaders(sent[1]), c.credentialsFollow ? all : withoutCredentials);
    }
}

// A redirect to file: or ftp: ends with -5 after the first request, and a chain that is too long
// ends with -2.
TEST_F(KXHttpTransferTest, DownloadRedirectsStayWithinHttpAndAreLimited) {
    struct Case {
        const char* name;
        std::string location;
        // The loop gets 5 replies more than the limit, so it is the limit that stops it and not a
        // lack of replies.
        int times;
        int64_t result;
        // A limit of N allows N + 1 requests: the original one and N that follow redirects.
        size_t requests;
    } cases[] = {
        {"to a local file", "file:///etc/hostname", 1, -5, 1},
        {"to another protocol", "ftp://127.0.0.1:1/x", 1, -5, 1},
        {"in a loop", "/loop", KXHttpRequest::kMaxRedirects + 5, -2, KXHttpRequest::kMaxRedirects + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service().reset();
        service().next(ServiceReply()
                           .at("/loop")
                           .repeated(c.times)
                           .withStatus(302)
                           .withHeader("Location", c.location)
                           .withBody("moved"));
        const std::string path = mFolder.file("redirect.bin");
        KXHttpRequest request(service().url("/loop"), {}, path, 300);
        EXPECT_EQ(request.download(KXHttpRequest::ProgressFunction([](double, double) {})), c.result);
        // The bodies of the redirects are discarded even when no final document ever arrives.
        EXPECT_EQ(test::TempDir::read(path), "");
        EXPECT_THAT(service().requests(), SizeIs(c.requests));
    }
}

// The two answers depend on different URLs. The protocols follow from the current hop: once it is
// https, only https is allowed. Credentials follow from comparing the very first URL with the next
// one by scheme, host and port, so they return when a chain comes back to its first origin, as in
// the fourth row. Host case and an explicit default port make no difference (A.Example:443), but
// the host has to match as a whole, and a target that cannot be parsed gets none.
TEST(KXHttpRedirectRuleTest, NeverLeavesHttpsAndSendsCredentialsOnlyToTheFirstOrigin) {
    struct Case {
        const char* first;
        const char* from;
        const char* to;
        const char* protocols;
        bool credentials;
    } cases[] = {
        {"http://a.example/x", "http://a.example/x", "http://a.example/y", "http,https", true},
        {"http://a.example/x", "http://a.example/x", "https://a.example/y", "http,https", false},
        {"https://a.example/x", "https://a.example/x", "http://a.example/y", "https", false},
        {"http://a.example/x", "https://b.example/x", "http://a.example/y", "https", true},
        {"https://a.example/x", "https://a.example/x", "https://A.Example:443/y", "https", true},
        {"https://a.example/x", "https://a.example/x", "https://a.example:8443/y", "https", false},
        {"http://a.example/x", "http://a.example/x", "http://b.example/y", "http,https", false},
        {"http://a.example/x", "http://a.example/x", "http://a.example.evil/y", "http,https", false},
        {"http://a.example/x", "http://a.example/x", "not a url", "http,https", false},
    };
    for (const auto& c : cases) {
        // Names the hop in a failure; the first URL is left out, although the credentials answer
        // depends on it.
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        const auto rule = KXHttpRequest::redirectRule(c.first, c.from, c.to);
        EXPECT_EQ(rule.protocols, c.protocols);
        EXPECT_EQ(rule.sendCredentials, c.credentials);
    }
}

// A direction is reported only if its total is not zero, and the download is looked at first. With
// (100, 40, 900, 900) the callback gets (100, 40); with (0, 5, 0, 7) it gets nothing, although
// bytes have moved.
TEST(KXHttpProgressTest, ReportsDownloadNumbersFirstThenUploadNumbers) {
    struct Case {
        double downloadTotal, downloaded, uploadTotal, uploaded;
        // nullopt stands for "the callback is not called".
        std::optional<std::pair<double, double>> call;
    } cases[] = {
        {0, 0, 0, 0, std::nullopt},
        {0, 5, 0, 7, std::nullopt},
        {100, 40, 0, 0, std::make_pair(100.0, 40.0)},
        {100, 40, 900, 900, std::make_pair(100.0, 40.0)},
        {0, 0, 900, 300, std::make_pair(900.0, 300.0)},
    };
    for (const auto& c : cases) {
        Progress calls;
        // The result must be 0: libcurl aborts a transfer when its progress callback returns
        // anything else.
        EXPECT_EQ(KXHttpRequest::updateProgress(recordInto(calls), c.downloadTotal, c.downloaded,
                                                c.uploadTotal, c.uploaded),
                  0);
        if (c.call) {
            EXPECT_THAT(calls, ElementsAre(*c.call));
        } else {
            EXPECT_THAT(calls, IsEmpty());
        }
    }
    // An empty function is skipped rather than thrown through libcurl.
    EXPECT_EQ(KXHttpRequest::updateProgress(KXHttpRequest::ProgressFunction(), 1, 1, 0, 0), 0);
}

}  // namespace
}  // namespace kalvexo
