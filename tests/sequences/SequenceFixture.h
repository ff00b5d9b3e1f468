// Shared set-up of the in-process sequence tests: the engine's object set, empty sequence and
// curve tables, console lines collected, and data files built by the writer and read back.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/GC.h"
#include "Files/Run/GameData.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/Sequence_Reader.h"
#include "Platform/Console.h"
#include "tests/support/DataFileWriter.h"

namespace seqtest {

inline std::string& ConsoleText()
{
    static std::string text;
    return text;
}
inline void CaptureConsole(const char* text) { ConsoleText() += text ? text : ""; }

class SequenceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!g_pGCObjectContainer) g_pGCObjectContainer = new GCObjectContainer();
        Sequence_FreeAll();
        ConsoleText().clear();
        Console_SetOutputCallback(CaptureConsole);
    }
    void TearDown() override
    {
        Console_SetOutputCallback(nullptr);
        Sequence_FreeAll();
    }

    // Builds the writer's file and loads its ACRV and SEQN chunks in file order; the reason of
    // the first refusal, or "" when both loaded.
    std::string Load(datafile::DataFileWriter& w)
    {
        image = w.Build();
        std::vector<DataChunk> chunks;
        std::string error;
        if (!GameData_WalkChunks(image.data(), image.size(), chunks, error)) return "walk: " + error;
        for (const DataChunk& c : chunks) {
            const char* why = "";
            const std::string tag = c.tag;
            bool ok = true;
            if (tag == "ACRV") ok = ACRV_Load(image.data() + c.offset, c.size, image.data(), image.size(), &why);
            if (tag == "SEQN") ok = SEQN_Load(image.data() + c.offset, c.size, image.data(), image.size(), &why);
            if (!ok) return why;
        }
        return "";
    }

    std::vector<uint8_t> image;
};

// The tracks of a list, first to last.
inline std::vector<CSequenceBaseTrack*> List(CSequenceBaseTrack* first)
{
    std::vector<CSequenceBaseTrack*> out;
    for (CSequenceBaseTrack* t = first; t; t = t->nextSibling) out.push_back(t);
    return out;
}

}  // namespace seqtest
