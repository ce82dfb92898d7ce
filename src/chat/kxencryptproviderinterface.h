#ifndef KALVEXO_KXENCRYPTPROVIDERINTERFACE_H
#define KALVEXO_KXENCRYPTPROVIDERINTERFACE_H

#include <string>

namespace kalvexo {

// An application-supplied cipher for message contents. Handed to the chat manager, which owns it
// from then on and deletes it through this type; nothing in the engine calls it yet.
class KXEncryptProviderInterface {
public:
    virtual ~KXEncryptProviderInterface() = default;
    virtual std::string encrypt(const std::string& plain, const std::string& /*peer*/) { return plain; }
    virtual std::string decrypt(const std::string& cipher, const std::string& /*peer*/) { return cipher; }
};

}  // namespace kalvexo

#endif  // KALVEXO_KXENCRYPTPROVIDERINTERFACE_H
