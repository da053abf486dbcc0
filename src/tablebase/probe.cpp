// Engine glue into the tablebase code (being filled in; until then every probe gives no answer).

#include "tablebase/probe.h"

#include "output.h"
#include "search/tt.h"

int TB_LARGEST = 0;
int TB_PROBE_DEPTH = 0;
int ANALYSISMODE = 0;

void tb_init(const char *) { TB_LARGEST = 0; }
void tb_free() { TB_LARGEST = 0; }

unsigned tablebasesProbeWDL(Board *, int) { return TB_RESULT_FAILED; }

int tablebasesScoreWDL(unsigned wdl, int height, int *bound) {
    if (wdl == TB_LOSS) return *bound = BOUND_UPPER, height - TB_WIN_SCORE;
    if (wdl == TB_WIN) return *bound = BOUND_LOWER, TB_WIN_SCORE - height;
    return *bound = BOUND_EXACT, 0;
}

bool tablebasesProbeDTZ(Board *, Limits *, uint16_t *, uint16_t *) { return false; }

void uciTbProbe(Board *) { writeOut("wdl none dtz none\n"); }
