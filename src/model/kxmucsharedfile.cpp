#include "model/kxmucsharedfile.h"

#include <utility>

namespace kalvexo {

KXMucSharedFile::KXMucSharedFile(std::string fileId, std::string fileName, std::string fileOwner,
                                 unsigned long long create, unsigned long long fileSize)
    : mFileId(std::move(fileId)),
      mFileName(std::move(fileName)),
      mFileOwner(std::move(fileOwner)),
      mCreate(create),
      mFileSize(fileSize) {}

KXMucSharedFile::~KXMucSharedFile() = default;

bool sharedFileSort(const std::shared_ptr<KXMucSharedFile>& a, const std::shared_ptr<KXMucSharedFile>& b) {
    return a->create() > b->create();
}

}  // namespace kalvexo
