#include "quelm/common/parallel.hpp"

#include <sched.h>

#include <cmath>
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
    if (!(quota_in >> quota) || !(period_in >> period)) return std::numeric_limits<double>::infinity();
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

}  // namespace quelm
