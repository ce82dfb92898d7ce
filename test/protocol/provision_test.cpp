#include "protocol/provision.h"

#include <gtest/gtest.h>

#include <string>

#include "protocol/status.h"

namespace kalvexo {
namespace protocol {
namespace {

std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

pb::Status redirectStatus() {
    pb::Status status;
    status.set_error_code(pb::Status_ErrorCode_REDIRECT);
    status.set_reason("moved");
    auto* first = status.add_redirect_info();
    first->set_host("h1");
    first->set_port(443);
    status.add_redirect_info()->set_host("only-host");
    status.add_redirect_info()->set_port(80);
    return status;
}

TEST(StatusTest, CodeReasonAndRedirects) {
    Status redirect(redirectStatus());
    EXPECT_EQ(5, redirect.statusCode());
    EXPECT_EQ("moved", redirect.reason());
    ASSERT_EQ(3, redirect.redirectInfoSize());

    struct Case {
        int32_t index;
        std::string host;
        uint32_t port;
    } cases[] = {
        {0, "h1", 443},        {1, "only-host", 4294967295u}, {2, "", 80},
        {-1, "", 4294967295u}, {3, "", 4294967295u},
    };
    for (const auto& c : cases) {
        Status::RedirectInfo info = redirect.redirectInfo(c.index);
        EXPECT_EQ(c.host, info.host) << c.index;
        EXPECT_EQ(c.port, info.port) << c.index;
    }

    // A present status without a code is not OK.
    pb::Status noCode;
    noCode.set_reason("why");
    EXPECT_EQ(-1, Status(noCode).statusCode());
    pb::Status ok;
    ok.set_error_code(pb::Status_ErrorCode_OK);
    EXPECT_EQ(0, Status(ok).statusCode());

    std::unique_ptr<pb::Status> copy = redirect.clone();
    EXPECT_EQ(redirect.pb().SerializeAsString(), copy->SerializeAsString());
}

TEST(StatusTest, DebugTexts) {
    pb::Status one;
    one.set_error_code(pb::Status_ErrorCode_REDIRECT);
    one.set_reason("moved");
    auto* entry = one.add_redirect_info();
    entry->set_host("h1");
    entry->set_port(443);
    pb::Status blocked;
    blocked.set_error_code(pb::Status_ErrorCode_FAIL);
    blocked.set_reason("blocked");

    struct Case {
        pb::Status status;
        const char* expected;
    } cases[] = {
        {one, "{ error_code : 5, reason : moved, redirect_info : [ { host : h1, port : 443 } ] }"},
        {redirectStatus(),
         "{ error_code : 5, reason : moved, redirect_info : [ { host : h1, port : 443 }, { host : only-host "
         "}, "
         "{ port : 80 } ] }"},
        {blocked, "{ error_code : 1, reason : blocked }"},
        {pb::Status(), "{  }"},
    };
    for (const auto& c : cases) {
        Status status(c.status);
        EXPECT_EQ(c.expected, status.toString());
        EXPECT_EQ(c.expected, status.toString()) << "printing twice gives the same text";
    }
}

TEST(ProvisionTest, LoginRecordBytes) {
    Provision login;
    login.setOsType(Provision::OS_LINUX);
    login.setVersion("3.2.0");
    login.setCompressType(Provision::COMPRESS_ZLIB);
    login.setIsManualLogin(true);
    login.setDeviceName("abc");
    EXPECT_EQ(bytes({0x08, 0x02, 0x12, 0x05, 0x33, 0x2E, 0x32, 0x2E, 0x30, 0x28, 0x01, 0x50, 0x01, 0x62, 0x03,
                     0x61, 0x62, 0x63}),
              login.serialize2String());

    // An unset record has no defaults: nothing at all is written.
    EXPECT_EQ("", Provision().serialize2String());
}

TEST(ProvisionTest, SingleKindSettersAndDefaults) {
    Provision record;
    EXPECT_EQ(-1, record.osType());
    EXPECT_EQ(-1, record.networkType());
    EXPECT_EQ(Provision::COMPRESS_NONE, record.compressType());
    EXPECT_EQ(ENCRYPT_NONE, record.encryptType());
    EXPECT_EQ(nullptr, record.status());

    // A reply that offered two kinds keeps only the one set.
    Provision reply(bytes({0x28, 0x00, 0x28, 0x01, 0x30, 0x01, 0x30, 0x02}));
    EXPECT_EQ(Provision::COMPRESS_NONE, reply.compressType());
    EXPECT_EQ(ENCRYPT_AES_128_CBC, reply.encryptType());
    reply.setCompressType(Provision::COMPRESS_ZLIB);
    reply.setEncryptType(ENCRYPT_AES_256_CBC);
    ASSERT_EQ(1, reply.pb().compress_type_size());
    EXPECT_EQ(Provision::COMPRESS_ZLIB, reply.compressType());
    ASSERT_EQ(1, reply.pb().encrypt_type_size());
    EXPECT_EQ(ENCRYPT_AES_256_CBC, reply.encryptType());
}

TEST(ProvisionTest, EnumSettersRefuseUndefinedValues) {
    struct Case {
        int32_t value;
        bool accepted;
    } osCases[] = {{0, true}, {4, true}, {16, true}, {5, false}, {15, false}, {17, false}, {-1, false}};
    for (const auto& c : osCases) {
        Provision record;
        record.setOsType(Provision::OS_LINUX);
        record.setOsType(c.value);
        EXPECT_EQ(c.accepted ? c.value : Provision::OS_LINUX, record.osType()) << c.value;
    }
    Provision fresh;
    fresh.setOsType(7);
    EXPECT_FALSE(fresh.pb().has_os_type()) << "a refused code leaves the field as it was";

    Provision record;
    record.setNetworkType(Provision::NETWORK_WIRE);
    record.setNetworkType(6);
    EXPECT_EQ(Provision::NETWORK_WIRE, record.networkType());
    record.setCompressType(Provision::COMPRESS_ZLIB);
    record.setCompressType(2);
    EXPECT_EQ(Provision::COMPRESS_ZLIB, record.compressType());
    record.setEncryptType(ENCRYPT_AES_128_CBC);
    record.setEncryptType(3);
    record.setEncryptType(-1);
    EXPECT_EQ(ENCRYPT_AES_128_CBC, record.encryptType());
}

TEST(ProvisionTest, ReplyStatusAndAssignment) {
    pb::Provision accepted;
    accepted.set_resource("desk");
    accepted.add_compress_type(pb::Provision_CompressType_COMPRESS_ZLIB);
    Provision noStatus(accepted.SerializeAsString());
    EXPECT_EQ(nullptr, noStatus.status());
    EXPECT_EQ("desk", noStatus.resource());

    pb::Provision refused;
    refused.mutable_status()->set_error_code(pb::Status_ErrorCode_ENCRYPT_ENABLE);
    refused.set_encrypt_key("PEM");
    Provision withStatus(refused.SerializeAsString());
    ASSERT_NE(nullptr, withStatus.status());
    EXPECT_EQ(17, withStatus.status()->statusCode());
    EXPECT_EQ("PEM", withStatus.encryptKey());

    // Assignment copies the record and keeps the target's own status.
    Provision target;
    target = withStatus;
    EXPECT_EQ(nullptr, target.status());
    EXPECT_EQ("PEM", target.encryptKey());
    target = target;
    EXPECT_EQ("PEM", target.encryptKey());

    Provision garbage(std::string("\xff\xff\xff", 3));
    EXPECT_EQ(nullptr, garbage.status());
}

TEST(ProvisionTest, DebugTexts) {
    Provision full;
    full.setOsType(Provision::OS_LINUX);
    full.setVersion("3.2.0");
    full.setNetworkType(Provision::NETWORK_WIFI);
    full.setAppSign("sig");
    full.setCompressType(Provision::COMPRESS_ZLIB);
    full.setEncryptType(ENCRYPT_AES_128_CBC);
    full.setEncryptKey("secret-key");
    full.setDeviceUuid("uuid-1");
    full.setIsManualLogin(false);
    full.setDeviceName("abc");
    full.setResource("mobile");
    full.setPassword("pa55");
    full.setAuth("$t$token");

    pb::Provision replyRecord;
    replyRecord.mutable_status()->set_error_code(pb::Status_ErrorCode_OK);
    replyRecord.set_resource("mobile");
    replyRecord.add_compress_type(pb::Provision_CompressType_COMPRESS_NONE);

    pb::Provision emptySecrets;
    emptySecrets.set_password("");
    emptySecrets.set_auth("");
    emptySecrets.set_encrypt_key("");

    // 08 07 is an undefined OS code: kept as unknown bytes, not shown.
    const std::string unknownOs = bytes({0x08, 0x07, 0x2A, 0x02, 0x00, 0x01});

    struct Case {
        const char* label;
        std::string bytes;
        const char* expected;
    } cases[] = {
        {"every field", full.serialize2String(),
         "{ os_type : 2, version : 3.2.0, network_type : 1, app_sign : sig, compress_type : [ COMPRESS_ZLIB "
         "], "
         "encrypt_type : [ 1 ], encrypt_key : ***, device_uuid : uuid-1, is_manual_login : false, "
         "device_name : abc, "
         "resource : mobile, password : ***, auth : *** }"},
        {"reply with status", replyRecord.SerializeAsString(),
         "{ compress_type : [ COMPRESS_NONE ], status : { error_code : 0 }, resource : mobile }"},
        {"present empty secrets", emptySecrets.SerializeAsString(),
         "{ encrypt_key : ***, password : ***, auth : *** }"},
        {"unknown os code, packed kinds", unknownOs, "{ compress_type : [ COMPRESS_NONE, COMPRESS_ZLIB ] }"},
        {"nothing", "", "{  }"},
    };
    for (const auto& c : cases) {
        Provision record(c.bytes);
        const std::string text = record.toString();
        EXPECT_EQ(c.expected, text) << c.label;
        for (const char* secret : {"secret-key", "pa55", "$t$token"}) {
            EXPECT_EQ(std::string::npos, text.find(secret)) << c.label;
        }
    }
}

}  // namespace
}  // namespace protocol
}  // namespace kalvexo
