// The sequence and animation-curve chunks (SEQN, ACRV).
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTarget.h"

ZK_FUZZ_TARGET(sequence)
{
    std::vector<uint8_t> image(data, data + size);
    Fuzz_LoadGame(image, {"SEQN", "ACRV"});
    Fuzz_FreeGame();
    return 0;
}
