/*
 * Pins how a KeyValue keeps a typed value in a pb::KeyValue record, as a type tag beside one value
 * field chosen by the constructor's argument type. Bool and the integer types share a 64-bit
 * varint, so their readers can read one another's values, narrowed to the type asked for. A reader
 * whose form does not match the stored field gets false, 0 or empty text. The remaining tests
 * cover retagging, bare records, deep copies and a trip through serialized bytes.
 */
#include "protocol/keyvalue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

namespace kalvexo {
namespace protocol {
namespace {

// What each reader gives for one pair.
struct Reading {
    bool asBool;
    int32_t asInt;
    uint32_t asUint;
    int64_t asInt64;
    float asFloat;
    double asDouble;
    std::string asString;
};

// Runs the seven readers on one pair, so a table row states the mismatched results along with the
// matching one.
Reading readAll(const KeyValue& kv) {
    return {kv.value<bool>(),  kv.value<int32_t>(), kv.value<uint32_t>(),   kv.value<int64_t>(),
            kv.value<float>(), kv.value<double>(),  kv.value<std::string>()};
}

// Narrowing keeps the low 32 bits. For -9000000000, adding 3 times 4294967296 gives 3884901888 for
// the unsigned reader, and subtracting 4294967296 from that gives -410065408 for the signed one.
// In the same way -5 reads as 4294967291 unsigned, and the largest uint32 reads as -1 signed.
TEST(KeyValueTest, EachConstructorStoresItsWireFormAndReadersDoNotConvert) {
    struct Case {
        const char* label;
        // The argument's type selects the constructor. C++ prefers converting a character pointer
        // to bool over building a std::string, so the "text" row would come out as a bool if no
        // constructor took character strings directly.
        std::shared_ptr<KeyValue> kv;
        int32_t tag;
        // Which member of the record's oneof holds the value; this is checked apart from the tag
        // because several tags share the varint field.
        pb::KeyValue::ValueCase field;
        Reading expected;
        const char* debug;
    } cases[] = {
        {"bool",
         std::make_shared<KeyValue>("k", true),
         KeyValue::BOOL,
         pb::KeyValue::kVarintValue,
         {true, 1, 1, 1, 0, 0, ""},
         "{ key : k, type : 1, value : 1 }"},
        {"bool false",
         std::make_shared<KeyValue>("k", false),
         KeyValue::BOOL,
         pb::KeyValue::kVarintValue,
         {false, 0, 0, 0, 0, 0, ""},
         "{ key : k, type : 1, value : 0 }"},
        {"int sign-extends",
         std::make_shared<KeyValue>("k", int32_t{-5}),
         KeyValue::INT,
         pb::KeyValue::kVarintValue,
         {true, -5, 4294967291u, -5, 0, 0, ""},
         "{ key : k, type : 2, value : -5 }"},
        {"uint zero-extends",
         std::make_shared<KeyValue>("k", uint32_t{4294967295u}),
         KeyValue::UINT,
         pb::KeyValue::kVarintValue,
         {true, -1, 4294967295u, 4294967295LL, 0, 0, ""},
         "{ key : k, type : 3, value : 4294967295 }"},
        {"int64",
         std::make_shared<KeyValue>("k", int64_t{-9000000000LL}),
         KeyValue::INT64,
         pb::KeyValue::kVarintValue,
         {true, -410065408, 3884901888u, -9000000000LL, 0, 0, ""},
         "{ key : k, type : 4, value : -9000000000 }"},
        {"float",
         std::make_shared<KeyValue>("k", 1.5f),
         KeyValue::FLOAT,
         pb::KeyValue::kFloatValue,
         {false, 0, 0, 0, 1.5f, 0, ""},
         "{ key : k, type : 5, value : 1.5 }"},
        {"double",
         std::make_shared<KeyValue>("k", 2.25),
         KeyValue::DOUBLE,
         pb::KeyValue::kDoubleValue,
         {false, 0, 0, 0, 0, 2.25, ""},
         "{ key : k, type : 6, value : 2.25 }"},
        {"string of digits reads 0 as a number",
         std::make_shared<KeyValue>("k", std::string("12")),
         KeyValue::STRING,
         pb::KeyValue::kStringValue,
         {false, 0, 0, 0, 0, 0, "12"},
         "{ key : k, type : 7, value : 12 }"},
        {"character string",
         std::make_shared<KeyValue>("k", "text"),
         KeyValue::STRING,
         pb::KeyValue::kStringValue,
         {false, 0, 0, 0, 0, 0, "text"},
         "{ key : k, type : 7, value : text }"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.kv->valueType(), c.tag);
        EXPECT_EQ(c.kv->key(), "k");
        EXPECT_EQ(c.kv->pb().value_case(), c.field);
        const Reading r = readAll(*c.kv);
        EXPECT_EQ(r.asBool, c.expected.asBool);
        EXPECT_EQ(r.asInt, c.expected.asInt);
        EXPECT_EQ(r.asUint, c.expected.asUint);
        EXPECT_EQ(r.asInt64, c.expected.asInt64);
        // Exact comparison works because 1.5 and 2.25 have exact binary forms.
        EXPECT_EQ(r.asFloat, c.expected.asFloat);
        EXPECT_EQ(r.asDouble, c.expected.asDouble);
        EXPECT_EQ(r.asString, c.expected.asString);
        EXPECT_EQ(c.kv->toString(), c.debug);
    }
}

TEST(KeyValueTest, RetaggingToJsonKeepsTheText) {
    KeyValue kv("attr", std::string("{\"a\":1}"));
    // Changes the tag alone; the stored text is neither parsed nor rewritten.
    kv.setValueType(KeyValue::JSON_STRING);
    EXPECT_EQ(kv.valueType(), KeyValue::JSON_STRING);
    EXPECT_EQ(kv.value<std::string>(), "{\"a\":1}");
    // Outside 1 to 8: refused here, as the schema's own check is gone in release builds.
    kv.setValueType(static_cast<KeyValue::ValueType>(0));
    kv.setValueType(static_cast<KeyValue::ValueType>(9));
    EXPECT_EQ(kv.valueType(), KeyValue::JSON_STRING);
}

TEST(KeyValueTest, RecordWithoutTagOrValue) {
    pb::KeyValue record;
    record.set_key("bare");
    KeyValue kv(record);
    // With no tag in the record the type reads as -1, which lies outside the valid range, so
    // callers can tell it from a real type.
    EXPECT_EQ(kv.valueType(), -1);
    EXPECT_FALSE(kv.value<bool>());
    EXPECT_EQ(kv.value<std::string>(), "");
    EXPECT_EQ(kv.toString(), "{ key : bare }");
    // With no key either, nothing is left between the braces but the two spaces.
    EXPECT_EQ(KeyValue(pb::KeyValue()).toString(), "{  }");
}

TEST(KeyValueTest, CopiesAndAssignmentAreDeep) {
    auto source = std::make_unique<KeyValue>("a", int64_t{7});
    KeyValue copy(*source);
    KeyValue assigned("b", "x");
    assigned = *source;
    // Retagging and then destroying the source shows that neither the copy nor the assigned pair
    // refers to its record.
    source->setValueType(KeyValue::DOUBLE);
    source.reset();
    EXPECT_EQ(copy.valueType(), KeyValue::INT64);
    EXPECT_EQ(copy.value<int64_t>(), 7);
    EXPECT_EQ(assigned.key(), "a");
    EXPECT_EQ(assigned.value<int64_t>(), 7);
    EXPECT_EQ(assigned.value<std::string>(), "");  // the old string form is gone with the record

    KeyValue& alias = assigned;
    // Self-assignment must keep the record; clearing the target first would lose both key and
    // value.
    assigned = alias;
    EXPECT_EQ(assigned.key(), "a");
    EXPECT_EQ(assigned.value<int64_t>(), 7);
}

TEST(KeyValueTest, RoundTripThroughBytes) {
    // The largest uint32 has its top bit set, so a sign extension anywhere on the way would turn
    // the varint into -1.
    KeyValue kv("k", uint32_t{4294967295u});
    pb::KeyValue parsed;
    ASSERT_TRUE(parsed.ParseFromString(kv.pb().SerializeAsString()));
    KeyValue back(parsed);
    EXPECT_EQ(back.valueType(), KeyValue::UINT);
    EXPECT_EQ(back.value<uint32_t>(), 4294967295u);
    auto clone = back.clone();
    // The clone is a plain record, so this sees the raw signed 64-bit field without a reader's
    // narrowing.
    EXPECT_EQ(clone->varint_value(), 4294967295LL);
}

}  // namespace
}  // namespace protocol
}  // namespace kalvexo
