// The program's command line: --help and --version and nothing else. With no
// arguments the program simply runs.
#pragma once

#include <optional>

namespace fw {

// Handles the arguments when there are any: prints the help (status 0), the
// version (status 0) or one line naming the bad argument on stderr (status
// 2), and returns the exit status. Returns nothing when there are no
// arguments and the program should run. Needs no display.
std::optional<int> HandleCommandLine(int argc, char** argv);

}  // namespace fw
