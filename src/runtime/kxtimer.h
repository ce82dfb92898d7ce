#ifndef KALVEXO_KXTIMER_H
#define KALVEXO_KXTIMER_H

#include <cstdint>
#include <functional>
#include <memory>

#include "runtime/kxsemaphoretracker.h"
#include "runtime/kxtaskqueue.h"

namespace kalvexo {

// Calls a function back after an interval, once or again and again, on an unnamed worker thread
// of its own. A repeating timer's period is the interval plus the callback's own time: each
// interval starts when the previous callback has returned.
//
// Owned by one owner (member or pointer). start() and cancel() may be called from any thread, the
// timer's own callback included; from another thread they wait for a callback in progress, so they
// must not be called holding a lock that the callback takes. The timer may be destroyed from its
// own callback. Each run keeps the shared Core alive, so a run that outlives its timer never
// touches the destroyed object. Core::mutex guards Core::generation and every change of
// Core::running (read lock-free); lock order: a worker's run lock, then Core::mutex, then the
// semaphore's lock.
class KXTimer {
public:
    enum Result : int32_t {
        ELAPSED = 0,    // the interval elapsed: the timer fired
        CANCELLED = 1,  // the run was cancelled
    };
    using Callback = std::function<void(Result)>;

    // Starts at once when the interval is positive (milliseconds); otherwise the timer is stopped.
    // A timer whose worker thread cannot be started stays stopped (isRunning() false) until a
    // start gets one.
    KXTimer(int intervalMs, Callback callback, bool repeat);
    // Cancels (the waiting run calls back with CANCELLED first), then ends the worker thread;
    // from the timer's own callback it returns at once and the run ends when the callback returns.
    virtual ~KXTimer();

    KXTimer(const KXTimer&) = delete;
    KXTimer& operator=(const KXTimer&) = delete;

    // Ends the current run as cancel() does, then, for a positive interval, starts a new run with
    // these parameters. Returns without waiting for the interval. False when a positive interval
    // was asked for and no worker thread could be had: the timer stays stopped, the callback is
    // never called for this start, and one error line says so.
    bool start(int intervalMs, Callback callback, bool repeat);
    // Ends the current run: a run that waits, or is about to wait, calls back with CANCELLED, and
    // after a cancel the run never calls back with ELAPSED. From another thread it returns when the
    // run has ended; from the callback it returns at once and no further callback follows.
    // Does nothing on a stopped timer.
    void cancel();

    // True from a start with a positive interval until its run has ended or been cancelled.
    bool isRunning() const;

private:
    struct Core;
    static void run(Core& core, uint64_t gen, int64_t intervalMs, const Callback& callback, bool repeat);

    std::shared_ptr<Core> mCore;  // semaphore, running flag; shared with the runs
    // Null while no thread could be started; set under Core::mutex before the first run.
    std::unique_ptr<KXTaskQueue::KXTaskQueueThread> mWorker;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXTIMER_H
