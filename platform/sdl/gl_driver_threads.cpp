// PLATFORM: the environment of Mesa's software OpenGL driver. The
// rasterizer threads asked of llvmpipe for a paced process.
// LIMITATIONS: only llvmpipe reads LP_NUM_THREADS; other drivers ignore it.
// DEPENDENCIES: POSIX (setenv), the scheduler's processor set.
#include "platform/sdl/gl_driver_threads.h"

#include <sched.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "platform/core/display_backend.h"

namespace fw {

std::optional<int> PacedRasterThreads(const char* userValue, bool paced, unsigned processors) {
  if (userValue || !paced) return std::nullopt;
  if (processors <= static_cast<unsigned>(kPacedRasterThreads)) return std::nullopt;
  return kPacedRasterThreads;
}

namespace {

// The processors this process may run on (its affinity), else the machine's.
unsigned Processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::thread::hardware_concurrency();
}

}  // namespace

void ChooseGlDriverThreads() {
  const std::optional<int> threads =
      PacedRasterThreads(std::getenv("LP_NUM_THREADS"), DisplayPacingWanted(), Processors());
  if (threads) setenv("LP_NUM_THREADS", std::to_string(*threads).c_str(), 1);
}

}  // namespace fw
