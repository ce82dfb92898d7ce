#ifndef KALVEXO_TEST_KXTESTOPENSSL_H
#define KALVEXO_TEST_KXTESTOPENSSL_H

#include <string>

#include "runtime/kxencryptutils.h"
#include "support/kxtesttempdir.h"

// The openssl command-line tool as the independent reference of the engine's ciphers, the way the
// server side would compute them. Each call works on files in the folder it is given and fails the
// current test when the tool does.

namespace kalvexo {
namespace test {

// A fresh 2048-bit RSA key in dir: "private.pem", "public.pem" (its SubjectPublicKeyInfo block)
// and "pkcs1.pem" (the public key as a PKCS#1 RSAPublicKey block).
void makeRsaKeyFiles(const TempDir& dir);

// `openssl enc -<cipher>` (e.g. "aes-128-cbc") of plain under the raw key and vector, with extra
// options (e.g. "-nopad").
std::string opensslEncrypt(const TempDir& scratch, const std::string& cipher, const std::string& key,
                           const std::string& plain,
                           const std::string& iv = KXEncryptUtils::kDefaultInitVector,
                           const std::string& extra = "");

// The bytes inside an RSA-wrapped block, recovered with `openssl pkeyutl -decrypt` and the private
// key file.
std::string opensslRsaDecrypt(const TempDir& scratch, const std::string& privateKeyFile,
                              const std::string& wrapped);

}  // namespace test
}  // namespace kalvexo

#endif  // KALVEXO_TEST_KXTESTOPENSSL_H
