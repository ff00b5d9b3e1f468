// The font chunk (FONT) with the texture pages its glyphs lie on.
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTarget.h"

ZK_FUZZ_TARGET(font)
{
    std::vector<uint8_t> image(data, data + size);
    Fuzz_LoadGame(image, {"FONT"});
    Fuzz_FreeGame();
    return 0;
}
