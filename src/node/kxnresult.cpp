#include "node/kxnresult.h"

#include <vector>

#include "model/kxchatroom.h"
#include "model/kxgroup.h"
#include "model/message/kxmessage.h"
#include "node/kxnchatroom.h"
#include "node/kxnconversation.h"
#include "node/kxnenv.h"
#include "node/kxngroup.h"
#include "node/kxnutil.h"

namespace kalvexo {

namespace {

// A new "KXGroup" or "KXChatroom" per record; a record of another class gives an empty wrapper.
Napi::Array mucArray(Napi::Env env, const std::vector<std::shared_ptr<KXBaseObject>>& items, bool groups) {
    return kxnArray(env, items, [env, groups](const std::shared_ptr<KXBaseObject>& item) {
        return groups ? KXNGroup::NewFrom(env, std::dynamic_pointer_cast<KXGroup>(item))
                      : KXNChatroom::NewFrom(env, std::dynamic_pointer_cast<KXChatroom>(item));
    });
}

}  // namespace

// ---- KXStringCursorResult

Napi::Object KXNStringCursorResult::Init(Napi::Env env, Napi::Object exports) {
    Napi::HandleScope scope(env);
    using R = KXNStringCursorResult;
    Napi::Function cls = DefineClass(env, kClassName,
                                     {
                                         InstanceMethod("nextPageCursor", &R::NextPageCursor),
                                         InstanceMethod("result", &R::Result),
                                     });
    KXNEnv::get(env).setConstructor(KXNClassId::StringCursorResult, cls);
    exports.Set(kClassName, cls);
    return exports;
}

Napi::Object KXNStringCursorResult::NewInstance(Napi::Env env) {
    return KXNEnv::get(env).newInstance(KXNClassId::StringCursorResult);
}

KXNStringCursorResult::KXNStringCursorResult(const Napi::CallbackInfo& info)
    : Napi::ObjectWrap<KXNStringCursorResult>(info) {
    kxnTag(info.Env(), info.This().As<Napi::Object>(), kClassRow);
}

Napi::Object KXNStringCursorResult::NewFrom(Napi::Env env, const KXCursorResultRaw<std::string>& result) {
    Napi::Object object = NewInstance(env);
    Unwrap(object)->setStringCursorResult(result);
    return object;
}

void KXNStringCursorResult::setStringCursorResult(const KXCursorResultRaw<std::string>& result) {
    mResult = std::make_unique<KXCursorResultRaw<std::string>>(result);
}

Napi::Value KXNStringCursorResult::NextPageCursor(const Napi::CallbackInfo& info) {
    if (!mResult) return info.Env().Undefined();
    return Napi::String::New(info.Env(), mResult->nextPageCursor());
}

Napi::Value KXNStringCursorResult::Result(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (!mResult) return env.Undefined();
    return kxnStrings(env, mResult->result());
}

// ---- KXCursorResult

Napi::Object KXNCursorResult::Init(Napi::Env env, Napi::Object exports) {
    Napi::HandleScope scope(env);
    using R = KXNCursorResult;
    Napi::Function cls = DefineClass(env, kClassName,
                                     {
                                         InstanceMethod("nextPageCursor", &R::NextPageCursor),
                                         InstanceMethod("result", &R::Result),
                                     });
    KXNEnv::get(env).setConstructor(KXNClassId::CursorResult, cls);
    exports.Set(kClassName, cls);
    return exports;
}

Napi::Object KXNCursorResult::NewInstance(Napi::Env env) {
    return KXNEnv::get(env).newInstance(KXNClassId::CursorResult);
}

KXNCursorResult::KXNCursorResult(const Napi::CallbackInfo& info) : Napi::ObjectWrap<KXNCursorResult>(info) {
    kxnTag(info.Env(), info.This().As<Napi::Object>(), kClassRow);
}

Napi::Object KXNCursorResult::NewFrom(Napi::Env env,
                                      const KXCursorResultRaw<std::shared_ptr<KXBaseObject>>& result,
                                      CursorType type) {
    Napi::Object object = NewInstance(env);
    Unwrap(object)->setCursorResult(result, type);
    return object;
}

Napi::Object KXNCursorResult::NewFrom(Napi::Env env,
                                      const KXCursorResultRaw<std::shared_ptr<KXMessage>>& result) {
    Napi::Object object = NewInstance(env);
    Unwrap(object)->setMsgCursorResult(result);
    return object;
}

void KXNCursorResult::setCursorResult(const KXCursorResultRaw<std::shared_ptr<KXBaseObject>>& result,
                                      CursorType type) {
    mResult = std::make_unique<KXCursorResultRaw<std::shared_ptr<KXBaseObject>>>(result);
    mType = type;
}

void KXNCursorResult::setMsgCursorResult(const KXCursorResultRaw<std::shared_ptr<KXMessage>>& result) {
    mMsgResult = std::make_unique<KXCursorResultRaw<std::shared_ptr<KXMessage>>>(result);
    mType = Message;
}

Napi::Value KXNCursorResult::NextPageCursor(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (mType == Message && mMsgResult) return Napi::String::New(env, mMsgResult->nextPageCursor());
    if (mResult) return Napi::String::New(env, mResult->nextPageCursor());
    return env.Undefined();
}

Napi::Value KXNCursorResult::Result(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (mType == Message && mMsgResult) return kxnMessageArray(env, mMsgResult->result());
    if (mResult) return mucArray(env, mResult->result(), mType == Group);
    return env.Undefined();
}

// ---- KXPageResult

Napi::Object KXNPageResult::Init(Napi::Env env, Napi::Object exports) {
    Napi::HandleScope scope(env);
    using R = KXNPageResult;
    Napi::Function cls = DefineClass(env, kClassName,
                                     {
                                         InstanceMethod("count", &R::Count),
                                         InstanceMethod("result", &R::Result),
                                     });
    KXNEnv::get(env).setConstructor(KXNClassId::PageResult, cls);
    exports.Set(kClassName, cls);
    return exports;
}

Napi::Object KXNPageResult::NewInstance(Napi::Env env) {
    return KXNEnv::get(env).newInstance(KXNClassId::PageResult);
}

KXNPageResult::KXNPageResult(const Napi::CallbackInfo& info) : Napi::ObjectWrap<KXNPageResult>(info) {
    kxnTag(info.Env(), info.This().As<Napi::Object>(), kClassRow);
}

Napi::Object KXNPageResult::NewFrom(Napi::Env env,
                                    const KXPageResultRaw<std::shared_ptr<KXBaseObject>>& result,
                                    PageType type) {
    Napi::Object object = NewInstance(env);
    Unwrap(object)->setPageResult(result, type);
    return object;
}

void KXNPageResult::setPageResult(const KXPageResultRaw<std::shared_ptr<KXBaseObject>>& result, PageType type) {
    mResult = std::make_unique<KXPageResultRaw<std::shared_ptr<KXBaseObject>>>(result);
    mType = type;
}

Napi::Value KXNPageResult::Count(const Napi::CallbackInfo& info) {
    if (!mResult) return info.Env().Undefined();
    return Napi::Number::New(info.Env(), mResult->count());
}

Napi::Value KXNPageResult::Result(const Napi::CallbackInfo& info) {
    if (!mResult) return info.Env().Undefined();
    return mucArray(info.Env(), mResult->result(), mType == Group);
}

}  // namespace kalvexo
