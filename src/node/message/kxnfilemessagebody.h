#ifndef KALVEXO_KXNFILEMESSAGEBODY_H
#define KALVEXO_KXNFILEMESSAGEBODY_H

#include <memory>

#include "model/message/kxfilemessagebody.h"
#include "model/message/kximagemessagebody.h"
#include "model/message/kxvideomessagebody.h"
#include "model/message/kxvoicemessagebody.h"
#include "node/message/kxnmessagebody.h"

namespace kalvexo {

// "KXFileMessageBody": a file attachment (empty when built without a local path).
class KXNFileMessageBody : public KXNBodyWrap<KXNFileMessageBody, KXFileMessageBody> {
public:
    static constexpr uint64_t kClassRow = 4;
    static constexpr const char* kClassName = "KXFileMessageBody";
    static constexpr KXNClassId kClassId = KXNClassId::FileMessageBody;

    static Napi::Object Init(Napi::Env env, Napi::Object exports);
    explicit KXNFileMessageBody(const Napi::CallbackInfo& info);

    void setFileMessageBody(std::shared_ptr<KXFileMessageBody> body) { hold(std::move(body)); }
};

// "KXImageMessageBody": a picture with its thumbnail; never empty when built from JavaScript.
class KXNImageMessageBody : public KXNBodyWrap<KXNImageMessageBody, KXImageMessageBody> {
public:
    static constexpr uint64_t kClassRow = 6;
    static constexpr const char* kClassName = "KXImageMessageBody";
    static constexpr KXNClassId kClassId = KXNClassId::ImageMessageBody;

    static Napi::Object Init(Napi::Env env, Napi::Object exports);
    explicit KXNImageMessageBody(const Napi::CallbackInfo& info);

    void setImageMessageBody(std::shared_ptr<KXImageMessageBody> body) { hold(std::move(body)); }
};

// "KXVoiceMessageBody": a voice recording; never empty when built from JavaScript.
class KXNVoiceMessageBody : public KXNBodyWrap<KXNVoiceMessageBody, KXVoiceMessageBody> {
public:
    static constexpr uint64_t kClassRow = 7;
    static constexpr const char* kClassName = "KXVoiceMessageBody";
    static constexpr KXNClassId kClassId = KXNClassId::VoiceMessageBody;

    static Napi::Object Init(Napi::Env env, Napi::Object exports);
    explicit KXNVoiceMessageBody(const Napi::CallbackInfo& info);

    void setVoiceMessageBody(std::shared_ptr<KXVoiceMessageBody> body) { hold(std::move(body)); }
};

// "KXVideoMessageBody": a video with its thumbnail; never empty when built from JavaScript.
class KXNVideoMessageBody : public KXNBodyWrap<KXNVideoMessageBody, KXVideoMessageBody> {
public:
    static constexpr uint64_t kClassRow = 9;
    static constexpr const char* kClassName = "KXVideoMessageBody";
    static constexpr KXNClassId kClassId = KXNClassId::VideoMessageBody;

    static Napi::Object Init(Napi::Env env, Napi::Object exports);
    explicit KXNVideoMessageBody(const Napi::CallbackInfo& info);

    void setVideoMessageBody(std::shared_ptr<KXVideoMessageBody> body) { hold(std::move(body)); }
};

}  // namespace kalvexo

#endif  // KALVEXO_KXNFILEMESSAGEBODY_H
