/*
 * Copies deployment values out and replaces them, one field per call, under the record's single
 * mutex. A getter builds its returned copy before the lock is released, so the caller's text is
 * unaffected by later writes. No call covers two fields: a reader that asks for the chat server
 * and then for the port takes the lock twice, and a setter may run in between.
 */
#include "config/kxchatprivateconfigs.h"

namespace kalvexo {

bool KXChatPrivateConfigs::enableDns() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEnableDns;
}

int32_t KXChatPrivateConfigs::chatPort() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mChatPort;
}

std::string KXChatPrivateConfigs::chatServer() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mChatServer;
}

std::string KXChatPrivateConfigs::restServer() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRestServer;
}

std::string KXChatPrivateConfigs::resolverServer() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mResolverServer;
}

std::string KXChatPrivateConfigs::chatDomain() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mChatDomain;
}

std::string KXChatPrivateConfigs::groupDomain() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mGroupDomain;
}

void KXChatPrivateConfigs::setEnableDns(bool on) {
    std::lock_guard<std::mutex> lock(mMutex);
    mEnableDns = on;
}

void KXChatPrivateConfigs::setChatPort(int32_t port) {
    std::lock_guard<std::mutex> lock(mMutex);
    // Stored without a range check, so whatever is set here, -1 included, is what chatPort()
    // returns and the reader has to judge it.
    mChatPort = port;
}

void KXChatPrivateConfigs::setChatServer(const std::string& server) {
    std::lock_guard<std::mutex> lock(mMutex);
    mChatServer = server;
}

void KXChatPrivateConfigs::setRestServer(const std::string& server) {
    std::lock_guard<std::mutex> lock(mMutex);
    mRestServer = server;
}

void KXChatPrivateConfigs::setResolverServer(const std::string& server) {
    std::lock_guard<std::mutex> lock(mMutex);
    mResolverServer = server;
}

void KXChatPrivateConfigs::setChatDomain(const std::string& domain) {
    std::lock_guard<std::mutex> lock(mMutex);
    mChatDomain = domain;
}

void KXChatPrivateConfigs::setGroupDomain(const std::string& domain) {
    std::lock_guard<std::mutex> lock(mMutex);
    mGroupDomain = domain;
}

}  // namespace kalvexo
