#ifndef KALVEXO_KXNCLASSES_H
#define KALVEXO_KXNCLASSES_H

#include <napi.h>

namespace kalvexo {

// Defines every binding class on exports, in the module's fixed order; the environment's state
// (KXNEnv::init) must exist. The module and the test and bench add-ons share it.
void kxnDefineClasses(Napi::Env env, Napi::Object exports);

}  // namespace kalvexo

#endif  // KALVEXO_KXNCLASSES_H
