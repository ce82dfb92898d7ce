#ifndef KALVEXO_KXRESULT_H
#define KALVEXO_KXRESULT_H

#include <string>
#include <vector>

#include "kxbaseobject.h"

namespace kalvexo {

// One page of a cursor-paged query: the items and the cursor that asks for the next page.
// Immutable after construction; safe to read from any thread.
template <typename T>
class KXCursorResultRaw : public KXBaseObject {
public:
    KXCursorResultRaw(const std::vector<T>& result, const std::string& nextPageCursor)
        : mResult(result), mNextPageCursor(nextPageCursor) {}
    KXCursorResultRaw(const KXCursorResultRaw&) = default;
    ~KXCursorResultRaw() override = default;

    const std::vector<T>& result() const { return mResult; }
    const std::string& nextPageCursor() const { return mNextPageCursor; }

private:
    std::vector<T> mResult;
    std::string mNextPageCursor;
};

// One page of a numbered query: the items and the total count reported by the server.
template <typename T>
class KXPageResultRaw : public KXBaseObject {
public:
    KXPageResultRaw(const std::vector<T>& result, int count) : mResult(result), mCount(count) {}
    KXPageResultRaw(const KXPageResultRaw&) = default;
    ~KXPageResultRaw() override = default;

    const std::vector<T>& result() const { return mResult; }
    int count() const { return mCount; }

private:
    std::vector<T> mResult;
    int mCount;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXRESULT_H
