#include "model/message/kxmessageencoder.h"

#include <rapidjson/document.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "model/message/kxcmdmessagebody.h"
#include "model/message/kxfilemessagebody.h"
#include "model/message/kximagemessagebody.h"
#include "model/message/kxlocationmessagebody.h"
#include "model/message/kxtextmessagebody.h"
#include "model/message/kxvideomessagebody.h"
#include "model/message/kxvoicemessagebody.h"
#include "runtime/kxjsonreader.h"

namespace kalvexo {

namespace {

constexpr char kBodies[] = "bodies";
constexpr char kExt[] = "ext";
constexpr char kIsJsonString[] = "IsJsonString";

using AttributeType = KXAttributeValue::KXAttributeValueType;

// Whether the value has a JSON form: a known type code and, for numbers with a fraction, a finite
// value (the writer would otherwise leave a key without value behind).
bool isWritable(const KXAttributeValue& value) {
    const AttributeType type = value.type();
    if (type < AttributeType::BOOL || type > AttributeType::NULLOBJ) {
        return false;
    }
    if (type == AttributeType::FLOAT || type == AttributeType::DOUBLE) {
        return std::isfinite(value.value<double>());
    }
    return true;
}

std::string compactText(const rapidjson::Value& value) {
    rapidjson::StringBuffer buffer;
    KXJsonWriter writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// One attribute by the first rule that holds; a number that fits none (an unsigned value above the
// largest 64-bit integer) is dropped.
void setAttributeFromJson(KXMessage& message, const std::string& key, const rapidjson::Value& value,
                          bool stringIsJson) {
    if (value.IsObject() || value.IsArray() || value.IsNull()) {
        message.setAttribute(key, KXJsonString(compactText(value)));
    } else if (value.IsString()) {
        if (stringIsJson) {
            message.setAttribute(key, KXJsonString(value.GetString()));
        } else {
            message.setAttribute(key, std::string(value.GetString()));
        }
    } else if (value.IsBool()) {
        message.setAttribute(key, value.GetBool());
    } else if (value.IsInt()) {
        message.setAttribute(key, value.GetInt());
    } else if (value.IsUint()) {
        message.setAttribute(key, value.GetUint());
    } else if (value.IsDouble()) {
        message.setAttribute(key, value.GetDouble());
    } else if (value.IsInt64()) {
        message.setAttribute(key, static_cast<long long>(value.GetInt64()));
    }
}

void decodeAttributes(KXMessage& message, const rapidjson::Value& ext) {
    if (ext.IsObject()) {
        // The older form: the attributes are the object's own members.
        for (const auto& member : ext.GetObject()) {
            setAttributeFromJson(message, member.name.GetString(), member.value, false);
        }
    } else if (ext.IsArray()) {
        for (const auto& element : ext.GetArray()) {
            if (!element.IsObject() || element.ObjectEmpty()) {
                continue;
            }
            const bool stringIsJson = element.HasMember(kIsJsonString);
            for (const auto& member : element.GetObject()) {
                const std::string key = member.name.GetString();
                if (key != kIsJsonString) {
                    setAttributeFromJson(message, key, member.value, stringIsJson);
                }
            }
        }
    }
}

std::shared_ptr<KXMessageBody> makeBody(KXMessageBody::KXMessageBodyType type) {
    switch (type) {
        case KXMessageBody::IMAGE:
            return std::make_shared<KXImageMessageBody>();
        case KXMessageBody::VIDEO:
            return std::make_shared<KXVideoMessageBody>();
        case KXMessageBody::LOCATION:
            return std::make_shared<KXLocationMessageBody>();
        case KXMessageBody::VOICE:
            return std::make_shared<KXVoiceMessageBody>();
        case KXMessageBody::FILE:
            return std::make_shared<KXFileMessageBody>(KXMessageBody::FILE);
        case KXMessageBody::COMMAND:
            return std::make_shared<KXCmdMessageBody>();
        case KXMessageBody::TEXT:
            break;
    }
    return std::make_shared<KXTextMessageBody>("");
}

}  // namespace

void KXMessageEncoder::encodeBody(KXJsonWriter& writer, KXMessageBody& body, bool withLocal) {
    writer.StartObject();
    if (const std::unique_ptr<KXMessageBodyPrivate> codec = body.privatePart()) {
        codec->encodeBody(writer, withLocal);
    }
    writer.EndObject();
}

std::shared_ptr<KXMessageBody> KXMessageEncoder::firstBody(const KXMessage& message) {
    std::lock_guard<std::recursive_mutex> lock(message.mutex());
    return message.mFirstBody;
}

std::string KXMessageEncoder::encodeToJson(const KXMessage& message, bool withLocal) {
    rapidjson::StringBuffer buffer;
    KXJsonWriter writer(buffer);
    writer.StartObject();
    KXMessagePrivate(message).encode(writer);

    writer.Key(kBodies);
    writer.StartArray();
    for (const auto& body : message.bodies()) {
        encodeBody(writer, *body, withLocal);
    }
    writer.EndArray();

    const KXMessage::Attributes attributes = message.ext();
    std::vector<const KXMessage::Attributes::value_type*> writable;
    for (const auto& attribute : attributes) {
        if (attribute.second && isWritable(*attribute.second)) {
            writable.push_back(&attribute);
        }
    }
    if (!writable.empty()) {
        writer.Key(kExt);
        writer.StartArray();
        for (const auto* attribute : writable) {
            writer.StartObject();
            writer.Key(attribute->first.c_str());
            // isWritable has ruled out the only cases in which write refuses.
            static_cast<void>(attribute->second->write(&writer));
            if (attribute->second->is<KXJsonString>()) {
                writer.Key(kIsJsonString);
                writer.Bool(true);
            }
            writer.EndObject();
        }
        writer.EndArray();
    }

    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

std::shared_ptr<KXMessage> KXMessageEncoder::decodeFromJson(const std::string& text) {
    rapidjson::Document document;
    if (KXJsonReader::parse(text, document).IsError() || !document.IsObject()) {
        return nullptr;
    }
    const auto bodies = document.FindMember(kBodies);
    if (bodies == document.MemberEnd()) {
        return nullptr;
    }

    auto message = std::make_shared<KXMessage>("", KXMessage::SINGLE);
    const auto from = document.FindMember("from");
    if (from != document.MemberEnd() && from->value.IsString()) {
        message->setFrom(from->value.GetString());
    }
    const auto to = document.FindMember("to");
    if (to != document.MemberEnd() && to->value.IsString()) {
        message->setTo(to->value.GetString());
    }

    if (bodies->value.IsArray()) {
        for (const auto& element : bodies->value.GetArray()) {
            if (!element.IsObject()) {
                continue;
            }
            const auto type = element.FindMember(ATTR_TYPE);
            if (type == element.MemberEnd() || !type->value.IsString()) {
                continue;
            }
            std::shared_ptr<KXMessageBody> body = makeBody(getBodyType(type->value.GetString()));
            decodeBodyFromJson(*body, compactText(element));
            message->addBody(body);
        }
    }

    const auto ext = document.FindMember(kExt);
    if (ext != document.MemberEnd()) {
        decodeAttributes(*message, ext->value);
    }
    return message;
}

std::string KXMessageEncoder::encodeBodyToJson(KXMessageBody& body, bool withLocal) {
    rapidjson::StringBuffer buffer;
    KXJsonWriter writer(buffer);
    encodeBody(writer, body, withLocal);
    return std::string(buffer.GetString(), buffer.GetSize());
}

void KXMessageEncoder::decodeBodyFromJson(KXMessageBody& body, const std::string& text) {
    if (const std::unique_ptr<KXMessageBodyPrivate> codec = body.privatePart()) {
        codec->decodeBody(text);
    }
}

KXMessageBody::KXMessageBodyType KXMessageEncoder::getBodyType(const std::string& word) {
    static const struct {
        const char* word;
        KXMessageBody::KXMessageBodyType type;
    } kWords[] = {
        {ATTR_TYPE_TXT, KXMessageBody::TEXT},          {ATTR_TYPE_COMMAND, KXMessageBody::COMMAND},
        {ATTR_TYPE_LOCATION, KXMessageBody::LOCATION}, {ATTR_TYPE_FILE, KXMessageBody::FILE},
        {ATTR_TYPE_VOICE, KXMessageBody::VOICE},       {ATTR_TYPE_IMG, KXMessageBody::IMAGE},
        {ATTR_TYPE_VIDEO, KXMessageBody::VIDEO},
    };
    for (const auto& entry : kWords) {
        if (word == entry.word) {
            return entry.type;
        }
    }
    return KXMessageBody::TEXT;
}

}  // namespace kalvexo
