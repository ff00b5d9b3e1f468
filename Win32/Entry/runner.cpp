// Entry point of the runner: the engine alone, running the bytecode a data file carries.
#include "Files/Runner/Runner.h"

int main(int argc, char** argv)
{
    return WinMain(argc, argv);
}
