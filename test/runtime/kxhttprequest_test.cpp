#include "runtime/kxhttprequest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "runtime/kxwaitabort.h"
#include "support/kxtesthttpservice.h"
#include "support/kxtestlogcapture.h"
#include "support/kxtestports.h"
#include "support/kxtestservice.h"
#include "support/kxtesttempdir.h"

namespace kalvexo {
namespace {

using test::HeaderPairs;
using test::LogCapture;
using test::ServiceReply;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

[[maybe_unused]] const auto* const gHttp = test::HttpServiceEnvironment::install();

class KXHttpRequestTest : public test::HttpServiceTest {
protected:
    static KXMap<std::string, KXAttributeValue> noParams() { return {}; }
    static KXMap<std::string, KXAttributeValue> teamParams() {
        KXMap<std::string, KXAttributeValue> params;
        params.insert({"name", KXAttributeValue(std::string("team"))});
        params.insert({"maxusers", KXAttributeValue(200)});
        return params;
    }
};

// The header lines that libcurl itself writes; everything else must be the caller's.
HeaderPairs withoutLibraryHeaders(const HeaderPairs& headers) {
    static const std::set<std::string> own = {"host", "accept", "content-length", "content-type"};
    HeaderPairs rest;
    for (const auto& header : headers) {
        std::string lower;
        for (char c : header.first)
            lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        if (!own.count(lower)) rest.push_back(header);
    }
    return rest;
}

TEST_F(KXHttpRequestTest, SendsMethodAndBodyAsBuilt) {
    const std::string team = R"({"maxusers":200,"name":"team"})";
    struct Case {
        const char* name;
        std::string method;
        bool withParams;
        std::string bodyJson;
        std::string sentMethod;
        std::string sentBody;
    } cases[] = {
        {"perform without parameters", "", false, "", "GET", ""},
        {"perform with parameters", "", true, "", "POST", team},
        {"DELETE without parameters", "DELETE", false, "", "DELETE", ""},
        {"PUT with parameters", "PUT", true, "", "PUT", team},
        {"GET keeps its parameters as a body", "GET", true, "", "GET", team},
        {"body text alone", "", false, R"({"a": [1, 2]})", "POST", R"({"a": [1, 2]})"},
        {"parameters win over the body text", "POST", true, R"({"ignored":1})", "POST", team},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service().reset();
        service().next(ServiceReply().withBody("reply body"));
        KXHttpRequest request(service().url("/rest"), {}, c.withParams ? teamParams() : noParams(), 5);
        if (!c.bodyJson.empty()) request.setBodyJsonStr(c.bodyJson);
        std::string response;
        const int64_t result =
            c.method.empty() ? request.perform(response) : request.performWithMethod(response, c.method);

        EXPECT_EQ(result, 200);
        EXPECT_EQ(response, "reply body");
        const auto sent = service().requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].method, c.sentMethod);
        EXPECT_EQ(sent[0].body, c.sentBody);
        EXPECT_EQ(sent[0].url, "/rest");
    }
}

TEST_F(KXHttpRequestTest, ParameterValuesKeepTheirJsonTypes) {
    KXMap<std::string, KXAttributeValue> params;
    params.insert({"public", KXAttributeValue(true)});
    params.insert({"members", KXAttributeValue(std::vector<std::string>{"ann", "bo"})});
    params.insert({"ratio", KXAttributeValue(0.5)});
    params.insert({"desc", KXAttributeValue(std::string("say \"hi\""))});
    params.insert({"none", KXAttributeValue()});
    KXHttpRequest request(service().url("/typed"), {}, params, 5);
    std::string response;
    ASSERT_EQ(request.perform(response), 200);
    EXPECT_EQ(service().requests().at(0).body,
              R"({"desc":"say \"hi\"","members":["ann","bo"],"none":null,"public":true,"ratio":0.5})");
}

TEST_F(KXHttpRequestTest, SendsTheCallersHeaderLinesOnlyInTheirOrder) {
    KXVector<std::string> lines;
    lines.push_back("Authorization:Bearer abc");
    lines.push_back("Content-Type:application/json");
    lines.push_back("X-Trace: 7");
    std::string response;

    KXHttpRequest withLines(service().url("/h"), lines, teamParams(), 5);
    ASSERT_EQ(withLines.perform(response), 200);
    KXHttpRequest withoutLines(service().url("/h"), {}, teamParams(), 5);
    ASSERT_EQ(withoutLines.perform(response), 200);

    const auto sent = service().requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_THAT(withoutLibraryHeaders(sent[0].headers),
                ElementsAre(std::make_pair(std::string("Authorization"), std::string("Bearer abc")),
                            std::make_pair(std::string("X-Trace"), std::string("7"))));
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    // No line of the request's own, no user agent.
    EXPECT_THAT(withoutLibraryHeaders(sent[1].headers), IsEmpty());
}

TEST_F(KXHttpRequestTest, CompletedExchangeReturnsItsStatus) {
    struct Case {
        int status;
        HeaderPairs headers;
        std::string body;
    } cases[] = {
        {201, {}, R"({"id":1})"},   {204, {}, ""},       {302, {{"Location", "/elsewhere"}}, "moved"},
        {404, {}, "no such group"}, {500, {}, "broken"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        service().reset();
        ServiceReply reply = ServiceReply().withStatus(c.status).withBody(c.body);
        reply.headers = c.headers;
        service().next(reply);
        KXHttpRequest request(service().url("/status"), {}, noParams(), 5);
        std::string response = "stale";
        EXPECT_EQ(request.perform(response), c.status);
        EXPECT_EQ(response, c.body);
        EXPECT_EQ(request.getErrorDesc(), "");
        // A redirect is returned, never followed.
        EXPECT_EQ(service().requests().size(), 1u);
    }
}

// A reply longer than the bound is cut off where it passes it: nothing of it is handed over nor
// held, the exchange is not tried again, and a reply of the bound itself still comes whole.
TEST_F(KXHttpRequestTest, AReplyPastItsBoundIsCutOffAndNothingOfItKept) {
    test::TempDir dir;
    const std::string file = dir.write("upload.bin", "file bytes");
    struct Case {
        const char* name;
        size_t bound;  // 0: the default
        ServiceReply reply;
        bool upload;
        int64_t result;
    };
    const size_t cap = KXHttpRequest::kDefaultMaxReplyBytes;
    const Case cases[] = {
        {"the bound itself", 1000, ServiceReply().withGeneratedBody(1000), false, 200},
        {"a byte over", 1000, ServiceReply().withGeneratedBody(1001), false, KXHttpRequest::kReplyTooLong},
        {"over, without a length", 1000, ServiceReply().withGeneratedBody(1001).inChunks(), false,
         KXHttpRequest::kReplyTooLong},
        {"over, an error status", 1000, ServiceReply().withStatus(500).withGeneratedBody(1001), false,
         KXHttpRequest::kReplyTooLong},
        {"an upload's reply over", 1000, ServiceReply().withGeneratedBody(1001), true, KXHttpRequest::kReplyTooLong},
        {"the default bound itself", 0, ServiceReply().withGeneratedBody(static_cast<long long>(cap)).streamed(),
         false, 200},
        {"a byte over the default", 0, ServiceReply().withGeneratedBody(static_cast<long long>(cap) + 1).streamed(),
         false, KXHttpRequest::kReplyTooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service().reset();
        service().next(c.reply);
        LogCapture log;
        std::string response = "untouched";
        int64_t result;
        if (c.upload) {
            KXHttpRequest request(service().url("/files"), {}, file, 5);
            if (c.bound > 0) request.setMaxReplyBytes(c.bound);
            result = request.upload(response);
            EXPECT_EQ(request.getErrorDesc(), result == 200 ? "" : "reply longer than 1000 bytes");
        } else {
            KXHttpRequest request(service().url("/big"), {}, noParams(), 30);
            if (c.bound > 0) request.setMaxReplyBytes(c.bound);
            request.setRetryTimes(3);
            result = request.perform(response);
            const size_t bound = c.bound > 0 ? c.bound : cap;
            EXPECT_EQ(request.getErrorDesc(), result == 200 ? "" : "reply longer than " + std::to_string(bound) + " bytes");
        }
        EXPECT_EQ(result, c.result);
        if (c.result == 200) {
            EXPECT_EQ(response.size(), c.bound > 0 ? c.bound : cap);
        } else {
            EXPECT_TRUE(response == "untouched") << response.size();
            EXPECT_EQ(log.linesContaining("cut off").size(), 1u);
        }
        EXPECT_EQ(service().requests().size(), 1u);
    }
}

// A huge reply is not read to its end: the transfer stops where the bound is passed, so the service
// writes little more than the bound and the socket buffers take.
TEST_F(KXHttpRequestTest, AHugeReplyIsAbortedAtTheBound) {
    const long long huge = 512LL * 1024 * 1024;
    service().next(ServiceReply().at("/huge").withGeneratedBody(huge).streamed());
    KXHttpRequest request(service().url("/huge"), {}, noParams(), 60);
    std::string response;
    EXPECT_EQ(request.perform(response), KXHttpRequest::kReplyTooLong);
    EXPECT_TRUE(response.empty());
    const auto requests = service().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_GE(requests[0].sent, static_cast<long long>(KXHttpRequest::kDefaultMaxReplyBytes)) << requests[0].sent;
    EXPECT_LT(requests[0].sent, static_cast<long long>(KXHttpRequest::kDefaultMaxReplyBytes) + 64LL * 1024 * 1024)
        << requests[0].sent;
}

TEST_F(KXHttpRequestTest, EmptyUrlSendsNothingAndLogsNothing) {
    LogCapture log;
    KXHttpRequest request("", {}, teamParams(), 5);
    std::string response = "untouched";
    EXPECT_EQ(request.perform(response), -1);
    EXPECT_EQ(response, "untouched");
    EXPECT_EQ(request.getErrorDesc(), "");
    EXPECT_THAT(log.linesContaining("Http"), IsEmpty());
}

TEST_F(KXHttpRequestTest, TransportFailuresMapToTheirResults) {
    test::ClosedPort refusing;
    test::UnansweredPort unanswered;
    service().next(ServiceReply().at("/slow").withBody("late").after(3000));
    struct Case {
        const char* name;
        std::string url;
        int64_t timeout;
        int64_t connectTimeout;
        int64_t result;
        CURLcode code;
    } cases[] = {
        {"refused", refusing.url(), 5, 60, -3, CURLE_COULDNT_CONNECT},
        {"no answer within the time-out", service().url("/slow"), 1, 60, -4, CURLE_OPERATION_TIMEDOUT},
        {"connect phase over its own limit", unanswered.url(), 30, 1, -4, CURLE_OPERATION_TIMEDOUT},
        {"unknown host", "http://no-such-host.invalid/", 5, 60, -5, CURLE_COULDNT_RESOLVE_HOST},
        {"scheme other than http and https", "file:///etc/hostname", 5, 60, -5, CURLE_UNSUPPORTED_PROTOCOL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        KXHttpRequest request(c.url, {}, noParams(), c.timeout);
        request.setConnectTimeout(c.connectTimeout);
        std::string response = "untouched";
        EXPECT_EQ(request.perform(response), c.result);
        EXPECT_EQ(response, "untouched");
        EXPECT_EQ(request.getErrorDesc(), curl_easy_strerror(c.code));
        EXPECT_THAT(log.linesContaining("Http "),
                    ElementsAre(::testing::EndsWith("Http error code: " + std::to_string(c.code)),
                                ::testing::EndsWith(std::string("Http error function: perform error: ") +
                                                    curl_easy_strerror(c.code))));
    }
}

TEST_F(KXHttpRequestTest, CurlCodesMapToResults) {
    struct Case {
        int code;
        int64_t result;
    } cases[] = {
        {CURLE_COULDNT_CONNECT, -3},
        {CURLE_OPERATION_TIMEDOUT, -4},
        {CURLE_UNSUPPORTED_PROTOCOL, -5},
        {CURLE_COULDNT_RESOLVE_PROXY, -5},
        {CURLE_COULDNT_RESOLVE_HOST, -5},
        {CURLE_REMOTE_ACCESS_DENIED, -5},
        {CURLE_SSL_CONNECT_ERROR, -5},
        {51, -5},
        {CURLE_SSL_ENGINE_NOTFOUND, -5},
        {CURLE_SSL_ENGINE_SETFAILED, -5},
        {CURLE_SSL_CERTPROBLEM, -5},
        {CURLE_PEER_FAILED_VERIFICATION, -5},
        {CURLE_LOGIN_DENIED, -5},
        {CURLE_SSL_CACERT_BADFILE, -5},
        {CURLE_SSH, -5},
        {CURLE_AGAIN, -6},
        // Everything else is the general failure.
        {CURLE_OK, -2},
        {CURLE_FAILED_INIT, -2},
        {CURLE_PARTIAL_FILE, -2},
        {CURLE_WRITE_ERROR, -2},
        {CURLE_OUT_OF_MEMORY, -2},
        {CURLE_TOO_MANY_REDIRECTS, -2},
        {CURLE_GOT_NOTHING, -2},
        {CURLE_RECV_ERROR, -2},
        {CURLE_SSL_CIPHER, -2},
        {CURLE_SSL_INVALIDCERTSTATUS, -2},
        {CURL_LAST, -2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KXHttpRequest::resultForCurlCode(static_cast<CURLcode>(c.code)), c.result)
            << "code " << c.code;
    }
}

TEST_F(KXHttpRequestTest, RetryTimesSetsTheAttemptsOnTransportFailure) {
    test::ClosedPort refusing;
    struct Case {
        int32_t set;
        size_t attempts;
    } cases[] = {{0, 1}, {-1, 1}, {3, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        LogCapture log;
        KXHttpRequest request(refusing.url(), {}, noParams(), 5);
        request.setRetryTimes(c.set);
        std::string response;
        EXPECT_EQ(request.perform(response), -3);
        EXPECT_EQ(log.linesContaining("Http error code: 7").size(), c.attempts);
        EXPECT_EQ(log.linesContaining("Http error function: perform").size(), c.attempts);
    }
}

TEST_F(KXHttpRequestTest, RetryHandsOverOnlyTheSuccessfulAttemptsBody) {
    // The first answer promises 100 bytes and breaks off after 7.
    service().next(ServiceReply().withHeader("Content-Length", "100").withBody("partial").brokenOff());
    service().next(ServiceReply().withStatus(201).withBody("complete"));
    KXHttpRequest request(service().url("/retry"), {}, teamParams(), 5);
    request.setRetryTimes(2);
    std::string response;
    EXPECT_EQ(request.perform(response), 201);
    EXPECT_EQ(response, "complete");
    // A later success leaves the earlier failure's text.
    EXPECT_EQ(request.getErrorDesc(), curl_easy_strerror(CURLE_PARTIAL_FILE));
    const auto sent = service().requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].body, sent[0].body);
}

TEST_F(KXHttpRequestTest, CompletedExchangeIsNeverRepeated) {
    service().next(ServiceReply().withStatus(503).withBody("busy"));
    KXHttpRequest request(service().url("/once"), {}, noParams(), 5);
    request.setRetryTimes(3);
    std::string response;
    EXPECT_EQ(request.perform(response), 503);
    EXPECT_EQ(service().requests().size(), 1u);
}

// Lifts the transfer hook when a test ends, also when it fails early.
struct HookGuard {
    ~HookGuard() { KXHttpRequest::setTransferHook(nullptr); }
};

TEST_F(KXHttpRequestTest, TheTransferHookAnswersExchangesItChoosesAndLetsTheRestGoOut) {
    HookGuard guard;
    std::vector<std::string> asked;
    std::vector<int64_t> answers = {-6};
    KXHttpRequest::setTransferHook([&](const std::string& url, const std::string& method) -> std::optional<int64_t> {
        asked.push_back(method + " " + url);
        if (answers.empty()) return std::nullopt;
        const int64_t result = answers.front();
        answers.erase(answers.begin());
        return result;
    });
    service().next(ServiceReply().withStatus(201).withBody("sent"));
    const std::string url = service().url("/hooked");
    std::string response = "kept";
    KXHttpRequest first(url, {}, noParams(), 5);
    EXPECT_EQ(first.performWithMethod(response, "PUT"), -6);
    EXPECT_EQ(response, "kept");
    EXPECT_TRUE(service().requests().empty());

    KXHttpRequest second(url, {}, teamParams(), 5);
    EXPECT_EQ(second.perform(response), 201);
    EXPECT_EQ(response, "sent");
    EXPECT_THAT(asked, ElementsAre("PUT " + url, "POST " + url));
    ASSERT_EQ(service().requests().size(), 1u);

    // Uploads and downloads ask it too.
    answers = {-5, -3};
    KXHttpRequest upload(url, {}, std::string(KX_SOURCE_DIR "/CMakeLists.txt"), 5);
    EXPECT_EQ(upload.upload(response), -5);
    KXHttpRequest download(url, {}, std::string("/dev/null"), 5);
    EXPECT_EQ(download.download(KXHttpRequest::ProgressFunction()), -3);
    EXPECT_EQ(service().requests().size(), 1u);

    KXHttpRequest::setTransferHook(nullptr);
    service().next(ServiceReply().withBody("free"));
    KXHttpRequest third(url, {}, noParams(), 5);
    EXPECT_EQ(third.perform(response), 200);
    EXPECT_EQ(asked.size(), 4u);
}

TEST_F(KXHttpRequestTest, ScriptedRepliesMatchTheMethodAndThePathAsSent) {
    service().next(ServiceReply().at("/item/a%2Fb").forMethod("PUT").withStatus(201).withBody("put"));
    service().next(ServiceReply().at("/item/a%2Fb").forMethod("GET").withStatus(202).withBody("get"));
    std::string response;
    KXHttpRequest get(service().url("/item/a%2Fb?x=1"), {}, noParams(), 5);
    EXPECT_EQ(get.performWithMethod(response, "GET"), 202);
    EXPECT_EQ(response, "get");
    KXHttpRequest put(service().url("/item/a%2Fb"), {}, teamParams(), 5);
    EXPECT_EQ(put.performWithMethod(response, "PUT"), 201);
    EXPECT_EQ(response, "put");
}

}  // namespace
}  // namespace kalvexo

namespace kalvexo {
namespace {

// A request whose owner gives up, or whose thread is being torn down (its KXWaitAbort check says
// so while it watches): either ends a REST call, an upload and a download alike with -2 long
// before the server's delayed reply, and a request made after it sends nothing.
TEST_F(KXHttpRequestTest, CancelFlagOrTheThreadsEndEndsEveryKindOfExchange) {
    test::TempDir dir;
    dir.write("up.bin", std::string(1024, 'u'));
    struct Case {
        const char* name;
        std::function<int64_t(KXHttpRequest::CancelFlag)> run;
    };
    const std::string url = service().url("/slow");
    const Case cases[] = {
        {"rest",
         [&](KXHttpRequest::CancelFlag flag) {
             KXHttpRequest request(url, {}, noParams(), 300);
             request.setCancelFlag(std::move(flag));
             std::string response;
             return request.perform(response);
         }},
        {"upload",
         [&](KXHttpRequest::CancelFlag flag) {
             KXHttpRequest request(url, {}, dir.path() + "/up.bin", 300);
             request.setCancelFlag(std::move(flag));
             std::string response;
             return request.upload(response);
         }},
        {"download",
         [&](KXHttpRequest::CancelFlag flag) {
             KXHttpRequest request(url, {}, dir.path() + "/down.bin", 300);
             request.setCancelFlag(std::move(flag));
             return request.download([](double, double) {});
         }},
    };
    for (const Case& c : cases) {
        for (const bool byThread : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (byThread ? ", the thread's end" : ", the flag"));
            service().reset();
            service().next(ServiceReply().at("/slow").withBody("late").after(30000));
            auto flag = std::make_shared<std::atomic<bool>>(false);
            std::unique_ptr<KXWaitAbort::Watch> watch;
            if (byThread) {
                KXWaitAbort::setThreadCheck([flag] { return flag->load(); });
                watch = std::make_unique<KXWaitAbort::Watch>();
            }
            const KXHttpRequest::CancelFlag given = byThread ? nullptr : flag;
            const auto start = std::chrono::steady_clock::now();
            std::thread owner([flag] {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                flag->store(true);
            });
            EXPECT_EQ(-2, c.run(given));
            owner.join();
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));

            service().reset();
            EXPECT_EQ(-2, c.run(given));
            EXPECT_TRUE(service().requests().empty());
            watch.reset();
            KXWaitAbort::setThreadCheck({});
        }
    }
}

}  // namespace
}  // namespace kalvexo
