// The text forms of the data structures (ds_*_read, current and legacy forms), each read back
// out with ds_*_write. The first byte picks the kind and the legacy switch.
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTarget.h"

ZK_FUZZ_TARGET(ds_text)
{
    if (size < 1) return 0;
    Fuzz_Init();
    static const char* const kKinds[] = {"list", "map", "grid", "stack", "queue", "priority"};
    const std::string kind = kKinds[(data[0] & 0x7F) % 6];
    const bool legacy = (data[0] & 0x80) != 0;
    const FuzzVal text(Fuzz_Text(data + 1, size - 1));
    FuzzVal id = kind == "grid" ? Fuzz_Call("ds_grid_create", {FuzzVal(2), FuzzVal(2)})
                                : Fuzz_Call(("ds_" + kind + "_create").c_str());
    Fuzz_Call(("ds_" + kind + "_read").c_str(), {id, text, FuzzVal(legacy ? 1 : 0)});
    Fuzz_Call(("ds_" + kind + "_write").c_str(), {id});
    Fuzz_EndInput();
    return 0;
}
