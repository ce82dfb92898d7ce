#ifndef KALVEXO_VIRLO_H
#define KALVEXO_VIRLO_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "protocol/basenode.h"
#include "protocol/cryptohandler.h"
#include "protocol/generated/virlo.pb.h"

namespace kalvexo {
namespace util {

// Text of value in base 2 to 16 (digits above 9 as "a" to "f"); "0" for the value 0 and for a base
// outside that range; a "-" in front of a negative value.
std::string long2string(int64_t value, int base);

}  // namespace util

namespace protocol {

class CompressionBase;
class JID;
class Provision;
class SyncUL;
class UnreadUL;

// One frame of the stream: the frame record around one exchange object. On the wire a frame is
// the record's length (4 bytes, big-endian) followed by the record; the record's payload is the
// exchange, encrypted and then compressed as its fields say.
// Lives for one send or one received frame, on one thread. No lock.
class Virlo : public BaseNode {
public:
    enum Command : int32_t { SYNC = 0, UNREAD = 1, NOTICE = 2, PROVISION = 3 };

    // compressType: the compression kind in force (Provision::CompressType); it stays on the wire
    // only when the payload really is compressed.
    Virlo(const SyncUL& sync, int32_t compressType);
    Virlo(const UnreadUL& unread, int32_t compressType);
    Virlo(const Provision& provision, int32_t compressType);
    // Frames that name the client: guid is a copy of the address, auth is set when not empty.
    Virlo(const UnreadUL& unread, const JID& guid, const std::string& auth, int32_t compressType);
    Virlo(const Provision& provision, const JID& guid, const std::string& auth, int32_t compressType);
    // A frame of any valid command around a ready payload (also the server's side: tests, benchmarks).
    Virlo(Command command, std::string payload, int32_t compressType);
    // A received record; when it does not parse the frame has no record (valid() is false).
    explicit Virlo(const std::string& bytes);
    Virlo(const char* data, size_t size);
    ~Virlo() override;

    bool valid() const { return mRecord != nullptr; }

    // Each is a no-op without a record.
    void setGuid(const JID& guid);
    void setAuth(const std::string& auth);
    void setCompressAlgorithm(int32_t algorithm);
    void setCrypto(int32_t crypto);
    void setUserAgent(const std::string& userAgent);
    void setPov(uint64_t pov);
    void setEncryptKey(const std::string& key);
    // Leaves exactly this one type; a value outside 0..2 is refused and the list left as it was.
    void setEncryptType(EncryptType type);

    // -1 without a record or without a (valid) command.
    int32_t command() const;
    // The field read as signed 32 bits; 0 when absent.
    int32_t compressAlgorithm() const;
    // The first element of encrypt_type; 0 when there is none.
    EncryptType encryptType() const;
    // Empty without a record.
    const std::string& payload() const;
    // Moves the payload out of the record (the receive path's only copy is the record parse).
    std::string takePayload();
    const pb::Virlo* pb() const { return mRecord.get(); }

    // The whole frame, prefix and record. Encrypts the payload when encryptType() is above 0, then
    // compresses it when a compressor is given, compressAlgorithm() is above 0, the frame is not a
    // login frame and the result is shorter; otherwise the compression field is removed.
    // Empty when there is no record, when the payload fails to encrypt (a frame never carries
    // plaintext under an encrypt type above 0: without a crypto handler the type is written as 0),
    // or when the record exceeds 2 GiB. Changes the record on the way.
    std::string serialize2String(CompressionBase* compressor, CryptoHandler* crypto);

    // One line naming every present field (secrets as "***"), with payloadText (the inner object's
    // own debug text) as its payload member when not empty; empty without a record.
    std::string debugStringWithPayload(const std::string& payloadText);

private:
    // guid a copy of the address, auth only when not empty.
    void setClient(const JID& guid, const std::string& auth);

    std::unique_ptr<pb::Virlo> mRecord;
};

}  // namespace protocol
}  // namespace kalvexo

#endif  // KALVEXO_VIRLO_H
