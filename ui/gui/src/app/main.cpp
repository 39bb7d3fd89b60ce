/*
 * Program entry: passes the command line to zorvaneMain() and returns its result.
 */
#include "zorvane_main.h"

int main(int argc, char** argv) { return zorvaneMain(argc, argv); }
