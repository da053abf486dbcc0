// corvane-train: fits the network of network.h to datagen records on the processor's cores.
//
//   corvane-train <folder> <data file>... [options]      train, resuming from <folder>/checkpoint.bin
//                                                        or starting from --init <network file>
//   corvane-train --eval <folder> <FEN>                  the checkpoint's float evaluation of a FEN
//
// Written for this network rather than taken from a general framework: the first layer sees about
// 30 of its 768 inputs, so a sample costs two sums of 30 rows forward and 60 row updates backward,
// and each thread keeps its own gradient (README.md gives the measured speeds).

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/random.h"
#include "common/scores.h"
#include "network.h"

extern char **environ;

#ifndef CORVANE_TRAINER_DIR
#define CORVANE_TRAINER_DIR "trainer"
#endif

using namespace trainer;

namespace {

const char *const Usage =
    "usage: corvane-train <folder> <data file>... [--hidden 256] [--buckets 1] [--epochs 20]\n"
    "           [--batch 16384] [--lr 0.001] [--lr-drop 8] [--lr-gamma 0.3] [--lambda 0.5] [--scale 150]\n"
    "           [--validation 0.02] [--epoch-positions 0 (all)] [--threads N (the usable processors)]\n"
    "           [--seed 1] [--mirror 0] [--king-buckets none|mirror|m4|m8] [--records 0 (all)]\n"
    "           [--init <network file> (its shape, or --hidden wider, or --buckets from one head;\n"
    "            --epochs 0 only writes it)]\n"
    "       corvane-train --eval <folder> <FEN>\n"
    "       corvane-train --help";

// Mate and tablebase scores say nothing about the evaluation's scale.
constexpr int MaxUsableScore = TB_WIN_FLOOR;
// Records are assigned to the validation split in runs of this many, about one game's worth, so
// that a game's positions fall mostly on one side; by a hash of the run in parts per million.
constexpr uint64_t SplitBlock = 128, SplitParts = 1000000;
// Record ids: the file's index above the record's.
constexpr int FileShift = 40;
constexpr uint64_t RecordMask = (1ull << FileShift) - 1;
// The plausible sizes of a checkpoint's hidden layer, as earlier trainers took --hidden; whether
// the engine can load it is checked apart.
constexpr uint32_t MaxCheckpointHidden = 4096;
constexpr int MaxThreads = 1024;
constexpr uint32_t MaxEpochs = 100000;
constexpr double ReportSeconds = 10; // between progress lines in an epoch
// Adam's decay rates and the guard of its division.
constexpr double Beta1 = 0.9, Beta2 = 0.999, Epsilon = 1e-8;
constexpr float Unclipped = 1e9f; // the output biases' bound: none in practice

struct Options {
    std::string folder;
    std::vector<std::string> data;
    int hidden = 256, buckets = 1, kingLayout = KING_NONE, epochs = 20, batch = 16384, lrDrop = 8,
        threads = 0;
    double lr = 0.001, lrGamma = 0.3, lambda = 0.5, scale = 150, validation = 0.02;
    uint64_t epochPositions = 0, seed = 1, records = 0;
    bool hiddenGiven = false, bucketsGiven = false, kingLayoutGiven = false, scaleGiven = false;
    bool mirror = false; // each epoch, turn positions without castling rights left to right at random
    std::string init;    // the network file a fresh run starts from, "" for random weights
    std::vector<uint8_t> initBytes;
    FileNetwork initNetwork{};
};

[[noreturn]] void die(const std::string &message) {
    fprintf(stderr, "corvane-train: %s\n", message.c_str());
    exit(1);
}

double number(const char *name, const char *text, double low, double high) {
    char *end = nullptr;
    const double value = strtod(text, &end);
    if (end == text || *end || !(value >= low && value <= high)) {
        char range[64];
        snprintf(range, sizeof range, "from %.10g to %.10g", low, high);
        die(std::string(name) + " must be a number " + range + ", not '" + text + "'\n" + Usage);
    }
    return value;
}

// "" when the engine can load the networks of this layout, otherwise why not.
std::string engineRefuses(const Layout &layout) {
    const char *problem = netformat::shapeProblem(fileShape(layout));
    if (!problem) return "";
    return "the engine cannot load a network of " + std::to_string(layout.hidden) + " hidden neurons, "
        + std::to_string(layout.buckets) + " output buckets and king buckets "
        + KingLayoutNames[layout.kingLayout] + ": " + problem;
}

// The processors this process may run on, which a job's or container's limits may make fewer
// than the machine has.
int usableProcessors() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    return (int)std::max(1u, std::thread::hardware_concurrency());
}

int kingLayoutNamed(const char *name) {
    for (int layout = 0; layout < KING_LAYOUTS; layout++)
        if (!strcmp(name, KingLayoutNames[layout])) return layout;
    die(std::string("--king-buckets must be none, mirror, m4 or m8, not '") + name + "'\n" + Usage);
}

// --init: the shape is the network file's, but for a wider hidden layer or, from one output head,
// several; any other shape asked for cannot start from it and is refused, each with one line.
void takeShapeOf(Options *options) {
    const std::string name = "--init " + options->init;
    std::error_code error;
    const auto size = std::filesystem::file_size(options->init, error);
    if (!error && size > LARGEST_FILE) die(name + ": larger than any network file");
    FILE *file = error ? nullptr : fopen(options->init.c_str(), "rb");
    if (!file) die(name + ": cannot be read" + (error ? ": " + error.message() : ""));
    options->initBytes.resize((size_t)size);
    const bool read = fread(options->initBytes.data(), 1, (size_t)size, file) == (size_t)size;
    fclose(file);
    if (!read) die(name + ": cannot be read");
    FileNetwork &network = options->initNetwork;
    if (const std::string problem = readNetworkHeader(options->initBytes.data(), (size_t)size, &network);
        !problem.empty())
        die(name + ": " + problem);
    const int hidden = (int)network.shape.hidden, buckets = (int)network.shape.buckets;
    // Whether its integers come back exactly, found before the folder is touched.
    const Layout own(hidden, buckets, network.kingLayout);
    std::vector<float> params(own.total);
    if (const std::string problem =
            dequantisedNetwork(options->initBytes.data(), network, own, params.data());
        !problem.empty())
        die(name + ": " + problem);
    if (options->hiddenGiven && options->hidden < hidden)
        die(name + " has " + std::to_string(hidden)
            + " hidden neurons: a warm start keeps them all, so not --hidden "
            + std::to_string(options->hidden));
    if (options->bucketsGiven && options->buckets != buckets && buckets != 1)
        die(name + " has " + std::to_string(buckets) + " output heads, not --buckets "
            + std::to_string(options->buckets) + " (only one head can become several)");
    if (options->kingLayoutGiven && options->kingLayout != network.kingLayout)
        die(name + " has the king buckets " + KingLayoutNames[network.kingLayout] + ", not --king-buckets "
            + KingLayoutNames[options->kingLayout]);
    if (options->scaleGiven && options->scale != network.scale)
        die(name + " evaluates at SCALE " + std::to_string(network.scale)
            + ": another --scale would change every evaluation");
    if (!options->hiddenGiven) options->hidden = hidden;
    if (!options->bucketsGiven) options->buckets = buckets;
    options->kingLayout = network.kingLayout, options->scale = network.scale;
    // A resume must then find a checkpoint of this shape.
    options->hiddenGiven = options->bucketsGiven = options->kingLayoutGiven = true;
}

Options parseOptions(int argc, char **argv) {
    Options options;
    std::vector<const char *> positional;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg.rfind("--", 0) != 0) {
            positional.push_back(argv[i]);
            continue;
        }
        if (arg == "--help") {
            puts(Usage);
            exit(0);
        }
        if (i + 1 >= argc) die(arg + " needs a value\n" + Usage);
        const char *value = argv[++i];
        if (arg == "--hidden")
            // Any size: what the engine loads is checked below, with its own words.
            options.hidden = (int)number("--hidden", value, 1, INT32_MAX), options.hiddenGiven = true;
        else if (arg == "--buckets")
            options.buckets = (int)number("--buckets", value, 1, MAX_BUCKETS), options.bucketsGiven = true;
        else if (arg == "--epochs")
            options.epochs = (int)number("--epochs", value, 0, MaxEpochs);
        else if (arg == "--batch")
            options.batch = (int)number("--batch", value, 1, 1 << 24);
        else if (arg == "--lr")
            options.lr = number("--lr", value, 1e-9, 10);
        else if (arg == "--lr-drop")
            options.lrDrop = (int)number("--lr-drop", value, 1, 100000);
        else if (arg == "--lr-gamma")
            options.lrGamma = number("--lr-gamma", value, 1e-6, 1);
        else if (arg == "--lambda")
            options.lambda = number("--lambda", value, 0, 1);
        else if (arg == "--scale") {
            // The file's SCALE, as the engine reads it.
            options.scale = number("--scale", value, 1, MAX_QUANTISATION);
            options.scaleGiven = true;
        } else if (arg == "--validation")
            options.validation = number("--validation", value, 1.0 / SplitParts, 0.5);
        else if (arg == "--epoch-positions")
            options.epochPositions = (uint64_t)number("--epoch-positions", value, 0, 1e15);
        else if (arg == "--threads")
            options.threads = (int)number("--threads", value, 1, MaxThreads);
        else if (arg == "--mirror")
            options.mirror = number("--mirror", value, 0, 1) != 0;
        else if (arg == "--king-buckets") {
            options.kingLayout = kingLayoutNamed(value);
            options.kingLayoutGiven = true;
        } else if (arg == "--seed")
            options.seed = (uint64_t)number("--seed", value, 0, 1e15);
        else if (arg == "--records")
            options.records = (uint64_t)number("--records", value, 0, 1e15);
        else if (arg == "--init") {
            if (!*value) die("--init needs a network file\n" + std::string(Usage));
            options.init = value;
        } else
            die("unknown option " + arg + "\n" + Usage);
    }
    if (!options.init.empty())
        takeShapeOf(&options);
    else if (!options.epochs)
        die("--epochs 0 trains nothing and writes nothing without --init\n" + std::string(Usage));
    if (const std::string problem =
            engineRefuses(Layout(options.hidden, options.buckets, options.kingLayout));
        !problem.empty())
        die(problem);
    if (positional.size() < 2) die(std::string("a folder and at least one data file are needed\n") + Usage);
    options.folder = positional[0];
    options.data.assign(positional.begin() + 1, positional.end());
    if (!options.threads) options.threads = std::min(usableProcessors(), MaxThreads);
    return options;
}

// Runs job(t) for t = 0..n-1 on n threads (t = 0 on the caller) and waits for all.
class Workers {
public:
    explicit Workers(int n) : count(n) {
        for (int t = 1; t < n; t++) threads.emplace_back([this, t] { loop(t); });
    }
    ~Workers() {
        {
            std::lock_guard<std::mutex> guard(lock);
            quit = true;
            generation++;
        }
        wake.notify_all();
        for (std::thread &thread : threads) thread.join();
    }
    void run(const std::function<void(int)> &work) {
        {
            std::lock_guard<std::mutex> guard(lock);
            job = &work;
            pending = count - 1;
            generation++;
        }
        wake.notify_all();
        work(0);
        std::unique_lock<std::mutex> guard(lock);
        done.wait(guard, [this] { return pending == 0; });
    }
    int size() const { return count; }

private:
    void loop(int t) {
        uint64_t seen = 0;
        while (true) {
            const std::function<void(int)> *work;
            {
                std::unique_lock<std::mutex> guard(lock);
                wake.wait(guard, [&] { return generation != seen; });
                seen = generation;
                if (quit) return;
                work = job;
            }
            (*work)(t);
            std::lock_guard<std::mutex> guard(lock);
            if (--pending == 0) done.notify_one();
        }
    }

    int count;
    std::vector<std::thread> threads;
    std::mutex lock;
    std::condition_variable wake, done;
    const std::function<void(int)> *job = nullptr;
    uint64_t generation = 0;
    int pending = 0;
    bool quit = false;
};

struct DataFile {
    const uint8_t *bytes;
    uint64_t records;
};

// Record ids as file << FileShift | record; in an epoch's order MirrorBit asks for the position
// turned left to right.
constexpr uint64_t MirrorBit = 1ull << 63;

struct Dataset {
    std::vector<DataFile> files;
    std::vector<uint64_t> train, validation;
    uint64_t unreadable = 0,
             decisive = 0; // records left out: bytes no datagen writes; mate and tablebase scores

    const uint8_t *record(uint64_t id) const {
        id &= ~MirrorBit;
        return files[id >> FileShift].bytes + (id & RecordMask) * RECORD_SIZE;
    }
    std::string skipped() const {
        return std::to_string(unreadable) + " unreadable, " + std::to_string(decisive)
            + " with mate and tablebase scores";
    }
};

// Maps the data files and splits their usable records into training and validation. A file
// that is not one of datagen records, or data that leaves either split empty, ends the program.
Dataset loadData(const Options &options) {
    Dataset data;
    const uint64_t threshold = (uint64_t)(options.validation * SplitParts);
    // --records: the first ones of the files in their order; the files after are not read.
    uint64_t wanted = options.records ? options.records : UINT64_MAX;
    for (size_t f = 0; f < options.data.size() && wanted; f++) {
        const char *path = options.data[f].c_str();
        const int fd = open(path, O_RDONLY);
        struct stat status;
        if (fd < 0 || fstat(fd, &status) != 0)
            die(std::string("cannot read ") + path + ": " + strerror(errno));
        // A cut last record (a run still writing, or stopped) is left out.
        const uint64_t records = std::min<uint64_t>((uint64_t)status.st_size / RECORD_SIZE, wanted);
        if (!records) die(std::string(path) + " holds no whole record");
        wanted -= records;
        void *map = mmap(nullptr, records * RECORD_SIZE, PROT_READ, MAP_SHARED, fd, 0);
        close(fd);
        if (map == MAP_FAILED) die(std::string("cannot map ") + path + ": " + strerror(errno));
        madvise(map, records * RECORD_SIZE, MADV_RANDOM);
        data.files.push_back({(const uint8_t *)map, records});
        uint64_t unreadable = 0;
        for (uint64_t i = 0; i < records; i++) {
            Record record;
            if (!decodeRecord(data.files.back().bytes + i * RECORD_SIZE, &record)) {
                unreadable++;
                continue;
            }
            if (std::abs(record.score) >= MaxUsableScore) {
                data.decisive++;
                continue;
            }
            const uint64_t id = (uint64_t)f << FileShift | i;
            (mix64((uint64_t)f << FileShift ^ (i / SplitBlock)) % SplitParts < threshold ? data.validation
                                                                                         : data.train)
                .push_back(id);
        }
        // More unreadable records than datagen's own rule allows: a damaged or foreign file, or one
        // joined at a cut record, refused rather than trained on.
        if (!netformat::readsAsRecords(unreadable, records))
            die(std::string(path) + ": " + std::to_string(unreadable) + " of " + std::to_string(records)
                + " records are unreadable: not a file of datagen position records");
        data.unreadable += unreadable;
    }
    if (data.train.empty()) die("no usable training records (" + data.skipped() + ")");
    if (data.validation.empty())
        die("no validation records among " + std::to_string(data.train.size())
            + " usable ones: more data or a larger --validation");
    return data;
}

struct Checkpoint {
    int hidden = 0, buckets = 1, kingLayout = KING_NONE, epoch = 0;
    uint64_t step = 0;
    double scale = 150;
    std::vector<float> params, moment1, moment2;
};

constexpr char CheckpointMagic[4] = {'C', 'V', 'C', 'K'};
// Version 1 had one output head; version 2 adds the head count after the epoch, version 3 the
// king layout after that. Older ones have the layout none.
constexpr uint32_t CheckpointVersion = 3;

bool readCheckpoint(const std::string &path, Checkpoint *checkpoint) {
    FILE *file = fopen(path.c_str(), "rb");
    if (!file) return false;
    char magic[4];
    uint32_t header[5] = {0, 0, 0, 1, KING_NONE};
    uint64_t step;
    double scale;
    bool ok = fread(magic, 1, 4, file) == 4 && !memcmp(magic, CheckpointMagic, 4)
        && fread(header, 4, 3, file) == 3 && header[0] >= 1 && header[0] <= CheckpointVersion
        && header[2] <= MaxEpochs && header[1] >= 1 && header[1] <= MaxCheckpointHidden
        && (header[0] < 2 || fread(header + 3, 4, 1, file) == 1) && header[3] >= 1 && header[3] <= MAX_BUCKETS
        && (header[0] < 3 || fread(header + 4, 4, 1, file) == 1) && header[4] < KING_LAYOUTS
        && fread(&step, 8, 1, file) == 1 && fread(&scale, 8, 1, file) == 1;
    if (ok) {
        checkpoint->hidden = (int)header[1];
        checkpoint->epoch = (int)header[2];
        checkpoint->buckets = (int)header[3];
        checkpoint->kingLayout = (int)header[4];
        checkpoint->step = step;
        checkpoint->scale = scale;
        const size_t total = Layout(checkpoint->hidden, checkpoint->buckets, checkpoint->kingLayout).total;
        // The weights and Adam's two moments follow; a file of another size is damaged, and is
        // found so before its shape's arrays are allocated.
        struct stat status;
        const long at = ftell(file);
        ok = at > 0 && fstat(fileno(file), &status) == 0
            && (uint64_t)status.st_size == (uint64_t)at + 3 * total * sizeof(float);
        for (std::vector<float> *v : {&checkpoint->params, &checkpoint->moment1, &checkpoint->moment2}) {
            if (!ok) break;
            v->resize(total);
            ok = fread(v->data(), sizeof(float), total, file) == total;
        }
        ok = ok && fgetc(file) == EOF;
    }
    fclose(file);
    if (!ok) die("damaged checkpoint " + path + ": move it away to start afresh");
    return true;
}

// Written beside and renamed over, so that a stopped run never leaves half a checkpoint.
void writeFileAtomically(const std::string &path, const std::vector<uint8_t> &bytes) {
    const std::string temporary = path + ".tmp";
    FILE *file = fopen(temporary.c_str(), "wb");
    if (!file || fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || fclose(file) != 0
        || rename(temporary.c_str(), path.c_str()) != 0)
        die("cannot write " + path + ": " + strerror(errno));
}

void writeCheckpoint(const std::string &path, const Checkpoint &checkpoint) {
    const uint32_t header[5] = {CheckpointVersion, (uint32_t)checkpoint.hidden, (uint32_t)checkpoint.epoch,
                                (uint32_t)checkpoint.buckets, (uint32_t)checkpoint.kingLayout};
    const std::vector<float> *arrays[] = {&checkpoint.params, &checkpoint.moment1, &checkpoint.moment2};
    size_t size = sizeof CheckpointMagic + sizeof header + sizeof checkpoint.step + sizeof checkpoint.scale;
    for (const std::vector<float> *v : arrays) size += v->size() * sizeof(float);
    std::vector<uint8_t> bytes(size);
    uint8_t *at = bytes.data();
    auto append = [&at](const void *data, size_t count) {
        std::memcpy(at, data, count);
        at += count;
    };
    append(CheckpointMagic, sizeof CheckpointMagic);
    append(header, sizeof header);
    append(&checkpoint.step, sizeof checkpoint.step);
    append(&checkpoint.scale, sizeof checkpoint.scale);
    for (const std::vector<float> *v : arrays) append(v->data(), v->size() * sizeof(float));
    writeFileAtomically(path, bytes);
}

// Weights as a linear layer of this shape starts in common practice: uniform within 1/sqrt(fan-in).
// The factor starts at zero: each set of weights starts as a lone set would.
void initialise(Checkpoint *checkpoint, int hidden, int buckets, int kingLayout, uint64_t seed) {
    const Layout layout(hidden, buckets, kingLayout);
    checkpoint->hidden = hidden;
    checkpoint->buckets = buckets;
    checkpoint->kingLayout = kingLayout;
    checkpoint->params.assign(layout.total, 0.0f);
    checkpoint->moment1.assign(layout.total, 0.0f);
    checkpoint->moment2.assign(layout.total, 0.0f);
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<float> first(-1.0f / std::sqrt((float)INPUTS),
                                                1.0f / std::sqrt((float)INPUTS));
    std::uniform_real_distribution<float> second(-1.0f / std::sqrt(2.0f * hidden),
                                                 1.0f / std::sqrt(2.0f * hidden));
    for (size_t i = 0; i < layout.outputWeights; i++)
        if (i < layout.factor || i >= layout.featureBiases) checkpoint->params[i] = first(random);
    // Every head drawn like the single one, which is drawn as before heads existed.
    for (size_t i = layout.outputWeights; i < layout.outputBias; i++) checkpoint->params[i] = second(random);
}

// The hot loops, built for the baseline and for AVX2 with FMA; the loader picks one at start-up.
// The summed squared error of the records ids[0, count); with grad, their gradient is added to it.
__attribute__((target_clones("arch=haswell", "default"))) double sampleRange(
    const Layout &layout, const float *params, const Dataset &data, const uint64_t *ids, size_t count,
    float lambda, float scale, float *grad, float *scratch) {
    double loss = 0;
    Record record;
    Sample sample;
    const KingTable kings = kingTable(layout.kingLayout);
    for (size_t i = 0; i < count; i++) {
        decodeRecord(data.record(ids[i]), &record);
        if (ids[i] & MirrorBit) mirrorFiles(&record);
        makeSample(record, lambda, scale, kings, layout.factored, &sample);
        loss += grad ? trainSample(layout, params, sample, grad, scratch)
                     : lossOf(layout, params, sample, scratch);
    }
    return loss;
}

// Adam over params[begin, end): sums and clears every thread's gradient, steps, clips.
__attribute__((target_clones("arch=haswell", "default"))) void adamRange(
    const Layout &layout, Checkpoint *checkpoint, std::vector<std::vector<float>> &grads, size_t begin,
    size_t end, float learningRate, float inverseCount) {
    const float beta1 = (float)Beta1, beta2 = (float)Beta2, epsilon = (float)Epsilon;
    float *params = checkpoint->params.data(), *m = checkpoint->moment1.data(),
          *v = checkpoint->moment2.data();
    const float limitFeature = FeatureClip, limitOutput = OutputClip;
    for (size_t i = begin; i < end; i++) {
        float g = 0;
        for (std::vector<float> &grad : grads) {
            g += grad[i];
            grad[i] = 0;
        }
        g *= inverseCount;
        m[i] = beta1 * m[i] + (1 - beta1) * g;
        v[i] = beta2 * v[i] + (1 - beta2) * g * g;
        const float limit = i < layout.outputWeights ? limitFeature
            : i < layout.outputBias                  ? limitOutput
                                                     : Unclipped;
        params[i] = std::clamp(params[i] - learningRate * m[i] / (std::sqrt(v[i]) + epsilon), -limit, limit);
    }
}

double meanLoss(Workers &workers, const Layout &layout, const Checkpoint &checkpoint, const Dataset &data,
                const std::vector<uint64_t> &ids, const Options &options) {
    if (ids.empty()) return NAN;
    std::vector<double> sums(workers.size(), 0.0);
    workers.run([&](int t) {
        std::vector<float> scratch(2 * (size_t)layout.hidden);
        const size_t begin = ids.size() * t / workers.size(), end = ids.size() * (t + 1) / workers.size();
        sums[t] = sampleRange(layout, checkpoint.params.data(), data, ids.data() + begin, end - begin,
                              (float)options.lambda, (float)options.scale, nullptr, scratch.data());
    });
    double total = 0;
    for (double s : sums) total += s;
    return total / (double)ids.size();
}

double now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void appendLog(const std::string &path, const std::string &line) {
    FILE *log = fopen(path.c_str(), "a");
    if (!log || fputs(line.c_str(), log) < 0 || fclose(log) != 0) die("cannot write " + path);
    fputs(line.c_str(), stdout);
    fflush(stdout);
}

// Runs a program (found on the PATH unless named with a path) with these arguments, without a
// shell, so that any folder name is passed as it is, and waits for it; with quiet its output goes
// nowhere. Its exit status, or -1 when it did not start or did not exit.
int runProgram(const std::vector<std::string> &arguments, bool quiet) {
    std::vector<char *> argv;
    for (const std::string &argument : arguments) argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    pid_t pid;
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error) return -1;
    int status;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The plot needs matplotlib, which may belong to another Python than the first on the PATH
// (Debian's python3-matplotlib serves /usr/bin/python3): the first that has it, or nullptr.
const char *plottingPython() {
    static const char *const found = []() -> const char * {
        for (const char *python : {"python3", "/usr/bin/python3"})
            if (runProgram({python, "-c", "import matplotlib"}, true) == 0) return python;
        return nullptr;
    }();
    return found;
}

void plot(const std::string &folder) {
    static bool warned = false;
    const char *python = plottingPython();
    if (python
        && runProgram({python, CORVANE_TRAINER_DIR "/plot.py", folder + "/train.log", folder + "/loss.png"},
                      false)
            == 0)
        return;
    if (!warned)
        fprintf(stderr,
                python ? "corvane-train: the loss plot failed\n"
                       : "corvane-train: no loss plot: python3-matplotlib is missing (apt-get install "
                         "python3-matplotlib)\n");
    warned = true;
}

// Piece placement and side to move of a FEN, as a record would hold them.
bool recordFromFEN(const char *fen, Record *record) {
    record->count = 0;
    int rank = 7, file = 0;
    const char *p = fen;
    for (; *p && *p != ' '; p++) {
        if (*p == '/') {
            rank--, file = 0;
            continue;
        }
        if (*p >= '1' && *p <= '8') {
            file += *p - '0';
            continue;
        }
        const char *kinds = "pnbrqk";
        const char *found = strchr(kinds, *p | 32);
        if (!found || rank < 0 || file > 7 || record->count == MAX_PIECES) return false;
        // Records list pieces in ascending square order; the network does not care about order.
        record->squares[record->count] = (uint8_t)(rank * 8 + file);
        record->types[record->count] = (uint8_t)(found - kinds);
        record->colours[record->count] = (uint8_t)(*p >= 'a');
        record->count++, file++;
    }
    record->sideToMove = p[0] == ' ' && p[1] == 'b';
    record->score = 0, record->result = 1;
    return true;
}

int evaluateCheckpoint(int argc, char **argv) {
    if (argc != 4) die(Usage);
    Checkpoint checkpoint;
    if (!readCheckpoint(std::string(argv[2]) + "/checkpoint.bin", &checkpoint))
        die(std::string("no checkpoint in ") + argv[2]);
    Record record;
    if (!recordFromFEN(argv[3], &record)) die(std::string("cannot read the FEN ") + argv[3]);
    Sample sample;
    const Layout layout(checkpoint.hidden, checkpoint.buckets, checkpoint.kingLayout);
    makeSample(record, 0, 1, kingTable(layout.kingLayout), layout.factored, &sample);
    std::vector<float> acc(2 * (size_t)layout.hidden);
    accumulate(layout, checkpoint.params.data(), sample, acc.data());
    const int bucket = outputBucket(sample.count, layout.buckets);
    printf("eval %.3f\n", outputOf(layout, checkpoint.params.data(), acc.data(), bucket) * checkpoint.scale);
    return 0;
}

// The folder of the run, made with its parents where missing.
void createFolder(const std::string &folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!std::filesystem::is_directory(folder))
        die("cannot create the folder " + folder + (error ? ": " + error.message() : ""));
}

// The folder's checkpoint, which must be of the shape asked for, or a fresh start: random
// weights, or with --init the network file's (*warmStart then true).
Checkpoint resume(const Options &options, const std::string &checkpointPath, bool *warmStart) {
    *warmStart = false;
    Checkpoint checkpoint;
    if (readCheckpoint(checkpointPath, &checkpoint)) {
        if (options.hiddenGiven && options.hidden != checkpoint.hidden)
            die("the checkpoint in " + options.folder + " has " + std::to_string(checkpoint.hidden)
                + " hidden neurons, not " + std::to_string(options.hidden));
        if (options.bucketsGiven && options.buckets != checkpoint.buckets)
            die("the checkpoint in " + options.folder + " was trained with --buckets "
                + std::to_string(checkpoint.buckets) + ", not " + std::to_string(options.buckets));
        if (options.kingLayoutGiven && options.kingLayout != checkpoint.kingLayout)
            die("the checkpoint in " + options.folder + " was trained with --king-buckets "
                + KingLayoutNames[checkpoint.kingLayout] + ", not " + KingLayoutNames[options.kingLayout]);
        // An earlier trainer took hidden sizes that the engine does not.
        if (const std::string problem =
                engineRefuses(Layout(checkpoint.hidden, checkpoint.buckets, checkpoint.kingLayout));
            !problem.empty())
            die("the checkpoint in " + options.folder + " cannot go on: " + problem);
        printf("resuming after epoch %d from %s%s\n", checkpoint.epoch, checkpointPath.c_str(),
               options.init.empty() ? "" : " (--init starts only a fresh folder)");
    } else {
        // Random weights first: a widened network's new neurons keep their input weights.
        initialise(&checkpoint, options.hidden, options.buckets, options.kingLayout, options.seed);
        if (!options.init.empty()) {
            const Layout layout(options.hidden, options.buckets, options.kingLayout);
            if (const std::string problem = dequantisedNetwork(options.initBytes.data(), options.initNetwork,
                                                               layout, checkpoint.params.data());
                !problem.empty())
                die("--init " + options.init + ": " + problem);
            *warmStart = true;
            printf("starting from %s (%u hidden neurons%s%s)\n", options.init.c_str(),
                   options.initNetwork.shape.hidden,
                   layout.hidden > (int)options.initNetwork.shape.hidden ? ", widened" : "",
                   layout.buckets > (int)options.initNetwork.shape.buckets
                       ? ", its head copied to each bucket"
                       : "");
        }
    }
    checkpoint.scale = options.scale;
    return checkpoint;
}

// What the training of one epoch needs besides the checkpoint: the threads, their gradients and
// the epoch's order of the training records.
struct Trainer {
    const Options &options;
    const Layout &layout;
    const Dataset &data;
    Workers workers;
    std::vector<std::vector<float>> grads;
    std::vector<uint64_t> order;
    uint64_t perEpoch;

    Trainer(const Options &o, const Layout &l, const Dataset &d)
        : options(o), layout(l), data(d), workers(o.threads),
          grads(o.threads, std::vector<float>(l.total, 0.0f)),
          perEpoch(o.epochPositions ? std::min<uint64_t>(o.epochPositions, d.train.size()) : d.train.size()) {
    }
};

struct EpochFigures {
    double trainLoss, validationLoss, learningRate, seconds;
    uint64_t positions; // trained on
};

// One epoch of Adam steps in batches over a shuffle of the training split, then the validation
// loss.
EpochFigures trainEpoch(Trainer &trainer, Checkpoint &checkpoint, int epoch) {
    const Options &options = trainer.options;
    const Layout &layout = trainer.layout;
    EpochFigures figures;
    figures.learningRate = options.lr * std::pow(options.lrGamma, (epoch - 1) / options.lrDrop);
    // Each epoch's order depends on the seed and the epoch alone, so a resumed run trains as one
    // that never stopped.
    std::mt19937_64 random(mix64(options.seed ^ mix64((uint64_t)epoch)));
    trainer.order = trainer.data.train;
    std::shuffle(trainer.order.begin(), trainer.order.end(), random);
    if (options.mirror)
        for (uint64_t &id : trainer.order) id |= random() & MirrorBit;

    const uint64_t perEpoch = trainer.perEpoch;
    const double start = now();
    double lastReport = start, lossSum = 0;
    std::vector<double> sums(options.threads);
    for (uint64_t at = 0; at < perEpoch; at += options.batch) {
        const size_t count = (size_t)std::min<uint64_t>(options.batch, perEpoch - at);
        const uint64_t *ids = trainer.order.data() + at;
        trainer.workers.run([&](int t) {
            thread_local std::vector<float> scratch;
            scratch.resize(2 * (size_t)layout.hidden);
            const size_t begin = count * t / options.threads, end = count * (t + 1) / options.threads;
            sums[t] = sampleRange(layout, checkpoint.params.data(), trainer.data, ids + begin, end - begin,
                                  (float)options.lambda, (float)options.scale, trainer.grads[t].data(),
                                  scratch.data());
        });
        checkpoint.step++;
        const double correction = std::sqrt(1 - std::pow(Beta2, (double)checkpoint.step))
            / (1 - std::pow(Beta1, (double)checkpoint.step));
        trainer.workers.run([&](int t) {
            const size_t begin = layout.total * t / options.threads,
                         end = layout.total * (t + 1) / options.threads;
            adamRange(layout, &checkpoint, trainer.grads, begin, end,
                      (float)(figures.learningRate * correction), 1.0f / (float)count);
        });
        for (double s : sums) lossSum += s;
        if (now() - lastReport >= ReportSeconds) {
            lastReport = now();
            printf("epoch %d: %.0f%%, training loss %.6f, %.0f positions/s\n", epoch,
                   100.0 * (at + count) / perEpoch, lossSum / (double)(at + count),
                   (double)(at + count) / (lastReport - start));
            fflush(stdout);
        }
    }
    figures.seconds = now() - start;
    figures.positions = perEpoch;
    figures.trainLoss = lossSum / (double)perEpoch;
    figures.validationLoss =
        meanLoss(trainer.workers, layout, checkpoint, trainer.data, trainer.data.validation, options);
    return figures;
}

// Epoch 0 of a warm start: the starting network's losses on this data, no step taken. The
// training loss is that of a sample spread over the split, as large as the validation split: the
// whole split costs a fifth of an epoch.
EpochFigures startingFigures(Trainer &trainer, const Checkpoint &checkpoint) {
    const double start = now();
    const std::vector<uint64_t> &train = trainer.data.train;
    const size_t stride = std::max<size_t>(1, train.size() / trainer.data.validation.size());
    std::vector<uint64_t> sample;
    for (size_t i = 0; i < train.size(); i += stride) sample.push_back(train[i]);
    EpochFigures figures;
    figures.trainLoss =
        meanLoss(trainer.workers, trainer.layout, checkpoint, trainer.data, sample, trainer.options);
    figures.validationLoss = meanLoss(trainer.workers, trainer.layout, checkpoint, trainer.data,
                                      trainer.data.validation, trainer.options);
    figures.learningRate = 0, figures.positions = 0;
    figures.seconds = now() - start;
    return figures;
}

// What an epoch made: its network and the latest, the checkpoint, the log line and the plot.
// Weights that are no longer numbers end the run first, with the last good epoch kept.
void writeEpoch(const Trainer &trainer, Checkpoint &checkpoint, int epoch, const EpochFigures &figures) {
    const Options &options = trainer.options;
    const std::string logPath = options.folder + "/train.log";
    if (!std::isfinite(figures.trainLoss) || !std::isfinite(figures.validationLoss)) {
        char line[256];
        snprintf(line, sizeof line,
                 "# epoch %d stopped: training loss %g, validation loss %g; nothing of it was written\n",
                 epoch, figures.trainLoss, figures.validationLoss);
        appendLog(logPath, line);
        die("epoch " + std::to_string(epoch)
            + ": the loss is not a number, so the weights are not either: training stopped, the checkpoint "
              "of epoch "
            + std::to_string(checkpoint.epoch) + " kept");
    }
    checkpoint.epoch = epoch;
    std::vector<uint8_t> network;
    const std::string problem =
        quantisedNetwork(trainer.layout, checkpoint.params.data(), (int)std::lround(options.scale), &network);
    if (!problem.empty())
        fprintf(stderr, "corvane-train: epoch %d: no network written: %s\n", epoch, problem.c_str());
    else {
        char name[64];
        snprintf(name, sizeof name, "/net-epoch%03d.cvnn", epoch);
        writeFileAtomically(options.folder + name, network);
        writeFileAtomically(options.folder + "/net.cvnn", network);
    }
    writeCheckpoint(options.folder + "/checkpoint.bin", checkpoint);

    char line[256];
    snprintf(line, sizeof line,
             "epoch %d train %.6f validation %.6f lr %.6g positions %" PRIu64
             " seconds %.1f positions/s %.0f\n",
             epoch, figures.trainLoss, figures.validationLoss, figures.learningRate, figures.positions,
             figures.seconds, (double)figures.positions / figures.seconds);
    appendLog(logPath, line);
    plot(options.folder);
}

} // namespace

int main(int argc, char **argv) {
    if (argc > 1 && !strcmp(argv[1], "--eval")) return evaluateCheckpoint(argc, argv);
    const Options options = parseOptions(argc, argv);
    createFolder(options.folder);
    bool warmStart;
    Checkpoint checkpoint = resume(options, options.folder + "/checkpoint.bin", &warmStart);
    if (!warmStart && checkpoint.epoch >= options.epochs) {
        printf("the checkpoint has done %d of %d epochs: nothing to do\n", checkpoint.epoch, options.epochs);
        return 0;
    }

    const double loadStart = now();
    const Dataset data = loadData(options);
    const Layout layout(checkpoint.hidden, checkpoint.buckets, checkpoint.kingLayout);
    printf("%zu training and %zu validation records, skipped %s, read in %.1f s\n", data.train.size(),
           data.validation.size(), data.skipped().c_str(), now() - loadStart);

    std::string command = "# corvane-train";
    for (int i = 1; i < argc; i++) command += std::string(" ") + argv[i];
    appendLog(options.folder + "/train.log",
              command + "\n# hidden " + std::to_string(layout.hidden) + ", " + std::to_string(layout.buckets)
                  + " output buckets, king buckets " + KingLayoutNames[layout.kingLayout]
                  + (warmStart ? ", from " + options.init : std::string()) + ", "
                  + std::to_string(data.train.size()) + " training and "
                  + std::to_string(data.validation.size()) + " validation records, "
                  + std::to_string(options.threads) + " threads\n");

    Trainer trainer(options, layout, data);
    if (warmStart) writeEpoch(trainer, checkpoint, 0, startingFigures(trainer, checkpoint));
    for (int epoch = checkpoint.epoch + 1; epoch <= options.epochs; epoch++)
        writeEpoch(trainer, checkpoint, epoch, trainEpoch(trainer, checkpoint, epoch));
    return 0;
}
