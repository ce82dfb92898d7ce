#ifndef KALVEXO_KXNMEDIASIZE_H
#define KALVEXO_KXNMEDIASIZE_H

#include <napi.h>

#include "model/message/kxmediasize.h"
#include "node/kxnenv.h"
#include "node/kxnutil.h"

namespace kalvexo {

// A size value of its own (two doubles): reading a size from a body copies it, and only the
// body's setter copies it back. JavaScript thread only.
template <typename T>
class KXNSizeWrap : public Napi::ObjectWrap<T> {
public:
    static Napi::Object Init(Napi::Env env, Napi::Object exports);
    static Napi::Object NewInstance(Napi::Env env) { return KXNEnv::get(env).newInstance(T::kClassId); }

    // Width from argument 0 and height from argument 1, each only when it is a number.
    explicit KXNSizeWrap(const Napi::CallbackInfo& info);

    KXMediaSize size() const { return KXMediaSize(mWidth, mHeight); }
    void assign(const KXMediaSize& size) {
        mWidth = size.width;
        mHeight = size.height;
    }

private:
    Napi::Value Width(const Napi::CallbackInfo& info);
    Napi::Value SetWidth(const Napi::CallbackInfo& info);
    Napi::Value Height(const Napi::CallbackInfo& info);
    Napi::Value SetHeight(const Napi::CallbackInfo& info);

    double mWidth = 0.0;
    double mHeight = 0.0;
};

// "KXImageSize": the size of a picture or of its thumbnail.
class KXNImageSize : public KXNSizeWrap<KXNImageSize> {
public:
    static constexpr uint64_t kClassRow = 5;
    static constexpr const char* kClassName = "KXImageSize";
    static constexpr KXNClassId kClassId = KXNClassId::ImageSize;
    using KXNSizeWrap::KXNSizeWrap;

    void setImageSize(const KXMediaSize& size) { assign(size); }
};

// "KXVideoSize": the picture size of a video.
class KXNVideoSize : public KXNSizeWrap<KXNVideoSize> {
public:
    static constexpr uint64_t kClassRow = 8;
    static constexpr const char* kClassName = "KXVideoSize";
    static constexpr KXNClassId kClassId = KXNClassId::VideoSize;
    using KXNSizeWrap::KXNSizeWrap;

    void setVideoSize(const KXMediaSize& size) { assign(size); }
};

}  // namespace kalvexo

#endif  // KALVEXO_KXNMEDIASIZE_H
