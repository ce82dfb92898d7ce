#ifndef KALVEXO_KXMUCSHAREDFILE_H
#define KALVEXO_KXMUCSHAREDFILE_H

#include <memory>
#include <string>

#include "kxbaseobject.h"

namespace kalvexo {

// One file shared in a group, as the server lists it. Immutable after construction, so it is read
// from any thread without a lock; held through std::shared_ptr, one record often sitting in several
// groups' maps and result lists at once.
class KXMucSharedFile : public KXBaseObject {
public:
    KXMucSharedFile(std::string fileId, std::string fileName, std::string fileOwner,
                    unsigned long long create, unsigned long long fileSize);
    ~KXMucSharedFile() override;

    // The key under which a group stores the file.
    [[nodiscard]] std::string fileId() const { return mFileId; }
    [[nodiscard]] std::string fileName() const { return mFileName; }
    // User name of the uploader.
    [[nodiscard]] std::string fileOwner() const { return mFileOwner; }
    // Creation time as the server reports it.
    [[nodiscard]] unsigned long long create() const { return mCreate; }
    // Size in bytes.
    [[nodiscard]] unsigned long long fileSize() const { return mFileSize; }

private:
    const std::string mFileId;
    const std::string mFileName;
    const std::string mFileOwner;
    const unsigned long long mCreate;
    const unsigned long long mFileSize;
};

// Newest first: true when a was created after b. Equal times are unordered; both must be non-null.
[[nodiscard]] bool sharedFileSort(const std::shared_ptr<KXMucSharedFile>& a,
                                  const std::shared_ptr<KXMucSharedFile>& b);

}  // namespace kalvexo

#endif  // KALVEXO_KXMUCSHAREDFILE_H
