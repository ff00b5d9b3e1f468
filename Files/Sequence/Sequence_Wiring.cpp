#include "Files/Sequence/Sequence_Wiring.h"

#include "Files/Function/Function_Asset.h"
#include "Files/Sequence/Sequence.h"

void Sequence_InstallHooks()
{
    Asset_SetFamilyLookup(ASSET_SEQUENCE, Sequence_Find, Sequence_Name);
    Asset_SetFamilyLookup(ASSET_ANIMCURVE, AnimCurve_Find, AnimCurve_Name);
}
