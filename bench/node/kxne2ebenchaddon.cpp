// The add-on's bench module, end-to-end part: the raw protocol client of bench/kxbenchrawclient.h
// for bench/node/e2e-bench.js, whose JavaScript listener and sendMessage calls it sets beside the
// plain work on the same loopback chat server. Each call blocks the JavaScript thread for its
// measured work (the server runs in another process). Never loaded by the tests.
#include <napi.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/kxbenchrawclient.h"
#include "bench/kxbenchtextreader.h"
#include "bench/node/kxnbench.h"
#include "chat/kxchatmanager.h"
#include "node/kxnchatmanager.h"
#include "node/kxnutil.h"

namespace kalvexo {

namespace {

const char kHost[] = "127.0.0.1";

int32_t intArg(const Napi::CallbackInfo& info, size_t i, const char* name) {
    if (info.Length() <= i || !info[i].IsNumber()) throw Napi::TypeError::New(info.Env(), std::string("expected ") + name);
    return info[i].As<Napi::Number>().Int32Value();
}

std::string textArg(const Napi::CallbackInfo& info, size_t i, const char* name) {
    if (info.Length() <= i || !info[i].IsString()) throw Napi::TypeError::New(info.Env(), std::string("expected ") + name);
    return info[i].As<Napi::String>().Utf8Value();
}

bench::RawClient* rawArg(const Napi::CallbackInfo& info) {
    if (info.Length() < 1 || !info[0].IsExternal()) throw Napi::TypeError::New(info.Env(), "expected a raw client");
    return info[0].As<Napi::External<bench::RawClient>>().Data();
}

// rawLogin(virloPort, user): a raw client logged in as user of "org#app" at "kalvexo.com".
Napi::Value RawLogin(const Napi::CallbackInfo& info) {
    const int port = intArg(info, 0, "port");
    const std::string user = textArg(info, 1, "user");
    try {
        auto* raw = new bench::RawClient(kHost, port, protocol::JID(user, "org#app", "kalvexo.com", ""), "raw");
        return Napi::External<bench::RawClient>::New(info.Env(), raw,
                                                     [](Napi::Env, bench::RawClient* client) { delete client; });
    } catch (const std::exception& e) {
        throw Napi::Error::New(info.Env(), e.what());
    }
}

// rawReceive(raw, controlPort, noticeJson): nanoseconds from the control call that sends the
// NOTICE to the last body of the queue read; throws unless expected bodies arrive.
Napi::Value RawReceive(const Napi::CallbackInfo& info) {
    bench::RawClient* raw = rawArg(info);
    const int control = intArg(info, 1, "controlPort");
    const std::string notice = textArg(info, 2, "notice");
    const int expected = intArg(info, 3, "count");
    try {
        const auto start = bench::BenchClock::now();
        if (!bench::postControl(kHost, control, "notice", notice)) throw std::runtime_error("notice refused");
        const uint64_t bodies = raw->receiveNoticedQueue();
        const double micros = bench::microsSince(start);
        if (bodies != static_cast<uint64_t>(expected)) throw std::runtime_error("bodies missing");
        return Napi::Number::New(info.Env(), micros * 1e3);
    } catch (const std::exception& e) {
        throw Napi::Error::New(info.Env(), e.what());
    }
}

// cppReceive(chatManager, controlPort, noticeJson, count): nanoseconds from the control call that
// sends the NOTICE to the last of count messages heard by a C++ listener on the add-on client's own
// chat manager (the JavaScript thread waits meanwhile), so the JavaScript listener's hand-over shows
// against the same engine in the same process.
Napi::Value CppReceive(const Napi::CallbackInfo& info) {
    if (info.Length() < 1 || !info[0].IsObject()) throw Napi::TypeError::New(info.Env(), "expected a chat manager");
    KXChatManager* manager = kxnUnwrap<KXNChatManager>(info[0])->manager();
    if (!manager) throw Napi::Error::New(info.Env(), "the chat manager has no client");
    const int control = intArg(info, 1, "controlPort");
    const std::string notice = textArg(info, 2, "notice");
    const int expected = intArg(info, 3, "count");
    bench::TextReader listener;
    manager->addListener(&listener);
    const auto start = bench::BenchClock::now();
    const bool posted = bench::postControl(kHost, control, "notice", notice);
    const bool heard = posted && listener.waitFor(static_cast<uint64_t>(expected));
    const double micros = bench::microsSince(start);
    manager->removeListener(&listener);
    if (!posted) throw Napi::Error::New(info.Env(), "notice refused");
    if (!heard) throw Napi::Error::New(info.Env(), "messages missing");
    return Napi::Number::New(info.Env(), micros * 1e3);
}

// rawSendAck(raw, to, count): the p50 in microseconds of count text messages sent one at a time to
// the user named to, each until its ack.
Napi::Value RawSendAck(const Napi::CallbackInfo& info) {
    bench::RawClient* raw = rawArg(info);
    const protocol::JID to(textArg(info, 1, "to"), "org#app", "kalvexo.com", "");
    const int count = intArg(info, 2, "count");
    std::vector<double> micros;
    try {
        for (int i = 0; i < count; ++i) {
            const auto start = bench::BenchClock::now();
            if (!raw->sendAndAck(to, "see you at the station at half past six, bring the tickets and the map"))
                throw std::runtime_error("no ack");
            micros.push_back(bench::microsSince(start));
        }
    } catch (const std::exception& e) {
        throw Napi::Error::New(info.Env(), e.what());
    }
    return Napi::Number::New(info.Env(), bench::median(micros));
}

// fdatasyncP50(path, count): the p50 in microseconds of count appends of a small record to the file
// at path, each made durable by one fdatasync; the file is removed after.
Napi::Value FdatasyncP50(const Napi::CallbackInfo& info) {
    const std::string path = textArg(info, 0, "path");
    const int count = intArg(info, 1, "count");
    std::vector<double> micros;
    try {
        bench::SyncedFile file(path);
        const std::string record(256, 'm');
        for (int i = 0; i < count; ++i) micros.push_back(file.append(record));
    } catch (const std::exception& e) {
        throw Napi::Error::New(info.Env(), e.what());
    }
    return Napi::Number::New(info.Env(), bench::median(micros));
}

}  // namespace

void kxnBenchE2e(Napi::Env env, Napi::Object exports) {
    exports.Set("rawLogin", Napi::Function::New(env, RawLogin, "rawLogin"));
    exports.Set("rawReceive", Napi::Function::New(env, RawReceive, "rawReceive"));
    exports.Set("cppReceive", Napi::Function::New(env, CppReceive, "cppReceive"));
    exports.Set("rawSendAck", Napi::Function::New(env, RawSendAck, "rawSendAck"));
    exports.Set("fdatasyncP50", Napi::Function::New(env, FdatasyncP50, "fdatasyncP50"));
}

}  // namespace kalvexo
