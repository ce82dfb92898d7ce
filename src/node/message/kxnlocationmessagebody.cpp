#include "node/message/kxnlocationmessagebody.h"

#include <string>

#include "node/message/kxnmethod.h"

namespace kalvexo {

Napi::Object KXNLocationMessageBody::Init(Napi::Env env, Napi::Object exports) {
    using T = KXNLocationMessageBody;
    using Location = KXLocationMessageBody;
    return kxnDefineClass<T>(
        env, exports,
        {
            KXN_FIELD_GETTER(T, KXNUnsignedEnum<KXMessageBody::KXMessageBodyType>, KXMessageBody, type),
            KXN_FIELD_SETTER(T, KXNDouble, Location, setLatitude),
            KXN_FIELD_GETTER(T, KXNDouble, Location, latitude),
            KXN_FIELD_SETTER(T, KXNDouble, Location, setLongitude),
            KXN_FIELD_GETTER(T, KXNDouble, Location, longitude),
            KXN_FIELD_SETTER(T, KXNText, Location, setAddress),
            KXN_FIELD_GETTER(T, KXNText, Location, address),
        });
}

KXNLocationMessageBody::KXNLocationMessageBody(const Napi::CallbackInfo& info) : KXNBodyWrap(info) {
    if (info.Length() < 2 || !info[0].IsNumber() || !info[1].IsNumber()) return;
    const std::string address = kxnOptional<KXNText>(info, 2, std::string());
    const double latitude = KXNDouble::read(info[0]);
    const double longitude = KXNDouble::read(info[1]);
    kxnGuard(info.Env(),
             [&] { hold(std::make_shared<KXLocationMessageBody>(latitude, longitude, address)); });
}

}  // namespace kalvexo
