#ifndef KALVEXO_MUTEX_H
#define KALVEXO_MUTEX_H

#include <memory>

namespace kalvexo {
namespace util {

// The protocol layer's lock: recursive, so a handler called under a list lock may call back into
// the client on the same thread. Neither copied nor moved.
class Mutex {
public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock();
    void unlock();

private:
    class MutexImpl;
    std::unique_ptr<MutexImpl> mImpl;
};

// Locks in the constructor, unlocks in the destructor.
class MutexGuard {
public:
    explicit MutexGuard(Mutex& mutex) : mMutex(mutex) { mMutex.lock(); }
    ~MutexGuard() { mMutex.unlock(); }
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

private:
    Mutex& mMutex;
};

}  // namespace util
}  // namespace kalvexo

#endif  // KALVEXO_MUTEX_H
