// KXDNSManager: the server list over TCP, the fallback when every HTTP attempt failed.

#include <rapidjson/document.h>

#include <cstdio>

#include "protocol/connectiontcpclient.h"
#include "config/kxdnsmanager.h"
#include "runtime/kxjsonreader.h"
#include "runtime/kxlog.h"

namespace kalvexo {

namespace {

// The text as the content of a JSON string: quotes, backslashes and control bytes escaped, every
// other byte as it stands.
std::string jsonStringContent(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '"':
                escaped += "\\\"";
                break;
            case '\\':
                escaped += "\\\\";
                break;
            case '\b':
                escaped += "\\b";
                break;
            case '\f':
                escaped += "\\f";
                break;
            case '\n':
                escaped += "\\n";
                break;
            case '\r':
                escaped += "\\r";
                break;
            case '\t':
                escaped += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char code[8];
                    std::snprintf(code, sizeof(code), "\\u%04x",
                                  static_cast<unsigned>(static_cast<unsigned char>(c)));
                    escaped += code;
                } else {
                    escaped += c;
                }
        }
    }
    return escaped;
}

bool beginsWith(const rapidjson::Value* value, const char* prefix, size_t length) {
    return value != nullptr && value->IsString() && value->GetStringLength() >= length &&
           std::string(value->GetString(), length) == prefix;
}

const rapidjson::Value* find(const rapidjson::Value& object, const char* name) {
    if (!object.IsObject()) return nullptr;
    auto it = object.FindMember(name);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

}  // namespace

std::string KXDNSManager::buildReq() const {
    return std::string("{\"cmd\": \"dns\",\"payload\" :{\"app_key\": \"") + jsonStringContent(appKey()) +
           "\",\"file_version\" : \"" + getFileVersion() + "\",\"type\" : \"json\"}}\r\n";
}

KXErrorPtr KXDNSManager::getDnsListFromTCPServer(std::string& text) {
    LoadDNSConfig();
    KXLog::getInstance()->getDebugLogStream() << "getDnsListFromTCPServer()";
    const BuiltInServers builtIn = builtInServers();
    std::string address = builtIn.tcpFallbackAddress;
    int port = builtIn.tcpPort;
    Host host;
    KXErrorPtr result = getCurrentHost(TCP_RESOLVER, host, false);
    if (result->code == KXError::NO_ERROR) {
        address = host.getAddress();
        port = host.getPort();
    }
    int attemptsLeft = TCP_RETRY_TIMES;
    do {
        KXLog::getInstance()->getDebugLogStream() << "getDnsListFromTCPServer(): addr: " << address;
        result = DownloadDNSFile(address, port, text);
        if (result->code == KXError::NO_ERROR) result = parseBodyFromTCPDnsServer(text);
        if (result->code == KXError::NO_ERROR) result = parseDnsServer(text, false);
        if (result->code == KXError::NO_ERROR) return result;
        Host next;
        KXErrorPtr moved = getNextAvailableHost(TCP_RESOLVER, next, false);
        if (moved->code == KXError::NO_ERROR) {
            address = next.getAddress();
            port = next.getPort();
        }
    } while (--attemptsLeft > 0);
    return result;
}

KXErrorPtr KXDNSManager::DownloadDNSFile(std::string address, int port, std::string& text) {
    auto result = std::make_shared<KXError>(KXError::NO_ERROR, "");
    const Timeouts limits = timeouts();
    protocol::ConnectionTCPClient connection(address, port);
    connection.setServer(address, port);
    if (!connection.setMaxReplyLength(kTcpMaxReplyBytes)) {
        result->setErrorCode(KXError::SERVER_GET_DNSLIST_FAILED, "");
        return result;
    }
    const std::string request = buildReq();
    if (connection.connect(limits.tcpConnectSeconds, true) != 0) {
        result->setErrorCode(KXError::SERVER_GET_DNSLIST_FAILED, "");
    } else {
        std::string reply;
        // A reply that does not arrive whole (or at all) within the time counts for nothing.
        if (!connection.send(request, true) || connection.sync_recv(reply, limits.tcpReceiveMicros) != 0 ||
            reply.empty()) {
            result->setErrorCode(KXError::SERVER_GET_DNSLIST_FAILED, "");
        } else {
            text = reply;
        }
    }
    connection.cleanup();
    return result;
}

KXErrorPtr KXDNSManager::parseBodyFromTCPDnsServer(std::string& text) {
    auto result = std::make_shared<KXError>(KXError::NO_ERROR, "");
    rapidjson::Document document;
    if (KXJsonReader::parse(text, document).IsError()) {
        result->setErrorCode(KXError::SERVER_UNKNOWN_ERROR, "");
        return result;
    }
    const rapidjson::Value* status = find(document, "status");
    const rapidjson::Value* payload = find(document, "payload");
    const rapidjson::Value* body = payload != nullptr ? find(*payload, "body") : nullptr;
    const bool valid = beginsWith(find(document, "cmd"), "dns", 3) && status != nullptr && status->IsInt() &&
                       status->GetInt() == 200 && payload != nullptr && payload->IsObject() &&
                       beginsWith(find(*payload, "type"), "json", 4) && body != nullptr && body->IsString();
    if (!valid) {
        result->setErrorCode(KXError::FILE_INVALID, "");
        return result;
    }
    text.assign(body->GetString(), body->GetStringLength());
    KXLog::getInstance()->getDebugLogStream() << "DNS List size: " << text.size();
    return result;
}

}  // namespace kalvexo
