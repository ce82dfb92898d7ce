#ifndef KALVEXO_KXATTRIBUTEVALUE_H
#define KALVEXO_KXATTRIBUTEVALUE_H

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "runtime/kxjsonstring.h"
#include "runtime/kxstringutil.h"

namespace kalvexo {

// A typed value of the engine's key-value data (message extensions, REST bodies, SQL parameters,
// settings), kept as text plus a type code; every typed read parses the text again. Its owner (a
// message, a locked map, a parameter list) holds it by value or shared pointer. It holds no lock:
// any number of threads may read one value at once; changing it needs the owner's lock.
//
// The text of codes 0 to 10 is KXStringUtil::convert2String of the value (a char as its number, a
// float or double as its shortest round-trip %g form), so every form made from it reads back the
// value it was made from. long and unsigned long (int64_t and uint64_t here) count as long long and
// unsigned long long.
class KXAttributeValue {
public:
    enum KXAttributeValueType : int32_t {
        BOOL = 0,
        CHAR = 1,
        UCHAR = 2,
        SHORT = 3,
        USHORT = 4,
        INT = 5,
        UINT = 6,
        INT64 = 7,
        UINT64 = 8,
        FLOAT = 9,
        DOUBLE = 10,
        STRING = 11,
        STRVECTOR = 12,
        JSONSTRING = 13,
        NULLOBJ = 14,
    };

    // Code 14, empty text and list.
    KXAttributeValue() = default;
    KXAttributeValue(bool value) { setValue(value); }
    KXAttributeValue(char value) { setValue(value); }
    KXAttributeValue(unsigned char value) { setValue(value); }
    KXAttributeValue(short value) { setValue(value); }
    KXAttributeValue(unsigned short value) { setValue(value); }
    KXAttributeValue(int value) { setValue(value); }
    KXAttributeValue(unsigned int value) { setValue(value); }
    KXAttributeValue(long value) { setValue(value); }
    KXAttributeValue(unsigned long value) { setValue(value); }
    KXAttributeValue(long long value) { setValue(value); }
    KXAttributeValue(unsigned long long value) { setValue(value); }
    KXAttributeValue(float value) { setValue(value); }
    KXAttributeValue(double value) { setValue(value); }
    KXAttributeValue(const std::string& value) { setValue(value); }
    // A null text counts as the empty text.
    KXAttributeValue(const char* value) { setValue(value); }
    KXAttributeValue(const KXJsonString& value) { setValue(value); }
    KXAttributeValue(const std::vector<std::string>& value) { setValue(value); }
    // Taken as given, even a code outside 0 to 14 (then write and bind fail).
    KXAttributeValue(const std::string& text, KXAttributeValueType type) : mText(text), mType(type) {}

    KXAttributeValue(const KXAttributeValue& other) = default;
    KXAttributeValue(KXAttributeValue&& other) noexcept = default;
    KXAttributeValue& operator=(const KXAttributeValue& other) = default;
    KXAttributeValue& operator=(KXAttributeValue&& other) noexcept = default;
    ~KXAttributeValue() = default;

    void setValue(bool value) { setNumber(value); }
    void setValue(char value) { setNumber(value); }
    void setValue(unsigned char value) { setNumber(value); }
    void setValue(short value) { setNumber(value); }
    void setValue(unsigned short value) { setNumber(value); }
    void setValue(int value) { setNumber(value); }
    void setValue(unsigned int value) { setNumber(value); }
    void setValue(long value) { setNumber(static_cast<long long>(value)); }
    void setValue(unsigned long value) { setNumber(static_cast<unsigned long long>(value)); }
    void setValue(long long value) { setNumber(value); }
    void setValue(unsigned long long value) { setNumber(value); }
    void setValue(float value) { setNumber(value); }
    void setValue(double value) { setNumber(value); }
    void setValue(const std::string& value);
    void setValue(const char* value);
    void setValue(char* value) { setValue(static_cast<const char*>(value)); }
    void setValue(const KXJsonString& value);
    // Keeps the list when given its own list.
    void setValue(const std::vector<std::string>& value);

    // True exactly when the code is T's code; a JSON-text value is no string here.
    template <typename T>
    bool is() const {
        return mType == typeOf<T>();
    }

    // The text read as T whatever the code: numbers through KXStringUtil::convertFromString, a
    // string or KXJsonString as the text, a list as the list. Test is<T>() first to know the type.
    template <typename T>
    T value() const {
        using Plain = Canonical<T>;
        if constexpr (std::is_same_v<Plain, std::string>) {
            return mText;
        } else if constexpr (std::is_same_v<Plain, KXJsonString>) {
            return KXJsonString(mText);
        } else if constexpr (std::is_same_v<Plain, std::vector<std::string>>) {
            return mList;
        } else {
            static_assert(std::is_arithmetic_v<Plain>, "value: a type that a KXAttributeValue holds");
            return static_cast<T>(KXStringUtil::convertFromString<Plain>(mText));
        }
    }

    KXAttributeValueType type() const { return mType; }

    // Writes exactly one JSON value through the compact writer (any object key is the caller's).
    // writer points to rapidjson::Writer<rapidjson::GenericStringBuffer<rapidjson::UTF8<>,
    // rapidjson::CrtAllocator>>; for a derived writer (PrettyWriter) pass the address of that base
    // part, whose compact operations are used. Strings stop at their first NUL byte; a float or
    // double that is not finite is written as null. False, writing nothing, for a null writer or a
    // code outside 0 to 14; true otherwise.
    [[nodiscard]] bool write(void* writer) const;

    // Binds the value to parameter position (from 1) of the prepared sqlite3_stmt that statement
    // points to: bool and codes 1 to 5 as int, unsigned int and both 64-bit codes as int64 (an
    // unsigned 64-bit value keeps its 64 bits), float and double as double, string and JSON text as
    // text with embedded NUL bytes (SQLite keeps its own copy), null as NULL. False for a null
    // statement, a string list, a code outside 0 to 14, or when SQLite refuses the bind.
    [[nodiscard]] bool bind(void* statement, int position) const;

private:
    template <typename T>
    using Canonical = std::conditional_t<std::is_same_v<std::decay_t<T>, long>, long long,
                                         std::conditional_t<std::is_same_v<std::decay_t<T>, unsigned long>,
                                                            unsigned long long, std::decay_t<T>>>;

    template <typename T>
    static constexpr KXAttributeValueType typeOf() {
        using Plain = Canonical<T>;
        if constexpr (std::is_same_v<Plain, bool>) {
            return BOOL;
        } else if constexpr (std::is_same_v<Plain, char>) {
            return CHAR;
        } else if constexpr (std::is_same_v<Plain, unsigned char>) {
            return UCHAR;
        } else if constexpr (std::is_same_v<Plain, short>) {
            return SHORT;
        } else if constexpr (std::is_same_v<Plain, unsigned short>) {
            return USHORT;
        } else if constexpr (std::is_same_v<Plain, int>) {
            return INT;
        } else if constexpr (std::is_same_v<Plain, unsigned int>) {
            return UINT;
        } else if constexpr (std::is_same_v<Plain, long long>) {
            return INT64;
        } else if constexpr (std::is_same_v<Plain, unsigned long long>) {
            return UINT64;
        } else if constexpr (std::is_same_v<Plain, float>) {
            return FLOAT;
        } else if constexpr (std::is_same_v<Plain, double>) {
            return DOUBLE;
        } else if constexpr (std::is_same_v<Plain, std::string>) {
            return STRING;
        } else if constexpr (std::is_same_v<Plain, std::vector<std::string>>) {
            return STRVECTOR;
        } else {
            static_assert(std::is_same_v<Plain, KXJsonString>, "is: a type that a KXAttributeValue holds");
            return JSONSTRING;
        }
    }

    template <typename T>
    void setNumber(T value) {
        mType = typeOf<T>();
        mText = KXStringUtil::convert2String<T>(value);
    }

    std::string mText;
    KXAttributeValueType mType = NULLOBJ;
    // Meaningful only under STRVECTOR.
    std::vector<std::string> mList;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXATTRIBUTEVALUE_H
