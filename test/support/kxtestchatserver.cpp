#include "support/kxtestchatserver.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <chrono>
#include <stdexcept>

#include "runtime/kxcurl.h"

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

int portOf(const rapidjson::Document& ports, const char* name) {
    if (!ports.HasMember(name) || !ports[name].IsInt()) {
        throw std::runtime_error(std::string("chat server did not name its port ") + name);
    }
    return ports[name].GetInt();
}

// The JSON of a control call that answered 200.
rapidjson::Document answeredOk(ControlAnswer answer, const std::string& path) {
    if (answer.status != 200) {
        throw std::runtime_error("chat server control " + path + " answered " +
                                 std::to_string(answer.status) + ": " + answer.text);
    }
    return std::move(answer.json);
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

TestChatServer::TestChatServer() : mProcess(std::string(KX_TEST_SERVICE_DIR) + "/chat-server.js") {
    const std::string line = mProcess.readLine(std::chrono::seconds(kStartSeconds), "chat server", "ports");
    rapidjson::Document ports;
    ports.Parse(line.c_str());
    if (ports.HasParseError() || !ports.IsObject()) {
        throw std::runtime_error("chat server printed an unexpected line: " + line);
    }
    mVirloPort = portOf(ports, "virlo");
    mVirlo2Port = portOf(ports, "virlo2");
    mDnsPort = portOf(ports, "dnsTcp");
    mControlPort = portOf(ports, "control");
}

TestChatServer::~TestChatServer() = default;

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
    return answeredOk(call("POST", path, body), path);
}

rapidjson::Document TestChatServer::get(const std::string& pathAndQuery) {
    return answeredOk(call("GET", pathAndQuery, ""), pathAndQuery);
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
