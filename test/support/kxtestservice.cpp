/*
 * Drives a scripted HTTP service from a test. The constructor starts the script and reads its one
 * JSON line to learn the host and port of each named listener. After that, control sends blocking
 * requests to paths under /__control, through which a test queues replies, fetches the recorded
 * requests, releases held replies or resets the service. Bodies cross this channel as hex inside
 * JSON, so arbitrary bytes survive it. The environment class at the end owns one such service
 * between SetUp and TearDown.
 */
#include "support/kxtestservice.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cctype>
#include <chrono>
#include <stdexcept>

#include "runtime/kxcurl.h"

namespace kalvexo {
namespace test {

namespace {

constexpr int kStartSeconds = 10;
constexpr long kControlSeconds = 10;

// "0aFF" gives the bytes 0x0a and 0xff. A character that is no hex digit throws, while an odd last
// digit is left out.
std::string fromHex(const std::string& hex) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::runtime_error("bad hex from the test service");
    };
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(nibble(hex[i]) * 16 + nibble(hex[i + 1])));
    }
    return bytes;
}

std::string toHex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // The unsigned type matters: 0xe9 held in a signed char is negative and would index outside
    // the table. Here it gives 14 and 9, written as "e9".
    for (unsigned char c : bytes) {
        hex.push_back(digits[c >> 4]);
        hex.push_back(digits[c & 15]);
    }
    return hex;
}

bool sameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // tolower is defined only for unsigned char values and EOF, hence the casts. Names are
        // compared without regard to case, as HTTP header names are.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Expects an array of two-string arrays. Order and repeated names are kept, which a map would
// lose.
HeaderPairs readPairs(const rapidjson::Value& array) {
    HeaderPairs pairs;
    for (const auto& pair : array.GetArray()) pairs.emplace_back(pair[0].GetString(), pair[1].GetString());
    return pairs;
}

// Keeps a missing name apart from an empty one: an absent key or a JSON null gives nullopt, while
// "" gives an empty string. The explicit length keeps any zero byte inside the text.
std::optional<std::string> optionalText(const rapidjson::Value& object, const char* key) {
    auto member = object.FindMember(key);
    if (member == object.MemberEnd() || !member->value.IsString()) return std::nullopt;
    return std::string(member->value.GetString(), member->value.GetStringLength());
}

// libcurl may deliver one response in several pieces, so each is appended. Returning any other
// count than the one received would make it fail the transfer.
size_t collect(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    // With repeated headers the first match wins; the others can be read from headers directly.
    for (const auto& pair : headers) {
        if (sameName(pair.first, name)) return pair.second;
    }
    return std::nullopt;
}

TestService::TestService(const std::string& script)
    : mProcess(std::string(KX_TEST_SERVICE_DIR) + "/" + script) {
    const std::string line =
        mProcess.readLine(std::chrono::seconds(kStartSeconds), "test service", "listeners");
    rapidjson::Document document;
    document.Parse(line.c_str());
    if (document.HasParseError() || !document.IsObject() || !document.HasMember("listeners")) {
        throw std::runtime_error("test service printed an unexpected line: " + line);
    }
    for (const auto& listener : document["listeners"].GetArray()) {
        // The name is the key for address and url; a repeated name would replace the earlier
        // entry.
        mListeners[listener["name"].GetString()] = {listener["host"].GetString(), listener["port"].GetInt()};
    }
}

TestService::~TestService() = default;

std::string TestService::address(const std::string& listener) const {
    auto found = mListeners.find(listener);
    // An unknown name is a mistake in the test itself, hence logic_error and not the runtime_error
    // used for service failures.
    if (found == mListeners.end()) throw std::logic_error("test service has no listener " + listener);
    return found->second.first + ":" + std::to_string(found->second.second);
}

std::string TestService::url(const std::string& path, const std::string& listener) const {
    return "http://" + address(listener) + path;
}

std::string TestService::control(const std::string& method, const std::string& path,
                                 const std::string& body) {
    std::string response;
    KXCurl curl;
    curl.setOption(CURLOPT_URL, url(path));
    curl.setOption(CURLOPT_CUSTOMREQUEST, method);
    // Keeps libcurl from using signals for its time-outs, which would disturb a process with
    // several threads.
    curl.setOption(CURLOPT_NOSIGNAL, 1L);
    curl.setOption(CURLOPT_TIMEOUT, kControlSeconds);
    curl.setOption(CURLOPT_WRITEFUNCTION, &collect);
    curl.setOption(CURLOPT_WRITEDATA, static_cast<void*>(&response));
    if (!body.empty()) {
        // The size has to be set before the copy is made, because libcurl uses it to decide how
        // many bytes to copy.
        curl.setOption(CURLOPT_POSTFIELDSIZE, body.size());
        curl.setOption(CURLOPT_COPYPOSTFIELDS, body);
    }
    curl.perform();
    // Any status but 200 throws with the service's own text, so a caller that gets a result knows
    // the command was accepted.
    if (curl.responseCode() != 200) {
        throw std::runtime_error("test service control " + path + " answered " +
                                 std::to_string(curl.responseCode()) + ": " + response);
    }
    return response;
}

void TestService::next(const ServiceReply& reply) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    // An empty path or method is left out of the JSON, not sent as an empty string.
    if (!reply.path.empty()) {
        writer.Key("path");
        writer.String(reply.path.c_str());
    }
    if (!reply.method.empty()) {
        writer.Key("method");
        writer.String(reply.method.c_str());
    }
    writer.Key("times");
    writer.Int(reply.times);
    writer.Key("status");
    writer.Int(reply.status);
    writer.Key("headers");
    writer.StartObject();
    for (const auto& header : reply.headers) {
        writer.Key(header.first.c_str());
        writer.String(header.second.c_str());
    }
    writer.EndObject();
    // A positive bodySize takes precedence and reply.body is then not sent, so a large body need
    // not cross the control channel. Otherwise the body goes as hex: "Hi" becomes "4869", and an
    // empty body becomes an empty string.
    if (reply.bodySize > 0) {
        writer.Key("bodySize");
        writer.Int64(reply.bodySize);
        if (!reply.bodyPattern.empty()) {
            writer.Key("bodyPattern");
            writer.String(toHex(reply.bodyPattern).c_str());
        }
    } else {
        writer.Key("bodyHex");
        writer.String(toHex(reply.body).c_str());
    }
    writer.Key("delayMs");
    writer.Int(reply.delayMs);
    writer.Key("stream");
    writer.Bool(reply.stream);
    writer.Key("chunked");
    writer.Bool(reply.chunked);
    writer.Key("hang");
    writer.Bool(reply.hang);
    writer.Key("abort");
    writer.Bool(reply.abort);
    writer.Key("hold");
    writer.Bool(reply.hold);
    writer.EndObject();
    control("POST", "/__control/next", buffer.GetString());
}

std::vector<RecordedRequest> TestService::requests() {
    const std::string text = control("GET", "/__control/requests", "");
    rapidjson::Document document;
    document.Parse(text.c_str());
    if (document.HasParseError() || !document.IsArray()) {
        throw std::runtime_error("test service sent unreadable requests: " + text);
    }
    std::vector<RecordedRequest> result;
    for (const auto& entry : document.GetArray()) {
        RecordedRequest request;
        request.listener = entry["listener"].GetString();
        request.method = entry["method"].GetString();
        request.url = entry["url"].GetString();
        request.headers = readPairs(entry["headers"]);
        // The members tested with HasMember are optional and leave the field at its initial value
        // when absent. The others are read unconditionally and must be present with the right
        // type.
        if (entry.HasMember("bodyHex")) request.body = fromHex(entry["bodyHex"].GetString());
        request.bodyLength = entry["length"].GetInt64();
        request.bodySha256 = entry["sha256"].GetString();
        if (entry.HasMember("sent")) request.sent = entry["sent"].GetInt64();
        if (entry.HasMember("parts")) {
            // The presence of "parts" marks the request as multipart, even when the list is empty.
            request.multipart = true;
            for (const auto& part : entry["parts"].GetArray()) {
                RecordedPart recorded;
                recorded.name = optionalText(part, "name");
                recorded.filename = optionalText(part, "filename");
                recorded.headers = readPairs(part["headers"]);
                if (part.HasMember("dataHex")) recorded.data = fromHex(part["dataHex"].GetString());
                recorded.length = part["length"].GetInt64();
                recorded.sha256 = part["sha256"].GetString();
                request.parts.push_back(std::move(recorded));
            }
        }
        result.push_back(std::move(request));
    }
    return result;
}

void TestService::reset() { control("POST", "/__control/reset", ""); }

int TestService::release() {
    const std::string text = control("POST", "/__control/release", "");
    rapidjson::Document document;
    document.Parse(text.c_str());
    if (document.HasParseError() || !document.IsObject() || !document.HasMember("released") ||
        !document["released"].IsInt()) {
        throw std::runtime_error("test service sent an unreadable release: " + text);
    }
    return document["released"].GetInt();
}

void TestService::setFileStore(bool on) {
    control("POST", "/__control/files", on ? "{\"on\":true}" : "{\"on\":false}");
}

void TestServiceEnvironment::SetUp() {
    // A failed start becomes a test failure that names the script. mService then stays empty, so a
    // later call to service throws instead of dereferencing null.
    try {
        mService = std::make_unique<TestService>(mScript);
    } catch (const std::exception& failure) {
        FAIL() << "cannot start " << mScript << ": " << failure.what();
    }
}

// Destroying the service here ends its child process at tear-down, without waiting for the
// environment object itself to be destroyed.
void TestServiceEnvironment::TearDown() { mService.reset(); }

TestService& TestServiceEnvironment::service() {
    if (!mService) throw std::logic_error("the test service " + mScript + " is not running");
    return *mService;
}

}  // namespace test
}  // namespace kalvexo
