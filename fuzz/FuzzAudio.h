// The audio targets' context: a memory sink the fuzzer never pumps, made once per process.
#pragma once

void Fuzz_InitAudio();
