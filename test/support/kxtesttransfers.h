#ifndef KALVEXO_TEST_KXTESTTRANSFERS_H
#define KALVEXO_TEST_KXTESTTRANSFERS_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kalvexo {
namespace test {

// Answers the next exchanges of the HTTP client with the given transport results (loopback cannot
// give every failure), then lets the rest go out; lifted when it goes. It notes the URLs of the
// exchanges it answered, or of every exchange with everyExchange.
class TransferResults {
public:
    explicit TransferResults(std::vector<int64_t> results, bool everyExchange = false);
    ~TransferResults();
    TransferResults(const TransferResults&) = delete;
    TransferResults& operator=(const TransferResults&) = delete;

    std::vector<std::string> urls() const;

private:
    struct State;
    std::shared_ptr<State> mState;
};

}  // namespace test
}  // namespace kalvexo

#endif  // KALVEXO_TEST_KXTESTTRANSFERS_H
