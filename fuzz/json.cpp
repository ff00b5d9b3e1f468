// json_parse and json_decode, their results written back out (json_stringify, json_encode).
// The first byte picks the built-in.
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTarget.h"

ZK_FUZZ_TARGET(json)
{
    if (size < 1) return 0;
    Fuzz_Init();
    {
        // The values go before the collection at the end of the input (it does not see them).
        const FuzzVal text(Fuzz_Text(data + 1, size - 1));
        if (data[0] & 1) {
            FuzzVal value = Fuzz_Call("json_parse", {text});
            Fuzz_Call("json_stringify", {value});
        } else {
            FuzzVal map = Fuzz_Call("json_decode", {text});
            if (map.Real() >= 0) Fuzz_Call("json_encode", {map});
        }
    }
    Fuzz_EndInput();
    return 0;
}
