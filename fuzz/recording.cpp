// A recorded input file (vqp_input_playback) and the frames played from it. The input is the
// recording's plain form: it is compressed as the recorder saves it before the file is written.
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/IO/InputRecorder.h"
#include "Platform/MemoryManager.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTarget.h"

ZK_FUZZ_TARGET(recording)
{
    Fuzz_Init();
    const int plain = Buffer_CreateFromData(const_cast<uint8_t*>(data), static_cast<int>(size), false, 3, 1);
    IBuffer* b = Buffer_Get(plain);
    int packedLength = 0;
    uint8_t* packed = b && size > 0 ? b->Compress(0, static_cast<int>(size), &packedLength) : nullptr;
    const bool written = packed && Fuzz_WriteFile(Fuzz_SaveArea() + "input.rec", packed, static_cast<size_t>(packedLength));
    MemoryManager_Free(packed);
    Buffer_Free(plain);
    if (written) {
        Fuzz_Call("vqp_input_playback", {FuzzVal("input.rec")});
        for (int frame = 0; frame < 4 && g_InputRecorder.playing; ++frame) g_InputRecorder.PlayFrame();
    }
    InputRecorder_Reset();
    Fuzz_EndInput();
    return 0;
}
