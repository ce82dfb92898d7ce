#include "protocol/status.h"

namespace kalvexo {
namespace protocol {

namespace {
constexpr uint32_t kNoPort = 0xffffffffu;
}

Status::Status(const pb::Status& status) : mStatus(new pb::Status(status)) {}

Status::~Status() = default;

int32_t Status::statusCode() const { return mStatus->has_error_code() ? mStatus->error_code() : -1; }

const std::string& Status::reason() const { return mStatus->reason(); }

int32_t Status::redirectInfoSize() const { return mStatus->redirect_info_size(); }

Status::RedirectInfo Status::redirectInfo(int32_t index) const {
    RedirectInfo info("", kNoPort);
    if (index >= 0 && index < mStatus->redirect_info_size()) {
        const pb::RedirectInfo& entry = mStatus->redirect_info(index);
        if (entry.has_host()) info.host = entry.host();
        if (entry.has_port()) info.port = entry.port();
    }
    return info;
}

std::unique_ptr<pb::Status> Status::clone() const { return std::make_unique<pb::Status>(*mStatus); }

std::string Status::toString() {
    startObj();
    if (mStatus->has_error_code()) {
        setProperty("error_code");
        setValue(static_cast<int32_t>(mStatus->error_code()));
    }
    if (mStatus->has_reason()) {
        setProperty("reason");
        setValue(mStatus->reason());
    }
    if (mStatus->redirect_info_size() > 0) {
        setProperty("redirect_info");
        startArray();
        for (const pb::RedirectInfo& entry : mStatus->redirect_info()) {
            startObj();
            if (entry.has_host()) {
                setProperty("host");
                setValue(entry.host());
            }
            if (entry.has_port()) {
                setProperty("port");
                setValue(entry.port());
            }
            endObj();
        }
        endArray();
    }
    endObj();
    return BaseNode::toString();
}

}  // namespace protocol
}  // namespace kalvexo
