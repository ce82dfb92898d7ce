#ifndef KALVEXO_KXNPLAINWRAP_H
#define KALVEXO_KXNPLAINWRAP_H

#include <napi.h>

#include <initializer_list>
#include <memory>

#include "node/kxnclient.h"
#include "node/kxnenv.h"
#include "node/kxnlistenerset.h"
#include "node/kxnutil.h"

namespace kalvexo {

class KXClient;

// A binding class with no members yet: defines its JavaScript class, keeps its constructor in the
// environment, tags its objects. T gives kClassRow, kClassName (its export name) and kClassId; a
// class defined under another name than it is exported under hides defineName().
template <typename T>
class KXNPlainWrap : public Napi::ObjectWrap<T> {
public:
    static const char* defineName() { return T::kClassName; }

    static Napi::Object Init(Napi::Env env, Napi::Object exports) {
        Napi::HandleScope scope(env);
        Napi::Function cls = Napi::ObjectWrap<T>::DefineClass(
            env, T::defineName(), std::initializer_list<Napi::ClassPropertyDescriptor<T>>{});
        KXNEnv::get(env).setConstructor(T::kClassId, cls);
        exports.Set(T::kClassName, cls);
        return exports;
    }

    static Napi::Object NewInstance(Napi::Env env) { return KXNEnv::get(env).newInstance(T::kClassId); }

    // A new object and its binding object. The constructor leaves itself in the environment, so
    // the wrapper of each engine object handed to JavaScript costs no unwrap (unless the
    // constructor made an object of another class after it, then it unwraps).
    static T* NewWrapped(Napi::Env env, Napi::Object& object) {
        KXNEnv& data = KXNEnv::get(env);
        data.setConstructed(nullptr, 0);
        object = data.newInstance(T::kClassId);
        auto* made = static_cast<KXNPlainWrap<T>*>(data.constructed(T::kClassRow));
        data.setConstructed(nullptr, 0);
        return made ? static_cast<T*>(made) : T::Unwrap(object);
    }

    explicit KXNPlainWrap(const Napi::CallbackInfo& info) : Napi::ObjectWrap<T>(info) {
        Napi::Env env = info.Env();
        kxnTag(env, info.This().As<Napi::Object>(), T::kClassRow);
        KXNEnv::get(env).setConstructed(this, T::kClassRow);
    }
};

// A manager wrapper: points at the engine manager of a client without owning it, and holds the
// "KXClient" object so the engine client outlives it. Once the environment destroyed the engine
// client, manager() is null.
template <typename T, typename Manager>
class KXNManagerWrap : public KXNPlainWrap<T> {
public:
    using KXNPlainWrap<T>::KXNPlainWrap;

    void attach(Manager* manager, KXClient* client, std::shared_ptr<KXNClientSet> clients,
                Napi::Object clientObject) {
        mManager = manager;
        mClient = client;
        mClients = std::move(clients);
        mClientObject = Napi::Persistent(clientObject);
    }

    Manager* manager() const { return mManager && mClients && mClients->contains(mClient) ? mManager : nullptr; }

    // The bridges registered on this manager's engine listener set, shared by every manager
    // object of the client; null when nothing is attached.
    std::shared_ptr<KXNListenerSet> listeners() const {
        if (mClientObject.IsEmpty()) return nullptr;
        return KXNClient::Unwrap(mClientObject.Value())->listenerSet(T::kClassId);
    }

    // The client's set for the objects registered through the owner class (a manager holding
    // objects of several kinds keeps each kind in its own set); null when nothing is attached.
    std::shared_ptr<KXNListenerSet> listeners(KXNClassId owner) const {
        if (mClientObject.IsEmpty()) return nullptr;
        return KXNClient::Unwrap(mClientObject.Value())->listenerSet(owner);
    }

    // What of the client keeps the event loop running; null when nothing is attached.
    std::shared_ptr<KXNLoopHolds> loopHolds() const {
        if (mClientObject.IsEmpty()) return nullptr;
        return KXNClient::Unwrap(mClientObject.Value())->loopHolds();
    }

private:
    Manager* mManager = nullptr;
    KXClient* mClient = nullptr;
    std::shared_ptr<KXNClientSet> mClients;
    Napi::ObjectReference mClientObject;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXNPLAINWRAP_H
