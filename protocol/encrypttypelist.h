#ifndef KALVEXO_ENCRYPTTYPELIST_H
#define KALVEXO_ENCRYPTTYPELIST_H

#include "protocol/cryptohandler.h"
#include "protocol/generated/virlo.pb.h"

namespace kalvexo {
namespace protocol {

// The encrypt_type list that the login record and the frame record share: a repeated field of
// which only the first element is in force. Record is pb::Provision or pb::Virlo.

// The first element; ENCRYPT_NONE when the list is empty.
template <typename Record>
EncryptType firstEncryptType(const Record& record) {
    return record.encrypt_type_size() > 0 ? static_cast<EncryptType>(record.encrypt_type(0)) : ENCRYPT_NONE;
}

// Leaves exactly this one type on the list. False, and the list left as it was, for a type the
// schema does not define.
template <typename Record>
[[nodiscard]] bool setOnlyEncryptType(Record& record, EncryptType type) {
    if (!pb::EncryptType_IsValid(type)) return false;
    record.clear_encrypt_type();
    record.add_encrypt_type(static_cast<pb::EncryptType>(type));
    return true;
}

}  // namespace protocol
}  // namespace kalvexo

#endif  // KALVEXO_ENCRYPTTYPELIST_H
