#ifndef KALVEXO_TEST_KXTESTSQLITE_H
#define KALVEXO_TEST_KXTESTSQLITE_H

#include <memory>
#include <string>

struct sqlite3;

namespace kalvexo {
class Connection;
namespace test {

// The sqlite3 command line as an independent reader and writer of database files: runs sql (one or
// more statements) on the file and returns what it printed on standard output, rows one per line,
// columns joined by "|", without the last line end. The SQL goes as an argument, not through a
// shell. Errors end the run; what they print on standard error is appended after "ERROR: ".
std::string sqliteCli(const std::string& dbPath, const std::string& sql);

// Writes 0xA5 over the whole of page `page` (counted from 1, in the page size the file's header
// gives) of a closed database file: page 1 spoils the header, a later one a tree page.
void spoilPage(const std::string& dbPath, long page);

// The pages of a database file, by its size and the page size in its header.
long pageCount(const std::string& dbPath);

// The file's bytes; empty for a missing file.
std::string fileBytes(const std::string& path);

// A second connection that holds the file in a write transaction (BEGIN IMMEDIATE), as a backup
// tool or the sqlite3 shell may: every write of the store is refused as busy at once (it sets no
// busy time-out) while reads go on. Held from construction until release() or destruction.
class StoreWriteLock {
public:
    // Throws std::runtime_error when the file cannot be opened or locked.
    explicit StoreWriteLock(const std::string& dbPath);
    ~StoreWriteLock();
    StoreWriteLock(const StoreWriteLock&) = delete;
    StoreWriteLock& operator=(const StoreWriteLock&) = delete;
    // Ends the transaction (rolled back) and closes the connection; a second call does nothing.
    void release();

private:
    sqlite3* mDb = nullptr;
};

// Makes the checkpoint thread of a connection hold the log's write lock at its first call
// (BEGIN IMMEDIATE on the thread's own connection) until the connection has met it: the
// connection's report that it waits for the thread, or release(), lets it go (rolled back).
// install() sets the connection's checkpoint probe; the state is shared with the probe, so
// it stays valid until the connection closes whatever the order of destruction.
class CheckpointLockHold {
public:
    CheckpointLockHold();
    // Lets a thread still holding the lock go, so a test ended early does not leave it stuck.
    ~CheckpointLockHold();
    CheckpointLockHold(const CheckpointLockHold&) = delete;
    CheckpointLockHold& operator=(const CheckpointLockHold&) = delete;
    void install(Connection& connection);
    // Returns once the thread holds the lock.
    void waitHeld();
    // As the connection's wait report: a write refused without waiting lets the thread go all
    // the same.
    void release();

private:
    struct State;
    std::shared_ptr<State> mState;
};

}  // namespace test
}  // namespace kalvexo

#endif  // KALVEXO_TEST_KXTESTSQLITE_H
