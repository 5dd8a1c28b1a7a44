// The executable's entry: everything happens in `run`.
#include "app/run.hpp"

int main(int argc, char** argv) { run(argc, argv); }
