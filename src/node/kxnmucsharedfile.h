#ifndef KALVEXO_KXNMUCSHAREDFILE_H
#define KALVEXO_KXNMUCSHAREDFILE_H

#include <napi.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "model/kxmucsharedfile.h"
#include "node/kxnenv.h"

namespace kalvexo {

// "KXMucSharedFile": one file shared in a group; the engine's record (immutable) when handed out,
// the wrapper's own when built from JavaScript. JavaScript thread only.
class KXNMucSharedFile : public Napi::ObjectWrap<KXNMucSharedFile> {
public:
    static constexpr uint64_t kClassRow = 30;
    static constexpr const char* kClassName = "KXMucSharedFile";
    static constexpr KXNClassId kClassId = KXNClassId::MucSharedFile;

    static Napi::Object Init(Napi::Env env, Napi::Object exports);
    static Napi::Object NewInstance(Napi::Env env);
    // A new object sharing file (empty for an empty pointer).
    static Napi::Object NewFrom(Napi::Env env, std::shared_ptr<KXMucSharedFile> file);

    explicit KXNMucSharedFile(const Napi::CallbackInfo& info);

    void setSharedFile(std::shared_ptr<KXMucSharedFile> file) { mFile = std::move(file); }

private:
    Napi::Value FileId(const Napi::CallbackInfo& info);
    Napi::Value FileName(const Napi::CallbackInfo& info);
    Napi::Value FileOwner(const Napi::CallbackInfo& info);
    Napi::Value Create(const Napi::CallbackInfo& info);
    Napi::Value FileSize(const Napi::CallbackInfo& info);

    std::shared_ptr<KXMucSharedFile> mFile;
};

// A new "KXMucSharedFile" for each file, in order.
Napi::Array kxnSharedFileArray(Napi::Env env, const std::vector<std::shared_ptr<KXMucSharedFile>>& files);

}  // namespace kalvexo

#endif  // KALVEXO_KXNMUCSHAREDFILE_H
