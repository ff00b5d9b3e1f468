// The animation-curve and sequence built-ins (animcurve_*, sequence_*).
#pragma once

void Function_Sequence_Register();
