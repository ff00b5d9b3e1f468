// The effect built-ins (fx_*) and the layer effect built-ins (layer_set_fx, layer_get_fx,
// layer_clear_fx, layer_enable_fx, layer_fx_is_enabled).
#pragma once

void Effects_RegisterBuiltins();
