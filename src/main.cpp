// palaverix: the desktop program, the server with its window.
#include "program/window_program.h"

int main(int argc, char** argv) { return pvx::RunWindowProgram(argc, argv); }
