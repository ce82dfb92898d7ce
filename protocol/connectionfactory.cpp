#include "protocol/connectionfactory.h"

#include "protocol/connectiontcpclient.h"
#include "protocol/mutex.h"

namespace kalvexo {
namespace protocol {
namespace {

util::Mutex& hostMutex() {
    static util::Mutex mutex;
    return mutex;
}

std::string& hostSetting() {
    static std::string host = ConnectionFactory::kDefaultChatHost;
    return host;
}

}  // namespace

std::unique_ptr<ConnectionBase> ConnectionFactory::getConnection(int32_t type) {
    if (type != ConnectionTypeTCP) return nullptr;
    return std::make_unique<ConnectionTCPClient>(defaultChatHost(), kDefaultChatPort);
}

void ConnectionFactory::setDefaultChatHost(const std::string& host) {
    util::MutexGuard guard(hostMutex());
    hostSetting() = host;
}

std::string ConnectionFactory::defaultChatHost() {
    util::MutexGuard guard(hostMutex());
    return hostSetting();
}

}  // namespace protocol
}  // namespace kalvexo
