#ifndef KALVEXO_KXNBENCH_H
#define KALVEXO_KXNBENCH_H

#include <napi.h>

namespace kalvexo {

// The add-on's bench module: each part sets its functions on exports; the module's registration
// (kxnbenchaddon.cpp) has made the environment's state and defined every binding class first.
void kxnBenchRtc(Napi::Env env, Napi::Object exports);
void kxnBenchGroups(Napi::Env env, Napi::Object exports);
void kxnBenchChatrooms(Napi::Env env, Napi::Object exports);
void kxnBenchE2e(Napi::Env env, Napi::Object exports);
void kxnBenchMemory(Napi::Env env, Napi::Object exports);

}  // namespace kalvexo

#endif  // KALVEXO_KXNBENCH_H
