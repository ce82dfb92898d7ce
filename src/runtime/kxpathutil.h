#ifndef KALVEXO_KXPATHUTIL_H
#define KALVEXO_KXPATHUTIL_H

#include <cstdint>
#include <string>

namespace kalvexo {

// Where the engine keeps its files below the work path, plus the static file operations used on
// local paths. Paths are byte strings joined with "/", never normalised nor made absolute; folders
// are created with mode 0755.
//
// Built by the client facade (and again by the configuration manager when it refreshes its paths),
// held by shared pointer and shared with the database and the configuration manager. The three
// paths are set once at construction, so every operation may run on any thread at the same time
// without a lock. Nothing here locks the file system: apart from reserveFreeFilePath, the file
// operations are not atomic against other writers.
//
// Names that come from outside (user names, conversation ids, file names) go through isSafeName
// before they become part of a path, so that they never leave the folder they are meant for.
class KXPathUtil {
public:
    // What a name from outside stands for, which decides what it may hold.
    enum class NameKind {
        // One path component: a user name or a file name. No "/" nor "\\".
        Component,
        // A conversation id: one or more components joined with "/" ("user/resource" makes two
        // folder levels); each component obeys the Component rule except that "\\" is allowed.
        Subpath,
    };

    // Empty work path means "."; an empty log or download path is derived from the work path
    // ("/kalvexoLog", "/appdata") and that folder is created. A given log or download path is
    // stored as it stands and not created. Never fails: a folder that cannot be created makes the
    // log or the downloads fail later on their own paths.
    KXPathUtil(const std::string& workPath, const std::string& logPath, const std::string& downloadPath);
    virtual ~KXPathUtil();

    std::string logPath() const { return mLogPath; }
    std::string downloadPath() const { return mDownloadPath; }

    // work path + "/kalvexoDB", "/kalvexoDBPW", "/kalvexoTemp"; created on every call.
    std::string dbPath() const;
    std::string dbPasswordPath() const;
    std::string dbTempPath() const;

    // dbPath() + "/" + user + ".db". Empty text, and no folder created, when the user name is
    // refused by isSafeName(Component). A name too long for the file and SQLite's companions
    // ("-journal", "-wal", "-shm") to fit the system's 255-byte name limit (over 244 bytes) is cut
    // to its first 211 bytes, followed by "~" and 32 hex digits of its SHA-256.
    std::string dbPathForUser(const std::string& userName) const;
    // dbPasswordPath() + "/" + user + ".db", long names cut as above; empty text for a refused
    // user name, as above.
    std::string dbPasswordPathForUser(const std::string& userName) const;
    // dbTempPath() + "/" + KXUtil::getRandom(2147483647) + ".db"; the user name is not used.
    std::string dbTempPathForUser(const std::string& userName) const;
    // download path + "/" + user + "/" + conversation id, both levels (three for "user/resource"
    // ids) created. Empty text, and nothing created, when the user name is refused by
    // isSafeName(Component) or the conversation id by isSafeName(Subpath).
    std::string userAttachmentsPathForConversation(const std::string& userName,
                                                   const std::string& conversationId) const;

    // The one check for names from outside. Refuses (logs an error line and returns false) an empty
    // component, "." or "..", and any NUL or other control byte (below 0x20, and 0x7f); a
    // Component may not hold "/" or "\\" either. An accepted name is used as it stands: nothing is
    // encoded, so the file or folder keeps the name it was given.
    [[nodiscard]] static bool isSafeName(const std::string& name, NameKind kind = NameKind::Component);

    // Text after the last "/" or "\\" (empty when the path ends with one; the whole path when it
    // has none).
    static std::string lastPathComponent(const std::string& path);
    // Text before the last "/" or "\\"; "" without separator and for a file directly below "/".
    static std::string filePath(const std::string& path);

    // False when the source does not exist; otherwise rename(2), which replaces an existing target.
    static bool renameFile(const std::string& sourcePath, const std::string& targetPath);
    // Anything that exists, symbolic links judged by what they point to.
    static bool isFileExist(const std::string& path);
    // Exists and is a folder, following symbolic links.
    static bool isDirectory(const std::string& path);
    // Removes a file, a symbolic link (as a link, never its target) or a whole folder tree. False
    // when the path does not exist or something could not be removed; entries are met in the
    // system's order, and removal stops at the first one that fails.
    static bool removeFile(const std::string& path);
    // removeFile, but only when the path resolves (its parent folder through realpath, its last
    // component as a name) to something strictly inside the resolved folder; anything else, a
    // missing path included, is refused with false and an error line, and nothing is removed.
    // A symbolic link inside the folder that points outside is removed as a link.
    static bool removeFileInside(const std::string& folder, const std::string& path);
    // Size of a regular file (symbolic links followed); 0 for an empty path, a missing path and
    // anything that is not a regular file.
    static int64_t fileSize(const std::string& path);

    // Free-name search without reservation: when the path exists, changes it to the first of
    // "name(1).ext", "name(2).ext", ... (the last "." of the file name; without one, "(n)" is
    // appended) that does not exist and returns true; a missing path returns false unchanged.
    // Creates nothing, so another writer may take the name before the caller writes it.
    static bool existFileChangePath(std::string& path);
    // The reserving form for callers that download: creates the file exclusively (O_CREAT|O_EXCL)
    // under the given name or, when that exists, under the first free numbered name as above, so
    // that two writers never pick the same name. True when an empty file now holds the name written
    // into path (the caller then writes it, or renames its temporary file over it); false with path
    // unchanged when no file could be created (missing folder, no permission, ...).
    [[nodiscard]] static bool reserveFreeFilePath(std::string& path);

    // True at once when the path exists (whatever it is); otherwise makeDirTree.
    static bool makeDirectory(const std::string& path);
    // Creates the folder and its missing parents (only "/" separates here). False for an empty
    // path; otherwise true when the folder exists afterwards, whoever created it.
    static bool makeDirTree(const std::string& path);

private:
    std::string mWorkPath;
    std::string mLogPath;
    std::string mDownloadPath;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXPATHUTIL_H
