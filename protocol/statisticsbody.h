#ifndef KALVEXO_STATISTICSBODY_H
#define KALVEXO_STATISTICSBODY_H

#include <cstdint>
#include <memory>
#include <string>

#include "protocol/basenode.h"
#include "protocol/meta.h"
#include "protocol/generated/statisticsbody.pb.h"

namespace kalvexo {
namespace protocol {

// A usage report (or a server's account notice) held in one owned pb::StatisticsBody.
//
// Owned by its Statistics meta (or its builder); one thread at a time, no lock.
class StatisticsBody : public BaseNode {
public:
    enum Operation : int32_t {
        USAGE_REPORT = 0,
        USER_REMOVED = 1,
        USER_LOGIN_ANOTHER_DEVICE = 2,
        USER_PASSWORD_CHANGED = 3,
        USER_KICKED_BY_OTHER_DEVICE = 4,
    };

    StatisticsBody();
    explicit StatisticsBody(const pb::StatisticsBody& record);
    // Parses the bytes; a failure is not reported.
    explicit StatisticsBody(const std::string& bytes);
    ~StatisticsBody() override;

    [[nodiscard]] bool parseFromString(const std::string& bytes);

    // -1 when absent.
    int32_t operation() const;
    // A value outside 0 to 4 is ignored.
    void setOperation(Operation operation);
    // The setters keep the low 32 bits (2^32 stores 0); the getters give 0 when absent.
    uint32_t imTime() const;
    void setImTime(int64_t imTime);
    uint32_t chatTime() const;
    void setChatTime(int64_t chatTime);
    // Never printed, and there is no getter.
    void setLocation(const std::string& location);

    std::string serialize2String() const;
    std::unique_ptr<pb::StatisticsBody> clone() const;
    const pb::StatisticsBody& pb() const { return *mRecord; }

    // "{ operation : .., os : .., version : .., network : .., im_time : .., chat_time : .. }", each
    // only when present; the location is left out.
    std::string toString() override;

private:
    std::unique_ptr<pb::StatisticsBody> mRecord;  // never null
};

// A meta of the STATISTIC namespace and its StatisticsBody.
//
// Built, sent and destroyed by one thread; a received one lives for one dispatch. No lock.
class Statistics : public Meta {
public:
    // A meta to send: ownership of the body taken (null allowed) and the body serialised into the
    // payload. No address is set.
    explicit Statistics(StatisticsBody* body);
    // A received meta: for the STATISTIC namespace a body is built from the payload and kept even
    // when it did not parse; another namespace, or none, leaves the body null.
    explicit Statistics(const pb::Meta& record);
    ~Statistics() override;

    // The body's operation; -1 without body.
    int32_t operation() const;
    // Borrowed; null without body.
    StatisticsBody* statisticsBody() const { return mBody.get(); }

    // The body's debug text, empty without body.
    std::string payloadToString() override;

private:
    std::unique_ptr<StatisticsBody> mBody;
};

}  // namespace protocol
}  // namespace kalvexo

#endif  // KALVEXO_STATISTICSBODY_H
