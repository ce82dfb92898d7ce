#include "kxtestchatserver.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <poll.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "kxcurl.h"

extern char** environ;

namespace kalvexo {
namespace test {

namespace {

constexpr int kStartSeconds = 10;
// A wait may last up to the server's own cap of 120 s; other calls answer at once.
constexpr long kControlSeconds = 130;

size_t collect(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// Reads one line from fd within the deadline; what follows the line is dropped.
std::string readLine(int fd, std::chrono::steady_clock::time_point deadline) {
    std::string line;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) throw std::runtime_error("chat server did not report its ports in time");
        pollfd waiting{fd, POLLIN, 0};
        const int ready = poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready <= 0) continue;
        char buffer[512];
        const ssize_t got = read(fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) throw std::runtime_error("chat server ended before it reported its ports");
        line.append(buffer, static_cast<size_t>(got));
        const size_t end = line.find('\n');
        if (end != std::string::npos) return line.substr(0, end);
    }
}

int portOf(const rapidjson::Document& ports, const char* name) {
    if (!ports.HasMember(name) || !ports[name].IsInt()) {
        throw std::runtime_error(std::string("chat server did not name its port ") + name);
    }
    return ports[name].GetInt();
}

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

std::string newPrivateKeyPem() {
    std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_RSA_gen(2048));
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!key || !bio ||
        PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        throw std::runtime_error("cannot make an RSA key for the chat server");
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(length));
}

}  // namespace

std::string jsonString(const std::string& text) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
    return buffer.GetString();
}

TestChatServer::TestChatServer() {
    int input[2];
    int output[2];
    if (pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (pipe2(output, O_CLOEXEC) != 0) {
        close(input[0]);
        close(input[1]);
        throw std::runtime_error("pipe failed");
    }
    const std::string path = std::string(KX_TEST_SERVICE_DIR) + "/chat-server.js";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    char node[] = "node";
    std::vector<char> scriptArg(path.begin(), path.end());
    scriptArg.push_back('\0');
    char* argv[] = {node, scriptArg.data(), nullptr};
    const int spawned = posix_spawnp(&mPid, "node", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    close(output[1]);
    mInput = input[1];
    mOutput = output[0];
    if (spawned != 0) {
        mPid = -1;
        stop();
        throw std::runtime_error(std::string("cannot start node: ") + std::strerror(spawned));
    }

    try {
        const std::string line =
            readLine(mOutput, std::chrono::steady_clock::now() + std::chrono::seconds(kStartSeconds));
        rapidjson::Document ports;
        ports.Parse(line.c_str());
        if (ports.HasParseError() || !ports.IsObject()) {
            throw std::runtime_error("chat server printed an unexpected line: " + line);
        }
        mVirloPort = portOf(ports, "virlo");
        mVirlo2Port = portOf(ports, "virlo2");
        mDnsPort = portOf(ports, "dnsTcp");
        mControlPort = portOf(ports, "control");
    } catch (...) {
        stop();
        throw;
    }
}

TestChatServer::~TestChatServer() { stop(); }

void TestChatServer::stop() {
    if (mInput >= 0) close(mInput);
    if (mOutput >= 0) close(mOutput);
    mInput = mOutput = -1;
    if (mPid > 0) {
        kill(mPid, SIGTERM);
        int status = 0;
        while (waitpid(mPid, &status, 0) < 0 && errno == EINTR) {
        }
        mPid = -1;
    }
}

ControlAnswer TestChatServer::call(const std::string& method, const std::string& path,
                                   const std::string& body) {
    ControlAnswer answer;
    KXCurl curl;
    curl.setOption(CURLOPT_URL, std::string("http://") + kHost + ":" + std::to_string(mControlPort) +
                                    "/__control/" + path);
    curl.setOption(CURLOPT_CUSTOMREQUEST, method);
    curl.setOption(CURLOPT_NOSIGNAL, 1L);
    curl.setOption(CURLOPT_TIMEOUT, kControlSeconds);
    curl.setOption(CURLOPT_WRITEFUNCTION, &collect);
    curl.setOption(CURLOPT_WRITEDATA, static_cast<void*>(&answer.text));
    if (method != "GET") {
        curl.setOption(CURLOPT_POSTFIELDSIZE, body.size());
        curl.setOption(CURLOPT_COPYPOSTFIELDS, body);
    }
    curl.perform();
    answer.status = curl.responseCode();
    answer.json.Parse(answer.text.c_str());
    if (answer.json.HasParseError()) {
        throw std::runtime_error("chat server control " + path + " sent unreadable JSON: " + answer.text);
    }
    return answer;
}

rapidjson::Document TestChatServer::post(const std::string& path, const std::string& body) {
    ControlAnswer answer = call("POST", path, body);
    if (answer.status != 200) {
        throw std::runtime_error("chat server control " + path + " answered " +
                                 std::to_string(answer.status) + ": " + answer.text);
    }
    return std::move(answer.json);
}

rapidjson::Document TestChatServer::get(const std::string& pathAndQuery) {
    ControlAnswer answer = call("GET", pathAndQuery, "");
    if (answer.status != 200) {
        throw std::runtime_error("chat server control " + pathAndQuery + " answered " +
                                 std::to_string(answer.status) + ": " + answer.text);
    }
    return std::move(answer.json);
}

std::string TestChatServer::useNewKey() {
    const rapidjson::Document answer = post("key", "{\"privateKey\":" + jsonString(newPrivateKeyPem()) + "}");
    return answer["publicKey"].GetString();
}

rapidjson::Document TestChatServer::waitFor(const std::string& filter) {
    ControlAnswer answer = call("POST", "wait", filter);
    if (answer.status != 200) {
        throw std::runtime_error("chat server wait " + filter + " answered " + std::to_string(answer.status) +
                                 ": " + answer.text);
    }
    rapidjson::Document entries;
    entries.CopyFrom(answer.json["entries"], entries.GetAllocator());
    return entries;
}

void TestChatServerEnvironment::SetUp() {
    try {
        mServer = std::make_unique<TestChatServer>();
    } catch (const std::exception& failure) {
        FAIL() << "cannot start chat-server.js: " << failure.what();
    }
}

void TestChatServerEnvironment::TearDown() { mServer.reset(); }

TestChatServer& TestChatServerEnvironment::server() {
    if (!mServer) throw std::logic_error("the chat server is not running");
    return *mServer;
}

}  // namespace test
}  // namespace kalvexo
