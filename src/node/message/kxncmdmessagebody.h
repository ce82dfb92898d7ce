#ifndef KALVEXO_KXNCMDMESSAGEBODY_H
#define KALVEXO_KXNCMDMESSAGEBODY_H

#include <memory>

#include "model/message/kxcmdmessagebody.h"
#include "node/message/kxnmessagebody.h"

namespace kalvexo {

// "KXCmdMessageBody": a command body (empty when built without an action).
class KXNCmdMessageBody : public KXNBodyWrap<KXNCmdMessageBody, KXCmdMessageBody> {
public:
    static constexpr uint64_t kClassRow = 10;
    static constexpr const char* kClassName = "KXCmdMessageBody";
    static constexpr KXNClassId kClassId = KXNClassId::CmdMessageBody;

    static Napi::Object Init(Napi::Env env, Napi::Object exports);
    explicit KXNCmdMessageBody(const Napi::CallbackInfo& info);

    void setCmdMessageBody(std::shared_ptr<KXCmdMessageBody> body) { hold(std::move(body)); }

private:
    Napi::Value Params(const Napi::CallbackInfo& info);
    Napi::Value SetParams(const Napi::CallbackInfo& info);
};

}  // namespace kalvexo

#endif  // KALVEXO_KXNCMDMESSAGEBODY_H
