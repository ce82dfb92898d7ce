#ifndef KALVEXO_TEST_FAKECRYPTOHANDLER_H
#define KALVEXO_TEST_FAKECRYPTOHANDLER_H

#include <string>

#include "protocol/cryptohandler.h"

namespace kalvexo {
namespace test {

// A visible stand-in cipher: "enc:" in front of the data. Counts its calls and fails on request.
class FakeCryptoHandler : public protocol::CryptoHandler {
public:
    bool failEncrypt = false;
    bool failDecrypt = false;
    int encryptCalls = 0;
    int decryptCalls = 0;

    bool initSymmetricEncrypt(protocol::EncryptType) override { return true; }
    bool unInitSymmetricEncrypt() override { return true; }
    bool symmetricEncrypt(const std::string& in, std::string& out) override {
        ++encryptCalls;
        if (failEncrypt) return false;
        out = in.empty() ? std::string() : "enc:" + in;
        return true;
    }
    bool symmetricDecrypt(const std::string& in, std::string& out) override {
        ++decryptCalls;
        if (failDecrypt) return false;
        if (in.empty()) {
            out.clear();
            return true;
        }
        if (in.compare(0, 4, "enc:") != 0) return false;
        out = in.substr(4);
        return true;
    }
    std::string encryptByRSAPublicKey(const std::string&) override { return "wrapped"; }
};

}  // namespace test
}  // namespace kalvexo

#endif  // KALVEXO_TEST_FAKECRYPTOHANDLER_H
