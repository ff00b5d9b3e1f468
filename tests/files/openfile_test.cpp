// The open-file layer: whole-file loads, in-memory reads and writes, and the save on close.
#include <cmath>
#include <cstring>

#include "Files/IO/LoadSaveFOpen.h"
#include "files_fixture.h"

using OpenFile = FilesSandbox;

TEST_F(OpenFile, ReadOnlyOpenOfAMissingFileFails) {
    EXPECT_EQ(LoadSave_fopen("missing.txt", "rb"), nullptr);
    EXPECT_EQ(LoadSave_fopen("missing.txt", "rt"), nullptr);
}

TEST_F(OpenFile, WriteModesAndTheirSaves) {
    WriteFile(program + "log.txt", "old");
    struct {
        const char* mode;
        const char* add;
        const char* saved;
    } cases[] = {
        {"w", "new", "new"},       // "w" never reads the old file
        {"a", "+more", "old+more"},  // "a" starts at the end of the shipped content
        {"rw", "N", "Nld"},         // read and write keeps the loaded content
    };
    for (auto& c : cases) {
        // The save left by the previous mode is removed, so the file compared below can only come
        // from this case's close.
        std::remove((save + "log.txt").c_str());
        LoadSaveFile* f = LoadSave_fopen("log.txt", c.mode);
        ASSERT_NE(f, nullptr) << c.mode;
        LoadSave_fwrite(c.add, 1, std::strlen(c.add), f);
        EXPECT_TRUE(LoadSave_fclose(f));
        EXPECT_EQ(ReadFile(save + "log.txt"), c.saved) << c.mode;
        // Writing goes to a copy in the save area; the shipped file must stay "old" in every mode.
        EXPECT_EQ(ReadFile(program + "log.txt"), "old") << c.mode;
    }
}

TEST_F(OpenFile, ByteOrderMarkIsSkippedOnlyInTextMode) {
    WriteFile(program + "bom.txt", "\xEF\xBB\xBFhi");
    LoadSaveFile* t = LoadSave_fopen("bom.txt", "rt");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(LoadSave_fgetc(t), 'h');
    LoadSave_fclose(t);
    LoadSaveFile* b = LoadSave_fopen("bom.txt", "rb");
    ASSERT_NE(b, nullptr);
    // The byte comes back as 0 to 255, so 0xEF is not turned into a negative number.
    EXPECT_EQ(LoadSave_fgetc(b), 0xEF);
    LoadSave_fclose(b);
}

TEST_F(OpenFile, ReadsClampAndGetcPastTheEndGivesFF) {
    LoadSaveFile* f = LoadSave_fopenMemory("ab", 2);
    char buf[8] = {};
    EXPECT_EQ(LoadSave_fread(buf, 1, 8, f), 2u);
    EXPECT_TRUE(LoadSave_feof(f));
    // 0xFF is also a legal byte value, so only LoadSave_feof tells the end of the data from a real
    // 0xFF.
    EXPECT_EQ(LoadSave_fgetc(f), 0xFF);
    EXPECT_EQ(LoadSave_fseek(f, 0, 0), 0);
    EXPECT_EQ(LoadSave_fgetc(f), 'a');
    // The position is 1 after reading 'a', so -5 from the current position would give -4. The call
    // still reports success with 0.
    EXPECT_EQ(LoadSave_fseek(f, -5, 1), 0);  // never below 0
    EXPECT_EQ(LoadSave_fseek(f, 1, 7), 0);   // unknown origin leaves the position
    LoadSave_fclose(f);
}

TEST_F(OpenFile, WritePastTheEndFillsTheGapWithZeros) {
    LoadSaveFile* f = LoadSave_fopen("gap.bin", "wb");
    ASSERT_NE(f, nullptr);
    // The file is empty here. Seeking to 3 and writing one byte gives a size of 4: three zeros and
    // then the 'x'.
    LoadSave_fseek(f, 3, 0);
    LoadSave_fwrite("x", 1, 1, f);
    EXPECT_EQ(LoadSave_fsize(f), 4);
    EXPECT_TRUE(LoadSave_fclose(f));
    // The explicit length is needed because a string built from the bare literal would stop at the
    // first zero.
    EXPECT_EQ(ReadFile(save + "gap.bin"), std::string("\0\0\0x", 4));
}

TEST_F(OpenFile, PutsAddsCarriageReturnsOnlyBeforeLoneLineFeeds) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"a\nb", "a\r\nb"}, {"a\r\nb", "a\r\nb"}, {"\n", "\r\n"}, {"\n\n", "\r\n\r\n"}, {"plain", "plain"},
    };
    for (auto& c : cases) {
        LoadSaveFile* f = LoadSave_fopenMemory(nullptr, 0);
        LoadSave_fputs(f, c.in);
        EXPECT_EQ(f->buffer, c.out) << c.in;
        LoadSave_fclose(f);
    }
}

TEST_F(OpenFile, ScanRealSkipsBlanksAndStopsAfterTheNumber) {
    const char text[] = "  3.5e2x\n-7 inf";
    // The terminator is left out of the data, otherwise one byte would remain after "inf" and the
    // end check below would fail.
    LoadSaveFile* f = LoadSave_fopenMemory(text, sizeof text - 1);
    EXPECT_DOUBLE_EQ(LoadSave_fscanReal(f), 350.0);
    EXPECT_EQ(LoadSave_fgetc(f), 'x');
    // The 'x' has been consumed by the fgetc above, so the scan starts at the line feed, skips it
    // as a blank and reads -7.
    EXPECT_DOUBLE_EQ(LoadSave_fscanReal(f), -7.0);
    EXPECT_TRUE(std::isinf(LoadSave_fscanReal(f)));
    EXPECT_TRUE(LoadSave_feof(f));
    // With nothing left to scan the result is 0.0, the same as for a real zero.
    EXPECT_DOUBLE_EQ(LoadSave_fscanReal(f), 0.0);
    LoadSave_fclose(f);
}

TEST_F(OpenFile, RefusedPathFailsTheSaveOnClose) {
    // The open succeeds even for a path the save area refuses. The refusal shows only in the
    // result of the close, so callers that write must check it.
    LoadSaveFile* f = LoadSave_fopen("/etc/zk_refused.txt", "w");
    ASSERT_NE(f, nullptr);
    LoadSave_fputs(f, "x");
    EXPECT_FALSE(LoadSave_fclose(f));
}
