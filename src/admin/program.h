// The program: the window (or, without a display, none) around the server.
#pragma once

namespace pvx {

// Runs the program until it ends; returns its exit code.
int RunProgram(int argc, char** argv);

}  // namespace pvx
