// Processor binding: the node table, reading the topology from a sysfs-shaped tree, the
// intersection with the process's affinity, and a real binding of a thread.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "search/binding.h"

namespace {

std::vector<int> range(int first, int last) {
    std::vector<int> v;
    for (int i = first; i <= last; i++) v.push_back(i);
    return v;
}

std::vector<int> concat(std::vector<int> a, const std::vector<int> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Two nodes of 8 cores each, two hardware threads per core: cpu c and c + 16 share a core.
CpuTopology twoNodeMachine() {
    CpuTopology t;
    t.nodeCpus = {concat(range(0, 7), range(16, 23)), concat(range(8, 15), range(24, 31))};
    t.cores = 16;
    t.logical = 32;
    return t;
}

TEST(BindingTable, ThreadsFillCoresNodeByNodeThenAlternate) {
    const CpuTopology t = twoNodeMachine();
    for (int i = 0; i < 8; i++) EXPECT_EQ(bestGroupOf(&t, i), 0) << i;
    for (int i = 8; i < 16; i++) EXPECT_EQ(bestGroupOf(&t, i), 1) << i;
    for (int i = 16; i < 32; i++) EXPECT_EQ(bestGroupOf(&t, i), i % 2) << i;
    for (int i : {32, 100, 2047, 2048, -1}) EXPECT_EQ(bestGroupOf(&t, i), -1) << i;
}

TEST(BindingTable, UnusualShapes) {
    // Cores that do not divide evenly among the nodes: the remainder is only used in the
    // hardware-thread pass. No SMT: nothing beyond the cores.
    CpuTopology t;
    t.nodeCpus = {range(0, 2), range(3, 4)};
    t.cores = 5;
    t.logical = 5;
    const int expected[] = {0, 0, 1, 1, -1};
    for (int i = 0; i < 5; i++) EXPECT_EQ(bestGroupOf(&t, i), expected[i]) << i;

    CpuTopology none;
    none.cores = 8;
    none.logical = 16;
    EXPECT_EQ(bestGroupOf(&none, 0), -1);

    // More logical processors than the largest pool: the table stops at 2048 entries.
    CpuTopology huge;
    huge.nodeCpus = {range(0, 2047), range(2048, 4095)};
    huge.cores = 4096;
    huge.logical = 4096;
    EXPECT_EQ(bestGroupOf(&huge, 2047), 0);
    EXPECT_EQ(bestGroupOf(&huge, 2048), -1);
}

TEST(BindingTable, NodeProcessorsAreIntersectedWithTheProcessAffinity) {
    const CpuTopology t = twoNodeMachine();
    const std::vector<int> all = range(0, 31);
    EXPECT_EQ(bindingCpusOf(&t, 3, all), t.nodeCpus[0]);
    EXPECT_EQ(bindingCpusOf(&t, 17, all), t.nodeCpus[1]);

    // As under "taskset -c 0-3,20": node 0 keeps what is allowed, node 1 offers nothing.
    const std::vector<int> limited = concat(range(0, 3), {20});
    EXPECT_EQ(bindingCpusOf(&t, 0, limited), limited);
    EXPECT_TRUE(bindingCpusOf(&t, 8, limited).empty());
    EXPECT_TRUE(bindingCpusOf(&t, 40, all).empty());
}

// A throw-away directory tree shaped like /sys/devices/system.
class FakeSysfs : public ::testing::Test {
protected:
    std::string root;

    void SetUp() override {
        char pattern[] = "/tmp/corvane-sysfs-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
    }
    void TearDown() override {
        const std::string command = "rm -rf '" + root + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    void write(const std::string &path, const std::string &text) {
        std::string dir = root;
        size_t start = 0;
        for (size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
            dir = root + "/" + path.substr(0, slash);
            mkdir(dir.c_str(), 0700);
        }
        FILE *file = std::fopen((root + "/" + path).c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs(text.c_str(), file);
        std::fclose(file);
    }

    void writeCore(int cpu, const std::string &siblings) {
        write("cpu/cpu" + std::to_string(cpu) + "/topology/thread_siblings_list", siblings);
    }
};

TEST_F(FakeSysfs, TwoNodeMachineReadsAsTheTable) {
    write("node/node0/cpulist", "0-7,16-23\n");
    write("node/node1/cpulist", "8-15,24-31\n");
    write("node/possible", "0-1\n");
    write("cpu/online", "0-31\n");
    for (int c = 0; c < 16; c++) {
        const std::string siblings = std::to_string(c) + "," + std::to_string(c + 16) + "\n";
        writeCore(c, siblings);
        writeCore(c + 16, siblings);
    }

    CpuTopology t;
    ASSERT_TRUE(readCpuTopology(&t, root.c_str()));
    const CpuTopology expected = twoNodeMachine();
    EXPECT_EQ(t.nodeCpus, expected.nodeCpus);
    EXPECT_EQ(t.cores, 16);
    EXPECT_EQ(t.logical, 32);
    for (int i = 0; i < 34; i++) EXPECT_EQ(bestGroupOf(&t, i), bestGroupOf(&expected, i)) << i;
}

TEST_F(FakeSysfs, SparseNodesMemoryOnlyNodesAndOfflineProcessors) {
    // node2 has memory but no processors; cpu 5 is offline; node numbers have a gap; the
    // lists use the kernel's other spellings and some junk.
    write("node/node0/cpulist", "0-2,5\n");
    write("node/node2/cpulist", "\n");
    write("node/node3/cpulist", "3,4,x,6-\n");
    write("node/nodefoo/cpulist", "9\n");
    write("cpu/online", "0-4,6\n");
    writeCore(0, "0-1\n");
    writeCore(1, "0-1\n");
    writeCore(2, "2\n");
    writeCore(3, "3,6\n");
    writeCore(4, "4\n");
    writeCore(6, "3,6\n");

    CpuTopology t;
    ASSERT_TRUE(readCpuTopology(&t, root.c_str()));
    ASSERT_EQ(t.nodeCpus.size(), 2u);
    EXPECT_EQ(t.nodeCpus[0], (std::vector<int>{0, 1, 2, 5}));
    EXPECT_EQ(t.nodeCpus[1], (std::vector<int>{3, 4, 6}));
    EXPECT_EQ(t.logical, 6);
    EXPECT_EQ(t.cores, 4);
}

TEST_F(FakeSysfs, NoNodeDirectoryMeansNoBinding) {
    write("cpu/online", "0-7\n");
    CpuTopology t;
    EXPECT_FALSE(readCpuTopology(&t, root.c_str()));
    EXPECT_EQ(bestGroupOf(&t, 0), -1);
}

std::vector<int> affinityOfThisThread() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int c = 0; c < CPU_SETSIZE; c++)
        if (CPU_ISSET(c, &set)) cpus.push_back(c);
    return cpus;
}

TEST(BindingLive, BoundThreadStaysWithinTheProcessAffinity) {
    const std::vector<int> before = affinityOfThisThread();
    ASSERT_FALSE(before.empty());

    for (int index : {0, 1, 9, 5000}) {
        std::vector<int> after;
        std::thread worker([&] {
            bindThisThread(index);
            after = affinityOfThisThread();
        });
        worker.join();
        ASSERT_FALSE(after.empty()) << index;
        for (int c : after) EXPECT_TRUE(std::find(before.begin(), before.end(), c) != before.end()) << c;
        if (bestGroup(index) < 0) {
            EXPECT_EQ(after, before) << index;
        }
    }
    EXPECT_EQ(affinityOfThisThread(), before);
}

} // namespace
