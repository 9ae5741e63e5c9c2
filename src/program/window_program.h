// The desktop program: the server with its administration window, or with
// none where there is no display (or with --headless).
#pragma once

namespace pvx {

// Runs the desktop program until it ends; returns its exit code.
int RunWindowProgram(int argc, char** argv);

}  // namespace pvx
