#include "model/message/kxcmdmessagebody.h"

#include <rapidjson/document.h>

#include <memory>

namespace kalvexo {

// "type", "action", then "param" (only for a non-empty list): one single-member object per pair,
// so a repeated key never shares an object. withLocal changes nothing.
class KXCmdMessageBodyPrivate : public KXMessageBodyPrivate {
public:
    explicit KXCmdMessageBodyPrivate(KXCmdMessageBody& body) : KXMessageBodyPrivate(body) {}

    void encodeBody(KXJsonWriter& writer, bool /*withLocal*/) override {
        putString(writer, ATTR_TYPE, ATTR_TYPE_COMMAND);
        putString(writer, ATTR_ACTION, body().action());
        const KXCmdMessageBody::Params& params = body().params();
        if (params.empty()) {
            return;
        }
        writer.Key(ATTR_PARAMS);
        writer.StartArray();
        for (const auto& param : params) {
            writer.StartObject();
            putString(writer, param.first.c_str(), param.second);
            writer.EndObject();
        }
        writer.EndArray();
    }

    // A non-empty "param" array replaces the list with every string member of its object elements,
    // in order; other elements and non-string members are skipped.
    void decodeBody(std::string text) override {
        rapidjson::Document document;
        if (!parseObject(text, document)) {
            return;
        }
        std::string action;
        if (getString(document, ATTR_ACTION, action)) {
            body().setAction(action);
        }
        const auto param = document.FindMember(ATTR_PARAMS);
        if (param == document.MemberEnd() || !param->value.IsArray() || param->value.Empty()) {
            return;
        }
        KXCmdMessageBody::Params params;
        for (const auto& element : param->value.GetArray()) {
            if (!element.IsObject()) {
                continue;
            }
            for (const auto& member : element.GetObject()) {
                if (member.value.IsString()) {
                    params.emplace_back(member.name.GetString(), member.value.GetString());
                }
            }
        }
        body().setParams(params);
    }

private:
    KXCmdMessageBody& body() { return static_cast<KXCmdMessageBody&>(mBody); }
};

KXCmdMessageBody::KXCmdMessageBody() : KXMessageBody() {}

KXCmdMessageBody::KXCmdMessageBody(const std::string& action) : KXMessageBody(), mAction(action) {}

KXCmdMessageBody::~KXCmdMessageBody() = default;

std::unique_ptr<KXMessageBodyPrivate> KXCmdMessageBody::privatePart() {
    return std::make_unique<KXCmdMessageBodyPrivate>(*this);
}

}  // namespace kalvexo
