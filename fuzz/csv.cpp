// A CSV file read into a grid (load_csv).
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTarget.h"

ZK_FUZZ_TARGET(csv)
{
    Fuzz_Init();
    if (!Fuzz_WriteFile(Fuzz_SaveArea() + "fuzz.csv", data, size)) return 0;
    FuzzVal grid = Fuzz_Call("load_csv", {FuzzVal("fuzz.csv")});
    if (grid.Real() >= 0) Fuzz_Call("ds_grid_write", {grid});
    Fuzz_EndInput();
    return 0;
}
