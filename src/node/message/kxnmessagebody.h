#ifndef KALVEXO_KXNMESSAGEBODY_H
#define KALVEXO_KXNMESSAGEBODY_H

#include <napi.h>

#include <memory>

#include "model/message/kxmessagebody.h"
#include "node/kxnenv.h"
#include "node/kxnutil.h"

namespace kalvexo {

// The common part of the body classes: the engine body of kind Body, shared with the messages it
// is added to (never copied), or none (an empty wrapper). JavaScript thread only.
template <typename T, typename Body>
class KXNBodyWrap : public Napi::ObjectWrap<T> {
public:
    static Napi::Object NewInstance(Napi::Env env) { return KXNEnv::get(env).newInstance(T::kClassId); }

    explicit KXNBodyWrap(const Napi::CallbackInfo& info) : Napi::ObjectWrap<T>(info) {
        kxnTag(info.Env(), info.This().As<Napi::Object>(), T::kClassRow);
    }

    Body* held() const { return mBody.get(); }
    std::shared_ptr<KXMessageBody> engineBody() const { return mBody; }

protected:
    void hold(std::shared_ptr<Body> body) { mBody = std::move(body); }

private:
    std::shared_ptr<Body> mBody;
};

// "KXMessageBody": the base class; its objects are always empty.
class KXNMessageBody : public KXNBodyWrap<KXNMessageBody, KXMessageBody> {
public:
    static constexpr uint64_t kClassRow = 1;
    static constexpr const char* kClassName = "KXMessageBody";
    static constexpr KXNClassId kClassId = KXNClassId::MessageBody;

    static Napi::Object Init(Napi::Env env, Napi::Object exports);
    using KXNBodyWrap::KXNBodyWrap;

    // The engine body of an object of any body class (null for an empty one); throws a TypeError
    // for any other value.
    static std::shared_ptr<KXMessageBody> getMessageBody(Napi::Value object);
    // A new object of the wrapper class of body's kind holding body; undefined for a kind without
    // one, or a body whose class does not match its kind.
    static Napi::Value wrap(Napi::Env env, const std::shared_ptr<KXMessageBody>& body);
};

}  // namespace kalvexo

#endif  // KALVEXO_KXNMESSAGEBODY_H
