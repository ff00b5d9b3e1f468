// The sprite chunk (SPRT) with the texture pages it points into.
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTarget.h"

ZK_FUZZ_TARGET(sprite)
{
    std::vector<uint8_t> image(data, data + size);
    Fuzz_LoadGame(image, {"SPRT"});
    Fuzz_FreeGame();
    return 0;
}
