/*
 * Drives the openssl tool through files: input is written to the folder, a checked shell command
 * runs, and the output file is read back. File names are fixed, so a later call in the same folder
 * overwrites an earlier one's files.
 */
#include "support/kxtestopenssl.h"

#include "support/kxtestbytes.h"
#include "support/kxtestcommand.h"

namespace kalvexo {
namespace test {

void makeRsaKeyFiles(const TempDir& dir) {
    const std::string priv = shellQuoted(dir.file("private.pem"));
    // Must come first, since both public key files are derived from this private key.
    runChecked("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + priv + " 2>/dev/null");
    runChecked("openssl pkey -in " + priv + " -pubout -out " + shellQuoted(dir.file("public.pem")));
    runChecked("openssl rsa -in " + priv + " -RSAPublicKey_out -out " + shellQuoted(dir.file("pkcs1.pem")) +
               " 2>/dev/null");
}

std::string opensslEncrypt(const TempDir& scratch, const std::string& cipher, const std::string& key,
                           const std::string& plain, const std::string& iv, const std::string& extra) {
    const std::string in = scratch.write("plain.bin", plain);
    const std::string out = scratch.file("cipher.bin");
    // The tool takes key and vector as hex digits; extra is not quoted, so it can hold several
    // options.
    runChecked("openssl enc -" + cipher + " -K " + hex(key) + " -iv " + hex(iv) + " " + extra + " -in " +
               shellQuoted(in) + " -out " + shellQuoted(out));
    return TempDir::read(out);
}

std::string opensslRsaDecrypt(const TempDir& scratch, const std::string& privateKeyFile,
                              const std::string& wrapped) {
    const std::string in = scratch.write("wrapped.bin", wrapped);
    const std::string out = scratch.file("recovered.bin");
    // Without a padding option, pkeyutl expects PKCS#1 v1.5 padding.
    runChecked("openssl pkeyutl -decrypt -inkey " + shellQuoted(privateKeyFile) + " -in " + shellQuoted(in) +
               " -out " + shellQuoted(out));
    return TempDir::read(out);
}

}  // namespace test
}  // namespace kalvexo
