// The audio chunks of a test data file: SOND (sound assets), AGRP (audio groups) and AUDO (the
// sounds' bytes), and RIFF/WAVE images made at test time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/DataFileWriter.h"

namespace datafile {

struct SoundSpec {
    bool empty = false;           // the slot's offset is 0
    std::string name = "snd0";
    int32_t kind = 0;             // 0: a WAV sound; 1-99 or 100: streamed; 102 compressed; 103 decoded on load
    std::string fileName = "snd0.wav";
    float volume = 1.0f;
    int32_t group = 0;
    int32_t audioIndex = 0;       // entry of the AUDO chunk
};

// SOND: one 36-byte entry per sound.
ChunkWriter& SoundChunk(DataFileWriter& w, const std::vector<SoundSpec>& sounds);
// AGRP: one entry per group, each holding its name.
ChunkWriter& AudioGroupChunk(DataFileWriter& w, const std::vector<std::string>& names);
// AUDO: one entry {uint32 n, n bytes} per image; an empty image gives offset 0.
ChunkWriter& AudioChunk(DataFileWriter& w, const std::vector<std::vector<uint8_t>>& images);

// A PCM WAV image of 16-bit samples (interleaved when channels is 2).
std::vector<uint8_t> WavImage16(int channels, int rate, const std::vector<int16_t>& samples);

// An audio group file "audiogroup<n>.dat": "FORM", a size, then one AUDO chunk whose entry
// offsets count from the start of the file; an empty image gives offset 0.
std::vector<uint8_t> AudioGroupFile(const std::vector<std::vector<uint8_t>>& images);

// 16-bit samples of a sine (the same in every channel), amplitude in sample units, plus a
// fixed pseudo-random noise of at most noise units (0: a pure sine).
std::vector<int16_t> SineSamples(int channels, int rate, int frames, double hz, int amplitude, int noise = 0);
// An Ogg Vorbis image encoded with oggenc from such a WAV (amplitude 12000) written into dir;
// empty (with the reason in *error) when the encoder cannot run. Noise makes the stream span
// many pages.
std::vector<uint8_t> EncodeOggSine(const std::string& dir, int channels, int rate, int frames, double hz,
                                   std::string* error, int noise = 0);

}  // namespace datafile
