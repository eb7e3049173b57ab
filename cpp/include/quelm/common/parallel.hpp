#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace quelm {

/// Number of CPUs this process may run on, at least 1: the CPUs of its
/// affinity mask (`taskset`, container CPU sets), capped by the CPU quota of
/// its control group where one is set (cgroup v2 `cpu.max`, or v1
/// `cpu.cfs_quota_us` over `cpu.cfs_period_us`), rounded up. Falls back to
/// std::thread::hardware_concurrency() when the mask cannot be read.
int hardware_threads();

/// Runs body(0) on the calling thread and body(1) .. body(helpers) on threads
/// of one process-wide pool, started once and reused by every later call (a
/// forked child starts its own). A slot whose turn comes only after the
/// caller's body(0) has returned is dropped, so bodies must share their work
/// (the caller alone can do it all): then no call waits for threads busy
/// with another call, and calls from several threads, or from inside a body,
/// cannot block each other. Returns when every started body has returned;
/// an exception from a pool slot is rethrown here.
void run_on_pool(int helpers, const std::function<void(int)>& body);

/// run_on_pool for a body whose work can grow while it runs: `more` is set,
/// for as long as the call lasts, to a function that offers pool threads
/// that many further slots of the same body (numbered on from `helpers`).
/// A body that leaves when it finds no work, instead of waiting for more,
/// frees its thread for other calls; offering a slot when work arrives
/// brings a thread back.
void run_on_pool(int helpers, const std::function<void(int)>& body, std::function<void(int)>& more);

/// Runs task(t, worker) for every t in [begin, end) on the calling thread
/// (worker 0) and up to `helpers` pool threads (workers 1..helpers). Tasks are
/// handed out in increasing order from one shared counter, so callers whose
/// tasks write disjoint outputs get the same result on any thread count;
/// `worker` lets a task use per-thread scratch. The first exception thrown by
/// a task stops the hand-out and is rethrown after every worker has returned.
template <class Task>
void run_tasks(std::int64_t begin, std::int64_t end, int helpers, Task&& task) {
    if (begin >= end) return;
    std::atomic<std::int64_t> next{begin};
    std::exception_ptr failure;
    std::mutex failure_mutex;
    auto worker = [&](int id) {
        for (std::int64_t t = next.fetch_add(1); t < end; t = next.fetch_add(1)) {
            try {
                task(t, id);
            } catch (...) {
                std::lock_guard<std::mutex> lock(failure_mutex);
                if (!failure) failure = std::current_exception();
                next.store(end);
            }
        }
    };
    helpers = static_cast<int>(std::min<std::int64_t>(std::max(helpers, 0), end - begin - 1));
    run_on_pool(helpers, worker);
    if (failure) std::rethrow_exception(failure);
}

/// Runs handle(task, push, take) for every task of `initial` and for every
/// task a handler adds with push(task), on the calling thread and up to
/// `helpers` pool threads at a time, until no task is left. A pool thread
/// that finds no task queued goes back to the pool, and a push that finds no
/// worker free calls one back. Tasks are taken first in,
/// first out; a task that depends on others is pushed by the handler that
/// finishes the last of them, so work of several stages overlaps instead of
/// each stage waiting for its slowest task. A handler that can work on
/// several tasks at once calls take(pred, out) for more: while the queue
/// holds more tasks than there are workers not running a handler, it moves
/// the first queued task for which pred holds into `out` and returns true;
/// otherwise it returns false, since an idle worker would run the task beside
/// this handler instead of behind it. take(pred, out, keep) also leaves at
/// least `keep` tasks queued, for workers that will soon be free. Callers
/// whose tasks write disjoint outputs get the same result on any thread
/// count. The first exception thrown by a handler stops the hand-out and is
/// rethrown after every thread has joined.
template <class T, class Handle>
void run_task_queue(std::vector<T> initial, int helpers, Handle&& handle) {
    if (initial.empty()) return;
    std::deque<T> queue(initial.begin(), initial.end());
    std::mutex mutex;
    std::condition_variable wake;
    int running = 0;
    // Helper slots offered and not yet left. A helper that finds the queue
    // empty leaves at once, so that its thread can serve other calls while
    // this one's last tasks run; a task pushed while no worker is free to
    // take it offers a slot again, up to `helpers` at a time. Only the
    // calling thread waits for the tasks still running.
    int helpers_on = helpers;
    bool caller_waiting = false;
    std::function<void(int)> more;
    bool stop = false;
    std::exception_ptr failure;
    auto push = [&](T task) {
        bool offer = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            queue.push_back(std::move(task));
            if (queue.size() > (caller_waiting ? 1u : 0u) && helpers_on < helpers) {
                ++helpers_on;
                offer = true;
            }
        }
        wake.notify_one();
        if (offer) more(1);
    };
    auto take = [&](auto&& pred, T& out, std::size_t keep = 0) {
        std::lock_guard<std::mutex> lock(mutex);
        // A worker not running a handler would take the task at once.
        const std::size_t idle = static_cast<std::size_t>(std::max(helpers + 1 - running, 0));
        if (stop || queue.size() <= std::max(idle, keep)) return false;
        for (auto it = queue.begin(); it != queue.end(); ++it) {
            if (pred(*it)) {
                out = std::move(*it);
                queue.erase(it);
                return true;
            }
        }
        return false;
    };
    auto worker = [&](int slot) {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            if (slot != 0) {
                if (stop || queue.empty()) {
                    --helpers_on;
                    break;
                }
            } else {
                caller_waiting = true;
                wake.wait(lock, [&] { return stop || !queue.empty() || running == 0; });
                caller_waiting = false;
                if (stop || queue.empty()) break;  // failed, or nothing queued and nothing running
            }
            T task = std::move(queue.front());
            queue.pop_front();
            ++running;
            lock.unlock();
            try {
                handle(task, push, take);
            } catch (...) {
                lock.lock();
                if (!failure) failure = std::current_exception();
                stop = true;
                --running;
                continue;
            }
            lock.lock();
            --running;
            if (queue.empty() && running == 0) wake.notify_all();
        }
        wake.notify_all();
    };
    run_on_pool(helpers, worker, more);
    if (failure) std::rethrow_exception(failure);
}

}  // namespace quelm
