#ifndef KALVEXO_KEYVALUE_H
#define KALVEXO_KEYVALUE_H

#include <cstdint>
#include <memory>
#include <string>

#include "protocol/basenode.h"
#include "protocol/generated/keyvalue.pb.h"

namespace kalvexo {
namespace protocol {

// One typed attribute of a message body or command parameter: a key, a type tag and one value in
// one of four wire forms (64-bit integer, float, double, string), held in one owned pb::KeyValue.
//
// Built by one thread and handed over whole to a body or content item, which then owns it. No lock.
class KeyValue : public BaseNode {
public:
    enum ValueType : int32_t {
        BOOL = 1,
        INT = 2,
        UINT = 3,
        INT64 = 4,
        FLOAT = 5,
        DOUBLE = 6,
        STRING = 7,
        JSON_STRING = 8,  // a STRING pair retagged with setValueType
    };

    explicit KeyValue(const pb::KeyValue& record);
    // A view of an item of the owner's record: changes reach that record, which must outlive the
    // pair unless ownRecord() is called first.
    KeyValue(RecordView, pb::KeyValue& record);
    // Each sets the tag, the key and the value field of its type, in that order. Bool, INT and
    // UINT go into the 64-bit integer (1/0, sign-extended, zero-extended).
    KeyValue(const std::string& key, bool value);
    KeyValue(const std::string& key, int32_t value);
    KeyValue(const std::string& key, uint32_t value);
    KeyValue(const std::string& key, int64_t value);
    KeyValue(const std::string& key, float value);
    KeyValue(const std::string& key, double value);
    KeyValue(const std::string& key, const std::string& value);
    // Without it a character string literal would pick the bool overload.
    KeyValue(const std::string& key, const char* value);
    KeyValue(const KeyValue& other);
    KeyValue& operator=(const KeyValue& other);
    ~KeyValue() override;

    // The tag, -1 when absent.
    int32_t valueType() const;
    // Replaces the tag only, the value is not converted. A value outside 1 to 8 is ignored.
    void setValueType(ValueType type);
    const std::string& key() const;

    // Reads only the wire form that belongs to T (bool, int32_t, uint32_t, int64_t: the integer;
    // float; double; std::string); another form or none gives 0, false or the empty string. The
    // tag is not consulted and nothing is converted.
    template <typename T>
    T value() const;

    std::unique_ptr<pb::KeyValue> clone() const;
    // A view takes a copy of its record for its own; an owned record stays.
    void ownRecord();
    const pb::KeyValue& pb() const { return *mRecord; }

    // "{ key : .., type : <number>, value : .. }", each only when present.
    std::string toString() override;

private:
    struct Typed {};
    // Tagged so that an enumerator passed as a value never picks this overload.
    KeyValue(Typed, const std::string& key, ValueType type);

    RecordPtr<pb::KeyValue> mRecord;  // never null
};

template <>
bool KeyValue::value<bool>() const;
template <>
int32_t KeyValue::value<int32_t>() const;
template <>
uint32_t KeyValue::value<uint32_t>() const;
template <>
int64_t KeyValue::value<int64_t>() const;
template <>
float KeyValue::value<float>() const;
template <>
double KeyValue::value<double>() const;
template <>
std::string KeyValue::value<std::string>() const;

}  // namespace protocol
}  // namespace kalvexo

#endif  // KALVEXO_KEYVALUE_H
