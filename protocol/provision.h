#ifndef KALVEXO_PROVISION_H
#define KALVEXO_PROVISION_H

#include <cstdint>
#include <memory>
#include <string>

#include "protocol/basenode.h"
#include "protocol/cryptohandler.h"
#include "protocol/status.h"
#include "protocol/generated/virlo.pb.h"

namespace kalvexo {
namespace protocol {

// The login record, and the server's reply to it. The chat client keeps one for its whole life
// and fills it field by field between logins; a reply lives for one handleProvision call.
// Used by one thread at a time; no lock.
//
// Values from outside (options, the server) reach the enum fields only through the setters below,
// which refuse a value the schema does not define, log it and leave the field as it was.
class Provision : public BaseNode {
public:
    enum OsType : int32_t { OS_IOS = 0, OS_ANDROID = 1, OS_LINUX = 2, OS_OSX = 3, OS_WIN = 4, OS_OTHER = 16 };
    enum NetworkType : int32_t {
        NETWORK_NONE = 0,
        NETWORK_WIFI = 1,
        NETWORK_4G = 2,
        NETWORK_3G = 3,
        NETWORK_2G = 4,
        NETWORK_WIRE = 5,
    };
    enum CompressType : int32_t { COMPRESS_NONE = 0, COMPRESS_ZLIB = 1 };

    Provision();
    // A reply. A parse failure is not reported: the record keeps what the parser read. The status
    // exists only when the reply has one.
    explicit Provision(const std::string& bytes);
    ~Provision() override;
    // Copies the other's record; this object's status is kept.
    Provision& operator=(const Provision& other);

    // -1 when absent.
    int32_t osType() const;
    void setOsType(int32_t osType);
    const std::string& version() const { return mRecord->version(); }
    void setVersion(const std::string& version) { mRecord->set_version(version); }
    // -1 when absent.
    int32_t networkType() const;
    void setNetworkType(int32_t networkType);
    const std::string& appSign() const { return mRecord->app_sign(); }
    void setAppSign(const std::string& appSign) { mRecord->set_app_sign(appSign); }
    // The first offered kind, COMPRESS_NONE when none is offered.
    int32_t compressType() const;
    // Leaves exactly this one kind on offer.
    void setCompressType(int32_t compressType);
    // The first element, 0 when none.
    EncryptType encryptType() const;
    // Leaves exactly this one type.
    void setEncryptType(EncryptType encryptType);
    const std::string& encryptKey() const { return mRecord->encrypt_key(); }
    void setEncryptKey(const std::string& key) { mRecord->set_encrypt_key(key); }
    const std::string& deviceUuid() const { return mRecord->device_uuid(); }
    void setDeviceUuid(const std::string& uuid) { mRecord->set_device_uuid(uuid); }
    bool isManualLogin() const { return mRecord->is_manual_login(); }
    void setIsManualLogin(bool manual) { mRecord->set_is_manual_login(manual); }
    const std::string& deviceName() const { return mRecord->device_name(); }
    void setDeviceName(const std::string& name) { mRecord->set_device_name(name); }
    const std::string& resource() const { return mRecord->resource(); }
    void setResource(const std::string& resource) { mRecord->set_resource(resource); }
    const std::string& auth() const { return mRecord->auth(); }
    void setAuth(const std::string& auth) { mRecord->set_auth(auth); }
    void setPassword(const std::string& password) { mRecord->set_password(password); }

    // The reply status, or null.
    const Status* status() const { return mStatus.get(); }
    std::string serialize2String() const;
    const pb::Provision& pb() const { return *mRecord; }

    // Secrets (encrypt_key, password, auth) print as "***".
    std::string toString() override;

private:
    std::unique_ptr<pb::Provision> mRecord;
    std::unique_ptr<Status> mStatus;  // declared last: destroyed before the record
};

}  // namespace protocol
}  // namespace kalvexo

#endif  // KALVEXO_PROVISION_H
