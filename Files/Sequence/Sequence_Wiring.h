// What the rest of the engine calls of the sequence subsystem: the hooks installed at start-up
// and the data file's passes.
#pragma once

// Installs the asset lookups of sequences and animation curves and the layer hooks.
void Sequence_InstallHooks();
