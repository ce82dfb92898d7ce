#include "node/kxnterminationcheck.h"

#include <v8.h>

#include "runtime/kxwaitabort.h"

namespace kalvexo {

struct KXNTerminationCheck::Probe {
    v8::Isolate* isolate = nullptr;
    v8::Global<v8::Function> empty;
};

KXNTerminationCheck::KXNTerminationCheck() : mProbe(std::make_unique<Probe>()) {
    v8::Isolate* isolate = v8::Isolate::GetCurrent();
    mProbe->isolate = isolate;
    v8::HandleScope scope(isolate);
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    v8::Local<v8::Script> script;
    v8::Local<v8::Value> function;
    if (!context.IsEmpty() &&
        v8::Script::Compile(context, v8::String::NewFromUtf8Literal(isolate, "(function () {})")).ToLocal(&script) &&
        script->Run(context).ToLocal(&function) && function->IsFunction()) {
        mProbe->empty.Reset(isolate, function.As<v8::Function>());
    }
    KXWaitAbort::setThreadCheck([this] { return terminating(); });
}

KXNTerminationCheck::~KXNTerminationCheck() {
    KXWaitAbort::setThreadCheck({});
    mProbe->empty.Reset();
}

bool KXNTerminationCheck::terminating() {
    v8::Isolate* isolate = mProbe->isolate;
    if (isolate->IsExecutionTerminating()) return true;
    if (mProbe->empty.IsEmpty()) return false;
    v8::HandleScope scope(isolate);
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    if (context.IsEmpty()) return false;
    // Entering the function takes a pending interrupt, a termination among them.
    v8::TryCatch tryCatch(isolate);
    v8::MaybeLocal<v8::Value> result = mProbe->empty.Get(isolate)->Call(context, v8::Undefined(isolate), 0, nullptr);
    (void)result;
    return tryCatch.HasTerminated() || isolate->IsExecutionTerminating();
}

}  // namespace kalvexo
