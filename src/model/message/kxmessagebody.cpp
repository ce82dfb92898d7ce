#include "model/message/kxmessagebody.h"

#include "runtime/kxjsonreader.h"

#include <rapidjson/document.h>

#include <cmath>
#include <utility>

namespace kalvexo {

KXMessageBody::KXMessageBody() = default;

KXMessageBody::~KXMessageBody() = default;

std::unique_ptr<KXMessageBodyPrivate> KXMessageBody::privatePart() { return nullptr; }

bool KXMessageBodyPrivate::parseObject(const std::string& text, rapidjson::Document& document) {
    // Stored numbers must read back as the values they were, whatever text a peer wrote.
    return !KXJsonReader::parse(text, document).IsError() && document.IsObject();
}

namespace {

const rapidjson::Value* findMember(const rapidjson::Value& object, const char* key) {
    if (!object.IsObject()) {
        return nullptr;
    }
    const auto member = object.FindMember(key);
    return member == object.MemberEnd() ? nullptr : &member->value;
}

}  // namespace

bool KXMessageBodyPrivate::getString(const rapidjson::Value& object, const char* key, std::string& out) {
    const rapidjson::Value* value = findMember(object, key);
    if (value == nullptr || !value->IsString()) {
        return false;
    }
    // A fresh string moved in: assigning grows the old one's room to twice its in-place size, which
    // a held text keeps for good.
    out = std::string(value->GetString());
    return true;
}

bool KXMessageBodyPrivate::getInt(const rapidjson::Value& object, const char* key, int32_t& out) {
    const rapidjson::Value* value = findMember(object, key);
    if (value == nullptr || !value->IsInt()) {
        return false;
    }
    out = value->GetInt();
    return true;
}

bool KXMessageBodyPrivate::getInt64(const rapidjson::Value& object, const char* key, int64_t& out) {
    const rapidjson::Value* value = findMember(object, key);
    if (value == nullptr || !value->IsInt64()) {
        return false;
    }
    out = value->GetInt64();
    return true;
}

bool KXMessageBodyPrivate::getDouble(const rapidjson::Value& object, const char* key, double& out) {
    const rapidjson::Value* value = findMember(object, key);
    if (value == nullptr || !value->IsDouble()) {
        return false;
    }
    out = value->GetDouble();
    return true;
}

bool KXMessageBodyPrivate::getSize(const rapidjson::Value& object, const char* key, const char* widthKey,
                                   const char* heightKey, double& width, double& height) {
    const rapidjson::Value* size = findMember(object, key);
    if (size == nullptr) {
        return false;
    }
    double w = 0.0;
    double h = 0.0;
    if (!getDouble(*size, widthKey, w) || !getDouble(*size, heightKey, h)) {
        return false;
    }
    width = w;
    height = h;
    return true;
}

void KXMessageBodyPrivate::putString(KXJsonWriter& writer, const char* key, const std::string& value) {
    writer.Key(key);
    writer.String(value.c_str());
}

void KXMessageBodyPrivate::putInt(KXJsonWriter& writer, const char* key, int32_t value) {
    writer.Key(key);
    writer.Int(value);
}

void KXMessageBodyPrivate::putInt64(KXJsonWriter& writer, const char* key, int64_t value) {
    writer.Key(key);
    writer.Int64(value);
}

void KXMessageBodyPrivate::putFiniteDouble(KXJsonWriter& writer, const char* key, double value) {
    if (!std::isfinite(value)) {
        return;
    }
    writer.Key(key);
    writer.Double(value);
}

void KXMessageBodyPrivate::putSize(KXJsonWriter& writer, const char* key, const char* widthKey,
                                   const char* heightKey, double width, double height) {
    writer.Key(key);
    writer.StartObject();
    writer.Key(widthKey);
    writer.Double(std::isfinite(width) ? width : 0.0);
    writer.Key(heightKey);
    writer.Double(std::isfinite(height) ? height : 0.0);
    writer.EndObject();
}

}  // namespace kalvexo
