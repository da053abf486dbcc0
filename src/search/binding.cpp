// NUMA binding of search threads on Linux: topology from sysfs, affinity with sched_setaffinity.

#include "search/binding.h"

#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Processor numbers above this are ignored (far beyond any machine the pool can use).
constexpr int MAX_CPU = 1 << 16;

bool readSmallFile(const std::string &path, char *text, size_t size) {
    FILE *file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return false;
    size_t length = std::fread(text, 1, size - 1, file);
    std::fclose(file);
    text[length] = '\0';
    return true;
}

// Parses a kernel CPU list such as "0-7,16-23". Malformed parts are skipped.
std::vector<int> parseCpuList(const char *text) {
    std::vector<int> cpus;
    const char *p = text;
    while (*p != '\0') {
        char *end;
        long first = std::strtol(p, &end, 10);
        if (end == p) {
            p++;
            continue;
        }
        long last = first;
        p = end;
        if (*p == '-') {
            last = std::strtol(p + 1, &end, 10);
            if (end == p + 1) last = first;
            p = end;
        }
        if (first < 0 || last < first || last >= MAX_CPU) continue;
        for (long cpu = first; cpu <= last; cpu++) cpus.push_back(int(cpu));
    }
    std::sort(cpus.begin(), cpus.end());
    cpus.erase(std::unique(cpus.begin(), cpus.end()), cpus.end());
    return cpus;
}

bool readCpuList(const std::string &path, std::vector<int> *cpus) {
    char text[8192];
    if (!readSmallFile(path, text, sizeof text)) return false;
    *cpus = parseCpuList(text);
    return true;
}

// Node numbers found as "nodeN" directories, in increasing order.
std::vector<int> nodeNumbers(const std::string &nodeDir) {
    std::vector<int> numbers;
    DIR *dir = opendir(nodeDir.c_str());
    if (dir == nullptr) return numbers;
    while (dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        if (std::strncmp(name, "node", 4) != 0 || name[4] < '0' || name[4] > '9') continue;
        char *end;
        long n = std::strtol(name + 4, &end, 10);
        if (*end == '\0' && n < MAX_CPU) numbers.push_back(int(n));
    }
    closedir(dir);
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// A core is counted at the lowest-numbered of its hardware threads.
bool firstThreadOfCore(const std::string &cpuDir, int cpu) {
    const std::string base = cpuDir + "/cpu" + std::to_string(cpu) + "/topology/";
    std::vector<int> siblings;
    if (!readCpuList(base + "thread_siblings_list", &siblings)
        && !readCpuList(base + "core_cpus_list", &siblings))
        return true;
    return siblings.empty() || siblings.front() >= cpu;
}

// The processors the whole process may use. Read from the main thread (whose id is the process
// id), which never binds itself during a game, so a search thread bound earlier does not narrow
// what later threads may use.
std::vector<int> processCpus() {
    std::vector<int> cpus;
    for (int count = 1024; count <= MAX_CPU; count *= 2) {
        cpu_set_t *set = CPU_ALLOC(count);
        if (set == nullptr) break;
        const size_t size = CPU_ALLOC_SIZE(count);
        CPU_ZERO_S(size, set);
        const int result = sched_getaffinity(getpid(), size, set);
        const int error = errno;
        if (result == 0) {
            for (int cpu = 0; cpu < count; cpu++)
                if (CPU_ISSET_S(cpu, size, set)) cpus.push_back(cpu);
        }
        CPU_FREE(set);
        if (result == 0 || error != EINVAL) break; // EINVAL: the kernel's mask is larger
    }
    return cpus;
}

struct MachineState {
    CpuTopology topology;
    std::vector<int> allowed;
};

const MachineState &machine() {
    static MachineState state;
    static std::once_flag once;
    std::call_once(once, [] {
        readCpuTopology(&state.topology, "/sys/devices/system");
        state.allowed = processCpus();
    });
    return state;
}

} // namespace

bool readCpuTopology(CpuTopology *topology, const char *root) {
    topology->nodeCpus.clear();
    topology->cores = 0;
    topology->logical = 0;

    const std::string nodeDir = std::string(root) + "/node";
    const std::string cpuDir = std::string(root) + "/cpu";

    std::vector<int> online;
    for (int n : nodeNumbers(nodeDir)) {
        std::vector<int> cpus;
        if (!readCpuList(nodeDir + "/node" + std::to_string(n) + "/cpulist", &cpus) || cpus.empty()) continue;
        online.insert(online.end(), cpus.begin(), cpus.end());
        topology->nodeCpus.push_back(cpus);
    }
    if (topology->nodeCpus.empty()) return false;

    std::vector<int> listed;
    if (readCpuList(cpuDir + "/online", &listed) && !listed.empty()) online = listed;
    std::sort(online.begin(), online.end());
    online.erase(std::unique(online.begin(), online.end()), online.end());

    topology->logical = int(online.size());
    for (int cpu : online) topology->cores += firstThreadOfCore(cpuDir, cpu);
    return true;
}

int bestGroupOf(const CpuTopology *topology, int index) {
    const int nodes = int(topology->nodeCpus.size());
    if (nodes == 0 || index < 0 || index >= BEST_GROUP_LIMIT) return -1;

    // First one thread per physical core, node by node; then the cores' second hardware
    // threads, dealt to the nodes in turn.
    const int perNode = topology->cores / nodes;
    const int firstPass = std::min(perNode * nodes, int(BEST_GROUP_LIMIT));
    if (index < firstPass) return index / perNode;

    const int extra = std::max(topology->logical - topology->cores, 0);
    const int j = index - firstPass;
    return j < extra ? j % nodes : -1;
}

std::vector<int> bindingCpusOf(const CpuTopology *topology, int index, const std::vector<int> &allowed) {
    std::vector<int> cpus;
    const int node = bestGroupOf(topology, index);
    if (node < 0) return cpus;
    for (int cpu : topology->nodeCpus[node])
        if (std::binary_search(allowed.begin(), allowed.end(), cpu)) cpus.push_back(cpu);
    return cpus;
}

int bestGroup(int index) { return bestGroupOf(&machine().topology, index); }

void bindThisThread(int index) {
    const MachineState &state = machine();
    const std::vector<int> cpus = bindingCpusOf(&state.topology, index, state.allowed);
    if (cpus.empty()) return;

    const int count = cpus.back() + 1;
    cpu_set_t *set = CPU_ALLOC(count);
    if (set == nullptr) return;
    const size_t size = CPU_ALLOC_SIZE(count);
    CPU_ZERO_S(size, set);
    for (int cpu : cpus) CPU_SET_S(cpu, size, set);
    sched_setaffinity(0, size, set); // 0: the calling thread
    CPU_FREE(set);
}
