#include "protocol/mutex.h"

#include <pthread.h>

namespace kalvexo {
namespace util {

class Mutex::MutexImpl {
public:
    MutexImpl() {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutex_init(&mMutex, &attr);
        pthread_mutexattr_destroy(&attr);
    }
    ~MutexImpl() { pthread_mutex_destroy(&mMutex); }

    pthread_mutex_t mMutex;
};

Mutex::Mutex() : mImpl(new MutexImpl) {}
Mutex::~Mutex() = default;

void Mutex::lock() { pthread_mutex_lock(&mImpl->mMutex); }
void Mutex::unlock() { pthread_mutex_unlock(&mImpl->mMutex); }

}  // namespace util
}  // namespace kalvexo
