#include "node/message/kxnmediasize.h"

#include "node/message/kxnmethod.h"

namespace kalvexo {

template <typename T>
Napi::Object KXNSizeWrap<T>::Init(Napi::Env env, Napi::Object exports) {
    return kxnDefineClass<T>(env, exports,
                             {
                                 kxnAccessor<T, &KXNSizeWrap::Width, &KXNSizeWrap::SetWidth>("width"),
                                 kxnAccessor<T, &KXNSizeWrap::Height, &KXNSizeWrap::SetHeight>("height"),
                             });
}

template <typename T>
KXNSizeWrap<T>::KXNSizeWrap(const Napi::CallbackInfo& info) : Napi::ObjectWrap<T>(info) {
    kxnTag(info.Env(), info.This().As<Napi::Object>(), T::kClassRow);
    if (info.Length() >= 1 && info[0].IsNumber()) mWidth = KXNDouble::read(info[0]);
    if (info.Length() >= 2 && info[1].IsNumber()) mHeight = KXNDouble::read(info[1]);
}

template <typename T>
Napi::Value KXNSizeWrap<T>::Width(const Napi::CallbackInfo& info) {
    return KXNDouble::make(info.Env(), mWidth);
}

template <typename T>
Napi::Value KXNSizeWrap<T>::SetWidth(const Napi::CallbackInfo& info) {
    if (info.Length() >= 1 && KXNDouble::test(info[0])) mWidth = KXNDouble::read(info[0]);
    return info.Env().Undefined();
}

template <typename T>
Napi::Value KXNSizeWrap<T>::Height(const Napi::CallbackInfo& info) {
    return KXNDouble::make(info.Env(), mHeight);
}

template <typename T>
Napi::Value KXNSizeWrap<T>::SetHeight(const Napi::CallbackInfo& info) {
    if (info.Length() >= 1 && KXNDouble::test(info[0])) mHeight = KXNDouble::read(info[0]);
    return info.Env().Undefined();
}

template class KXNSizeWrap<KXNImageSize>;
template class KXNSizeWrap<KXNVideoSize>;

}  // namespace kalvexo
