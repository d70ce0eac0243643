// What the benchmarks measure of their own process and how they wait: CPU time, resident memory,
// and a wait that keeps the event loop running.
#pragma once

// User and system CPU seconds of this process so far.
double ProcessCpuSeconds();
// Resident memory of this process in KiB (-1 when it cannot be read).
long ResidentKb();
// Runs the event loop for about `ms` milliseconds.
void PumpEvents(int ms);
