// The highscore table and its file.
#include "Files/Function/Function_Highscore.h"
#include "files_fixture.h"

using Highscores = FilesSandbox;

// The functions share one table, so it is cleared first. A new score goes behind equal ones: the
// second 50 lands at position 3. Positions run from 1 to 10; 0 and 11 give an empty name.
TEST_F(Highscores, ClearAndOrderOfEqualScores) {
    Highscore_Clear();
    EXPECT_STREQ(Highscore_Name(1), "<nobody>");
    EXPECT_EQ(Highscore_Value(10), 0);
    Highscore_Add("first50", 50);
    Highscore_Add("top", 70);
    Highscore_Add("second50", 50);
    EXPECT_STREQ(Highscore_Name(1), "top");
    EXPECT_STREQ(Highscore_Name(2), "first50");
    EXPECT_STREQ(Highscore_Name(3), "second50");
    EXPECT_STREQ(Highscore_Name(0), "");
    EXPECT_STREQ(Highscore_Name(11), "");
    // The scores 100 to 109 each beat 70, so these ten push out the three earlier entries.
    for (int i = 0; i < 10; ++i) Highscore_Add("filler", 100 + i);
    Highscore_Add("low", 1);  // beats none of the ten
    for (int p = 1; p <= 10; ++p) EXPECT_STREQ(Highscore_Name(p), "filler");
    Highscore_Save();
}

TEST_F(Highscores, FileLayoutPadsNamesAndRoundTrips) {
    Highscore_Clear();
    Highscore_Load();  // clears the changed flag
    Highscore_Add("abcde", 42);
    ASSERT_TRUE(Highscore_Changed());
    Highscore_Save();
    EXPECT_FALSE(Highscore_Changed());
    std::string bytes = ReadFile(save + "hiscore.dat");
    ASSERT_GE(bytes.size(), 24u);
    EXPECT_EQ(bytes.substr(0, 4), "HISC");
    // Little-endian length. The uint8_t casts stop sign extension of bytes from 0x80 up, and the
    // top byte is widened because a shift by 24 could overflow int.
    uint32_t length = (uint8_t)bytes[4] | (uint8_t)bytes[5] << 8 | (uint8_t)bytes[6] << 16 | (uint32_t)(uint8_t)bytes[7] << 24;
    EXPECT_EQ(length, bytes.size());
    // The explicit size keeps the zero bytes. The name length 5 is padded with 0xF0 to 8 bytes, so
    // the score 42 (0x2A) starts at 12 + 8 = 20.
    EXPECT_EQ(bytes.substr(8, 4), std::string("\x05\0\0\0", 4));
    EXPECT_EQ(bytes.substr(12, 8), "abcde\xF0\xF0\xF0");
    EXPECT_EQ(bytes.substr(20, 4), std::string("\x2A\0\0\0", 4));

    Highscore_Clear();
    Highscore_Load();
    EXPECT_STREQ(Highscore_Name(1), "abcde");
    EXPECT_EQ(Highscore_Value(1), 42);
    EXPECT_STREQ(Highscore_Name(2), "<nobody>");
    EXPECT_EQ(Highscore_Value(2), 0);
}

// An entry of name length 0 has no name and reads the score that follows.
TEST_F(Highscores, AnEntryWithoutANameReadsItsScore) {
    // The stated length 0x18 covers 24 of the 28 bytes. The second entry's score starts at 24,
    // past that end, so the entry is not taken.
    std::string bytes("HISC\x18\0\0\0" "\0\0\0\0" "\x07\0\0\0" "\x01\0\0\0" "a\xF0\xF0\xF0" "\x05\0\0\0", 28);
    WriteFile(save + "hiscore.dat", bytes);
    Highscore_Clear();
    Highscore_Load();
    EXPECT_STREQ(Highscore_Name(1), "");
    EXPECT_EQ(Highscore_Value(1), 7);
    EXPECT_STREQ(Highscore_Name(2), "<nobody>");  // beyond the stated length: left as it was
    EXPECT_EQ(Highscore_Value(2), 0);
}

TEST_F(Highscores, DamagedFilesAreIgnored) {
    Highscore_Clear();
    Highscore_Load();
    Highscore_Add("keep", 9);
    Highscore_Save();
    std::string good = ReadFile(save + "hiscore.dat");
    std::string overstated = good;
    overstated[4] = (char)0xFF;  // stated length above the real size
    std::string longName = good;
    longName[8] = (char)0x01;    // name length 257: reading stops
    longName[9] = (char)0x01;
    // The eight-byte text states its own size correctly, so it is the wrong tag that rules it out.
    for (const std::string& bad : {overstated, std::string("HIS"), std::string("XXXX\x08\0\0\0", 8), longName}) {
        WriteFile(save + "hiscore.dat", bad);
        // Clearing removes the last state of the table, so a "<nobody>" afterwards shows that the
        // load took nothing from the file.
        Highscore_Clear();
        Highscore_Load();
        EXPECT_STREQ(Highscore_Name(1), "<nobody>");
        EXPECT_EQ(Highscore_Value(1), 0);
    }
}

// Highscore_Save writes only after a change. The load resets the changed flag, so the save that
// follows creates no file.
TEST_F(Highscores, UnchangedTableIsNotWritten) {
    Highscore_Clear();
    Highscore_Load();
    Highscore_Save();
    EXPECT_EQ(ReadFile(save + "hiscore.dat"), "<missing>");
}
