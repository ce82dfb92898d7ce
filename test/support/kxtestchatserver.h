#ifndef KALVEXO_TEST_KXTESTCHATSERVER_H
#define KALVEXO_TEST_KXTESTCHATSERVER_H

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <memory>
#include <string>

#include "support/kxtestprocess.h"

namespace kalvexo {
namespace test {

// The answer of one control call: its HTTP status and its JSON.
struct ControlAnswer {
    long status = 0;
    std::string text;
    rapidjson::Document json;
};

// The loopback chat server in a child process: `node <KX_TEST_SERVICE_DIR>/chat-server.js`, which
// prints its ports as one JSON line and serves until its standard input closes. The control
// interface (JSON over HTTP) is documented at the top of chat-server.js; bodies are given here as
// JSON text. Owned by one test binary (see TestChatServerEnvironment); control calls come from the
// test thread.
class TestChatServer {
public:
    static constexpr const char* kHost = "127.0.0.1";

    // Throws std::runtime_error when the server does not come up within 10 s.
    TestChatServer();
    // Closes the child's input, signals it and reaps it.
    ~TestChatServer();
    TestChatServer(const TestChatServer&) = delete;
    TestChatServer& operator=(const TestChatServer&) = delete;

    int virloPort() const { return mVirloPort; }
    int virlo2Port() const { return mVirlo2Port; }  // the redirect target
    int dnsPort() const { return mDnsPort; }        // the server list over TCP
    int controlPort() const { return mControlPort; }

    // POST /__control/<path> with the JSON body; throws std::runtime_error unless it answers 200.
    rapidjson::Document post(const std::string& path, const std::string& body = "{}");
    // GET /__control/<pathAndQuery>; throws unless it answers 200.
    rapidjson::Document get(const std::string& pathAndQuery);
    // Any control call, whatever it answers (a wait that timed out answers 408).
    ControlAnswer call(const std::string& method, const std::string& path, const std::string& body);

    // Forgets scripts, stores and records and closes every connection.
    void reset() { post("reset"); }
    // A fresh 2048-bit RSA key for the server; returns its public key (PEM) for the client.
    std::string useNewKey();
    // Entries matching the filter (a JSON object of the /wait fields); throws std::runtime_error
    // with the entries seen so far when fewer than count arrive in time.
    rapidjson::Document waitFor(const std::string& filter);

private:
    TestProcess mProcess;
    int mVirloPort = 0;
    int mVirlo2Port = 0;
    int mDnsPort = 0;
    int mControlPort = 0;
};

// Starts one chat server for the whole test binary. Register it once:
//   auto* gChat = static_cast<TestChatServerEnvironment*>(
//       ::testing::AddGlobalTestEnvironment(new TestChatServerEnvironment));
class TestChatServerEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;
    // Throws std::logic_error when the server did not start.
    TestChatServer& server();

private:
    std::unique_ptr<TestChatServer> mServer;
};

// A JSON text with the value as a string literal (quotes and control characters escaped).
std::string jsonString(const std::string& text);

}  // namespace test
}  // namespace kalvexo

#endif  // KALVEXO_TEST_KXTESTCHATSERVER_H
