#include "protocol/jid.h"

namespace kalvexo {
namespace protocol {

JID::JID(const std::string& userName) : mRecord(std::make_unique<pb::JID>()) {
    if (!userName.empty()) mRecord->set_name(userName);
}

JID::JID(const std::string& userName, const std::string& appkey, const std::string& domain,
         const std::string& clientResource)
    : mRecord(std::make_unique<pb::JID>()) {
    if (!userName.empty()) mRecord->set_name(userName);
    if (!appkey.empty()) mRecord->set_app_key(appkey);
    if (!domain.empty()) mRecord->set_domain(domain);
    if (!clientResource.empty()) mRecord->set_client_resource(clientResource);
}

JID::JID(const pb::JID& record) : BaseNode(), mRecord(std::make_unique<pb::JID>(record)) {}

JID::JID(const JID& other) : BaseNode(), mRecord(std::make_unique<pb::JID>(*other.mRecord)) {}

JID& JID::operator=(const JID& other) {
    if (this != &other) mRecord->CopyFrom(*other.mRecord);
    return *this;
}

JID::~JID() = default;

const std::string& JID::appkey() const { return mRecord->app_key(); }
const std::string& JID::userName() const { return mRecord->name(); }
const std::string& JID::domain() const { return mRecord->domain(); }
const std::string& JID::clientResource() const { return mRecord->client_resource(); }

bool JID::hasAppkey() const { return mRecord->has_app_key(); }
bool JID::hasUserName() const { return mRecord->has_name(); }
bool JID::hasDomain() const { return mRecord->has_domain(); }
bool JID::hasClientResource() const { return mRecord->has_client_resource(); }

void JID::setAppkey(const std::string& appkey) { mRecord->set_app_key(appkey); }
void JID::setUserName(const std::string& userName) { mRecord->set_name(userName); }
void JID::setDomain(const std::string& domain) { mRecord->set_domain(domain); }
void JID::setClientResource(const std::string& clientResource) {
    mRecord->set_client_resource(clientResource);
}

std::unique_ptr<pb::JID> JID::clone() const { return std::make_unique<pb::JID>(*mRecord); }

std::string JID::bare() const {
    std::string text = appkey();
    if (!text.empty() && !userName().empty()) text += "_";
    text += userName();
    if (!domain().empty()) text += "@" + domain();
    return text;
}

std::string JID::full() const {
    std::string text = bare();
    if (!text.empty() && !clientResource().empty()) text += "/";
    return text + clientResource();
}

std::string JID::toString() { return full(); }

}  // namespace protocol
}  // namespace kalvexo
