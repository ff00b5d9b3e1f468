// A WAV image made playable (the loader behind WAV sounds of a data file and audio groups).
#include "Files/Sound/VIZedeRE/AL.h"
#include "Files/Sound/VIZedeRE/AL_Wave.h"
#include "fuzz/FuzzAudio.h"
#include "fuzz/FuzzTarget.h"

ZK_FUZZ_TARGET(wav)
{
    Fuzz_InitAudio();
    // The samples are played in place: the image outlives the buffer.
    std::vector<uint8_t> image(data, data + size);
    uint32_t buffer = AL_LoadWaveBuffer(image.data(), static_cast<int32_t>(image.size()));
    if (buffer) alDeleteBuffers(1, &buffer);
    alGetError();
    return 0;
}
