#include "protocol/virlo.h"

#include <climits>

#include "protocol/compressionbase.h"
#include "protocol/encrypttypelist.h"
#include "protocol/jid.h"
#include "protocol/provision.h"
#include "protocol/syncul.h"
#include "protocol/unreadul.h"

namespace kalvexo {
namespace util {

std::string long2string(int64_t value, int base) {
    if (value == 0 || base < 2 || base > 16) return "0";
    static const char kDigits[] = "0123456789abcdef";
    // The magnitude in unsigned arithmetic, so INT64_MIN has one too.
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    std::string text;
    while (magnitude > 0) {
        text.insert(text.begin(), kDigits[magnitude % static_cast<uint64_t>(base)]);
        magnitude /= static_cast<uint64_t>(base);
    }
    if (value < 0) text.insert(text.begin(), '-');
    return text;
}

}  // namespace util

namespace protocol {

namespace {

const std::string kEmpty;

const char* const kCommandNames[] = {"SYNC", "UNREAD", "NOTICE", "PROVISION"};

}  // namespace

Virlo::Virlo(const SyncUL& sync, int32_t compressType) : Virlo(SYNC, sync.serialize2String(), compressType) {}

Virlo::Virlo(const UnreadUL& unread, int32_t compressType)
    : Virlo(UNREAD, unread.serialize2String(), compressType) {}

Virlo::Virlo(const Provision& provision, int32_t compressType)
    : Virlo(PROVISION, provision.serialize2String(), compressType) {}

Virlo::Virlo(const UnreadUL& unread, const JID& guid, const std::string& auth, int32_t compressType)
    : Virlo(unread, compressType) {
    setClient(guid, auth);
}

Virlo::Virlo(const Provision& provision, const JID& guid, const std::string& auth, int32_t compressType)
    : Virlo(provision, compressType) {
    setClient(guid, auth);
}

Virlo::Virlo(Command command, std::string payload, int32_t compressType) : mRecord(new pb::Virlo) {
    mRecord->set_version(pb::Virlo_Version_VIRLO_V1);
    if (pb::Virlo_Command_IsValid(command)) mRecord->set_command(static_cast<pb::Virlo_Command>(command));
    mRecord->set_compress_algorimth(static_cast<uint32_t>(compressType));
    mRecord->set_payload(std::move(payload));
}

Virlo::Virlo(const std::string& bytes) : Virlo(bytes.data(), bytes.size()) {}

Virlo::Virlo(const char* data, size_t size) : mRecord(new pb::Virlo) {
    if (size > static_cast<size_t>(INT_MAX) || !mRecord->ParseFromArray(data, static_cast<int>(size))) {
        mRecord.reset();
    }
}

Virlo::~Virlo() = default;

void Virlo::setClient(const JID& guid, const std::string& auth) {
    setGuid(guid);
    if (!auth.empty()) setAuth(auth);
}

void Virlo::setGuid(const JID& guid) {
    if (mRecord) mRecord->set_allocated_guid(guid.clone().release());
}

void Virlo::setAuth(const std::string& auth) {
    if (mRecord) mRecord->set_auth(auth);
}

void Virlo::setCompressAlgorithm(int32_t algorithm) {
    if (mRecord) mRecord->set_compress_algorimth(static_cast<uint32_t>(algorithm));
}

void Virlo::setCrypto(int32_t crypto) {
    if (mRecord) mRecord->set_crypto(static_cast<uint32_t>(crypto));
}

void Virlo::setUserAgent(const std::string& userAgent) {
    if (mRecord) mRecord->set_user_agent(userAgent);
}

void Virlo::setPov(uint64_t pov) {
    if (mRecord) mRecord->set_pov(pov);
}

void Virlo::setEncryptKey(const std::string& key) {
    if (mRecord) mRecord->set_encrypt_key(key);
}

void Virlo::setEncryptType(EncryptType type) {
    if (mRecord) (void)setOnlyEncryptType(*mRecord, type);
}

int32_t Virlo::command() const { return mRecord && mRecord->has_command() ? mRecord->command() : -1; }

int32_t Virlo::compressAlgorithm() const {
    return mRecord ? static_cast<int32_t>(mRecord->compress_algorimth()) : 0;
}

EncryptType Virlo::encryptType() const { return mRecord ? firstEncryptType(*mRecord) : ENCRYPT_NONE; }

const std::string& Virlo::payload() const { return mRecord ? mRecord->payload() : kEmpty; }

std::string Virlo::takePayload() {
    std::string payload;
    if (mRecord && mRecord->has_payload()) {
        payload.swap(*mRecord->mutable_payload());
        mRecord->clear_payload();
    }
    return payload;
}

std::string Virlo::serialize2String(CompressionBase* compressor, CryptoHandler* crypto) {
    if (!mRecord) return {};

    if (encryptType() > ENCRYPT_NONE) {
        if (crypto) {
            std::string sealed;
            if (!crypto->symmetricEncrypt(mRecord->payload(), sealed)) return {};
            mRecord->mutable_payload()->swap(sealed);
        } else {
            // Nothing encrypts: say so on the wire instead of labelling plaintext as encrypted.
            setEncryptType(ENCRYPT_NONE);
        }
    }

    bool compressed = false;
    if (compressor && compressAlgorithm() > 0 && command() != PROVISION) {
        std::string packed;
        if (compressor->compress(mRecord->payload(), packed)) {
            mRecord->mutable_payload()->swap(packed);
            compressed = true;
        }
    }
    if (!compressed) mRecord->clear_compress_algorimth();

    const size_t size = mRecord->ByteSizeLong();
    if (size > static_cast<size_t>(INT_MAX)) return {};
    std::string frame(4 + size, '\0');
    frame[0] = static_cast<char>((size >> 24) & 0xff);
    frame[1] = static_cast<char>((size >> 16) & 0xff);
    frame[2] = static_cast<char>((size >> 8) & 0xff);
    frame[3] = static_cast<char>(size & 0xff);
    if (!mRecord->SerializeToArray(&frame[4], static_cast<int>(size))) return {};
    return frame;
}

std::string Virlo::debugStringWithPayload(const std::string& payloadText) {
    if (!mRecord) return {};
    const pb::Virlo& r = *mRecord;
    startObj();
    if (r.has_version()) setField("verison", r.version() != 0 ? "VIRLO_V2" : "VIRLO_V1");
    if (r.has_guid()) setField("guid", JID(r.guid()).full());
    if (r.has_auth()) setMasked("auth");
    if (r.has_compress_algorimth()) setField("compress_algorimth", r.compress_algorimth());
    if (r.has_crypto()) setField("crypto", r.crypto());
    if (r.has_user_agent()) setField("user_agent", r.user_agent());
    if (r.has_pov()) setField("pov", static_cast<uint64_t>(r.pov()));
    if (r.has_command()) {
        setProperty("command");
        setEnumValue(r.command(), kCommandNames);
    }
    if (r.has_device_id()) setField("device_id", r.device_id());
    if (r.encrypt_type_size() > 0) setNumberArray("encrypt_type", r.encrypt_type());
    if (r.has_encrypt_key()) setMasked("encrypt_key");
    if (!payloadText.empty()) setField("payload", payloadText);
    endObj();
    return BaseNode::toString();
}

}  // namespace protocol
}  // namespace kalvexo
