#ifndef KALVEXO_KXTOKENSTORE_H
#define KALVEXO_KXTOKENSTORE_H

#include <cstdint>
#include <string>

namespace kalvexo {

// Where the configuration manager keeps the login token and the server's encryption information
// across runs. The per-user database implements it (it sits above the configuration layer); the
// manager holds it by std::shared_ptr and calls it from whichever thread runs the REST step.
class KXTokenStore {
public:
    virtual ~KXTokenStore() = default;

    [[nodiscard]] virtual bool saveToken(const std::string& user, const std::string& token, int64_t time) = 0;
    // True with both outputs set when a stored token reads; false with the outputs untouched.
    virtual bool getToken(const std::string& user, std::string& token, int64_t& time) = 0;
    virtual bool getEncryptionInfo(std::string& publicKey, int& type) = 0;
    [[nodiscard]] virtual bool saveEncryptionInfo(const std::string& publicKey, int type) = 0;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXTOKENSTORE_H
