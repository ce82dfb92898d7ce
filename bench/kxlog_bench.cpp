// Log lines per second from the caller's side, with the file worker keeping up: every batch of
// lines is flushed inside the timed loop, so the queue never grows without bound.
// And the cost of one line to the thread that writes it when lines come singly, between spells of
// other work (as a store page writes one line a page): that work with the line, and alone.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/kxlog.h"

namespace {

constexpr int kBatch = 4096;

class LogFolder {
public:
    LogFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kalvexo-bench-XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data())) mPath = buffer.data();
    }
    ~LogFolder() {
        std::error_code ignored;
        if (!mPath.empty()) std::filesystem::remove_all(mPath, ignored);
    }
    const std::string& path() const { return mPath; }

private:
    std::string mPath;
};

// A new process-wide log writing into folder; null (the run skipped) without the folder.
kalvexo::KXLog* freshLog(benchmark::State& state, const LogFolder& folder) {
    if (folder.path().empty()) {
        state.SkipWithError("no temporary folder");
        return nullptr;
    }
    kalvexo::KXLog::destroy();
    kalvexo::KXLog* log = kalvexo::KXLog::getInstance();
    log->setLogPath(folder.path());
    return log;
}

// range(0): log level; range(1): 1 for debug lines, 0 for plain lines.
void BM_LogLine(benchmark::State& state) {
    LogFolder folder;
    kalvexo::KXLog* log = freshLog(state, folder);
    if (!log) return;
    log->setLogLevel(static_cast<kalvexo::KXLog::KXLogLevel>(state.range(0)));
    const bool debug = state.range(1) != 0;
    const std::string peer = "user42@appkey/mobile";
    int64_t inBatch = 0;
    for (auto _ : state) {
        if (debug) {
            log->getDebugLogStream() << "send message id " << 1234567890123LL << " to " << peer << " size "
                                     << 512;
        } else {
            log->getLogStream() << "send message id " << 1234567890123LL << " to " << peer << " size " << 512;
        }
        if (++inBatch == kBatch) {
            log->flush();
            inBatch = 0;
        }
    }
    log->flush();
    state.SetItemsProcessed(state.iterations());
    kalvexo::KXLog::destroy();
}

// About 50 µs of work that touches no memory beyond a small buffer.
uint64_t someWork(const std::vector<unsigned char>& data) {
    uint64_t hash = 1469598103934665603ULL;
    for (int round = 0; round < 10; ++round) {
        for (unsigned char byte : data) hash = (hash ^ byte) * 1099511628211ULL;
    }
    return hash;
}

// range(0): 1 to write one error line after each spell of work, 0 for the work alone.
void BM_LineAmongWork(benchmark::State& state) {
    LogFolder folder;
    kalvexo::KXLog* log = freshLog(state, folder);
    if (!log) return;
    log->setLogLevel(kalvexo::KXLog::KXLOG_ERROR);
    log->flush();
    const bool line = state.range(0) != 0;
    const std::vector<unsigned char> data(4096, 7);
    for (auto _ : state) {
        benchmark::DoNotOptimize(someWork(data));
        if (line) log->getErrorLogStream() << " sql result: " << 20UL;
    }
    log->flush();
    kalvexo::KXLog::destroy();
}
BENCHMARK(BM_LineAmongWork)->ArgNames({"line"})->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK(BM_LogLine)
    ->ArgNames({"level", "debug"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({2, 0})
    ->Args({2, 1})
    ->UseRealTime();

}  // namespace
