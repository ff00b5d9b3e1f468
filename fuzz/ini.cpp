// Ini text (ini_open_from_string), looked up and written back by ini_close.
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTarget.h"

// Feeds the whole input in as ini text, then queries and changes section "a" between open and
// close.
ZK_FUZZ_TARGET(ini)
{
    Fuzz_Init();
    Fuzz_Call("ini_open_from_string", {FuzzVal(Fuzz_Text(data, size))});
    Fuzz_Call("ini_read_string", {FuzzVal("a"), FuzzVal("b"), FuzzVal("")});
    Fuzz_Call("ini_read_real", {FuzzVal("a"), FuzzVal("c"), FuzzVal(0)});
    Fuzz_Call("ini_section_exists", {FuzzVal("a")});
    // Comes after the lookups, so those see only what the input itself supplied.
    Fuzz_Call("ini_write_string", {FuzzVal("a"), FuzzVal("d"), FuzzVal("e")});
    Fuzz_Call("ini_close");
    Fuzz_EndInput();
    return 0;
}
