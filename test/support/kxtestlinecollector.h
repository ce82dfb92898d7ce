#ifndef KALVEXO_TEST_KXTESTLINECOLLECTOR_H
#define KALVEXO_TEST_KXTESTLINECOLLECTOR_H

#include <mutex>
#include <string>
#include <vector>

#include "runtime/kxlog.h"

namespace kalvexo {
namespace test {

// Keeps the lines a log delivers to it, in order. Registering it is the test's business (unlike
// LogCapture), so a test can register it twice, late or never. The log calls onLogCallback on its
// callback worker; the other calls come from the test thread.
class LineCollector : public KXLogCallbackInterface {
public:
    void onLogCallback(const std::string& line) override;

    // The lines delivered so far, and the collection emptied. Does not flush the log.
    std::vector<std::string> take();
    // The name of the thread that delivered the last line.
    std::string threadName();

private:
    std::mutex mMutex;
    std::vector<std::string> mLines;  // guarded by mMutex
    std::string mThreadName;          // guarded by mMutex
};

}  // namespace test
}  // namespace kalvexo

#endif  // KALVEXO_TEST_KXTESTLINECOLLECTOR_H
