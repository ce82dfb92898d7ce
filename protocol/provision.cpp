#include "protocol/provision.h"

#include "protocol/encrypttypelist.h"
#include "runtime/kxlog.h"

namespace kalvexo {
namespace protocol {

namespace {

const char* const kCompressNames[] = {"COMPRESS_NONE", "COMPRESS_ZLIB"};

}  // namespace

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

EncryptType Provision::encryptType() const { return firstEncryptType(*mRecord); }

void Provision::setEncryptType(EncryptType encryptType) {
    if (!setOnlyEncryptType(*mRecord, encryptType)) {
        KXLog::getInstance()->getErrorLogStream()
            << "Provision::setEncryptType(): invalid encrypt type " << encryptType;
    }
}

std::string Provision::serialize2String() const { return mRecord->SerializeAsString(); }

std::string Provision::toString() {
    const pb::Provision& r = *mRecord;
    startObj();
    if (r.has_os_type()) setField("os_type", static_cast<int32_t>(r.os_type()));
    if (r.has_version()) setField("version", r.version());
    if (r.has_network_type()) setField("network_type", static_cast<int32_t>(r.network_type()));
    if (r.has_app_sign()) setField("app_sign", r.app_sign());
    if (r.compress_type_size() > 0) {
        setProperty("compress_type");
        startArray();
        for (const int32_t kind : r.compress_type()) setEnumValue(kind, kCompressNames);
        endArray();
    }
    if (r.encrypt_type_size() > 0) setNumberArray("encrypt_type", r.encrypt_type());
    if (r.has_encrypt_key()) setMasked("encrypt_key");
    if (mStatus) setField("status", mStatus->toString());
    if (r.has_device_uuid()) setField("device_uuid", r.device_uuid());
    if (r.has_is_manual_login()) setField("is_manual_login", r.is_manual_login());
    if (r.has_device_name()) setField("device_name", r.device_name());
    if (r.has_resource()) setField("resource", r.resource());
    if (r.has_password()) setMasked("password");
    if (r.has_auth()) setMasked("auth");
    endObj();
    return BaseNode::toString();
}

}  // namespace protocol
}  // namespace kalvexo
