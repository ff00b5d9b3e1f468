// Global script CameraGlobalVariables: the culling rectangle's start values, in force until the
// start-up controller's first begin step rewrites them.
#include "game/Support/Ksl.h"

KSL_GLOBAL_SCRIPT(CameraGlobalVariables)
{
    ksl::SetGlobal("cameraLeftExtended", 0);
    ksl::SetGlobal("cameraTopExtended", 0);
    ksl::SetGlobal("cameraRightExtended", 1366);
    ksl::SetGlobal("cameraBottomExtended", 768);
}
