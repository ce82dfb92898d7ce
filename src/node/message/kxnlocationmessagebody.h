#ifndef KALVEXO_KXNLOCATIONMESSAGEBODY_H
#define KALVEXO_KXNLOCATIONMESSAGEBODY_H

#include <memory>

#include "model/message/kxlocationmessagebody.h"
#include "node/message/kxnmessagebody.h"

namespace kalvexo {

// "KXLocationMessageBody": a location body (empty unless built with two numbers).
class KXNLocationMessageBody : public KXNBodyWrap<KXNLocationMessageBody, KXLocationMessageBody> {
public:
    static constexpr uint64_t kClassRow = 3;
    static constexpr const char* kClassName = "KXLocationMessageBody";
    static constexpr KXNClassId kClassId = KXNClassId::LocationMessageBody;

    static Napi::Object Init(Napi::Env env, Napi::Object exports);
    explicit KXNLocationMessageBody(const Napi::CallbackInfo& info);

    void setLocationMessageBody(std::shared_ptr<KXLocationMessageBody> body) { hold(std::move(body)); }
};

}  // namespace kalvexo

#endif  // KALVEXO_KXNLOCATIONMESSAGEBODY_H
