// ZvPresence: tells the local service whether the user of this session is idle.
#include <program.h>

int main(int argc, char** argv) { return zorvane::run_program(argc, argv); }
