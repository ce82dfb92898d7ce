#ifndef KALVEXO_KXNRESULT_H
#define KALVEXO_KXNRESULT_H

#include <memory>
#include <string>

#include <napi.h>

#include "kxbaseobject.h"
#include "kxresult.h"

namespace kalvexo {

class KXMessage;

// "KXStringCursorResult": one page of texts (member names) with the cursor of the next page.
// Holds its own copy of the engine result; one made with `new` holds none and answers undefined.
class KXNStringCursorResult : public Napi::ObjectWrap<KXNStringCursorResult> {
public:
    static constexpr uint64_t kClassRow = 26;
    static constexpr const char* kClassName = "KXStringCursorResult";

    static Napi::Object Init(Napi::Env env, Napi::Object exports);
    static Napi::Object NewInstance(Napi::Env env);

    // A new object holding a copy of result.
    static Napi::Object NewFrom(Napi::Env env, const KXCursorResultRaw<std::string>& result);

    explicit KXNStringCursorResult(const Napi::CallbackInfo& info);
    void setStringCursorResult(const KXCursorResultRaw<std::string>& result);

private:
    Napi::Value NextPageCursor(const Napi::CallbackInfo& info);
    Napi::Value Result(const Napi::CallbackInfo& info);

    std::unique_ptr<KXCursorResultRaw<std::string>> mResult;
};

// "KXCursorResult": one page of groups, chat rooms or messages with the cursor of the next page.
class KXNCursorResult : public Napi::ObjectWrap<KXNCursorResult> {
public:
    static constexpr uint64_t kClassRow = 27;
    static constexpr const char* kClassName = "KXCursorResult";
    enum CursorType { Group = 0, Chatroom = 1, Message = 2 };

    static Napi::Object Init(Napi::Env env, Napi::Object exports);
    static Napi::Object NewInstance(Napi::Env env);

    static Napi::Object NewFrom(Napi::Env env, const KXCursorResultRaw<std::shared_ptr<KXBaseObject>>& result,
                                CursorType type);
    static Napi::Object NewFrom(Napi::Env env, const KXCursorResultRaw<std::shared_ptr<KXMessage>>& result);

    explicit KXNCursorResult(const Napi::CallbackInfo& info);
    void setCursorResult(const KXCursorResultRaw<std::shared_ptr<KXBaseObject>>& result, CursorType type);
    void setMsgCursorResult(const KXCursorResultRaw<std::shared_ptr<KXMessage>>& result);

private:
    Napi::Value NextPageCursor(const Napi::CallbackInfo& info);
    Napi::Value Result(const Napi::CallbackInfo& info);

    std::unique_ptr<KXCursorResultRaw<std::shared_ptr<KXBaseObject>>> mResult;
    std::unique_ptr<KXCursorResultRaw<std::shared_ptr<KXMessage>>> mMsgResult;
    CursorType mType = Group;
};

// "KXPageResult": one page of groups or chat rooms with the count the server reported.
class KXNPageResult : public Napi::ObjectWrap<KXNPageResult> {
public:
    static constexpr uint64_t kClassRow = 28;
    static constexpr const char* kClassName = "KXPageResult";
    enum PageType { Group = 0, Chatroom = 1 };

    static Napi::Object Init(Napi::Env env, Napi::Object exports);
    static Napi::Object NewInstance(Napi::Env env);

    static Napi::Object NewFrom(Napi::Env env, const KXPageResultRaw<std::shared_ptr<KXBaseObject>>& result,
                                PageType type);

    explicit KXNPageResult(const Napi::CallbackInfo& info);
    void setPageResult(const KXPageResultRaw<std::shared_ptr<KXBaseObject>>& result, PageType type);

private:
    Napi::Value Count(const Napi::CallbackInfo& info);
    Napi::Value Result(const Napi::CallbackInfo& info);

    std::unique_ptr<KXPageResultRaw<std::shared_ptr<KXBaseObject>>> mResult;
    PageType mType = Group;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXNRESULT_H
