/*
 * Holds one process-wide pointer, swapped atomically and never deleted here, so installed faults
 * must outlive their use; null selects shared defaults.
 */
#include "platform/DisplayFaults.h"

#include <atomic>

namespace qk {
namespace {

std::atomic<DisplayFaults *> g_faults{nullptr};

}  // namespace

DisplayFaults &CurrentDisplayFaults() {
    static DisplayFaults none;
    DisplayFaults *faults = g_faults.load(std::memory_order_acquire);
    return faults ? *faults : none;
}

DisplayFaults *SetDisplayFaults(DisplayFaults *faults) {
    return g_faults.exchange(faults, std::memory_order_acq_rel);
}

}  // namespace qk
