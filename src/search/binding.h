#pragma once

// Binding search threads to NUMA nodes on machines with many processors, so that each thread's
// record and cache traffic stays local. Used only when the pool has more than eight threads.

#include <vector>

// What the machine offers, as the kernel describes it under /sys/devices/system.
struct CpuTopology {
    std::vector<std::vector<int>> nodeCpus; // logical processors of each NUMA node, in node order
    int cores;                              // physical cores
    int logical;                            // logical processors (hardware threads)
};

// The node table never grows beyond the largest pool.
enum { BEST_GROUP_LIMIT = 2048 };

// Reads the topology below root (normally "/sys/devices/system"); nodes without processors
// are left out. Returns false, with no node, when nothing usable is found.
bool readCpuTopology(CpuTopology *topology, const char *root);

// Node (index into nodeCpus) for the thread with that index, or -1 for "do not bind": one thread
// per physical core node by node, then the second hardware threads given to the nodes in turn.
int bestGroupOf(const CpuTopology *topology, int index);

// The processors the thread with that index should run on: its node's processors that the
// process may use. Empty means the thread stays as it is.
std::vector<int> bindingCpusOf(const CpuTopology *topology, int index, const std::vector<int> &allowed);

// bestGroupOf on this machine's topology (read once).
int bestGroup(int index);

// Binds the calling thread to the node bestGroup chooses, within the process's own affinity
// (a taskset or cgroup limit is kept). Any failure leaves the thread as it was.
void bindThisThread(int index);
