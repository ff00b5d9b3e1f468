// What the instance record needs of the skeletal sprites: its skeleton state goes with it.
#pragma once

class CInstance;

// Frees the instance's skeleton state (the instance is being deleted); deferred while a pose runs
// event scripts.
void Skeleton_ForgetInstance(CInstance* instance);
