#include "core_tally.h"

namespace orlancore {

ORLANCORE_TALLY_STORAGE CoreTally threadTally = {-1, 0, 0, 0, 0, 0, 0, {0, 0, 0, 0}, {0, 0, 0, 0}};

}  // namespace orlancore

extern "C" void coreTallyReset(void) {
    orlancore::threadTally = CoreTally{-1, 0, 0, 0, 0, 0, 0, {0, 0, 0, 0}, {0, 0, 0, 0}};
}

extern "C" void coreTallyRead(CoreTally* tally) {
    if (tally != nullptr) *tally = orlancore::threadTally;
}
