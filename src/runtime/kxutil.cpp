#include "runtime/kxutil.h"

#include <mutex>
#include <random>

#include "runtime/kxtimeutil.h"

namespace kalvexo {

std::atomic<int32_t> KXUtil::mUUIDIndex{0};

namespace {

std::mutex& randomMutex() {
    static std::mutex mutex;
    return mutex;
}

// REQUIRES: randomMutex() held. Seeded once from the system's entropy source mixed with the clock,
// so processes started in the same second still differ.
std::mt19937& randomEngine() {
    static std::mt19937 engine = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(),
                           static_cast<unsigned>(KXTimeUtil::intTimestamp())};
        return std::mt19937(seed);
    }();
    return engine;
}

}  // namespace

int KXUtil::getRandom(int bound) {
    if (bound <= 0) {
        return 0;
    }
    std::uniform_int_distribution<int> distribution(0, bound - 1);
    std::lock_guard<std::mutex> lock(randomMutex());
    return distribution(randomEngine());
}

std::string KXUtil::getCallUUID() {
    const std::string timestamp = KXTimeUtil::strTimestamp();
    const auto index = static_cast<uint32_t>(mUUIDIndex.fetch_add(1));
    return timestamp + "-" + std::to_string(index);
}

}  // namespace kalvexo
