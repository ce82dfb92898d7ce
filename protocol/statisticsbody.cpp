#include "protocol/statisticsbody.h"

namespace kalvexo {
namespace protocol {

StatisticsBody::StatisticsBody() : BaseNode(), mRecord(std::make_unique<pb::StatisticsBody>()) {}

StatisticsBody::StatisticsBody(const pb::StatisticsBody& record)
    : BaseNode(), mRecord(std::make_unique<pb::StatisticsBody>(record)) {}

StatisticsBody::StatisticsBody(const std::string& bytes) : StatisticsBody() {
    (void)mRecord->ParseFromString(bytes);
}

StatisticsBody::~StatisticsBody() = default;

bool StatisticsBody::parseFromString(const std::string& bytes) { return mRecord->ParseFromString(bytes); }

int32_t StatisticsBody::operation() const {
    return mRecord->has_operation() ? static_cast<int32_t>(mRecord->operation()) : -1;
}

void StatisticsBody::setOperation(Operation operation) {
    if (pb::StatisticsBody_Operation_IsValid(operation)) {
        mRecord->set_operation(static_cast<pb::StatisticsBody_Operation>(operation));
    }
}

uint32_t StatisticsBody::imTime() const { return mRecord->im_time(); }

void StatisticsBody::setImTime(int64_t imTime) {
    mRecord->set_im_time(static_cast<uint32_t>(static_cast<uint64_t>(imTime)));
}

uint32_t StatisticsBody::chatTime() const { return mRecord->chat_time(); }

void StatisticsBody::setChatTime(int64_t chatTime) {
    mRecord->set_chat_time(static_cast<uint32_t>(static_cast<uint64_t>(chatTime)));
}

void StatisticsBody::setLocation(const std::string& location) { mRecord->set_location(location); }

std::string StatisticsBody::serialize2String() const { return mRecord->SerializeAsString(); }

std::unique_ptr<pb::StatisticsBody> StatisticsBody::clone() const {
    return std::make_unique<pb::StatisticsBody>(*mRecord);
}

std::string StatisticsBody::toString() {
    const pb::StatisticsBody& r = *mRecord;
    startObj();
    if (r.has_operation()) {
        setProperty("operation");
        setValue(static_cast<int32_t>(r.operation()));
    }
    if (r.has_os()) {
        setProperty("os");
        setValue(static_cast<int32_t>(r.os()));
    }
    if (r.has_version()) {
        setProperty("version");
        setValue(r.version());
    }
    if (r.has_network()) {
        setProperty("network");
        setValue(static_cast<int32_t>(r.network()));
    }
    if (r.has_im_time()) {
        setProperty("im_time");
        setValue(static_cast<uint32_t>(r.im_time()));
    }
    if (r.has_chat_time()) {
        setProperty("chat_time");
        setValue(static_cast<uint32_t>(r.chat_time()));
    }
    endObj();
    return BaseNode::toString();
}

// ---- Statistics ----

Statistics::Statistics(StatisticsBody* body) : Meta(STATISTIC), mBody(body) {
    if (mBody != nullptr) setPayload(mBody->serialize2String());
}

Statistics::Statistics(const pb::Meta& record) : Meta(record) {
    // Unlike the other kinds, a body that did not parse is kept.
    if (nameSpace() == STATISTIC) mBody = std::make_unique<StatisticsBody>(payload());
}

Statistics::~Statistics() = default;

int32_t Statistics::operation() const { return mBody != nullptr ? mBody->operation() : -1; }

std::string Statistics::payloadToString() { return bodyText(mBody); }

}  // namespace protocol
}  // namespace kalvexo
