// Where the program starts: the platform's entry point hands it the command line.
#pragma once

// The program: called with the arguments in UTF-8 (on POSIX as they are; on Windows
// turned from the UTF-16 command line), it returns the exit status.
int program_main(int argc, char *argv[]);
