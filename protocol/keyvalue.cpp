#include "protocol/keyvalue.h"

namespace kalvexo {
namespace protocol {

KeyValue::KeyValue(const pb::KeyValue& record)
    : BaseNode(), mRecord(makeRecord<pb::KeyValue>(record)) {}

KeyValue::KeyValue(RecordView, pb::KeyValue& record) : BaseNode(), mRecord(viewRecord(record)) {}

KeyValue::KeyValue(Typed, const std::string& key, ValueType type)
    : BaseNode(), mRecord(makeRecord<pb::KeyValue>()) {
    mRecord->set_type(static_cast<pb::KeyValue_ValueType>(type));
    mRecord->set_key(key);
}

KeyValue::KeyValue(const std::string& key, bool value) : KeyValue(Typed(), key, BOOL) {
    mRecord->set_varint_value(value ? 1 : 0);
}

KeyValue::KeyValue(const std::string& key, int32_t value) : KeyValue(Typed(), key, INT) {
    mRecord->set_varint_value(static_cast<int64_t>(value));
}

KeyValue::KeyValue(const std::string& key, uint32_t value) : KeyValue(Typed(), key, UINT) {
    mRecord->set_varint_value(static_cast<int64_t>(static_cast<uint64_t>(value)));
}

KeyValue::KeyValue(const std::string& key, int64_t value) : KeyValue(Typed(), key, INT64) {
    mRecord->set_varint_value(value);
}

KeyValue::KeyValue(const std::string& key, float value) : KeyValue(Typed(), key, FLOAT) {
    mRecord->set_float_value(value);
}

KeyValue::KeyValue(const std::string& key, double value) : KeyValue(Typed(), key, DOUBLE) {
    mRecord->set_double_value(value);
}

KeyValue::KeyValue(const std::string& key, const std::string& value) : KeyValue(Typed(), key, STRING) {
    mRecord->set_string_value(value);
}

KeyValue::KeyValue(const std::string& key, const char* value) : KeyValue(Typed(), key, STRING) {
    mRecord->set_string_value(value != nullptr ? value : "");
}

KeyValue::KeyValue(const KeyValue& other)
    : BaseNode(), mRecord(makeRecord<pb::KeyValue>(*other.mRecord)) {}

KeyValue& KeyValue::operator=(const KeyValue& other) {
    if (this != &other) mRecord->CopyFrom(*other.mRecord);
    return *this;
}

KeyValue::~KeyValue() = default;

int32_t KeyValue::valueType() const {
    return mRecord->has_type() ? static_cast<int32_t>(mRecord->type()) : -1;
}

void KeyValue::setValueType(ValueType type) {
    if (pb::KeyValue_ValueType_IsValid(type)) mRecord->set_type(static_cast<pb::KeyValue_ValueType>(type));
}

const std::string& KeyValue::key() const { return mRecord->key(); }

// The generated getter of a oneof member that is not the present one already reads 0 or empty.
template <>
bool KeyValue::value<bool>() const {
    return mRecord->varint_value() != 0;
}

template <>
int32_t KeyValue::value<int32_t>() const {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(mRecord->varint_value())));
}

template <>
uint32_t KeyValue::value<uint32_t>() const {
    return static_cast<uint32_t>(static_cast<uint64_t>(mRecord->varint_value()));
}

template <>
int64_t KeyValue::value<int64_t>() const {
    return mRecord->varint_value();
}

template <>
float KeyValue::value<float>() const {
    return mRecord->float_value();
}

template <>
double KeyValue::value<double>() const {
    return mRecord->double_value();
}

template <>
std::string KeyValue::value<std::string>() const {
    return mRecord->string_value();
}

std::unique_ptr<pb::KeyValue> KeyValue::clone() const { return std::make_unique<pb::KeyValue>(*mRecord); }

void KeyValue::ownRecord() {
    if (!mRecord.get_deleter().owned) mRecord = makeRecord<pb::KeyValue>(*mRecord);
}

std::string KeyValue::toString() {
    startObj();
    if (mRecord->has_key()) {
        setProperty("key");
        setValue(mRecord->key());
    }
    if (mRecord->has_type()) {
        setProperty("type");
        setValue(static_cast<int32_t>(mRecord->type()));
    }
    switch (mRecord->value_case()) {
        case pb::KeyValue::kVarintValue:
            setProperty("value");
            setValue(static_cast<int64_t>(mRecord->varint_value()));
            break;
        case pb::KeyValue::kFloatValue:
            setProperty("value");
            setValue(static_cast<double>(mRecord->float_value()));
            break;
        case pb::KeyValue::kDoubleValue:
            setProperty("value");
            setValue(mRecord->double_value());
            break;
        case pb::KeyValue::kStringValue:
            setProperty("value");
            setValue(mRecord->string_value());
            break;
        default:
            break;
    }
    endObj();
    return BaseNode::toString();
}

}  // namespace protocol
}  // namespace kalvexo
