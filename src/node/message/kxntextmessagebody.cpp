#include "node/message/kxntextmessagebody.h"

#include <string>

#include "node/message/kxnmethod.h"

namespace kalvexo {

Napi::Object KXNTextMessageBody::Init(Napi::Env env, Napi::Object exports) {
    using T = KXNTextMessageBody;
    return kxnDefineClass<T>(
        env, exports,
        {
            KXN_FIELD_GETTER(T, KXNUnsignedEnum<KXMessageBody::KXMessageBodyType>, KXMessageBody, type),
            KXN_FIELD_GETTER(T, KXNText, KXTextMessageBody, text),
        });
}

KXNTextMessageBody::KXNTextMessageBody(const Napi::CallbackInfo& info) : KXNBodyWrap(info) {
    if (info.Length() < 1 || !info[0].IsString()) return;
    std::string text = kxnString(info[0]);
    kxnGuard(info.Env(), [&] { hold(std::make_shared<KXTextMessageBody>(text)); });
}

}  // namespace kalvexo
