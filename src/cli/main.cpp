/*
 * Passes the standard streams, and whether stdin and stderr are terminals, to RunCli.
 */
#include <unistd.h>

#include <iostream>

#include "CliContext.h"

int main(int argc, char** argv) {
    return vantorell::cli::RunCli(argc, argv, std::cout, std::cerr, std::cin, isatty(STDIN_FILENO) != 0,
                                  isatty(STDERR_FILENO) != 0);
}
