#include "support/kxtesttransfers.h"

#include <mutex>
#include <optional>

#include "runtime/kxhttprequest.h"

namespace kalvexo {
namespace test {

struct TransferResults::State {
    std::mutex mutex;
    std::vector<int64_t> results;  // guarded by mutex
    std::vector<std::string> urls;  // guarded by mutex
};

TransferResults::TransferResults(std::vector<int64_t> results, bool everyExchange)
    : mState(std::make_shared<State>()) {
    mState->results = std::move(results);
    auto state = mState;
    KXHttpRequest::setTransferHook(
        [state, everyExchange](const std::string& url, const std::string&) -> std::optional<int64_t> {
            std::lock_guard<std::mutex> lock(state->mutex);
            if (everyExchange) state->urls.push_back(url);
            if (state->results.empty()) return std::nullopt;
            if (!everyExchange) state->urls.push_back(url);
            const int64_t result = state->results.front();
            state->results.erase(state->results.begin());
            return result;
        });
}

TransferResults::~TransferResults() { KXHttpRequest::setTransferHook(nullptr); }

std::vector<std::string> TransferResults::urls() const {
    std::lock_guard<std::mutex> lock(mState->mutex);
    return mState->urls;
}

}  // namespace test
}  // namespace kalvexo
