#include "runtime/kxattributevalue.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sqlite3.h>

#include <cmath>

namespace kalvexo {

namespace {

using JsonWriter =
    rapidjson::Writer<rapidjson::GenericStringBuffer<rapidjson::UTF8<>, rapidjson::CrtAllocator>>;

// How a code's value leaves the text: the JSON writer and the SQL binder treat the codes of one
// class alike. None for a code outside 0 to 14.
enum class Held { Bool, Int, Uint, Int64, Uint64, Real, Text, List, Null, None };

Held heldAs(KXAttributeValue::KXAttributeValueType type) {
    switch (type) {
        case KXAttributeValue::BOOL:
            return Held::Bool;
        case KXAttributeValue::CHAR:
        case KXAttributeValue::UCHAR:
        case KXAttributeValue::SHORT:
        case KXAttributeValue::USHORT:
        case KXAttributeValue::INT:
            return Held::Int;
        case KXAttributeValue::UINT:
            return Held::Uint;
        case KXAttributeValue::INT64:
            return Held::Int64;
        case KXAttributeValue::UINT64:
            return Held::Uint64;
        case KXAttributeValue::FLOAT:
        case KXAttributeValue::DOUBLE:
            return Held::Real;
        case KXAttributeValue::STRING:
        case KXAttributeValue::JSONSTRING:
            return Held::Text;
        case KXAttributeValue::STRVECTOR:
            return Held::List;
        case KXAttributeValue::NULLOBJ:
            return Held::Null;
    }
    return Held::None;
}

}  // namespace

void KXAttributeValue::setValue(const std::string& value) {
    mType = STRING;
    mText = value;
}

void KXAttributeValue::setValue(const char* value) {
    mType = STRING;
    mText = value != nullptr ? value : "";
}

void KXAttributeValue::setValue(const KXJsonString& value) {
    mType = JSONSTRING;
    mText = value.get();
}

void KXAttributeValue::setValue(const std::vector<std::string>& value) {
    mType = STRVECTOR;
    mText.clear();
    if (&value != &mList) {
        mList = value;
    }
}

bool KXAttributeValue::write(void* writer) const {
    const Held held = heldAs(mType);
    if (writer == nullptr || held == Held::None) {
        return false;
    }
    // The writer's own results are not ours to report: once the type is known one value is written.
    auto* json = static_cast<JsonWriter*>(writer);
    switch (held) {
        case Held::Bool:
            json->Bool(value<bool>());
            break;
        case Held::Int:
            json->Int(value<int>());
            break;
        case Held::Uint:
            json->Uint(value<unsigned int>());
            break;
        case Held::Int64:
            json->Int64(value<long long>());
            break;
        case Held::Uint64:
            json->Uint64(value<unsigned long long>());
            break;
        case Held::Real: {
            // The writer refuses a non-finite number after it has already written the separator,
            // which would leave broken JSON; null keeps the document valid.
            const double number = value<double>();
            if (std::isfinite(number)) {
                json->Double(number);
            } else {
                json->Null();
            }
            break;
        }
        case Held::Text:
            json->String(mText.c_str());
            break;
        case Held::List:
            json->StartArray();
            for (const std::string& entry : mList) {
                json->String(entry.c_str());
            }
            json->EndArray();
            break;
        case Held::Null:
            json->Null();
            break;
        case Held::None:  // refused above
            break;
    }
    return true;
}

bool KXAttributeValue::bind(void* statement, int position) const {
    if (statement == nullptr) {
        return false;
    }
    auto* stmt = static_cast<sqlite3_stmt*>(statement);
    int rc = SQLITE_MISUSE;
    switch (heldAs(mType)) {
        case Held::Bool:
            rc = sqlite3_bind_int(stmt, position, value<bool>() ? 1 : 0);
            break;
        case Held::Int:
            rc = sqlite3_bind_int(stmt, position, value<int>());
            break;
        case Held::Uint:
            rc = sqlite3_bind_int64(stmt, position, value<unsigned int>());
            break;
        case Held::Int64:
            rc = sqlite3_bind_int64(stmt, position, value<long long>());
            break;
        case Held::Uint64:
            // Same 64 bits as a signed integer; reading the column back as unsigned restores it.
            rc = sqlite3_bind_int64(stmt, position, static_cast<sqlite3_int64>(value<unsigned long long>()));
            break;
        case Held::Real:
            rc = sqlite3_bind_double(stmt, position, value<double>());
            break;
        case Held::Text:
            rc = sqlite3_bind_text64(stmt, position, mText.data(), mText.size(), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
            break;
        case Held::Null:
            rc = sqlite3_bind_null(stmt, position);
            break;
        case Held::List:
        case Held::None:
            return false;
    }
    return rc == SQLITE_OK;
}

}  // namespace kalvexo
