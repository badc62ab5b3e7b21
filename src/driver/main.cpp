/*
 * Passes the command line to run_korvos2, whose result becomes the exit status.
 */
#include "run_loop.h"

int main(int argc, char** argv) { return run_korvos2(argc, argv); }
