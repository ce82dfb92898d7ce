#ifndef KALVEXO_PULLCHAINS_H
#define KALVEXO_PULLCHAINS_H

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "protocol/jid.h"
#include "protocol/logsink.h"
#include "protocol/mutex.h"
#include "runtime/kxtimer.h"

namespace kalvexo {
namespace protocol {

// The queues' pull chains of one link: a queue's record while its chain of pulls is open (the key
// last pulled, the throttle's time, the chain's memory of keys and meta ids, its run of pages that
// brought nothing new), the open-chain limit, and the re-pulls of refused pages with the one timer
// that serves them all. It decides whether and from which key a queue is pulled; the frame itself
// is written by the writer it was given.
//
// Owned by the chat client, which drives it from its receive thread (notices, unread replies,
// received pages, the link's reset) and destroys it only after stop(). The re-pull timer's thread
// calls the writer too. The writer, clock and log sink are borrowed and outlive it.
//
// Locks (recursive util::Mutex):
//   mQueueMutex     mQueues, mRepulls, mChainsFull; never held while the writer runs
//   mTimerMutex     mTimer, mTimerMaker; taken by the receive thread and stop(), never by the
//                   timer's callback (the timer's start and end wait for its callback); mQueueMutex
//                   may be taken inside it
//   mArmMutex       mStopping; held by the callback while it starts the timer again
// The settings are atomics.
class PullChains {
public:
    // Writes a pull of the queue from key; false when it was not written.
    using Writer = std::function<bool(const JID& queue, uint64_t key)>;
    // Milliseconds since the epoch; the throttle reads it.
    using Clock = std::function<int64_t()>;
    using TimerMaker = std::function<std::unique_ptr<KXTimer>()>;

    static constexpr std::chrono::milliseconds kDefaultQueuePullThrottle{20000};
    static constexpr std::chrono::milliseconds kDefaultRefusedPageDelay{1000};
    static constexpr std::chrono::milliseconds kDefaultRefusedPageDelayCap{30000};
    // A chain of pulls ends after this many pages in a row that bring nothing new (every meta one
    // the chain had already, or one the chat handlers held already or ignored).
    static constexpr int kStalePagesEndingChain = 3;
    // A chain remembers at most this many of its pulled keys and of its metas' ids, the newest.
    static constexpr size_t kChainMemory = 1024;
    // At most this many queues have an open chain; a queue beyond them is pulled once others end
    // (at its next notice, or the next unread reply).
    static constexpr size_t kDefaultOpenChainLimit = 10000;

    // A meta of a received page: its id, and whether it is a chat meta.
    struct PageMeta {
        uint64_t id;
        bool chat;
    };

    PullChains(Writer writer, const Clock& clock, const LogSink& logSink);
    // Stops the timer if stop() has not.
    ~PullChains();
    PullChains(const PullChains&) = delete;
    PullChains& operator=(const PullChains&) = delete;

    // A queue is pulled from its start at most once per this period (page pulls are not limited).
    void setQueuePullThrottle(std::chrono::milliseconds period) { mQueuePullThrottle.store(period); }
    // How many queues may have an open chain at once (at least 1).
    void setOpenChainLimit(size_t limit) { mOpenChainLimit.store(std::max<size_t>(1, limit)); }
    // A refused page is pulled again from its own key after first; each refusal in a row of that
    // queue doubles the delay, up to cap (at least first). A page taken starts over.
    void setRefusedPageDelays(std::chrono::milliseconds first, std::chrono::milliseconds cap);
    // Makes the re-pull timer (default: a stopped KXTimer), just before its first start. For tests.
    void setTimerMaker(TimerMaker maker);
    // The queues with a record (their chains are open: a pull is out, or a page is to be pulled
    // again).
    size_t recordCount() const;

    // Pull of a queue from key (0: the start, throttled). False when throttled, beyond the open
    // chain limit or not written (the chain then ends: the next notice pulls the queue at once).
    bool pull(const JID& queue, uint64_t key);
    // A page a chat handler's store refused: its own key (that of the queue's last pull) is pulled
    // again after the queue's refusal delay, from the timer (past the throttle and the chain
    // check). A timer start that gets no thread ends the waiting chains.
    void pageRefused(const JID& queue);
    // A page taken: remembers its metas and pulls on from nextKey unless it is the last, the chain
    // loops, or it is the kStalePagesEndingChain-th page in a row that brings nothing new.
    // fresh: the chat handlers found a message new to them.
    void pageTaken(const JID& queue, uint64_t nextKey, int32_t metaCount, const std::vector<PageMeta>& metas,
                   bool fresh);
    // The link went: every record and re-pull is forgotten (the next link pulls every queue from
    // its start, which serves a refused page again).
    void reset();
    // Ends the timer for good, waiting for a callback under way, which starts it no more. Call
    // before what the writer uses goes.
    void stop();

private:
    // What is held of one queue while its chain of pulls is open.
    struct QueueChain {
        int64_t pullTime = 0;  // ms of the last pull; a pull from the start waits for the throttle
        uint64_t key = 0;      // the key last pulled: a page names no key of its own
        std::deque<uint64_t> keys;  // pulled in this chain, the newest kChainMemory
        std::deque<uint64_t> metaIds;          // received in this chain, the newest kChainMemory
        std::unordered_set<uint64_t> metaSeen;  // the same ids, for the look-up
        int stalePages = 0;                     // pages in a row that brought nothing new
        std::chrono::milliseconds refusalDelay{0};  // the next refusal's delay; 0: the first
    };
    struct Repull {
        JID queue;
        uint64_t key;
        std::chrono::steady_clock::time_point due;
    };

    void log(LogLevel level, const std::string& text) const { mLogSink.log(level, LogAreaClient, text); }

    // After a page: pulls on from nextKey unless the chain loops or brings nothing new.
    void followQueue(const JID& queue, uint64_t nextKey, int32_t metaCount, bool brought);
    // Whether the page brings the chain anything new: an event whose id the chain has not had, or
    // chat metas the handlers found new (fresh) of which one is new to the chain. Remembers the
    // page's ids. REQUIRES: mQueueMutex held.
    bool rememberPage(QueueChain& chain, const std::vector<PageMeta>& metas, bool fresh);
    // The queue's record, made when the open chains are fewer than the limit; null when they are
    // not. REQUIRES: mQueueMutex held.
    QueueChain* openChain(const std::string& bare);
    // Forgets every record of the queue. REQUIRES: mQueueMutex held.
    void endChain(const std::string& bare);
    // Starts the re-pull timer for the earliest re-pull due. REQUIRES: mTimerMutex held.
    void armTimer();
    // The timer's side: pulls every re-pull due, then starts the timer for the next one.
    void pullDue(KXTimer* timer);
    KXTimer::Callback timerCallback(KXTimer* timer);

    // Set once at construction.
    const Writer mWriter;
    const Clock& mClock;
    const LogSink& mLogSink;

    std::atomic<std::chrono::milliseconds> mQueuePullThrottle{kDefaultQueuePullThrottle};
    std::atomic<size_t> mOpenChainLimit{kDefaultOpenChainLimit};
    std::atomic<std::chrono::milliseconds> mRefusedPageDelay{kDefaultRefusedPageDelay};
    std::atomic<std::chrono::milliseconds> mRefusedPageDelayCap{kDefaultRefusedPageDelayCap};

    mutable util::Mutex mQueueMutex;
    std::map<std::string, QueueChain> mQueues;  // bare queue -> its open chain; guarded by mQueueMutex
    std::map<std::string, Repull> mRepulls;     // each queue's pending re-pull; guarded by mQueueMutex
    bool mChainsFull = false;  // the limit was met and told once; guarded by mQueueMutex

    util::Mutex mTimerMutex;
    std::unique_ptr<KXTimer> mTimer;  // made at the first refusal; guarded by mTimerMutex
    TimerMaker mTimerMaker;           // guarded by mTimerMutex
    util::Mutex mArmMutex;
    bool mStopping = false;  // stop() has begun; guarded by mArmMutex
};

}  // namespace protocol
}  // namespace kalvexo

#endif  // KALVEXO_PULLCHAINS_H
