// objDebugBlock: a marker of the server's path finding; idFlag tells the kinds apart (0 none yet,
// 1 a path end point, 2 a line-of-sight tile).
#include "game/Support/Ksl.h"

KSL_EVENT(objDebugBlock, Create, 0) { ksl::Set(self, "idFlag", ksl::Value::Int64(0)); }
