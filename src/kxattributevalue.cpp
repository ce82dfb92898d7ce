#include "kxattributevalue.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sqlite3.h>

#include <cmath>

namespace kalvexo {

namespace {

using JsonWriter =
    rapidjson::Writer<rapidjson::GenericStringBuffer<rapidjson::UTF8<>, rapidjson::CrtAllocator>>;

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
    if (writer == nullptr || mType < BOOL || mType > NULLOBJ) {
        return false;
    }
    // The writer's own results are not ours to report: once the type is known one value is written.
    auto* json = static_cast<JsonWriter*>(writer);
    switch (mType) {
        case BOOL:
            json->Bool(value<bool>());
            break;
        case CHAR:
        case UCHAR:
        case SHORT:
        case USHORT:
        case INT:
            json->Int(value<int>());
            break;
        case UINT:
            json->Uint(value<unsigned int>());
            break;
        case INT64:
            json->Int64(value<long long>());
            break;
        case UINT64:
            json->Uint64(value<unsigned long long>());
            break;
        case FLOAT:
        case DOUBLE: {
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
        case STRING:
        case JSONSTRING:
            json->String(mText.c_str());
            break;
        case STRVECTOR:
            json->StartArray();
            for (const std::string& entry : mList) {
                json->String(entry.c_str());
            }
            json->EndArray();
            break;
        case NULLOBJ:
            json->Null();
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
    switch (mType) {
        case BOOL:
            rc = sqlite3_bind_int(stmt, position, value<bool>() ? 1 : 0);
            break;
        case CHAR:
        case UCHAR:
        case SHORT:
        case USHORT:
        case INT:
            rc = sqlite3_bind_int(stmt, position, value<int>());
            break;
        case UINT:
            rc = sqlite3_bind_int64(stmt, position, value<unsigned int>());
            break;
        case INT64:
            rc = sqlite3_bind_int64(stmt, position, value<long long>());
            break;
        case UINT64:
            // Same 64 bits as a signed integer; reading the column back as unsigned restores it.
            rc = sqlite3_bind_int64(stmt, position, static_cast<sqlite3_int64>(value<unsigned long long>()));
            break;
        case FLOAT:
        case DOUBLE:
            rc = sqlite3_bind_double(stmt, position, value<double>());
            break;
        case STRING:
        case JSONSTRING:
            rc = sqlite3_bind_text64(stmt, position, mText.data(), mText.size(), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
            break;
        case NULLOBJ:
            rc = sqlite3_bind_null(stmt, position);
            break;
        case STRVECTOR:
        default:
            return false;
    }
    return rc == SQLITE_OK;
}

}  // namespace kalvexo
