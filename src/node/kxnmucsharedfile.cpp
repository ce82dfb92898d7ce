#include "node/kxnmucsharedfile.h"

#include <string>

#include "node/kxnkinds.h"
#include "node/kxnutil.h"

namespace kalvexo {

Napi::Object KXNMucSharedFile::Init(Napi::Env env, Napi::Object exports) {
    Napi::HandleScope scope(env);
    using F = KXNMucSharedFile;
    Napi::Function cls = DefineClass(env, kClassName,
                                     {
                                         InstanceMethod("fileId", &F::FileId),
                                         InstanceMethod("fileName", &F::FileName),
                                         InstanceMethod("fileOwner", &F::FileOwner),
                                         InstanceMethod("create", &F::Create),
                                         InstanceMethod("fileSize", &F::FileSize),
                                     });
    KXNEnv::get(env).setConstructor(kClassId, cls);
    exports.Set(kClassName, cls);
    return exports;
}

Napi::Object KXNMucSharedFile::NewInstance(Napi::Env env) {
    return KXNEnv::get(env).newInstance(kClassId);
}

Napi::Object KXNMucSharedFile::NewFrom(Napi::Env env, std::shared_ptr<KXMucSharedFile> file) {
    Napi::Object object = NewInstance(env);
    Unwrap(object)->setSharedFile(std::move(file));
    return object;
}

Napi::Array kxnSharedFileArray(Napi::Env env, const std::vector<std::shared_ptr<KXMucSharedFile>>& files) {
    return kxnArray(env, files, [env](const std::shared_ptr<KXMucSharedFile>& file) {
        return KXNMucSharedFile::NewFrom(env, file);
    });
}

KXNMucSharedFile::KXNMucSharedFile(const Napi::CallbackInfo& info) : Napi::ObjectWrap<KXNMucSharedFile>(info) {
    Napi::Env env = info.Env();
    kxnTag(env, info.This().As<Napi::Object>(), kClassRow);
    if (info.Length() < 4 || !info[0].IsString() || !info[1].IsString() || !info[2].IsString() ||
        !info[3].IsNumber()) {
        return;
    }
    std::string fileId = kxnString(info[0]);
    std::string fileName = kxnString(info[1]);
    std::string fileOwner = kxnString(info[2]);
    int64_t create = info[3].As<Napi::Number>().Int64Value();
    const int64_t fileSize = kxnOptional<KXNInt64>(info, 4, int64_t{0});
    mFile = kxnGuard(env, [&] {
        return std::make_shared<KXMucSharedFile>(std::move(fileId), std::move(fileName), std::move(fileOwner),
                                                 static_cast<unsigned long long>(create),
                                                 static_cast<unsigned long long>(fileSize));
    });
}

Napi::Value KXNMucSharedFile::FileId(const Napi::CallbackInfo& info) {
    if (!mFile) return info.Env().Undefined();
    return Napi::String::New(info.Env(), kxnGuard(info.Env(), [&] { return mFile->fileId(); }));
}

Napi::Value KXNMucSharedFile::FileName(const Napi::CallbackInfo& info) {
    if (!mFile) return info.Env().Undefined();
    return Napi::String::New(info.Env(), kxnGuard(info.Env(), [&] { return mFile->fileName(); }));
}

Napi::Value KXNMucSharedFile::FileOwner(const Napi::CallbackInfo& info) {
    if (!mFile) return info.Env().Undefined();
    return Napi::String::New(info.Env(), kxnGuard(info.Env(), [&] { return mFile->fileOwner(); }));
}

Napi::Value KXNMucSharedFile::Create(const Napi::CallbackInfo& info) {
    if (!mFile) return info.Env().Undefined();
    return Napi::Number::New(info.Env(), static_cast<double>(mFile->create()));
}

Napi::Value KXNMucSharedFile::FileSize(const Napi::CallbackInfo& info) {
    if (!mFile) return info.Env().Undefined();
    return Napi::Number::New(info.Env(), static_cast<double>(mFile->fileSize()));
}

}  // namespace kalvexo
