#pragma once
// ZelvanourTool: the command-line tool that the Mac applications start with
// administrator rights. It sets the D-channel protocol in the ISDN kernel
// extension's settings, copies the DSL setup into a DSL extension's settings,
// sets the computer name and adds, removes and deactivates network services.
// Every line goes to the error stream; the exit status is always 0.
#include <cstdio>

namespace zelvanourtool {

// main() of the tool on the current Mac machine; lines go to err.
int ZelvanourToolMain(int argc, const char* const argv[], std::FILE* err);
void PrintUsage(std::FILE* err);

}  // namespace zelvanourtool
