// The executable's entry: everything happens in `run`.
#include "lib/run.hpp"

int main(int argc, char** argv) { run(argc, argv); }
