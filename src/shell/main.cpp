// The process entry: hands over to the shell's run.
#include "shell/shell.hpp"

int main(int argc, char** argv) { return tv::shell::run(argc, argv); }
