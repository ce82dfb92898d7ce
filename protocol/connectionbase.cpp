#include "protocol/connectionbase.h"

namespace kalvexo {
namespace protocol {

ConnectionBase::ConnectionBase(ConnectionDataHandler* handler) : mHandler(handler) {}

ConnectionBase::~ConnectionBase() {
    // Qualified: a subclass is already gone here, and its own destructor ran its own cleanup.
    ConnectionBase::cleanup();
}

void ConnectionBase::setServer(const std::string& server, int32_t port) {
    util::MutexGuard guard(mConfigMutex);
    mServer = server;
    mPort = port;
}

std::string ConnectionBase::server() const {
    util::MutexGuard guard(mConfigMutex);
    return mServer;
}

int32_t ConnectionBase::port() const {
    util::MutexGuard guard(mConfigMutex);
    return mPort;
}

}  // namespace protocol
}  // namespace kalvexo
