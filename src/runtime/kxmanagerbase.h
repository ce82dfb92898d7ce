#ifndef KALVEXO_KXMANAGERBASE_H
#define KALVEXO_KXMANAGERBASE_H

namespace kalvexo {

// The hooks the facade runs on every manager: onInit after a successful login, onDestroy at
// logout, both on the facade's calling thread.
class KXManagerBase {
public:
    virtual ~KXManagerBase() = default;
    virtual void onInit() {}
    virtual void onDestroy() {}
};

}  // namespace kalvexo

#endif  // KALVEXO_KXMANAGERBASE_H
