#include "node/message/kxnfilemessagebody.h"

#include <string>
#include <vector>

#include "node/message/kxnmediasize.h"
#include "node/message/kxnmethod.h"

namespace kalvexo {

namespace {

using Kind = KXNUnsignedEnum<KXMessageBody::KXMessageBodyType>;
using Status = KXNUnsignedEnum<KXFileMessageBody::KXDownloadStatus>;
using File = KXFileMessageBody;
using Image = KXImageMessageBody;
using Video = KXVideoMessageBody;
using Voice = KXVoiceMessageBody;

std::string stringArg(const Napi::CallbackInfo& info, size_t index) {
    return kxnOptional<KXNText>(info, index, std::string());
}

// The engine reads a body as the class its kind names, so a kind of the other file classes gets
// an engine body of that class, and the kind of a text, location or command (which no file body
// can stand in for) counts as missing. Kinds outside the table stay as given: the engine skips them.
std::shared_ptr<File> makeFileBody(const std::string& path, int32_t kind) {
    switch (kind) {
        case KXMessageBody::IMAGE:
            return std::make_shared<Image>(path, "");
        case KXMessageBody::VIDEO:
            return std::make_shared<Video>(path, "");
        case KXMessageBody::VOICE:
            return std::make_shared<Voice>(path, 0);
        case KXMessageBody::TEXT:
        case KXMessageBody::LOCATION:
        case KXMessageBody::COMMAND:
            kind = KXMessageBody::FILE;
            break;
        default:
            break;
    }
    return std::make_shared<File>(path, static_cast<KXMessageBody::KXMessageBodyType>(kind));
}

// Size entries: the getter answers a new size object (undefined for an empty wrapper); the setter
// takes a size object of SizeWrap's class.
template <typename T, typename SizeWrap, auto Get>
Napi::Value getSize(T* self, const Napi::CallbackInfo& info) {
    if (!self->held()) return info.Env().Undefined();
    Napi::Object object = SizeWrap::NewInstance(info.Env());
    SizeWrap::Unwrap(object)->assign((self->held()->*Get)());
    return object;
}

template <typename T, typename SizeWrap, auto Set>
Napi::Value setSize(T* self, const Napi::CallbackInfo& info) {
    if (self->held() && info.Length() >= 1 && info[0].IsObject()) {
        (self->held()->*Set)(kxnUnwrap<SizeWrap>(info[0])->size());
    }
    return info.Env().Undefined();
}

// The thirteen methods every file-kind class starts with.
template <typename T>
std::vector<napi_property_descriptor> fileMethods() {
    return {
        KXN_FIELD_GETTER(T, Kind, KXMessageBody, type),
        KXN_FIELD_SETTER(T, KXNText, File, setDisplayName),
        KXN_FIELD_GETTER(T, KXNText, File, displayName),
        KXN_FIELD_SETTER(T, KXNText, File, setLocalPath),
        KXN_FIELD_GETTER(T, KXNText, File, localPath),
        KXN_FIELD_SETTER(T, KXNText, File, setRemotePath),
        KXN_FIELD_GETTER(T, KXNText, File, remotePath),
        KXN_FIELD_SETTER(T, KXNText, File, setSecretKey),
        KXN_FIELD_GETTER(T, KXNText, File, secretKey),
        KXN_FIELD_SETTER(T, KXNInt64, File, setFileLength),
        KXN_FIELD_GETTER(T, KXNInt64, File, fileLength),
        KXN_FIELD_SETTER(T, Status, File, setDownloadStatus),
        KXN_FIELD_GETTER(T, Status, File, downloadStatus),
    };
}

}  // namespace

// ---- KXFileMessageBody

Napi::Object KXNFileMessageBody::Init(Napi::Env env, Napi::Object exports) {
    return kxnDefineClass<KXNFileMessageBody>(env, exports, fileMethods<KXNFileMessageBody>());
}

KXNFileMessageBody::KXNFileMessageBody(const Napi::CallbackInfo& info) : KXNBodyWrap(info) {
    if (info.Length() < 1 || !info[0].IsString()) return;
    const int32_t kind = kxnOptional<KXNInt32>(info, 1, int32_t{KXMessageBody::FILE});
    std::string path = kxnString(info[0]);
    kxnGuard(info.Env(), [&] { hold(makeFileBody(path, kind)); });
}

// ---- KXImageMessageBody

Napi::Object KXNImageMessageBody::Init(Napi::Env env, Napi::Object exports) {
    using T = KXNImageMessageBody;
    std::vector<napi_property_descriptor> methods = fileMethods<T>();
    methods.insert(methods.end(), {
                                      KXN_FIELD_SETTER(T, KXNText, Image, setThumbnailDisplayName),
                                      KXN_FIELD_GETTER(T, KXNText, Image, thumbnailDisplayName),
                                      KXN_FIELD_SETTER(T, KXNText, Image, setThumbnailLocalPath),
                                      KXN_FIELD_GETTER(T, KXNText, Image, thumbnailLocalPath),
                                      KXN_FIELD_SETTER(T, KXNText, Image, setThumbnailRemotePath),
                                      KXN_FIELD_GETTER(T, KXNText, Image, thumbnailRemotePath),
                                      KXN_FIELD_SETTER(T, KXNText, Image, setThumbnailSecretKey),
                                      KXN_FIELD_GETTER(T, KXNText, Image, thumbnailSecretKey),
                                      kxnMethod<T, &setSize<T, KXNImageSize, &Image::setThumbnailSize>>("setThumbnailSize"),
                                      kxnMethod<T, &getSize<T, KXNImageSize, &Image::thumbnailSize>>("thumbnailSize"),
                                      KXN_FIELD_SETTER(T, KXNInt64, Image, setThumbnailFileLength),
                                      KXN_FIELD_GETTER(T, KXNInt64, Image, thumbnailFileLength),
                                      KXN_FIELD_SETTER(T, Status, Image, setThumbnailDownloadStatus),
                                      KXN_FIELD_GETTER(T, Status, Image, thumbnailDownloadStatus),
                                      kxnMethod<T, &setSize<T, KXNImageSize, &Image::setSize>>("setSize"),
                                      kxnMethod<T, &getSize<T, KXNImageSize, &Image::size>>("size"),
                                  });
    return kxnDefineClass<T>(env, exports, methods);
}

KXNImageMessageBody::KXNImageMessageBody(const Napi::CallbackInfo& info) : KXNBodyWrap(info) {
    std::string path = stringArg(info, 0);
    std::string thumbnail = stringArg(info, 1);
    kxnGuard(info.Env(), [&] { hold(std::make_shared<Image>(path, thumbnail)); });
}

// ---- KXVoiceMessageBody

Napi::Object KXNVoiceMessageBody::Init(Napi::Env env, Napi::Object exports) {
    using T = KXNVoiceMessageBody;
    std::vector<napi_property_descriptor> methods = fileMethods<T>();
    methods.insert(methods.end(), {
                                      KXN_FIELD_SETTER(T, KXNInt32, Voice, setDuration),
                                      KXN_FIELD_GETTER(T, KXNInt32, Voice, duration),
                                  });
    return kxnDefineClass<T>(env, exports, methods);
}

KXNVoiceMessageBody::KXNVoiceMessageBody(const Napi::CallbackInfo& info) : KXNBodyWrap(info) {
    const int32_t duration = kxnOptional<KXNInt32>(info, 1, int32_t{0});
    std::string path = stringArg(info, 0);
    kxnGuard(info.Env(), [&] { hold(std::make_shared<Voice>(path, duration)); });
}

// ---- KXVideoMessageBody

Napi::Object KXNVideoMessageBody::Init(Napi::Env env, Napi::Object exports) {
    using T = KXNVideoMessageBody;
    std::vector<napi_property_descriptor> methods = fileMethods<T>();
    methods.insert(methods.end(), {
                                      KXN_FIELD_SETTER(T, KXNText, Video, setThumbnailLocalPath),
                                      KXN_FIELD_GETTER(T, KXNText, Video, thumbnailLocalPath),
                                      KXN_FIELD_SETTER(T, KXNText, Video, setThumbnailRemotePath),
                                      KXN_FIELD_GETTER(T, KXNText, Video, thumbnailRemotePath),
                                      KXN_FIELD_SETTER(T, KXNText, Video, setThumbnailSecretKey),
                                      KXN_FIELD_GETTER(T, KXNText, Video, thumbnailSecretKey),
                                      KXN_FIELD_SETTER(T, Status, Video, setThumbnailDownloadStatus),
                                      KXN_FIELD_GETTER(T, Status, Video, thumbnailDownloadStatus),
                                      kxnMethod<T, &setSize<T, KXNVideoSize, &Video::setSize>>("setSize"),
                                      kxnMethod<T, &getSize<T, KXNVideoSize, &Video::size>>("size"),
                                      KXN_FIELD_SETTER(T, KXNInt32, Video, setDuration),
                                      KXN_FIELD_GETTER(T, KXNInt32, Video, duration),
                                  });
    return kxnDefineClass<T>(env, exports, methods);
}

KXNVideoMessageBody::KXNVideoMessageBody(const Napi::CallbackInfo& info) : KXNBodyWrap(info) {
    std::string path = stringArg(info, 0);
    std::string thumbnail = stringArg(info, 1);
    kxnGuard(info.Env(), [&] { hold(std::make_shared<Video>(path, thumbnail)); });
}

}  // namespace kalvexo
