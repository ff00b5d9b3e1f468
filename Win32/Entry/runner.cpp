// Entry point of the runner: the engine alone, running the bytecode a data file carries.
#include <cstdio>

int main(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    std::fprintf(stderr, "runner: loading game data files is not available in this build yet\n");
    return 2;
}
