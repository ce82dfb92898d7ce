/*
 * Checks the text that nodes build through BaseNode's writer calls, and the locking of util::Mutex
 * and its guard. The two sample nodes open an object, write their properties, close it and let
 * BaseNode::toString return the collected text. The tests compare that text with literals or with
 * the output of a std::ostringstream. The mutex test uses further threads to find out whether the
 * lock is held.
 */
#include "protocol/basenode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <sstream>
#include <thread>

#include "protocol/mutex.h"

namespace kalvexo {
namespace protocol {
namespace {

// A small node whose fields are set by the test, printed the way every protocol object prints.
class SampleNode : public BaseNode {
public:
    // Presence is kept apart from the value: hasName with an empty name still prints the property,
    // and hasSecret prints the mask whatever secret holds.
    bool hasName = false, hasTags = false, hasSecret = false;
    std::string name, secret;
    std::vector<std::string> tags;

    std::string toString() override {
        startObj();
        if (hasName) {
            setProperty("name");
            setValue(name);
        }
        if (hasTags && !tags.empty()) {
            setProperty("tags");
            startArray();
            for (const auto& t : tags) setValue(t);
            endArray();
        }
        if (hasSecret) {
            setProperty("secret");
            setValue("***");
        }
        endObj();
        return BaseNode::toString();
    }
};

TEST(BaseNodeTest, DebugTextShapes) {
    struct Case {
        const char* label;
        bool hasName;
        std::string name;
        std::vector<std::string> tags;
        bool hasSecret;
        const char* expected;
    } cases[] = {
        {"nothing present", false, "", {}, false, "{  }"},
        {"empty repeated field is skipped", true, "a", {}, false, "{ name : a }"},
        {"value ending in a comma stays whole", true, "x,", {}, false, "{ name : x, }"},
        {"empty last value keeps the blank after the colon", true, "", {}, false, "{ name :  }"},
        {"array", true, "n", {"a", "b"}, false, "{ name : n, tags : [ a, b ] }"},
        {"masked empty secret", false, "", {}, true, "{ secret : *** }"},
    };
    for (const auto& c : cases) {
        SampleNode node;
        node.hasName = c.hasName;
        node.name = c.name;
        // Set for every case, so that the empty list and not the flag decides whether tags print.
        node.hasTags = true;
        node.tags = c.tags;
        node.hasSecret = c.hasSecret;
        EXPECT_EQ(node.toString(), c.expected) << c.label;
    }
}

TEST(BaseNodeTest, BaseToStringEmptiesTheStream) {
    SampleNode node;
    node.hasName = true;
    node.name = "bob";
    EXPECT_EQ(node.toString(), "{ name : bob }");
    // The qualified call bypasses the override, so nothing new is written and the result shows
    // what the previous call left in the stream.
    EXPECT_EQ(node.BaseNode::toString(), "");
    EXPECT_EQ(node.toString(), "{ name : bob }");
}

// Numbers print as a default output stream writes them.
class NumberNode : public BaseNode {
public:
    double real = 0;
    int64_t whole = 0;
    uint64_t unsignedWhole = 0;
    std::string toString() override {
        startObj();
        setField("real", real);
        setField("whole", whole);
        setField("unsigned", unsignedWhole);
        endObj();
        return BaseNode::toString();
    }
};

TEST(BaseNodeTest, NumbersPrintAsAStreamWrites) {
    const double reals[] = {0.0, -0.0, 1.5, 0.1 + 0.2, 100.0, 1234567.0, 1e-7, -2.5e300, 59.9139,
                            std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
    for (const double real : reals) {
        NumberNode node;
        node.real = real;
        node.whole = INT64_MIN;
        node.unsignedWhole = UINT64_MAX;
        // A default stream keeps six significant digits, so 1234567.0 prints as 1.23457e+06 and
        // 0.1 + 0.2 as 0.3.
        std::ostringstream expected;
        expected << "{ real : " << real << ", whole : " << INT64_MIN << ", unsigned : " << UINT64_MAX << " }";
        EXPECT_EQ(node.toString(), expected.str()) << real;
    }
}

TEST(MutexTest, RecursiveAndGuarded) {
    util::Mutex mutex;
    mutex.lock();
    mutex.lock();  // same thread: no deadlock
    std::atomic<bool> acquired{false};
    std::thread other([&] {
        util::MutexGuard guard(mutex);
        acquired = true;
    });
    mutex.unlock();
    EXPECT_FALSE(acquired.load());  // still held once
    // The second unlock has to precede the join, because the other thread cannot finish while the
    // mutex is held.
    mutex.unlock();
    other.join();
    EXPECT_TRUE(acquired.load());

    // A guard that kept the lock on the early return would make the join below hang instead of
    // failing an expectation.
    auto early = [&](bool leave) {
        util::MutexGuard guard(mutex);
        if (leave) return;
    };
    early(true);
    std::thread again([&] { util::MutexGuard guard(mutex); });
    again.join();
}

}  // namespace
}  // namespace protocol
}  // namespace kalvexo
