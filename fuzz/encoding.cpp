// Base64 texts (base64_decode, buffer_base64_decode) and compressed buffers (buffer_decompress).
// The first byte picks the built-in.
#include "Files/Buffer/Buffer_Manager.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTarget.h"

ZK_FUZZ_TARGET(encoding)
{
    if (size < 1) return 0;
    Fuzz_Init();
    switch (data[0] % 3) {
    case 0: Fuzz_Call("base64_decode", {FuzzVal(Fuzz_Text(data + 1, size - 1))}); break;
    case 1: Fuzz_Call("buffer_base64_decode", {FuzzVal(Fuzz_Text(data + 1, size - 1))}); break;
    default: {
        const int buffer = Buffer_CreateFromData(const_cast<uint8_t*>(data + 1), static_cast<int>(size - 1), false,
                                                 3 /* copies the bytes */, 1);
        if (buffer >= 0) Fuzz_Call("buffer_decompress", {FuzzVal(buffer)});
        break;
    }
    }
    Fuzz_EndInput();
    return 0;
}
