/*
 * Stores delivered log lines and the delivering thread's name under one mutex, for a test thread
 * to read.
 */
#include "support/kxtestlinecollector.h"

#include <pthread.h>

namespace kalvexo {
namespace test {

void LineCollector::onLogCallback(const std::string& line) {
    std::lock_guard<std::mutex> lock(mMutex);
    mLines.push_back(line);
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    mThreadName = name;
}

std::vector<std::string> LineCollector::take() {
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<std::string> lines;
    // Swapping with an empty vector hands over the lines and empties the collection in one step.
    lines.swap(mLines);
    return lines;
}

std::string LineCollector::threadName() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mThreadName;
}

}  // namespace test
}  // namespace kalvexo
