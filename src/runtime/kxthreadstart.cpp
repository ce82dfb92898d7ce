#include "runtime/kxthreadstart.h"

#include <atomic>

namespace kalvexo {

namespace {

// The starts still to refuse (tests only; 0 otherwise).
std::atomic<int> gRefusals{0};
thread_local int tRefusals = 0;

}  // namespace

void KXThreadStart::failNext(int count) { gRefusals.store(count < 0 ? 0 : count); }

void KXThreadStart::failNextOnThisThread(int count) { tRefusals = count < 0 ? 0 : count; }

std::string KXThreadStart::describe(const std::string& what, const std::system_error& error) {
    return what + ": no thread could be started (" + error.what() + ")";
}

void KXThreadStart::refuseIfDue() {
    const auto refuse = [] {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "thread start refused");
    };
    if (tRefusals > 0) {
        --tRefusals;
        refuse();
    }
    int left = gRefusals.load(std::memory_order_relaxed);
    while (left > 0) {
        if (gRefusals.compare_exchange_weak(left, left - 1)) refuse();
    }
}

}  // namespace kalvexo
