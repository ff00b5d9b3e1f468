// Entry point of the game client: the engine linked with the game's compiled scripts, which
// take the place of the bytecode a data file could carry.
#include "Files/Runner/Runner.h"
#include "game/Support/GameConfig.h"
#include "game/Support/GameLink.h"

int main(int argc, char** argv)
{
    game::LoadConfiguration(argc, argv);
    game::InstallLink();
    return WinMain(argc, argv);
}
