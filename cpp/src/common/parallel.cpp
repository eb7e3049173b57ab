#include "quelm/common/parallel.hpp"

#include <sched.h>
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

namespace quelm {

namespace {

/// CPUs allowed by a quota of `quota` microseconds per `period`; +inf when
/// the numbers do not describe a limit.
double quota_cpus(double quota, double period) {
    if (!(quota > 0.0) || !(period > 0.0)) return std::numeric_limits<double>::infinity();
    return quota / period;
}

/// cgroup v2: the "quota period" line of `cpu.max` ("max" means no limit).
double cpu_max_cpus(const std::string& path) {
    std::ifstream in(path);
    std::string quota;
    double period = 0.0;
    if (!(in >> quota >> period) || quota == "max") return std::numeric_limits<double>::infinity();
    try {
        return quota_cpus(std::stod(quota), period);
    } catch (const std::exception&) {
        return std::numeric_limits<double>::infinity();
    }
}

/// cgroup v1: `cpu.cfs_quota_us` (-1 means no limit) over `cpu.cfs_period_us`.
double cfs_cpus(const std::string& dir) {
    std::ifstream quota_in(dir + "/cpu.cfs_quota_us");
    std::ifstream period_in(dir + "/cpu.cfs_period_us");
    double quota = 0.0, period = 0.0;
    if (!(quota_in >> quota) || !(period_in >> period))
        return std::numeric_limits<double>::infinity();
    return quota_cpus(quota, period);
}

/// The smallest CPU quota on the way from this process's control group up
/// to the root of the hierarchy (a parent's limit binds its children too);
/// +inf when none is set or the files cannot be read.
double cgroup_cpu_limit() {
    double limit = std::numeric_limits<double>::infinity();
    std::ifstream groups("/proc/self/cgroup");
    std::string line;
    while (std::getline(groups, line)) {
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        std::string path = line.substr(second + 1);
        if (controllers.empty()) {
            // cgroup v2: walk up from the group's folder (which a container
            // may not show: then only the root's file is found).
            for (;;) {
                limit = std::min(limit, cpu_max_cpus("/sys/fs/cgroup" + path + "/cpu.max"));
                if (path.empty() || path == "/") break;
                path = path.substr(0, path.find_last_of('/'));
            }
        } else if (("," + controllers + ",").find(",cpu,") != std::string::npos) {
            for (const char* mount : {"/sys/fs/cgroup/cpu,cpuacct", "/sys/fs/cgroup/cpu"}) {
                limit = std::min(limit, cfs_cpus(mount + path));
                limit = std::min(limit, cfs_cpus(mount));
            }
        }
    }
    return limit;
}

}  // namespace

int hardware_threads() {
    int cpus = 0;
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof(mask), &mask) == 0) cpus = CPU_COUNT(&mask);
    if (cpus <= 0) cpus = static_cast<int>(std::thread::hardware_concurrency());
    // The quota is read once: control groups of a running process rarely change.
    static const double limit = cgroup_cpu_limit();
    if (std::isfinite(limit)) cpus = std::min(cpus, static_cast<int>(std::ceil(limit)));
    return std::max(cpus, 1);
}

namespace {

/// One call of run_on_pool: its body, the slots not yet taken and the slots
/// running. Lives on the caller's stack until every started slot is done.
struct PoolJob {
    const std::function<void(int)>* body = nullptr;
    int slots = 0;        // helper slots offered, numbered 1..slots
    int taken = 0;        // slots handed to pool threads so far
    int running = 0;      // slots started and not yet returned
    bool queued = false;  // in the pool's list of jobs with slots to take
    bool closed = false;  // the caller has withdrawn the slots not taken
    std::exception_ptr failure;
    std::condition_variable finished;
};

/// Threads that wait for jobs and run one slot at a time. Created on first
/// use, grown to the largest number of helpers asked for, never joined: they
/// sleep between calls and end with the process.
class WorkerPool {
public:
    void run(int helpers, const std::function<void(int)>& body, std::function<void(int)>* more) {
        PoolJob job;
        job.body = &body;
        job.slots = helpers;
        // Set before the job is listed: a pool thread may take a slot as soon
        // as it is, and a body that queues work calls `more` from there.
        if (more) *more = [this, &job](int slots) { offer(job, slots); };
        {
            std::lock_guard<std::mutex> lock(mutex_);
            grow(helpers);
            jobs_.push_back(&job);
            job.queued = true;
        }
        wake_.notify_all();
        std::exception_ptr own;
        try {
            body(0);
        } catch (...) {
            own = std::current_exception();
        }
        std::unique_lock<std::mutex> lock(mutex_);
        // Slots not taken by now would find no work left: withdraw them.
        if (job.queued) {
            for (auto it = jobs_.begin(); it != jobs_.end(); ++it) {
                if (*it == &job) {
                    jobs_.erase(it);
                    break;
                }
            }
            job.queued = false;
        }
        job.closed = true;
        job.finished.wait(lock, [&] { return job.running == 0; });
        lock.unlock();
        if (more) *more = [](int) {};
        if (own) std::rethrow_exception(own);
        if (job.failure) std::rethrow_exception(job.failure);
    }

private:
    /// `slots` more slots of a running job (none once it is closed).
    void offer(PoolJob& job, int slots) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (job.closed || slots <= 0) return;
            job.slots += slots;
            if (!job.queued) {
                jobs_.push_back(&job);
                job.queued = true;
            }
        }
        // One idle thread per slot is enough; waking them all would send
        // the rest back to sleep.
        if (slots == 1)
            wake_.notify_one();
        else
            wake_.notify_all();
    }

    void grow(int helpers) {
        while (static_cast<int>(threads_) < helpers) {
            try {
                std::thread(&WorkerPool::serve, this).detach();
            } catch (const std::system_error&) {
                return;  // no further thread to be had: fewer helpers take the slots
            }
            ++threads_;
        }
    }

    void serve() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return !jobs_.empty(); });
            PoolJob* job = jobs_.front();
            const int slot = ++job->taken;
            if (job->taken == job->slots) {
                jobs_.pop_front();
                job->queued = false;
            }
            ++job->running;
            lock.unlock();
            std::exception_ptr failure;
            try {
                (*job->body)(slot);
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            if (failure && !job->failure) job->failure = failure;
            if (--job->running == 0) job->finished.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<PoolJob*> jobs_;
    std::size_t threads_ = 0;
};

}  // namespace

namespace {

void run_on_pool_with(int helpers, const std::function<void(int)>& body,
                      std::function<void(int)>* more) {
    if (helpers <= 0) {
        if (more) *more = [](int) {};
        body(0);
        return;
    }
    // A forked child inherits the pool's memory but none of its threads (and
    // perhaps a mutex held at the fork): it starts a pool of its own.
    static std::mutex guard;
    static WorkerPool* pool = nullptr;
    static pid_t owner = 0;
    WorkerPool* mine;
    {
        std::lock_guard<std::mutex> lock(guard);
        if (!pool || owner != getpid()) {
            pool = new WorkerPool();
            owner = getpid();
        }
        mine = pool;
    }
    mine->run(helpers, body, more);
}

}  // namespace

void run_on_pool(int helpers, const std::function<void(int)>& body) {
    run_on_pool_with(helpers, body, nullptr);
}

void run_on_pool(int helpers, const std::function<void(int)>& body,
                 std::function<void(int)>& more) {
    run_on_pool_with(helpers, body, &more);
}

}  // namespace quelm
