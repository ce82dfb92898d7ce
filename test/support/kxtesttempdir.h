#ifndef KALVEXO_TEST_KXTESTTEMPDIR_H
#define KALVEXO_TEST_KXTESTTEMPDIR_H

#include <string>

namespace kalvexo {
namespace test {

// A fresh folder under the system's temporary folder, removed with everything in it on
// destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return mPath; }
    // path() + "/" + relative
    std::string file(const std::string& relative) const { return mPath + "/" + relative; }

    // Writes (replacing) a file below the folder; returns its full path.
    std::string write(const std::string& relative, const std::string& content) const;
    static std::string read(const std::string& fullPath);

private:
    std::string mPath;
};

// The process's working folder moved to a folder for the owner's lifetime, and back on destruction
// (also when an assertion ends the test early), so relative paths land there and nowhere else.
class InFolder {
public:
    explicit InFolder(const std::string& folder);
    ~InFolder();
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

    // False when the move failed; the working folder is then unchanged.
    bool entered() const { return mEntered; }

private:
    std::string mPrevious;
    bool mEntered = false;
};

}  // namespace test
}  // namespace kalvexo

#endif  // KALVEXO_TEST_KXTESTTEMPDIR_H
