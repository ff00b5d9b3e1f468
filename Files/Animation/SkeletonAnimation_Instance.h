// What the instance record needs of the skeletal sprites: its skeleton state goes with it.
#pragma once

class CInstance;

// Frees the instance's skeleton state (the instance is being deleted); deferred while a pose runs
// event scripts.
void Skeleton_ForgetInstance(CInstance* instance);
// The copy's skeleton state becomes a copy of the source's (instance_copy, room copies); none when
// the source has none.
void Skeleton_CopyInstance(CInstance* to, const CInstance& from);
