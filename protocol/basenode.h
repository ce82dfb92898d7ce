#ifndef KALVEXO_BASENODE_H
#define KALVEXO_BASENODE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace kalvexo {
namespace protocol {

// How a protocol object holds its schema record: its own, or a view of an item inside the record of
// the object that owns it (the items of a parsed body), which lives as long as that owner.
struct RecordDeleter {
    bool owned = true;
    template <typename Record>
    void operator()(Record* record) const {
        if (owned) delete record;
    }
};
template <typename Record>
using RecordPtr = std::unique_ptr<Record, RecordDeleter>;
template <typename Record, typename... Args>
RecordPtr<Record> makeRecord(Args&&... args) {
    return RecordPtr<Record>(new Record(std::forward<Args>(args)...));
}
template <typename Record>
RecordPtr<Record> viewRecord(Record& record) {
    return RecordPtr<Record>(&record, RecordDeleter{false});
}
// Picks the constructors that view an item of their owner's record instead of copying it.
struct RecordView {};

// Base of the protocol objects: each owns one schema record and prints a one-line debug text of it
// ("{ name : value, ... }", no quoting, secrets as "***") with the writer operations below.
// No locking: an object is printed on the one thread that sends or receives it.
class BaseNode {
public:
    BaseNode() = default;
    virtual ~BaseNode() = default;
    BaseNode(const BaseNode&) = delete;
    BaseNode& operator=(const BaseNode&) = delete;

    // Cuts the writer's trailing ", ", returns the text and empties the writer.
    virtual std::string toString();

protected:
    void startObj();
    void endObj();
    void startArray();
    void endArray();
    void setProperty(const std::string& name);
    void setValue(const std::string& value);
    void setValue(const char* value);
    void setValue(bool value);
    void setValue(int64_t value);
    void setValue(uint64_t value);
    void setValue(int32_t value) { setValue(static_cast<int64_t>(value)); }
    void setValue(uint32_t value) { setValue(static_cast<uint64_t>(value)); }
    void setValue(double value);
    // A key and its value in one step.
    template <typename T>
    void setField(const std::string& name, const T& value) {
        setProperty(name);
        setValue(value);
    }
    // The enumerator's name from a table indexed by value; the number itself outside the table.
    template <size_t N>
    void setEnumValue(int32_t value, const char* const (&names)[N]) {
        if (value >= 0 && static_cast<size_t>(value) < N) {
            setValue(names[value]);
        } else {
            setValue(value);
        }
    }
    // A secret's key with "***" for its value.
    void setMasked(const std::string& name) { setField(name, "***"); }
    // A repeated number field as "name : [ n, .. ]".
    template <typename Numbers>
    void setNumberArray(const std::string& name, const Numbers& values) {
        setProperty(name);
        startArray();
        for (const auto value : values) setValue(static_cast<int32_t>(value));
        endArray();
    }
    void removeLastComma();

private:
    // Written straight into a text: a stream per printed object cost more to build than most of
    // the records it printed.
    std::string mText;
};

}  // namespace protocol
}  // namespace kalvexo

#endif  // KALVEXO_BASENODE_H
