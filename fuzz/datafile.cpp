// The data file as start-up reads it: the FORM walk, the first pass, every chunk loader of the
// second pass and the preparation of the code.
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTarget.h"

ZK_FUZZ_TARGET(datafile)
{
    std::vector<uint8_t> image(data, data + size);
    Fuzz_LoadGame(image);
    Fuzz_FreeGame();
    return 0;
}
