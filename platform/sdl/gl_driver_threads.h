// How many rasterizer threads Mesa's software OpenGL driver (llvmpipe) is
// given. The driver reads LP_NUM_THREADS once, when it sets up its screen
// for the process's display connection (SDL loads the driver for the first
// OpenGL window and keeps it to the end of the process), and then keeps that
// many threads for every context and every run of the process.
//
// Unpaced, every frame is drawn as fast as it can be, and the driver's own
// count (one thread per processor) draws fastest. Paced, a frame has the
// refresh's whole period, and each of the driver's flushes wakes and
// synchronises all its threads: at 60 Hz two threads still draw the frames
// within the period and cost a fifth to a quarter less CPU in total than
// fifteen. Pacing
// is the process's own setting (vblank_mode, read from the environment), so
// every run of a process is paced or none is, and one count chosen before the
// driver loads holds for all of them.
#pragma once

#include <optional>

namespace fw {

// The rasterizer threads a paced process asks of the driver.
inline constexpr int kPacedRasterThreads = 2;

// The LP_NUM_THREADS value to set before the driver loads, or nullopt to
// leave the environment alone: the user's own LP_NUM_THREADS (`userValue`,
// null where unset) always stands; unpaced runs keep the driver's own count;
// a machine with no more processors than kPacedRasterThreads keeps it too
// (the driver would not make more threads than that anyway).
std::optional<int> PacedRasterThreads(const char* userValue, bool paced, unsigned processors);

// Applies PacedRasterThreads to this process's environment, from its
// LP_NUM_THREADS, DisplayPacingWanted() and the processors it may run on.
// Call while the process has one thread, before the driver loads.
void ChooseGlDriverThreads();

}  // namespace fw
