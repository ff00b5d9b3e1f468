/*
 * Brings up the shared fuzz runtime once per process, zeroes the two audio time values, then
 * creates the bus manager and after it the sink device.
 */
#include "fuzz/FuzzAudio.h"

#include "Files/Sound/Audio_Bus.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/VIZedeRE/AL.h"
#include "Files/Sound/VIZedeRE/ALC_Device.h"
#include "Files/Sound/VIZedeRE/AL_Mixer.h"
#include "fuzz/FuzzSupport.h"

void Fuzz_InitAudio()
{
    static bool done = false;
    if (done) return;
    done = true;
    Fuzz_Init();
    LastMixTime.store(0);
    g_AudioTickTime.store(0);
    g_pAudioBusManager = AudioBusManager::Init();
    AL_InitWithDevice(new ALCdevice_sink(AL_FORMAT_STEREO_FLOAT32, 48000, 800));
}
