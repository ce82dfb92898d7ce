#ifndef KALVEXO_KXLOGINFO_H
#define KALVEXO_KXLOGINFO_H

#include <string>

namespace kalvexo {

// The login information the bindings show: user name, password and token of the client's login.
// Implementations return copies, so a reader never holds a reference into fields that the login
// path rewrites on another thread.
class KXLoginInfo {
public:
    virtual ~KXLoginInfo() = default;
    virtual std::string loginUser() const = 0;
    virtual std::string loginPassword() const = 0;
    virtual std::string loginToken() const = 0;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXLOGINFO_H
