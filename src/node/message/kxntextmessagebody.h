#ifndef KALVEXO_KXNTEXTMESSAGEBODY_H
#define KALVEXO_KXNTEXTMESSAGEBODY_H

#include <memory>

#include "model/message/kxtextmessagebody.h"
#include "node/message/kxnmessagebody.h"

namespace kalvexo {

// "KXTextMessageBody": a text body (empty when built without a text).
class KXNTextMessageBody : public KXNBodyWrap<KXNTextMessageBody, KXTextMessageBody> {
public:
    static constexpr uint64_t kClassRow = 2;
    static constexpr const char* kClassName = "KXTextMessageBody";
    static constexpr KXNClassId kClassId = KXNClassId::TextMessageBody;

    static Napi::Object Init(Napi::Env env, Napi::Object exports);
    explicit KXNTextMessageBody(const Napi::CallbackInfo& info);

    void setTextMessageBody(std::shared_ptr<KXTextMessageBody> body) { hold(std::move(body)); }
};

}  // namespace kalvexo

#endif  // KALVEXO_KXNTEXTMESSAGEBODY_H
