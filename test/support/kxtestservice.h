#ifndef KALVEXO_TEST_KXTESTSERVICE_H
#define KALVEXO_TEST_KXTESTSERVICE_H

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/kxtestprocess.h"

namespace kalvexo {
namespace test {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// One scripted reply of a loopback service; the fields are those of the control protocol at the
// top of test/service/http-server.js. Built with the chained setters:
//   ServiceReply().withStatus(302).withHeader("Location", target).withBody("moved")
struct ServiceReply {
    std::string path;  // empty: any path
    std::string method;  // empty: any method
    int times = 1;  // -1: every matching request until a reset
    int status = 200;
    HeaderPairs headers;
    std::string body;
    // Above 0: a generated body of that many bytes, pattern repeated (empty: the bytes 0 to 255).
    long long bodySize = 0;
    std::string bodyPattern;
    int delayMs = 0;
    bool stream = false;
    bool chunked = false;
    bool hang = false;
    bool abort = false;
    bool hold = false;

    ServiceReply& at(std::string replyPath) {
        path = std::move(replyPath);
        return *this;
    }
    ServiceReply& forMethod(std::string replyMethod) {
        method = std::move(replyMethod);
        return *this;
    }
    ServiceReply& repeated(int count) {
        times = count;
        return *this;
    }
    ServiceReply& withStatus(int code) {
        status = code;
        return *this;
    }
    ServiceReply& withHeader(std::string name, std::string value) {
        headers.emplace_back(std::move(name), std::move(value));
        return *this;
    }
    ServiceReply& withBody(std::string bytes) {
        body = std::move(bytes);
        return *this;
    }
    ServiceReply& withGeneratedBody(long long size, std::string pattern = std::string()) {
        bodySize = size;
        bodyPattern = std::move(pattern);
        return *this;
    }
    ServiceReply& after(int milliseconds) {
        delayMs = milliseconds;
        return *this;
    }
    // The generated body in drained writes; the request's record counts what went out (sent).
    ServiceReply& streamed() {
        stream = true;
        return *this;
    }
    ServiceReply& inChunks() {
        chunked = true;
        return *this;
    }
    ServiceReply& leftOpen() {
        hang = true;
        return *this;
    }
    ServiceReply& brokenOff() {
        abort = true;
        return *this;
    }
    // Answered only at TestService::release (or reset); the request is recorded when it arrives.
    ServiceReply& heldBack() {
        hold = true;
        return *this;
    }
};

struct RecordedPart {
    std::optional<std::string> name;
    std::optional<std::string> filename;
    HeaderPairs headers;
    std::string data;  // empty above the service's hex limit; length and sha256 always hold
    long long length = 0;
    std::string sha256;  // lower-case hex
};

// A request as the service received it.
struct RecordedRequest {
    std::string listener;  // "host:port" that took it
    std::string method;
    std::string url;      // path and query
    HeaderPairs headers;  // order and case as received
    std::string body;  // empty above the service's hex limit; bodyLength and bodySha256 always hold
    long long bodyLength = 0;
    std::string bodySha256;  // lower-case hex
    bool multipart = false;
    std::vector<RecordedPart> parts;
    long long sent = -1;  // body bytes a streamed reply has written so far; -1 for other replies

    // Value of the first header of that name (any case).
    std::optional<std::string> header(const std::string& name) const;
};

// A loopback service in a child process: `node <KX_TEST_SERVICE_DIR>/<script>`, which prints its
// listeners as one JSON line and serves until its standard input closes. Owned by one test binary
// (see TestServiceEnvironment); the control calls are made from the test thread.
class TestService {
public:
    // Throws std::runtime_error when the service does not come up within 10 s.
    explicit TestService(const std::string& script);
    // Closes the child's input, signals it and reaps it.
    ~TestService();
    TestService(const TestService&) = delete;
    TestService& operator=(const TestService&) = delete;

    bool hasListener(const std::string& name) const { return mListeners.count(name) != 0; }
    // "http://host:port" + path on the named listener ("main", "second-host", "second-port").
    std::string url(const std::string& path, const std::string& listener = "main") const;
    // "host:port" of the named listener, as RecordedRequest::listener gives it.
    std::string address(const std::string& listener = "main") const;

    void next(const ServiceReply& reply);
    std::vector<RecordedRequest> requests();
    void reset();
    // Sends the held answers of heldBack() replies, oldest first; answers how many.
    int release();
    // The HTTP service's file store ("/chatfiles" uploads and their downloads); off after reset().
    void setFileStore(bool on);
    // Any other control call: POST /__control/<path> with the JSON body; answers its text.
    std::string post(const std::string& path, const std::string& body) {
        return control("POST", "/__control/" + path, body);
    }

private:
    std::string control(const std::string& method, const std::string& path, const std::string& body);

    TestProcess mProcess;
    std::map<std::string, std::pair<std::string, int>> mListeners;
};

// Starts one service for the whole test binary. Register it once:
//   auto* gHttp = static_cast<TestServiceEnvironment*>(
//       ::testing::AddGlobalTestEnvironment(new TestServiceEnvironment("http-server.js")));
class TestServiceEnvironment : public ::testing::Environment {
public:
    explicit TestServiceEnvironment(std::string script) : mScript(std::move(script)) {}
    void SetUp() override;
    void TearDown() override;
    // Throws std::logic_error when the service did not start.
    TestService& service();

private:
    std::string mScript;
    std::unique_ptr<TestService> mService;
};

}  // namespace test
}  // namespace kalvexo

#endif  // KALVEXO_TEST_KXTESTSERVICE_H
