// palaverixd: the server alone, for a machine without a desktop.
#include "program/program.h"

int main(int argc, char** argv) { return pvx::RunServerProgram(argc, argv); }
