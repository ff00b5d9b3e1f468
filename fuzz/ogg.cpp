// An Ogg Vorbis image decoded whole (sounds that decompress on load).
#include "Files/Sound/Audio_Ogg/COggAudio.h"
#include "Files/Sound/VIZedeRE/AL.h"
#include "fuzz/FuzzAudio.h"
#include "fuzz/FuzzTarget.h"

ZK_FUZZ_TARGET(ogg)
{
    Fuzz_InitAudio();
    uint32_t buffer = DecompressOgg(data, static_cast<uint32_t>(size), "fuzz.ogg");
    if (buffer) alDeleteBuffers(1, &buffer);
    alGetError();
    return 0;
}
