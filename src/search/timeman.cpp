#include "search/timeman.h"

#include <algorithm>

// The default the `uci` reply lists: a GUI that sends every default changes nothing.
int MoveOverhead = 100;

void initTimeManagment(SearchProgress *progress, const Limits *limits) {
    // Without a clock (a bare go) or past the flag one depth is all there is to play for.
    progress->floorDepth = limits->selfManaged && limits->clockMs > 0 ? CLOCK_FLOOR_DEPTH : 1;
    if (limits->selfManaged) {
        if (limits->movesToGo >= 0) {
            progress->idealMs = 0.75 * limits->clockMs / (limits->movesToGo + 5) + limits->incrementMs;
            progress->iterationCapMs = 4.0 * limits->clockMs / (limits->movesToGo + 7) + limits->incrementMs;
            progress->abortMs = 10 * limits->clockMs / (limits->movesToGo + 10) + limits->incrementMs;
        } else {
            double total = limits->clockMs + 25 * limits->incrementMs;
            progress->idealMs = total / 50;
            progress->iterationCapMs = 5 * total / 50;
            progress->abortMs = 10 * total / 50;
        }
        // Never plan past the flag, communication delay included.
        double ceiling = limits->clockMs - MoveOverhead;
        progress->idealMs = std::min(progress->idealMs, ceiling);
        progress->iterationCapMs = std::min(progress->iterationCapMs, ceiling);
        progress->abortMs = std::min(progress->abortMs, ceiling);
    } else if (limits->fixedMoveTime) {
        progress->idealMs = progress->iterationCapMs = progress->abortMs = limits->moveTimeMs;
    }
}

void updateTimeManagment(SearchProgress *progress, const Limits *limits) {
    int depth = progress->completedDepth;
    if (!limits->selfManaged || depth < 4) return;

    int last = progress->depthValue[depth - 1];
    int now = progress->depthValue[depth];

    // A falling score asks for more time, a rising one for a little more.
    if (last > now + 10) progress->idealMs *= 1.05;
    // The tests stack: a drop of 50 passes all three, so idealMs grows by about 16%.
    if (last > now + 20) progress->idealMs *= 1.05;
    if (last > now + 40) progress->idealMs *= 1.05;
    if (now > last + 15) progress->idealMs *= 1.025;
    if (now > last + 30) progress->idealMs *= 1.05;

    // A changed best move stretches the soft limit by 1.68 (1 + 0.085 * 8); each later depth
    // without a change takes 0.085 off.
    progress->instability = std::max(0, progress->instability - 1);
    if (progress->depthBestMove[depth] != progress->depthBestMove[depth - 1]) progress->instability = 8;
}

bool terminateTimeManagment(const SearchProgress *progress, const SearchParams &params) {
    double allowed = progress->idealMs * (1 + 0.085 * progress->instability);
    if (params.NodeTimeScale && progress->rootNodes) {
        const uint16_t best = progress->depthBestMove[progress->completedDepth];
        const double share = 100.0 * progress->rootMoveNodes[rootMoveSlot(best)] / progress->rootNodes;
        allowed *= params.NodeTimeScale * (params.NodeTimeBase - share) / 10000;
    }
    // Repeated scaling can push idealMs past its starting ceiling; iterationCapMs is never scaled,
    // so it still bounds the result.
    return elapsedTime(progress) > std::min(allowed, progress->iterationCapMs);
}
