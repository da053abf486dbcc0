#pragma once

// The command line: the requests bench, evalbook, datagen, --help and --version, their
// arguments and defaults, and the usage text made from them.

// Runs the request that argv names and ends the program; returns when argv names none (any
// other argument list), and the command loop starts.
void runCommandLine(int argc, char **argv);
