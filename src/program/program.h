// The program: the window (or, without a display, none) around the server.
#pragma once

namespace pvx {

// The exit codes besides 0, 1 (the server could not start) and 2 (an
// unknown option or an unusable --workdir), as the manual page lists them.
// The service's unit does not restart the program after this one.
inline constexpr int kExitCannotListen = 3;  // the port or address cannot be used

// Runs the program until it ends; returns its exit code.
int RunProgram(int argc, char** argv);

}  // namespace pvx
