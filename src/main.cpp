/*
 * Passes the command line to ringlinkMain and returns its exit status.
 */
#include "demo.h"

int main(int argc, char* argv[]) { return ringlinkMain(argc, argv); }
