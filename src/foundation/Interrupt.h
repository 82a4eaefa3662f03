// A request from outside the process to stop the run (SIGINT, SIGTERM, SIGHUP): set by the
// signal handler of the command line, seen by the reading and the copying of a file wherever they
// also look for a cancellation, so that the run stops cleanly instead of dying half-way.
#pragma once

#include <atomic>

// The number of the signal received, 0 while none was. An atomic that is always lock-free is
// safe to set in a signal handler and to read from the digest's reader thread as well.
inline std::atomic<int> Interrupt_Signal = 0;
static_assert(std::atomic<int>::is_always_lock_free);

inline bool Interrupt_Requested() {
    return Interrupt_Signal != 0;
}
