#include "provision.h"

#include "kxlog.h"

namespace kalvexo {
namespace protocol {

Provision::Provision() : mRecord(new pb::Provision) {}

Provision::Provision(const std::string& bytes) : mRecord(new pb::Provision) {
    (void)mRecord->ParseFromString(bytes);
    if (mRecord->has_status()) mStatus.reset(new Status(mRecord->status()));
}

Provision::~Provision() = default;

Provision& Provision::operator=(const Provision& other) {
    if (this != &other) mRecord->CopyFrom(*other.mRecord);
    return *this;
}

int32_t Provision::osType() const { return mRecord->has_os_type() ? mRecord->os_type() : -1; }

void Provision::setOsType(int32_t osType) {
    if (!pb::Provision_OsType_IsValid(osType)) {
        KXLog::getInstance()->getErrorLogStream() << "Provision::setOsType(): invalid os type " << osType;
        return;
    }
    mRecord->set_os_type(static_cast<pb::Provision_OsType>(osType));
}

int32_t Provision::networkType() const { return mRecord->has_network_type() ? mRecord->network_type() : -1; }

void Provision::setNetworkType(int32_t networkType) {
    if (!pb::Provision_NetworkType_IsValid(networkType)) {
        KXLog::getInstance()->getErrorLogStream()
            << "Provision::setNetworkType(): invalid network type " << networkType;
        return;
    }
    mRecord->set_network_type(static_cast<pb::Provision_NetworkType>(networkType));
}

int32_t Provision::compressType() const {
    return mRecord->compress_type_size() > 0 ? static_cast<int32_t>(mRecord->compress_type(0))
                                             : COMPRESS_NONE;
}

void Provision::setCompressType(int32_t compressType) {
    if (!pb::Provision_CompressType_IsValid(compressType)) {
        KXLog::getInstance()->getErrorLogStream()
            << "Provision::setCompressType(): invalid compress type " << compressType;
        return;
    }
    mRecord->clear_compress_type();
    mRecord->add_compress_type(static_cast<pb::Provision_CompressType>(compressType));
}

EncryptType Provision::encryptType() const {
    return mRecord->encrypt_type_size() > 0 ? static_cast<EncryptType>(mRecord->encrypt_type(0))
                                            : ENCRYPT_NONE;
}

void Provision::setEncryptType(EncryptType encryptType) {
    if (!pb::EncryptType_IsValid(encryptType)) {
        KXLog::getInstance()->getErrorLogStream()
            << "Provision::setEncryptType(): invalid encrypt type " << encryptType;
        return;
    }
    mRecord->clear_encrypt_type();
    mRecord->add_encrypt_type(static_cast<pb::EncryptType>(encryptType));
}

std::string Provision::serialize2String() const { return mRecord->SerializeAsString(); }

std::string Provision::toString() {
    const pb::Provision& r = *mRecord;
    startObj();
    if (r.has_os_type()) {
        setProperty("os_type");
        setValue(static_cast<int32_t>(r.os_type()));
    }
    if (r.has_version()) {
        setProperty("version");
        setValue(r.version());
    }
    if (r.has_network_type()) {
        setProperty("network_type");
        setValue(static_cast<int32_t>(r.network_type()));
    }
    if (r.has_app_sign()) {
        setProperty("app_sign");
        setValue(r.app_sign());
    }
    if (r.compress_type_size() > 0) {
        setProperty("compress_type");
        startArray();
        for (int i = 0; i < r.compress_type_size(); ++i) {
            const int32_t kind = r.compress_type(i);
            if (kind == COMPRESS_NONE) {
                setValue("COMPRESS_NONE");
            } else if (kind == COMPRESS_ZLIB) {
                setValue("COMPRESS_ZLIB");
            } else {
                setValue(kind);
            }
        }
        endArray();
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
    if (mStatus) {
        setProperty("status");
        setValue(mStatus->toString());
    }
    if (r.has_device_uuid()) {
        setProperty("device_uuid");
        setValue(r.device_uuid());
    }
    if (r.has_is_manual_login()) {
        setProperty("is_manual_login");
        setValue(r.is_manual_login());
    }
    if (r.has_device_name()) {
        setProperty("device_name");
        setValue(r.device_name());
    }
    if (r.has_resource()) {
        setProperty("resource");
        setValue(r.resource());
    }
    if (r.has_password()) {
        setProperty("password");
        setValue("***");
    }
    if (r.has_auth()) {
        setProperty("auth");
        setValue("***");
    }
    endObj();
    return BaseNode::toString();
}

}  // namespace protocol
}  // namespace kalvexo
