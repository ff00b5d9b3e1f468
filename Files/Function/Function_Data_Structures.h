// The ds_* built-ins and their registration.
#pragma once

#include "Files/Code/RValue.h"

// Registers every ds_* built-in (precision, exists, stacks, queues, lists, maps with the secure
// saves, priority queues, grids) with the built-in table.
void Function_Data_Structures_Register();
// Registers ds_map_secure_save, ds_map_secure_load and their buffer forms.
void Function_DS_Secure_Register();
// Installs the checked or the release variants of ds_grid_set and ds_grid_get; the release
// variants keep the index checks.
void Function_Data_Structures_SetGridAccessors(bool checked);

// Checked mode of the grid built-ins (mixed-kind warnings of the min and max aggregates).
extern bool g_DsGridChecked;
// The motion-planning layer's conversion of a data grid (installed by that layer).
extern void (*g_pfnMPGridFromDataGrid)(int motionGrid, int dataGrid, const RValue* function);

// The device tag that binds a secure map save to this machine: 80 lowercase hex characters.
void DsSecure_MakeDeviceTag(char out[81]);
bool DsSecure_CheckDeviceTag(const char* stored80);
