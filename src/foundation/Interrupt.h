// A request from outside the process to stop the run (SIGINT, SIGTERM, SIGHUP): set by the
// signal handler of the command line, seen by the reading and the copying of a file wherever they
// also look for a cancellation, so that the run stops cleanly instead of dying half-way.
#pragma once

#include <csignal>

// The number of the signal received, 0 while none was.
inline volatile std::sig_atomic_t Interrupt_Signal = 0;

inline bool Interrupt_Requested() {
    return Interrupt_Signal != 0;
}
