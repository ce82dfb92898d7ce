#include "protocol/basenode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "protocol/mutex.h"

namespace kalvexo {
namespace protocol {
namespace {

// A small node whose fields are set by the test, printed the way every protocol object prints.
class SampleNode : public BaseNode {
public:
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
    EXPECT_EQ(node.BaseNode::toString(), "");
    EXPECT_EQ(node.toString(), "{ name : bob }");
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
    mutex.unlock();
    other.join();
    EXPECT_TRUE(acquired.load());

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
