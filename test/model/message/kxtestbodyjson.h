#ifndef KALVEXO_TEST_KXTESTBODYJSON_H
#define KALVEXO_TEST_KXTESTBODYJSON_H

#include <rapidjson/document.h>

#include <string>

#include "model/message/kxmessagebody.h"
#include "model/message/kxmessageencoder.h"

// The stored JSON form of message bodies, for the tests of the body kinds and of the encoder.

namespace kalvexo {
namespace test {

inline std::string encode(KXMessageBody& body, bool withLocal = false) {
    return KXMessageEncoder::encodeBodyToJson(body, withLocal);
}

inline void decode(KXMessageBody& body, const std::string& text) {
    KXMessageEncoder::decodeBodyFromJson(body, text);
}

inline bool isValidJson(const std::string& text) {
    rapidjson::Document document;
    document.Parse(text.c_str(), text.size());
    return !document.HasParseError();
}

inline bool isJsonObject(const std::string& text) {
    rapidjson::Document document;
    document.Parse(text.c_str(), text.size());
    return !document.HasParseError() && document.IsObject();
}

}  // namespace test
}  // namespace kalvexo

#endif  // KALVEXO_TEST_KXTESTBODYJSON_H
