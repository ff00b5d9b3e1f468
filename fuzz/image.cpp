// The image decoders behind textures and sprite_add: PNG, GIF, JPEG, raw and the packed formats
// (plain and inside bzip2), by the kind their first bytes name.
#include "Files/Graphics_API/Image_Decode.h"
#include "Platform/MemoryManager.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTarget.h"

ZK_FUZZ_TARGET(image)
{
    Fuzz_Init();
    int32_t w = 0, h = 0;
    const bool sized = Image_GetSize(data, size, &w, &h);
    if (uint8_t* pixels = Image_Decode(data, size, &w, &h, false)) {
        FUZZ_CHECK(w > 0 && h > 0);
        MemoryManager_Free(pixels);
    }
    (void)sized;
    if (Image_GetKind(data, size) == IMAGE_GIF) {
        if (uint8_t* pixels = ReadGIF(data, size, &w, &h, false, true)) MemoryManager_Free(pixels);
    }
    return 0;
}
