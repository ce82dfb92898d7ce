#ifndef KALVEXO_TEST_KXTESTLOGCAPTURE_H
#define KALVEXO_TEST_KXTESTLOGCAPTURE_H

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/kxlog.h"

namespace kalvexo {
namespace test {

// Collects the lines of the process-wide log while it lives. The log calls its sink on the
// callback worker; lines() first flushes the log, so every line finished before the call is in.
// Lines keep the log's time-stamp prefix. The sink is registered through mRegistration, declared
// after it: on destruction the removal completes (waiting for a delivery in progress) before the
// sink or anything it writes to is destroyed. mMutex guards mLines.
class LogCapture {
public:
    LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines();
    // The lines holding `text`, in order.
    std::vector<std::string> linesContaining(const std::string& text);
    // Each line with its time-stamp prefix cut off.
    std::vector<std::string> texts();

private:
    class Sink : public KXLogCallbackInterface {
    public:
        explicit Sink(LogCapture& owner) : mOwner(owner) {}
        void onLogCallback(const std::string& line) override;

    private:
        LogCapture& mOwner;
    };

    std::mutex mMutex;
    std::vector<std::string> mLines;  // guarded by mMutex
    Sink mSink{*this};
    std::unique_ptr<KXLogCallbackRegistration> mRegistration;  // last: destroyed first
};

// Flushes the log before the capture of FreshLog registers.
struct FlushedLog {
    FlushedLog() { KXLog::getInstance()->flush(); }
};

// A log capture that sees only lines written after it was made: lines still on their way from
// earlier tests are flushed out before it registers.
class FreshLog : private FlushedLog, public LogCapture {};

}  // namespace test
}  // namespace kalvexo

#endif  // KALVEXO_TEST_KXTESTLOGCAPTURE_H
