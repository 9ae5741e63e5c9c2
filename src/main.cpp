#include "program/program.h"

int main(int argc, char** argv) { return pvx::RunProgram(argc, argv); }
