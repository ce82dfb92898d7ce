#ifndef KALVEXO_BODYSTATUS_H
#define KALVEXO_BODYSTATUS_H

#include <cstdint>
#include <string>

#include "protocol/basenode.h"

namespace kalvexo {
namespace protocol {

// The result status of a contact or group operation: a copy of the body's own status record
// (Record: pb::RosterBody_Status or pb::MUCBody_Status, both an error code and a description).
// Owned by its body and read on the body's thread; no lock.
template <typename Record>
class BodyStatus : public BaseNode {
public:
    explicit BodyStatus(const Record& record) : mRecord(record) {}

    // -1 when absent.
    int32_t statusCode() const {
        return mRecord.has_error_code() ? static_cast<int32_t>(mRecord.error_code()) : -1;
    }
    const std::string& description() const { return mRecord.description(); }

    // "{ error_code : .., description : .. }", each only when present.
    std::string toString() override {
        startObj();
        if (mRecord.has_error_code()) setField("error_code", static_cast<int32_t>(mRecord.error_code()));
        if (mRecord.has_description()) setField("description", mRecord.description());
        endObj();
        return BaseNode::toString();
    }

private:
    Record mRecord;
};

}  // namespace protocol
}  // namespace kalvexo

#endif  // KALVEXO_BODYSTATUS_H
