#ifndef KALVEXO_KXNPLAINWRAP_H
#define KALVEXO_KXNPLAINWRAP_H

#include <napi.h>

#include <initializer_list>
#include <memory>
#include <vector>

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

    explicit KXNPlainWrap(const Napi::CallbackInfo& info) : Napi::ObjectWrap<T>(info) {
        kxnTag(info.Env(), info.This().As<Napi::Object>(), T::kClassRow);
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

    // Listener bridges, keyed by their engine listener pointer: the set holds a bridge's object
    // before the engine may call it and releases it only after the engine let go of it (and after
    // the records already queued for it). The caller has checked manager().
    template <typename Listener>
    void addBridge(Napi::Env env, Listener* bridge, Napi::Object object, void (Manager::*add)(Listener*)) {
        listeners()->add(bridge, object);
        kxnGuard(env, [&] { (manager()->*add)(bridge); });
    }

    // The engine's listener set lets go of a bridge only once no event of it is half posted.
    template <typename Listener>
    void removeBridge(Napi::Env env, Listener* bridge, void (Manager::*remove)(Listener*)) {
        kxnGuard(env, [&] { (manager()->*remove)(bridge); });
        listeners()->remove(bridge);
    }

    // Removes the bridges registered from JavaScript only; listeners the engine's other users
    // registered stay. The releases run on this thread after this call, so the engine has let
    // go of each bridge first.
    template <typename Listener>
    void clearBridges(Napi::Env env, void (Manager::*remove)(Listener*)) {
        std::vector<const void*> bridges = listeners()->clear();
        kxnGuard(env, [&] {
            for (const void* bridge : bridges)
                (manager()->*remove)(static_cast<Listener*>(const_cast<void*>(bridge)));
        });
    }

    // The client's set for the objects registered through the owner class (a manager holding
    // objects of several kinds keeps each kind in its own set); null when nothing is attached.
    std::shared_ptr<KXNListenerSet> listeners(KXNClassId owner) const {
        if (mClientObject.IsEmpty()) return nullptr;
        return KXNClient::Unwrap(mClientObject.Value())->listenerSet(owner);
    }

private:
    Manager* mManager = nullptr;
    KXClient* mClient = nullptr;
    std::shared_ptr<KXNClientSet> mClients;
    Napi::ObjectReference mClientObject;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXNPLAINWRAP_H
