#ifndef KALVEXO_KXNENV_H
#define KALVEXO_KXNENV_H

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include <napi.h>

#include "node/kxnanswerwaits.h"
#include "node/kxnasync.h"
#include "node/kxnhandover.h"
#include "node/kxnterminationcheck.h"

namespace kalvexo {

class KXClient;

// Every binding class, in the module's order, by its stored constructor.
enum class KXNClassId {
    MessageBody,
    TextMessageBody,
    LocationMessageBody,
    FileMessageBody,
    ImageSize,
    ImageMessageBody,
    VoiceMessageBody,
    VideoSize,
    VideoMessageBody,
    CmdMessageBody,
    Message,
    CallbackObserverHandle,
    Callback,
    ChatPrivateConfigs,
    ChatConfigs,
    Error,
    ConnectionListener,
    LoginInfo,
    MultiDevicesListener,
    DeviceInfo,
    Conversation,
    ContactListener,
    ContactManager,
    ChatManagerListener,
    ChatManager,
    StringCursorResult,
    CursorResult,
    PageResult,
    MucSetting,
    MucSharedFile,
    Group,
    GroupManagerListener,
    GroupManager,
    Chatroom,
    ChatroomManagerListener,
    ChatroomManager,
    Client,
    Log,
    CallSession,
    CallSessionStatistics,
    CallManager,
    CallManagerListener,
    CallConfigs,
    CallConferenceListener,
    CallRtcListener,
    CallRtcProxyInterface,
    Count
};

// The engine clients of one environment, so its end can destroy them (logout included), and the
// teardowns of the clients whose objects were collected. Shared with the client bindings, whose
// finalizers may run after the environment data is gone. JavaScript thread only.
class KXNClientSet {
public:
    KXNClientSet();
    ~KXNClientSet();
    KXNClientSet(const KXNClientSet&) = delete;
    KXNClientSet& operator=(const KXNClientSet&) = delete;

    void add(KXClient* client) { mClients.insert(client); }
    void remove(KXClient* client) { mClients.erase(client); }
    bool contains(KXClient* client) const { return mClients.count(client) != 0; }

    // Takes client out of the set and tears it down on a thread of its own (logout and the
    // engine's end take long), then deletes it, so the process-wide log ends only after that
    // teardown. Nothing of it calls into JavaScript: once it has ended, released (whatever it
    // holds of JavaScript) goes through handOver to this thread, after the records the teardown
    // queued, or is dropped with them when the environment has ended.
    void tearDown(KXClient* client, std::unique_ptr<KXNRecord> released, std::shared_ptr<KXNHandOver> handOver);

    // Waits for the teardowns under way, then destroys every client still alive.
    void destroyAll();

    // For tests: runs on each teardown's thread before the client's end, so a test can hold one
    // there. Set before the clients are collected.
    void setTeardownHook(std::function<void(KXClient*)> hook) { mTeardownHook = std::move(hook); }

private:
    struct Teardown;
    void join(bool all);

    std::set<KXClient*> mClients;
    std::vector<std::unique_ptr<Teardown>> mTeardowns;
    std::function<void(KXClient*)> mTeardownHook;
};

// Per-environment state of the add-on (main thread and each worker have their own): the stored
// constructors, the hand-over, the clients and the check through which the engine's waits on this
// thread see its termination. Environment end, and the process's "exit" event (process.exit()
// runs no cleanup hooks), shut it down; the main thread's "exit" also ends every engine wait of
// the process (KXWaitAbort::abortAll), so a worker blocked in one is not waited for.
class KXNEnv {
public:
    static KXNEnv& init(Napi::Env env);
    static KXNEnv& get(Napi::Env env);
    ~KXNEnv();

    void setConstructor(KXNClassId id, Napi::Function constructor);
    Napi::Object newInstance(KXNClassId id, const std::vector<napi_value>& args = {});

    // The binding object the latest constructor of a plain-wrap class made on this thread, and
    // its class's row (KXNPlainWrap), so the code that made the object finds it without an unwrap.
    void setConstructed(void* wrapper, uint64_t row) {
        mConstructed = wrapper;
        mConstructedRow = row;
    }
    void* constructed(uint64_t row) const { return mConstructedRow == row ? mConstructed : nullptr; }

    // Makes owner keep value alive (in its slot of a hidden, non-enumerable property), seen by
    // the collector, so a cycle through it is collected: a message keeps its callback, a callback
    // its functions.
    void keep(Napi::Object owner, uint32_t slot, Napi::Value value);

    const std::shared_ptr<KXNHandOver>& handOver() const { return mHandOver; }
    const std::shared_ptr<KXNClientSet>& clients() const { return mClients; }
    // The engine threads waiting for JavaScript answers (the RTC proxy's); closed first by
    // shutdown, so the clients' end calls no JavaScript and waits for none.
    const std::shared_ptr<KXNAnswerWaits>& answerWaits() const { return mAnswerWaits; }
    // The threads of the Promise-returning methods; closed by shutdown before the clients end.
    KXNAsyncPool& asyncPool() { return *mAsyncPool; }

    // Destroys the clients, then closes the hand-over; once.
    void shutdown();

private:
    explicit KXNEnv(Napi::Env env);
    static void cleanup(void* data);

    napi_env mEnv;
    // The process's main thread (its end is the process's end), not a worker's.
    bool mMainThread = false;
    std::unique_ptr<KXNTerminationCheck> mTermination;  // until shutdown
    std::array<Napi::FunctionReference, static_cast<size_t>(KXNClassId::Count)> mConstructors;
    // The key of the hidden property (an array) through which an object keeps what keep() gave
    // it; made when first used.
    Napi::Reference<Napi::Symbol> mKeptKey;
    std::shared_ptr<KXNHandOver> mHandOver;
    std::shared_ptr<KXNClientSet> mClients = std::make_shared<KXNClientSet>();
    std::shared_ptr<KXNAnswerWaits> mAnswerWaits = std::make_shared<KXNAnswerWaits>();
    std::unique_ptr<KXNAsyncPool> mAsyncPool = std::make_unique<KXNAsyncPool>();
    bool mShutDown = false;
    void* mConstructed = nullptr;
    uint64_t mConstructedRow = 0;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXNENV_H
