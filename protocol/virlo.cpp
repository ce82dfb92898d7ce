#include "virlo.h"

#include <climits>

#include "compressionbase.h"
#include "jid.h"
#include "provision.h"
#include "syncul.h"
#include "unreadul.h"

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

}  // namespace

Virlo::Virlo(Command command, int32_t compressType) : mRecord(new pb::Virlo) {
    mRecord->set_version(pb::Virlo_Version_VIRLO_V1);
    mRecord->set_command(static_cast<pb::Virlo_Command>(command));
    mRecord->set_compress_algorimth(static_cast<uint32_t>(compressType));
}

Virlo::Virlo(const SyncUL& sync, int32_t compressType) : Virlo(SYNC, compressType) {
    mRecord->set_payload(sync.serialize2String());
}

Virlo::Virlo(const UnreadUL& unread, int32_t compressType) : Virlo(UNREAD, compressType) {
    mRecord->set_payload(unread.serialize2String());
}

Virlo::Virlo(const Provision& provision, int32_t compressType) : Virlo(PROVISION, compressType) {
    mRecord->set_payload(provision.serialize2String());
}

Virlo::Virlo(const UnreadUL& unread, const JID& guid, const std::string& auth, int32_t compressType)
    : Virlo(unread, compressType) {
    setGuid(guid);
    if (!auth.empty()) setAuth(auth);
}

Virlo::Virlo(const Provision& provision, const JID& guid, const std::string& auth, int32_t compressType)
    : Virlo(provision, compressType) {
    setGuid(guid);
    if (!auth.empty()) setAuth(auth);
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
    if (!mRecord || !pb::EncryptType_IsValid(type)) return;
    mRecord->clear_encrypt_type();
    mRecord->add_encrypt_type(static_cast<pb::EncryptType>(type));
}

int32_t Virlo::command() const { return mRecord && mRecord->has_command() ? mRecord->command() : -1; }

int32_t Virlo::compressAlgorithm() const {
    return mRecord ? static_cast<int32_t>(mRecord->compress_algorimth()) : 0;
}

EncryptType Virlo::encryptType() const {
    return mRecord && mRecord->encrypt_type_size() > 0 ? static_cast<EncryptType>(mRecord->encrypt_type(0))
                                                       : ENCRYPT_NONE;
}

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
    if (r.has_version()) {
        setProperty("verison");
        setValue(r.version() != 0 ? "VIRLO_V2" : "VIRLO_V1");
    }
    if (r.has_guid()) {
        setProperty("guid");
        setValue(JID(r.guid()).full());
    }
    if (r.has_auth()) {
        setProperty("auth");
        setValue("***");
    }
    if (r.has_compress_algorimth()) {
        setProperty("compress_algorimth");
        setValue(r.compress_algorimth());
    }
    if (r.has_crypto()) {
        setProperty("crypto");
        setValue(r.crypto());
    }
    if (r.has_user_agent()) {
        setProperty("user_agent");
        setValue(r.user_agent());
    }
    if (r.has_pov()) {
        setProperty("pov");
        setValue(static_cast<uint64_t>(r.pov()));
    }
    if (r.has_command()) {
        static const char* const kNames[] = {"SYNC", "UNREAD", "NOTICE", "PROVISION"};
        setProperty("command");
        const int32_t command = r.command();
        if (command >= 0 && command <= 3) {
            setValue(kNames[command]);
        } else {
            setValue(command);
        }
    }
    if (r.has_device_id()) {
        setProperty("device_id");
        setValue(r.device_id());
    }
    if (r.encrypt_type_size() > 0) {
        setProperty("encrypt_type");
        startArray();
        for (int i = 0; i < r.encrypt_type_size(); ++i) setValue(static_cast<int32_t>(r.encrypt_type(i)));
        endArray();
    }
    if (r.has_encrypt_key()) {
        setProperty("encrypt_key");
        setValue("***");
    }
    if (!payloadText.empty()) {
        setProperty("payload");
        setValue(payloadText);
    }
    endObj();
    return BaseNode::toString();
}

}  // namespace protocol
}  // namespace kalvexo
