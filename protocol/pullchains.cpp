#include "protocol/pullchains.h"

#include <utility>

namespace kalvexo {
namespace protocol {

PullChains::PullChains(Writer writer, const Clock& clock, const LogSink& logSink)
    : mWriter(std::move(writer)), mClock(clock), mLogSink(logSink) {}

PullChains::~PullChains() { stop(); }

void PullChains::stop() {
    {
        util::MutexGuard guard(mArmMutex);
        mStopping = true;
    }
    std::unique_ptr<KXTimer> timer;
    {
        util::MutexGuard guard(mTimerMutex);
        timer.swap(mTimer);
    }
    timer.reset();
}

void PullChains::reset() {
    util::MutexGuard guard(mQueueMutex);
    mQueues.clear();
    mRepulls.clear();
}

bool PullChains::pull(const JID& queue, uint64_t key) {
    const std::string bare = queue.bare();
    {
        util::MutexGuard guard(mQueueMutex);
        const int64_t now = mClock();
        QueueChain* chain = openChain(bare);
        if (!chain) return false;
        if (chain->pullTime != 0 && key == 0 && now - chain->pullTime < mQueuePullThrottle.load().count()) {
            return false;
        }
        chain->pullTime = now;
        if (key == 0) {
            // A pull from the start begins a new chain; the refusal delay runs on.
            chain->keys.clear();
            chain->metaIds.clear();
            chain->metaSeen.clear();
            chain->stalePages = 0;
        }
        chain->key = key;
    }
    if (mWriter(queue, key)) return true;
    // No answer comes for it: the next notice pulls the queue at once.
    util::MutexGuard guard(mQueueMutex);
    endChain(bare);
    return false;
}

PullChains::QueueChain* PullChains::openChain(const std::string& bare) {
    auto found = mQueues.find(bare);
    if (found != mQueues.end()) return &found->second;
    // A server that notifies ever new queues, or pages them, and answers none of their pulls.
    if (mQueues.size() >= mOpenChainLimit.load()) {
        if (!mChainsFull) {
            log(LogLevelWarning, "ChatClient: " + std::to_string(mQueues.size()) + " pull chains open, queue " +
                                     bare + " and those after it wait until some end");
        }
        mChainsFull = true;
        return nullptr;
    }
    mChainsFull = false;
    return &mQueues.emplace(bare, QueueChain()).first->second;
}

void PullChains::endChain(const std::string& bare) {
    mQueues.erase(bare);
    mRepulls.erase(bare);
}

size_t PullChains::recordCount() const {
    util::MutexGuard guard(mQueueMutex);
    return mQueues.size();
}

bool PullChains::rememberPage(QueueChain& chain, const std::vector<PageMeta>& metas, bool fresh) {
    bool brought = false;
    for (const PageMeta& meta : metas) {
        // A meta without an id cannot be told from one the chain had: it brings nothing.
        const bool known = meta.id == 0 || !chain.metaSeen.insert(meta.id).second;
        if (!known) {
            chain.metaIds.push_back(meta.id);
            if (chain.metaIds.size() > kChainMemory) {
                chain.metaSeen.erase(chain.metaIds.front());
                chain.metaIds.pop_front();
            }
        }
        if (!known && (fresh || !meta.chat)) brought = true;
    }
    return brought;
}

void PullChains::pageTaken(const JID& queue, uint64_t nextKey, int32_t metaCount,
                           const std::vector<PageMeta>& metas, bool fresh) {
    bool brought = false;
    bool follow = false;
    {
        util::MutexGuard guard(mQueueMutex);
        const std::string bare = queue.bare();
        mRepulls.erase(bare);
        if (nextKey == 0) {
            // The chain ends here: the queue's next notice pulls it at once.
            endChain(bare);
        } else if (QueueChain* chain = openChain(bare)) {
            // A last page that names a key its chain pulled already ends the chain by that key.
            chain->refusalDelay = std::chrono::milliseconds(0);
            brought = rememberPage(*chain, metas, fresh);
            follow = true;
        }
    }
    if (follow) followQueue(queue, nextKey, metaCount, brought);
}

void PullChains::followQueue(const JID& queue, uint64_t nextKey, int32_t metaCount, bool brought) {
    const std::string bare = queue.bare();
    {
        // A server that hands back a key of this chain, pages without items or pages of what the
        // client holds already would keep the client pulling for ever.
        util::MutexGuard guard(mQueueMutex);
        auto found = mQueues.find(bare);
        if (found == mQueues.end()) return;  // the link went meanwhile
        QueueChain& chain = found->second;
        if (metaCount == 0) {
            log(LogLevelWarning, "ChatClient::handleSync empty page with next_key " +
                                     std::to_string(nextKey) + ", queue " + bare + ": pull chain ended");
            endChain(bare);
            return;
        }
        if (std::find(chain.keys.begin(), chain.keys.end(), nextKey) != chain.keys.end()) {
            log(LogLevelWarning, "ChatClient::handleSync next_key " + std::to_string(nextKey) +
                                     " already pulled, queue " + bare + ": pull chain ended");
            endChain(bare);
            return;
        }
        chain.stalePages = brought ? 0 : chain.stalePages + 1;
        if (chain.stalePages >= kStalePagesEndingChain) {
            log(LogLevelWarning, "ChatClient::handleSync " + std::to_string(chain.stalePages) +
                                     " pages in a row brought nothing new, queue " + bare + ": pull chain ended");
            endChain(bare);
            return;
        }
        // A loop longer than the keys held brings only pages the chain had: the run above ends it.
        chain.keys.push_back(nextKey);
        if (chain.keys.size() > kChainMemory) chain.keys.pop_front();
    }
    pull(queue, nextKey);
}

void PullChains::setRefusedPageDelays(std::chrono::milliseconds first, std::chrono::milliseconds cap) {
    mRefusedPageDelay.store(first);
    mRefusedPageDelayCap.store(std::max(first, cap));
}

void PullChains::setTimerMaker(TimerMaker maker) {
    util::MutexGuard guard(mTimerMutex);
    mTimerMaker = std::move(maker);
}

void PullChains::pageRefused(const JID& queue) {
    const std::string bare = queue.bare();
    if (queue.userName().empty()) {
        log(LogLevelError, "ChatClient::handleSync page of no queue not taken by the store: it cannot be pulled again");
        return;
    }
    util::MutexGuard timerGuard(mTimerMutex);
    if (!mTimer) {
        mTimer = mTimerMaker ? mTimerMaker() : std::make_unique<KXTimer>(0, KXTimer::Callback(), false);
    }
    uint64_t key = 0;
    std::chrono::milliseconds delay{0};
    {
        util::MutexGuard guard(mQueueMutex);
        QueueChain* chain = openChain(bare);
        if (!chain) return;
        key = chain->key;
        delay = chain->refusalDelay.count() > 0 ? chain->refusalDelay : mRefusedPageDelay.load();
        chain->refusalDelay = std::min(delay * 2, mRefusedPageDelayCap.load());
        mRepulls.erase(bare);
        mRepulls.emplace(bare, Repull{queue, key, std::chrono::steady_clock::now() + delay});
    }
    log(LogLevelError, "ChatClient::handleSync page of queue " + bare + " not taken by the store: pulled again from key " +
                           std::to_string(key) + " in " + std::to_string(delay.count()) + " ms");
    armTimer();
}

void PullChains::armTimer() {
    std::chrono::steady_clock::time_point due;
    {
        util::MutexGuard guard(mQueueMutex);
        if (mRepulls.empty()) return;
        due = std::min_element(mRepulls.begin(), mRepulls.end(), [](const auto& a, const auto& b) {
                  return a.second.due < b.second.due;
              })->second.due;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
    // Waits for a callback under way, which then started the timer for what it saw; this start,
    // made later, is the one that stands.
    if (mTimer->start(static_cast<int>(std::max<int64_t>(1, wait.count())), timerCallback(mTimer.get()), false)) {
        return;
    }
    // No thread for the timer (it logged why): the refused pages wait for their queues' next notice.
    util::MutexGuard guard(mQueueMutex);
    std::string queues;
    std::vector<std::string> waiting;
    for (const auto& entry : mRepulls) waiting.push_back(entry.first);
    for (const std::string& bare : waiting) {
        if (queues.size() < 200) queues += (queues.empty() ? "" : ", ") + bare;
        endChain(bare);
    }
    log(LogLevelError, "ChatClient::handleSync page of queue " + queues +
                           " not taken by the store: no timer to pull it again, it waits for the queue's next notice");
}

KXTimer::Callback PullChains::timerCallback(KXTimer* timer) {
    return [this, timer](KXTimer::Result result) {
        if (result == KXTimer::ELAPSED) pullDue(timer);
    };
}

void PullChains::pullDue(KXTimer* timer) {
    std::vector<Repull> due;
    int64_t next = -1;
    {
        util::MutexGuard guard(mQueueMutex);
        const auto now = std::chrono::steady_clock::now();
        for (auto it = mRepulls.begin(); it != mRepulls.end();) {
            if (it->second.due > now) {
                const int64_t wait = std::chrono::ceil<std::chrono::milliseconds>(it->second.due - now).count();
                next = next < 0 ? wait : std::min(next, wait);
                ++it;
                continue;
            }
            // A re-pull goes with its chain's record, so the record is there.
            QueueChain& chain = mQueues[it->first];
            chain.pullTime = mClock();
            chain.key = it->second.key;
            due.push_back(it->second);
            it = mRepulls.erase(it);
        }
    }
    for (const Repull& entry : due) {
        if (mWriter(entry.queue, entry.key)) continue;
        util::MutexGuard guard(mQueueMutex);
        if (mRepulls.count(entry.queue.bare()) == 0) endChain(entry.queue.bare());
    }
    if (next < 0) return;
    // From its own callback the timer starts at once, without waiting.
    util::MutexGuard guard(mArmMutex);
    if (!mStopping) timer->start(static_cast<int>(std::max<int64_t>(1, next)), timerCallback(timer), false);
}

}  // namespace protocol
}  // namespace kalvexo
