#include "support/kxtestlogcapture.h"

namespace kalvexo {
namespace test {

// Lines finished before the capture exists are still queued for delivery; flush them first so they
// never reach this capture.
LogCapture::LogCapture() {
    KXLog::getInstance()->flush();
    mRegistration = std::make_unique<KXLogCallbackRegistration>(&mSink);
}

void LogCapture::Sink::onLogCallback(const std::string& line) {
    std::lock_guard<std::mutex> lock(mOwner.mMutex);
    mOwner.mLines.push_back(line);
}

std::vector<std::string> LogCapture::lines() {
    KXLog::getInstance()->flush();
    std::lock_guard<std::mutex> lock(mMutex);
    return mLines;
}

std::vector<std::string> LogCapture::linesContaining(const std::string& text) {
    std::vector<std::string> found;
    for (const auto& line : lines()) {
        if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
}

std::vector<std::string> LogCapture::texts() {
    std::vector<std::string> result;
    for (const auto& line : lines()) {
        // The prefix is "[date time]: ".
        const size_t end = line.find("]: ");
        result.push_back(end == std::string::npos ? line : line.substr(end + 3));
    }
    return result;
}

}  // namespace test
}  // namespace kalvexo
