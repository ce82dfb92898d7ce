#include "model/message/kxmessage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "runtime/kxcallback.h"
#include "model/message/kxtextmessagebody.h"
#include "runtime/kxtimeutil.h"

namespace kalvexo {
namespace {

using Type = KXAttributeValue::KXAttributeValueType;

struct IdParts {
    int64_t millisecond;
    int counter;
    int digit;
};

IdParts splitId(const std::string& id) {
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;
    const long long number = std::stoll(id);
    return {number / 10000, static_cast<int>(number / 10 % 1000), static_cast<int>(number % 10)};
}

std::shared_ptr<KXMessageBody> textBody(const std::string& text = "hi") {
    return std::make_shared<KXTextMessageBody>(text);
}

TEST(KXMessageTest, NewMessageStartsWithDefaults) {
    const int64_t before = KXTimeUtil::intTimestamp();
    KXMessage generated(KXMessage::GROUP);
    KXMessage given("given-id", KXMessage::CHATROOM);
    KXMessage empty("", KXMessage::SINGLE);
    const int64_t after = KXTimeUtil::intTimestamp();

    EXPECT_FALSE(generated.msgId().empty());
    EXPECT_EQ(given.msgId(), "given-id");
    EXPECT_EQ(empty.msgId(), "");
    EXPECT_EQ(generated.chatType(), KXMessage::GROUP);
    EXPECT_EQ(given.chatType(), KXMessage::CHATROOM);
    for (const KXMessage* message : {&generated, &given, &empty}) {
        EXPECT_EQ(message->status(), KXMessage::NEW);
        EXPECT_EQ(message->msgDirection(), KXMessage::SEND);
        EXPECT_EQ(message->from(), "");
        EXPECT_EQ(message->to(), "");
        EXPECT_EQ(message->conversationId(), "");
        EXPECT_FALSE(message->isRead());
        EXPECT_FALSE(message->isListened());
        EXPECT_FALSE(message->isReadAcked());
        EXPECT_FALSE(message->isDeliverAcked());
        EXPECT_FALSE(message->isNeedGroupAck());
        EXPECT_EQ(message->ackContent(), "");
        EXPECT_GE(message->timestamp(), before);
        EXPECT_LE(message->timestamp(), after);
        EXPECT_EQ(message->localTime(), message->timestamp());
        EXPECT_TRUE(message->bodies().empty());
        EXPECT_TRUE(message->ext().empty());
        EXPECT_EQ(message->callback(), nullptr);
        EXPECT_EQ(message->getProgress(), 0.0f);
    }
}

TEST(KXMessageTest, CreateSendAndReceiveMessages) {
    auto body = textBody();
    auto sent = KXMessage::createSendMessage("alice", "bob", body, KXMessage::GROUP);
    EXPECT_FALSE(sent->msgId().empty());
    EXPECT_EQ(sent->from(), "alice");
    EXPECT_EQ(sent->to(), "bob");
    EXPECT_EQ(sent->conversationId(), "bob");
    EXPECT_EQ(sent->chatType(), KXMessage::GROUP);
    EXPECT_TRUE(sent->isRead());
    EXPECT_FALSE(sent->isReadAcked());
    EXPECT_FALSE(sent->isDeliverAcked());
    EXPECT_EQ(sent->status(), KXMessage::NEW);
    EXPECT_EQ(sent->msgDirection(), KXMessage::SEND);
    ASSERT_EQ(sent->bodies().size(), 1u);
    EXPECT_EQ(sent->bodies()[0], body);

    auto received = KXMessage::createReceiveMessage("alice", "bob", body, KXMessage::SINGLE, "12345");
    EXPECT_EQ(received->msgId(), "12345");
    EXPECT_EQ(received->conversationId(), "alice");
    EXPECT_FALSE(received->isRead());
    EXPECT_FALSE(received->isReadAcked());
    EXPECT_FALSE(received->isDeliverAcked());
    EXPECT_EQ(received->status(), KXMessage::SUCCESS);
    EXPECT_EQ(received->msgDirection(), KXMessage::RECEIVE);
    ASSERT_EQ(received->bodies().size(), 1u);

    auto unnamed = KXMessage::createReceiveMessage("alice", "bob", body, KXMessage::SINGLE, "");
    splitId(unnamed->msgId());

    auto bodiless = KXMessage::createSendMessage("alice", "bob", nullptr, KXMessage::SINGLE);
    EXPECT_TRUE(bodiless->bodies().empty());
}

TEST(KXMessageTest, SettersStoreValues) {
    KXMessage message("", KXMessage::SINGLE);
    message.setMsgId("m1");
    message.setFrom("f");
    message.setTo("t");
    message.setConversationId("c");
    message.setStatus(KXMessage::FAIL);
    message.setChatType(KXMessage::CHATROOM);
    message.setMsgDirection(KXMessage::RECEIVE);
    message.setIsRead(true);
    message.setIsListened(true);
    message.setIsReadAcked(true);
    message.setIsDeliverAcked(true);
    message.setNeedGroupAck(true);
    message.setAckContent("ack");
    message.setTimestamp(-1);
    message.setLocalTime(INT64_MAX);
    message.setProgress(42.5f);

    EXPECT_EQ(message.msgId(), "m1");
    EXPECT_EQ(message.from(), "f");
    EXPECT_EQ(message.to(), "t");
    EXPECT_EQ(message.conversationId(), "c");
    EXPECT_EQ(message.status(), KXMessage::FAIL);
    EXPECT_EQ(message.chatType(), KXMessage::CHATROOM);
    EXPECT_EQ(message.msgDirection(), KXMessage::RECEIVE);
    EXPECT_TRUE(message.isRead());
    EXPECT_TRUE(message.isListened());
    EXPECT_TRUE(message.isReadAcked());
    EXPECT_TRUE(message.isDeliverAcked());
    EXPECT_TRUE(message.isNeedGroupAck());
    EXPECT_EQ(message.ackContent(), "ack");
    EXPECT_EQ(message.timestamp(), -1);
    EXPECT_EQ(message.localTime(), INT64_MAX);
    EXPECT_EQ(message.getProgress(), 42.5f);
}

// The conversation id is kept by reference to the sender or the receiver when it equals one: it
// must read back as set whatever either of them becomes later, and whichever it was set after.
TEST(KXMessageTest, ConversationIdStaysAsSetWhenSenderOrReceiverChanges) {
    enum Field { FROM, TO, CONVERSATION };
    struct Step {
        Field field;
        std::string text;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::string conversation;
    };
    const std::string longText(40, 'l');
    const std::vector<Case> cases = {
        {"the sender's, sender changed", {{FROM, "a"}, {TO, "b"}, {CONVERSATION, "a"}, {FROM, "x"}}, "a"},
        {"the receiver's, receiver changed", {{FROM, "a"}, {TO, "b"}, {CONVERSATION, "b"}, {TO, "x"}}, "b"},
        {"both equal, sender changed", {{FROM, "a"}, {TO, "a"}, {CONVERSATION, "a"}, {FROM, "x"}}, "a"},
        {"both equal, both changed",
         {{FROM, "a"}, {TO, "a"}, {CONVERSATION, "a"}, {FROM, "x"}, {TO, "y"}}, "a"},
        {"the receiver's, receiver changed then back",
         {{FROM, "a"}, {TO, "b"}, {CONVERSATION, "b"}, {TO, "x"}, {TO, "b"}, {TO, "z"}}, "b"},
        {"set before the sender", {{CONVERSATION, "a"}, {FROM, "a"}, {FROM, "x"}}, "a"},
        {"a long one, sender changed",
         {{FROM, longText}, {CONVERSATION, longText}, {FROM, "x"}, {TO, longText}}, longText},
        {"its own, then the sender's", {{FROM, "a"}, {CONVERSATION, "c"}, {CONVERSATION, "a"}, {FROM, "x"}}, "a"},
        {"the sender's, then its own", {{FROM, "a"}, {CONVERSATION, "a"}, {CONVERSATION, "c"}, {FROM, "c"}}, "c"},
        {"emptied", {{FROM, "a"}, {CONVERSATION, "a"}, {CONVERSATION, ""}, {FROM, ""}}, ""},
        {"never set, sender and receiver set", {{FROM, "a"}, {TO, "b"}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KXMessage message("", KXMessage::SINGLE);
        std::string from;
        std::string to;
        for (const auto& step : c.steps) {
            if (step.field == FROM) {
                message.setFrom(step.text);
                from = step.text;
            } else if (step.field == TO) {
                message.setTo(step.text);
                to = step.text;
            } else {
                message.setConversationId(step.text);
            }
        }
        EXPECT_EQ(message.conversationId(), c.conversation);
        EXPECT_EQ(message.from(), from);
        EXPECT_EQ(message.to(), to);
    }
}

// Status, chat type and direction are kept in a byte each: a value outside a byte, as a stored row
// or a caller may give, reads back whole, and each stays apart from the others.
TEST(KXMessageTest, EnumValuesOutsideAByteReadBackWhole) {
    const std::vector<int32_t> values = {0, 1, 2, 3, 127, 128, -1, -127, -128, -129, 255, 256, 70000,
                                         INT32_MAX, INT32_MIN};
    // Wrapping, as the engine never adds to these.
    const auto plus = [](int32_t value, uint32_t delta) {
        return static_cast<int32_t>(static_cast<uint32_t>(value) + delta);
    };
    for (const int32_t value : values) {
        SCOPED_TRACE(value);
        KXMessage message("", static_cast<KXMessage::KXChatType>(value));
        EXPECT_EQ(message.chatType(), value);
        message.setStatus(static_cast<KXMessage::KXMessageStatus>(value));
        message.setMsgDirection(static_cast<KXMessage::KXMessageDirection>(plus(value, UINT32_MAX)));
        message.setChatType(static_cast<KXMessage::KXChatType>(plus(value, 1)));
        EXPECT_EQ(message.status(), value);
        EXPECT_EQ(message.msgDirection(), plus(value, UINT32_MAX));
        EXPECT_EQ(message.chatType(), plus(value, 1));
        message.setStatus(KXMessage::FAIL);
        EXPECT_EQ(message.status(), KXMessage::FAIL);
        EXPECT_EQ(message.msgDirection(), plus(value, UINT32_MAX));
    }
}

// The identity texts are kept in place up to 15 bytes and on the heap beyond: each length around
// that edge, NUL bytes and a long text read back whole, also after a longer or shorter one before.
TEST(KXMessageTest, IdentityTextsOfEveryLengthReadBackWhole) {
    const std::vector<std::string> texts = {"",
                                            "a",
                                            std::string(14, 'x'),
                                            std::string(15, 'y'),
                                            std::string(16, 'z'),
                                            std::string("nul\0inside", 10),
                                            std::string("sixteen\0bytes\0!!", 17),
                                            std::string(300, 'w') + "end",
                                            std::string(70000, 'v')};
    KXMessage message("", KXMessage::SINGLE);
    using Setter = void (KXMessage::*)(const std::string&);
    using Getter = std::string (KXMessage::*)() const;
    const std::vector<std::pair<Setter, Getter>> fields = {
        {&KXMessage::setMsgId, &KXMessage::msgId},
        {&KXMessage::setFrom, &KXMessage::from},
        {&KXMessage::setTo, &KXMessage::to},
        {&KXMessage::setConversationId, &KXMessage::conversationId},
    };
    for (size_t f = 0; f < fields.size(); ++f) {
        // Up through the lengths and back down, so each size follows a longer and a shorter one.
        std::vector<std::string> order = texts;
        order.insert(order.end(), texts.rbegin(), texts.rend());
        for (size_t i = 0; i < order.size(); ++i) {
            SCOPED_TRACE("field " + std::to_string(f) + ", length " + std::to_string(order[i].size()));
            (message.*fields[f].first)(order[i]);
            EXPECT_EQ((message.*fields[f].second)(), order[i]);
            // The other fields keep what they were given last.
            for (size_t g = 0; g < f; ++g) EXPECT_EQ((message.*fields[g].second)(), texts.front());
        }
    }
    KXMessage made(std::string(40, 'i'), KXMessage::GROUP);
    EXPECT_EQ(made.msgId(), std::string(40, 'i'));
}

// The id copied into a caller's room: whole when it fits (a room of exactly its size too), and
// the room left untouched when it does not, its size answered either way; in place and on the heap.
TEST(KXMessageTest, IdCopiesIntoARoomOnlyWhenItFits) {
    const std::vector<std::string> ids = {"", "a", std::string(15, 'y'), std::string("sixteen\0bytes\0!!", 17),
                                          std::string(64, 'w'), std::string(70000, 'v')};
    constexpr char kUntouched = '#';
    for (const std::string& id : ids) {
        KXMessage message(id, KXMessage::SINGLE);
        std::vector<size_t> rooms = {0, id.size(), id.size() + 1};
        if (!id.empty()) rooms.push_back(id.size() - 1);
        for (const size_t room : rooms) {
            SCOPED_TRACE("length " + std::to_string(id.size()) + ", room " + std::to_string(room));
            // One byte past the room shows a copy that runs over.
            std::string out(room + 1, kUntouched);
            ASSERT_EQ(message.copyMsgId(out.data(), room), id.size());
            if (room >= id.size()) {
                EXPECT_EQ(out.substr(0, id.size()), id);
                EXPECT_EQ(out.substr(id.size()), std::string(room + 1 - id.size(), kUntouched));
            } else {
                EXPECT_EQ(out, std::string(room + 1, kUntouched));
            }
        }
    }
    KXMessage renamed("first", KXMessage::SINGLE);
    renamed.setMsgId(std::string(20, 'n'));
    char room[32];
    ASSERT_EQ(renamed.copyMsgId(room, sizeof(room)), 20u);
    EXPECT_EQ(std::string(room, 20), std::string(20, 'n'));
}

TEST(KXMessageTest, BodiesKeepOrderAndCopiesStayApart) {
    KXMessage message("", KXMessage::SINGLE);
    auto first = textBody("1");
    auto second = textBody("2");
    message.addBody(first);
    message.addBody(nullptr);
    message.addBody(second);
    message.addBody(first);

    const KXMessage::Bodies copy = message.bodies();
    ASSERT_EQ(copy.size(), 3u);
    EXPECT_EQ(copy[0], first);
    EXPECT_EQ(copy[1], second);
    EXPECT_EQ(copy[2], first);

    message.clearBodies();
    EXPECT_TRUE(message.bodies().empty());
    EXPECT_EQ(copy.size(), 3u);

    // After a clear the next body is the first again, without the ones before.
    message.addBody(second);
    message.addBody(first);
    const KXMessage::Bodies again = message.bodies();
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0], second);
    EXPECT_EQ(again[1], first);
}

TEST(KXMessageTest, AttributesStoreTypeCodeAndText) {
    char mutableText[] = "chars";
    const struct {
        const char* key;
        std::function<void(KXMessage&)> set;
        Type type;
        std::string text;
    } cases[] = {
        {"bool", [](KXMessage& m) { m.setAttribute("bool", true); }, Type::BOOL, "1"},
        {"int", [](KXMessage& m) { m.setAttribute("int", -7); }, Type::INT, "-7"},
        {"uint", [](KXMessage& m) { m.setAttribute("uint", 4000000000u); }, Type::UINT, "4000000000"},
        {"ll", [](KXMessage& m) { m.setAttribute("ll", -5000000000ll); }, Type::INT64, "-5000000000"},
        {"long", [](KXMessage& m) { m.setAttribute("long", int64_t{5000000000}); }, Type::INT64,
         "5000000000"},
        {"float", [](KXMessage& m) { m.setAttribute("float", 0.1f); }, Type::FLOAT, "0.1"},
        {"double", [](KXMessage& m) { m.setAttribute("double", 0.30000000000000004); }, Type::DOUBLE,
         "0.30000000000000004"},
        {"string", [](KXMessage& m) { m.setAttribute("string", std::string("s")); }, Type::STRING, "s"},
        {"cstring", [](KXMessage& m) { m.setAttribute("cstring", "c"); }, Type::STRING, "c"},
        {"chars", [&](KXMessage& m) { m.setAttribute("chars", mutableText); }, Type::STRING, "chars"},
        {"json", [](KXMessage& m) { m.setAttribute("json", KXJsonString("{\"a\":1}")); }, Type::JSONSTRING,
         "{\"a\":1}"},
    };
    for (const auto& c : cases) {
        KXMessage message("", KXMessage::SINGLE);
        c.set(message);
        const KXMessage::Attributes ext = message.ext();
        ASSERT_EQ(ext.size(), 1u) << c.key;
        const auto found = ext.get().find(c.key);
        ASSERT_NE(found, ext.get().end()) << c.key;
        EXPECT_EQ(found->second->type(), c.type) << c.key;
        EXPECT_EQ(found->second->value<std::string>(), c.text) << c.key;
    }
}

TEST(KXMessageTest, GetAttributeConvertsWhateverWasStored) {
    KXMessage message("", KXMessage::SINGLE);
    message.setAttribute("k", 5);
    message.setAttribute("k", "x");
    const KXMessage::Attributes ext = message.ext();
    ASSERT_EQ(ext.size(), 1u);
    EXPECT_EQ(ext.get().at("k")->type(), Type::STRING);
    int number = 9;
    EXPECT_TRUE(message.getAttribute("k", number));

    message.setAttribute("n", 42);
    double asDouble = 0;
    std::string asString;
    long long asLongLong = 0;
    long asLong = 0;
    unsigned int asUnsigned = 0;
    float asFloat = 0;
    bool asBool = false;
    KXJsonString asJson;
    EXPECT_TRUE(message.getAttribute("n", asDouble));
    EXPECT_TRUE(message.getAttribute("n", asString));
    EXPECT_TRUE(message.getAttribute("n", asLongLong));
    EXPECT_TRUE(message.getAttribute("n", asLong));
    EXPECT_TRUE(message.getAttribute("n", asUnsigned));
    EXPECT_TRUE(message.getAttribute("n", asFloat));
    EXPECT_TRUE(message.getAttribute("n", asBool));
    EXPECT_TRUE(message.getAttribute("n", asJson));
    EXPECT_EQ(asDouble, 42.0);
    EXPECT_EQ(asString, "42");
    EXPECT_EQ(asLongLong, 42);
    EXPECT_EQ(asLong, 42);
    EXPECT_EQ(asUnsigned, 42u);
    EXPECT_EQ(asFloat, 42.0f);
    EXPECT_TRUE(asBool);
    EXPECT_EQ(asJson.get(), "42");

    bool absent = true;
    EXPECT_FALSE(message.getAttribute("missing", absent));
    EXPECT_TRUE(absent);
}

TEST(KXMessageTest, ExtCopyIsNotChangedLater) {
    KXMessage message("", KXMessage::SINGLE);
    message.setAttribute("b", 1);
    message.setAttribute("a", 2);
    message.setAttribute("B", 3);
    const KXMessage::Attributes before = message.ext();

    std::vector<std::string> keys;
    for (const auto& entry : before.get()) keys.push_back(entry.first);
    EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "b"}));

    message.setAttribute("a", std::string("replaced"));
    message.removeAttribute("b");
    message.removeAttribute("never-there");
    EXPECT_EQ(message.ext().size(), 2u);
    message.clearAttributes();
    EXPECT_TRUE(message.ext().empty());

    ASSERT_EQ(before.size(), 3u);
    EXPECT_EQ(before.get().at("a")->type(), Type::INT);
    EXPECT_EQ(before.get().at("a")->value<int>(), 2);
    EXPECT_EQ(before.get().at("b")->value<int>(), 1);
}

TEST(KXMessageTest, CallbackIsStoredShared) {
    KXMessage message("", KXMessage::SINGLE);
    int successes = 0;
    auto callback = std::make_shared<KXCallback>([&] { return ++successes > 0; },
                                                 [](std::shared_ptr<KXError>) { return false; });
    message.setCallback(callback);
    EXPECT_EQ(message.callback(), callback);
    EXPECT_TRUE(message.callback()->onSuccess());
    EXPECT_EQ(successes, 1);
    message.setCallback(nullptr);
    EXPECT_EQ(message.callback(), nullptr);
}

TEST(KXMessageIdTest, IdIsTimeCounterAndDigit) {
    const int64_t before = KXTimeUtil::intTimestamp();
    const IdParts parts = splitId(KXMessagePrivate::generateMessageId());
    const int64_t after = KXTimeUtil::intTimestamp();
    // The slot may run ahead of the clock when earlier ids used up a millisecond, never behind it.
    EXPECT_GE(parts.millisecond, before);
    EXPECT_LE(parts.millisecond, after + 1000);
    EXPECT_GE(parts.digit, 0);
    EXPECT_LE(parts.digit, 9);
}

TEST(KXMessageIdTest, ThousandIdsPerMillisecondThenTheNextMillisecond) {
    std::atomic<int64_t> slot{0};
    const int64_t now = 1700000000123;
    for (int counter = 0; counter < 1000; ++counter) {
        const IdParts parts = splitId(KXMessagePrivate::generateMessageId(slot, now));
        ASSERT_EQ(parts.millisecond, now) << counter;
        ASSERT_EQ(parts.counter, counter);
    }
    IdParts parts = splitId(KXMessagePrivate::generateMessageId(slot, now));
    EXPECT_EQ(parts.millisecond, now + 1);
    EXPECT_EQ(parts.counter, 0);

    // The clock catching up continues from the borrowed slot.
    parts = splitId(KXMessagePrivate::generateMessageId(slot, now + 1));
    EXPECT_EQ(parts.millisecond, now + 1);
    EXPECT_EQ(parts.counter, 1);

    // A clock that steps back does not repeat ids.
    parts = splitId(KXMessagePrivate::generateMessageId(slot, now - 50));
    EXPECT_EQ(parts.millisecond, now + 1);
    EXPECT_EQ(parts.counter, 2);

    // A later millisecond starts its counter again.
    parts = splitId(KXMessagePrivate::generateMessageId(slot, now + 7));
    EXPECT_EQ(parts.millisecond, now + 7);
    EXPECT_EQ(parts.counter, 0);
}

TEST(KXMessageIdTest, IdsAreUniqueAcrossThreads) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 4000;
    std::vector<std::vector<std::string>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&made, t] {
            made[t].reserve(kPerThread);
            for (int i = 0; i < kPerThread; ++i) {
                made[t].push_back(i % 2 == 0 ? KXMessagePrivate::generateMessageId()
                                             : KXMessage(KXMessage::SINGLE).msgId());
            }
        });
    }
    for (auto& thread : threads) thread.join();

    std::set<std::string> unique;
    for (const auto& ids : made) unique.insert(ids.begin(), ids.end());
    EXPECT_EQ(unique.size(), static_cast<size_t>(kThreads * kPerThread));
    // Each id is the (ms, counter) slot plus a digit: no two ids share a slot either.
    std::set<long long> slots;
    for (const auto& id : unique) slots.insert(std::stoll(id) / 10);
    EXPECT_EQ(slots.size(), unique.size());
}

TEST(KXMessageTest, ConcurrentReadersAndWritersSeeWholeValues) {
    auto message = std::make_shared<KXMessage>("", KXMessage::SINGLE);
    constexpr int kRounds = 2000;
    std::atomic<bool> torn{false};
    std::thread writer([&] {
        for (int i = 0; i < kRounds; ++i) {
            message->setFrom(i % 2 == 0 ? std::string(64, 'a') : std::string(64, 'b'));
            message->setAttribute("k" + std::to_string(i % 16), i);
            message->addBody(textBody());
            if (i % 100 == 0) message->clearBodies();
        }
    });
    std::thread reader([&] {
        for (int i = 0; i < kRounds; ++i) {
            const std::string from = message->from();
            if (!from.empty() && from != std::string(64, 'a') && from != std::string(64, 'b')) torn = true;
            const KXMessage::Attributes ext = message->ext();
            for (const auto& entry : ext.get()) {
                if (!entry.second) torn = true;
            }
            for (const auto& body : message->bodies()) {
                if (!body) torn = true;
            }
        }
    });
    writer.join();
    reader.join();
    EXPECT_FALSE(torn.load());
    EXPECT_EQ(message->ext().size(), 16u);
}

}  // namespace
}  // namespace kalvexo
