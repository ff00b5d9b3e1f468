// The gpu_* built-ins: render and sampler states read and set through the render-state manager,
// blend modes, fog, colour write mask, the state stack and its ds_map form, and the batch and
// texture flushes.
#pragma once

void GPU_RegisterBuiltins();
// Blend mode the four blend states form (0 normal, 1 add, 2 max, 3 subtract), -1 when none.
int GPU_BlendModeOfStates(unsigned src, unsigned dst, unsigned srcAlpha, unsigned dstAlpha);
