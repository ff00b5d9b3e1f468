// The file, folder, file-name, ini and highscore built-ins as scripts call them.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Function/Function_System.h"
#include "builtin_call.h"

using FileText = BuiltinFiles;

TEST_F(FileText, WriteThenReadLinesRoundTrip) {
    Val f = Call("file_text_open_write", {"data.txt"});
    ASSERT_GE(f.real(), 1);
    Call("file_text_write_string", {f, "abc"});
    Call("file_text_writeln", {f});
    Call("file_text_write_string", {f, "xyz"});
    Call("file_text_writeln", {f});
    Call("file_text_close", {f});
    // Each writeln ends its line with "\r\n". The text goes to the save area, and the program
    // folder stays untouched.
    EXPECT_EQ(ReadFile(save + "data.txt"), "abc\r\nxyz\r\n");
    EXPECT_EQ(ReadFile(program + "data.txt"), "<missing>");

    Val r = Call("file_text_open_read", {"data.txt"});
    ASSERT_GE(r.real(), 1);
    // file_text_readln returns the line together with its terminator, while file_text_read_string
    // leaves the terminator unread.
    EXPECT_EQ(Call("file_text_readln", {r}).str(), "abc\r\n");
    EXPECT_EQ(Call("file_text_readln", {r}).str(), "xyz\r\n");
    EXPECT_EQ(Call("file_text_eof", {r}).real(), 1);
    // Reading past the end gives an empty string and, as the last check shows, no runtime error.
    EXPECT_EQ(Call("file_text_readln", {r}).str(), "");
    Call("file_text_close", {r});
    EXPECT_TRUE(Errors().empty());
}

TEST_F(FileText, ReadStringStopsAtTheLineEnd) {
    Val f = Call("file_text_open_from_string", {"first line\nsecond 2.5 rest"});
    EXPECT_EQ(Call("file_text_read_string", {f}).str(), "first line");
    // The position now rests on the "\n", so eoln is true and another read_string returns nothing.
    // Only readln moves past the terminator; a loop using read_string alone would never reach the
    // second line.
    EXPECT_EQ(Call("file_text_eoln", {f}).real(), 1);
    EXPECT_EQ(Call("file_text_read_string", {f}).str(), "");
    EXPECT_EQ(Call("file_text_readln", {f}).str(), "\n");
    EXPECT_EQ(Call("file_text_read_string", {f}).str(), "second 2.5 rest");
    Call("file_text_close", {f});
    Val g = Call("file_text_open_from_string", {"second 2.5 rest"});
    Call("file_text_read_real", {g});  // no number at the start: 0, nothing consumed but blanks
    // Offset 7 from the start skips "second " (six letters and a blank), so the next read starts
    // at "2.5". The read stops right after the number, which is why the blank still leads " rest".
    LoadSave_fseek(File_TextFile((int)g.real()), 7, 0);
    EXPECT_DOUBLE_EQ(Call("file_text_read_real", {g}).real(), 2.5);
    EXPECT_EQ(Call("file_text_read_string", {g}).str(), " rest");
    // An argument that is not a string gives -1 and a log line; this message is looked for in the
    // log, not among the captured runtime errors.
    EXPECT_EQ(Call("file_text_open_from_string", {Val(5)}).real(), -1);
    EXPECT_TRUE(Logged("ERROR!!! :: wrong type for filename"));
}

TEST_F(FileText, WriteRealUsesSixSignificantDigitsAndASpace) {
    Val f = Call("file_text_open_write", {"n.txt"});
    Call("file_text_write_real", {f, 3.14159265});
    Call("file_text_write_real", {f, 1e20});
    // Line ends are normalised on writing: the existing "\r\n" stays as it is and the lone "\n"
    // becomes "\r\n".
    Call("file_text_write_string", {f, "a\r\nb\nc"});
    Call("file_text_close", {f});
    EXPECT_EQ(ReadFile(save + "n.txt"), "3.14159 1e+20 a\r\nb\r\nc");
}

TEST_F(FileText, ByteOrderMarkSkippedForTextNotForBinary) {
    // The hex escape \xBF ends at the "h" because that is no hex digit. Text starting with a
    // letter from a to f would be swallowed by the escape and would need a split literal.
    WriteFile(program + "bom.txt", "\xEF\xBB\xBFhello");
    Val t = Call("file_text_open_read", {"bom.txt"});
    EXPECT_EQ(Call("file_text_read_string", {t}).str(), "hello");
    Val b = Call("file_bin_open", {"bom.txt", 0});
    // 239 is 0xEF, the first byte of the mark, so a binary open starts at the true beginning of
    // the file.
    EXPECT_EQ(Call("file_bin_read_byte", {b}).real(), 239);
}

TEST_F(FileText, MissingFileAndRefusedPath) {
    EXPECT_EQ(Call("file_text_open_read", {"nowhere.txt"}).real(), -1);
    EXPECT_TRUE(Logged("ERROR!!! :: Failed to open file: nowhere.txt"));
    // A refused write path still gives a slot; the writing rule logs the refusal, the writes stay
    // in memory and the save at the close is refused too: no file appears.
    Val w = Call("file_text_open_write", {"/tmp/zk_denied_dir/zk_denied.txt"});
    EXPECT_GE(w.real(), 1);
    EXPECT_TRUE(Logged("Error! not allowing file operation with filename '/tmp/zk_denied_dir/zk_denied.txt'."));
    Call("file_text_write_string", {w, "kept out"});
    // No error here shows that the slot counts as open for writing, although its path was refused.
    EXPECT_FALSE(ErrorSeen("File not opened for writing."));
    Call("file_text_close", {w});
    struct stat st;
    // Even the parent folder must not appear, so the refusal has to come before any folder is
    // created.
    EXPECT_NE(stat("/tmp/zk_denied_dir", &st), 0);
    EXPECT_EQ(Call("file_bin_open", {"nowhere.bin", 0}).real(), -1);
    EXPECT_TRUE(Logged("Error opening binary file nowhere.bin"));
}

TEST_F(FileText, AppendCopiesAShippedFileFirst) {
    WriteFile(program + "log.txt", "old\r\n");
    // log.txt exists only in the program folder here. Its content has to reach the save area
    // before the new text is added, or the saved file would hold just "new".
    Val f = Call("file_text_open_append", {"log.txt"});
    ASSERT_GE(f.real(), 1);
    Call("file_text_write_string", {f, "new"});
    Call("file_text_close", {f});
    EXPECT_EQ(ReadFile(save + "log.txt"), "old\r\nnew");
    EXPECT_EQ(ReadFile(program + "log.txt"), "old\r\n");
}

TEST_F(FileText, OnlyBinaryFilesStillOpenAtTheEndAreSaved) {
    Val t = Call("file_text_open_write", {"left_open.txt"});
    Call("file_text_write_string", {t, "dropped"});
    Val b = Call("file_bin_open", {"left_open.bin", 1});
    Call("file_bin_write_byte", {b, 7});
    // Stands in for the end of the game with both files still open: the text file's content is
    // discarded, the binary file's is written out.
    File_CloseAll();
    EXPECT_FALSE(std::filesystem::exists(save + "left_open.txt"));
    EXPECT_EQ(ReadFile(save + "left_open.bin"), "\x07");
    // The text table is empty afterwards all the same.
    EXPECT_EQ(Call("file_text_write_string", {t, "x"}).kind(), VALUE_UNDEFINED);
    EXPECT_TRUE(ErrorSeen("File not opened for writing."));
}

TEST_F(FileText, TablesHoldThirtyOneFilesEach) {
    // Slots are numbered from 1, and the text and binary tables count separately, so both opens
    // return the same i in each round. Nothing is closed here; TearDown empties the tables.
    for (int i = 1; i <= 31; ++i) {
        EXPECT_EQ(Call("file_text_open_from_string", {"x"}).real(), i);
        EXPECT_EQ(Call("file_bin_open", {"b" + std::to_string(i), 1}).real(), i);
    }
    EXPECT_EQ(Call("file_text_open_from_string", {"x"}).real(), -1);
    EXPECT_EQ(Call("file_bin_open", {"one_more", 1}).real(), -1);
    // One refusal for each table, so the message must have been reported exactly twice.
    EXPECT_EQ(std::count(Errors().begin(), Errors().end(), "Cannot open another file (maximum exceeded)."), 2);
}

TEST_F(FileText, MisuseReportsTheDocumentedErrors) {
    // The two opens take text slots 1 and 2. Slot 9 is then in range but unused, while 0 and 32
    // lie just outside the valid 1 to 31. No binary file is open, so each binary case fails
    // whatever its number.
    Val reading = Call("file_text_open_from_string", {"x"});
    Val writing = Call("file_text_open_write", {"w.txt"});
    struct {
        const char* builtin;
        std::vector<Val> args;
        const char* error;
    } cases[] = {
        {"file_text_close", {Val(0)}, "Trying to close text file that has not been opened."},
        {"file_text_close", {Val(32)}, "Trying to close text file that has not been opened."},
        {"file_text_readln", {writing}, "File is not opened for reading."},
        {"file_text_eof", {Val(9)}, "File is not opened for reading."},
        {"file_text_write_string", {reading, Val("x")}, "File not opened for writing."},
        {"file_text_writeln", {Val(9)}, "File not opened for writing."},
        {"file_bin_close", {Val(3)}, "Trying to close unopened file."},
        {"file_bin_rewrite", {Val(-1)}, "Trying to rewrite unopened file."},
        {"file_bin_size", {Val(40)}, "File is not opened."},
        {"file_bin_read_byte", {Val(2)}, "File is not opened."},
    };
    for (auto& c : cases) {
        // Several cases share a message, so without this clear an earlier case could satisfy a
        // later one.
        Errors().clear();
        int id = -1;
        ASSERT_TRUE(Function_Find(c.builtin, &id));
        Val result;
        std::vector<RValue> raw;
        // The values are borrowed from the case table, which outlives the call. The arguments are
        // in a vector, which Call does not take, so the entry is looked up and invoked directly
        // and CurrentBuiltinEntry is not set.
        for (Val& a : c.args) raw.push_back(a.v);
        Invoke(Function_Entry(id)->function, result, raw);
        EXPECT_TRUE(ErrorSeen(c.error)) << c.builtin;
    }
}

using FileBin = BuiltinFiles;

TEST_F(FileBin, BytesRoundTripWithSeekSizeAndRewrite) {
    // The second argument is the mode: 0 opens for reading, 1 for writing and 2 for both.
    Val f = Call("file_bin_open", {"bytes.bin", 1});
    ASSERT_GE(f.real(), 1);
    // The values run from 256 to 511 so that each one needs truncating: 456, for instance, is
    // stored as 200.
    for (int i = 0; i < 256; ++i) Call("file_bin_write_byte", {f, i + 256});  // low 8 bits
    EXPECT_EQ(Call("file_bin_size", {f}).real(), 256);
    // A refused read returns 0, which is also a valid byte, so only the reported error tells the
    // two apart.
    EXPECT_EQ(Call("file_bin_read_byte", {f}).real(), 0);  // write-only
    EXPECT_TRUE(ErrorSeen("Error reading byte."));
    Call("file_bin_close", {f});
    std::string bytes = ReadFile(save + "bytes.bin");
    ASSERT_EQ(bytes.size(), 256u);
    // Where char is signed, byte 200 would compare as -56 without the cast.
    EXPECT_EQ((uint8_t)bytes[200], 200);

    Val r = Call("file_bin_open", {"bytes.bin", 2});
    Call("file_bin_seek", {r, 250});
    EXPECT_EQ(Call("file_bin_read_byte", {r}).real(), 250);
    EXPECT_EQ(Call("file_bin_position", {r}).real(), 251);
    // A negative position is clamped to the start of the file.
    Call("file_bin_seek", {r, -4});
    EXPECT_EQ(Call("file_bin_position", {r}).real(), 0);
    Call("file_bin_write_byte", {r, 99});
    Call("file_bin_seek", {r, 256});
    // The write-only read above left the same message behind, so it is cleared before reading at
    // offset 256, the end of the 256-byte file.
    Errors().clear();
    EXPECT_EQ(Call("file_bin_read_byte", {r}).real(), 0);
    EXPECT_TRUE(ErrorSeen("Error reading byte."));
    Call("file_bin_close", {r});
    bytes = ReadFile(save + "bytes.bin");
    ASSERT_EQ(bytes.size(), 256u);  // read-write keeps the loaded content
    EXPECT_EQ((uint8_t)bytes[0], 99);

    Val w = Call("file_bin_open", {"bytes.bin", 0});
    // The file was opened in mode 0, yet after the rewrite it is empty and accepts writes, so the
    // single byte written next is all that remains on disk.
    Call("file_bin_rewrite", {w});
    Call("file_bin_write_byte", {w, 1});
    Call("file_bin_close", {w});
    EXPECT_EQ(ReadFile(save + "bytes.bin"), "\x01");
}

TEST_F(FileBin, OpenForWritingAndCloseLeavesAnEmptyFile) {
    Val f = Call("file_bin_open", {"sub/empty.bin", 1});
    Call("file_bin_close", {f});
    // ReadFile gives "<missing>" for an absent file, so an empty string proves that the file, and
    // the folder "sub" with it, was created.
    EXPECT_EQ(ReadFile(save + "sub/empty.bin"), "");
}

using FileSystem = BuiltinFiles;

TEST_F(FileSystem, ExistsDeleteCopyRename) {
    WriteFile(program + "shipped.txt", "S");
    EXPECT_EQ(Call("file_exists", {"shipped.txt"}).real(), 1);
    EXPECT_EQ(Call("file_exists", {"nothing.txt"}).real(), 0);
    // The result is 0 because the save area has no such file, even though file_exists finds the
    // one in the program folder.
    EXPECT_EQ(Call("file_delete", {"shipped.txt"}).real(), 0);  // only the save area is touched
    EXPECT_EQ(ReadFile(program + "shipped.txt"), "S");

    // The return conventions differ: file_copy gives 0 for success and -1 for failure, while
    // file_rename and file_delete give 1 for success.
    EXPECT_EQ(Call("file_copy", {"shipped.txt", "copy/c.txt"}).real(), 0);
    EXPECT_EQ(ReadFile(save + "copy/c.txt"), "S");
    // The destination's folders are made before the source is opened, so a failed copy leaves them.
    EXPECT_EQ(Call("file_copy", {"nothing.txt", "made/x.txt"}).real(), -1);
    EXPECT_TRUE(Logged("Unable to open source file nothing.txt"));
    EXPECT_TRUE(std::filesystem::is_directory(save + "made"));
    EXPECT_FALSE(std::filesystem::exists(save + "made/x.txt"));
    EXPECT_EQ(Call("file_copy", {"shipped.txt", "/etc/zk_copy.txt"}).real(), -1);

    EXPECT_EQ(Call("file_rename", {"copy/c.txt", "copy/d.txt"}).real(), 1);
    EXPECT_EQ(ReadFile(save + "copy/d.txt"), "S");
    // A file that exists only in the program folder is not renamed, and the result is undefined
    // rather than 0. Reading it with real() would hide that.
    EXPECT_EQ(Call("file_rename", {"shipped.txt", "moved.txt"}).kind(), VALUE_UNDEFINED);
    EXPECT_EQ(Call("file_delete", {"copy/d.txt"}).real(), 1);
    EXPECT_EQ(ReadFile(save + "copy/d.txt"), "<missing>");
}

TEST_F(FileSystem, DirectoriesAndFindLists) {
    EXPECT_EQ(Call("directory_create", {"saves/slot1"}).real(), 1);
    EXPECT_EQ(Call("directory_exists", {"saves/slot1"}).real(), 1);
    EXPECT_EQ(Call("directory_exists", {"saves/slot9"}).real(), 0);
    // a.txt exists in both areas to test that duplicates are dropped; b.dat must be left out by
    // the pattern.
    WriteFile(save + "a.txt", "1");
    WriteFile(save + "b.dat", "2");
    WriteFile(program + "a.txt", "3");
    WriteFile(program + "c.txt", "4");
    std::vector<std::string> found;
    // An empty string marks the end of the list. The loop relies on file_find_next returning a
    // string even when nothing is left: any other kind would read as "<not a string>" and the loop
    // would never end.
    for (Val n = Call("file_find_first", {"*.txt", 0}); n.str() != ""; n = Call("file_find_next"))
        found.push_back(n.str());
    Call("file_find_close");
    ASSERT_EQ(found.size(), 2u);  // each name once: the save area's first
    EXPECT_EQ(found[0], "a.txt");
    EXPECT_EQ(found[1], "c.txt");
    // Attribute 16 adds folders to the listing. With 0, as in the check after the loop, the folder
    // must not come up as the first name.
    Val dir = Call("file_find_first", {"*", 16});
    bool sawFolder = false;
    for (Val n = dir; n.str() != ""; n = Call("file_find_next")) sawFolder |= n.str() == "saves";
    EXPECT_TRUE(sawFolder);
    EXPECT_EQ(Call("file_find_first", {"*", 0}).str() == "saves", false);
    EXPECT_EQ(Call("file_find_next").kind(), VALUE_STRING);

    // A symbolic link inside the folder is removed, never followed.
    WriteFile(root + "/outside/keep.txt", "keep");
    // The link leads to a folder outside the save area. If the recursive delete descended through
    // it, keep.txt would be lost and the last check would fail.
    ASSERT_EQ(symlink((root + "/outside").c_str(), (save + "saves/slot1/link").c_str()), 0);
    Call("directory_destroy", {"saves"});
    EXPECT_EQ(Call("directory_exists", {"saves"}).real(), 0);
    EXPECT_EQ(ReadFile(root + "/outside/keep.txt"), "keep");
}

TEST_F(FileSystem, Attributes) {
    WriteFile(save + "ro.txt", "x");
    chmod((save + "ro.txt").c_str(), 0444);
    // Mode 0444 has no write bit, which is reported as attribute 1, read-only. The second argument
    // is a mask, so asking the same file for 16, the folder attribute, gives 0.
    EXPECT_EQ(Call("file_attributes", {"ro.txt", 1}).real(), 1);
    EXPECT_EQ(Call("file_attributes", {"ro.txt", 16}).real(), 0);
    EXPECT_EQ(Call("file_attributes", {"missing.txt", 55}).real(), 0);
    chmod((save + "ro.txt").c_str(), 0644);
}

TEST_F(FileSystem, FileNames) {
    // An old extension is cut at its last dot and the new one is joined exactly as given, so "png"
    // yields "a\\bpng". A missing dot is added only when the name had no extension. filename_ext
    // looks for the last dot in the whole path, folders included, hence ".b\\file".
    struct {
        const char* builtin;
        std::vector<Val> args;
        std::string expected;
    } cases[] = {
        {"filename_change_ext", {Val("a\\b.txt"), Val(".png")}, "a\\b.png"},
        {"filename_change_ext", {Val("a\\b.txt"), Val("png")}, "a\\bpng"},
        {"filename_change_ext", {Val("readme"), Val("png")}, "readme.png"},
        {"filename_change_ext", {Val("readme"), Val(".png")}, "readme.png"},
        {"filename_ext", {Val("C:\\a.b\\file")}, ".b\\file"},
        {"filename_ext", {Val("noext")}, ""},
        {"filename_name", {Val("c:\\x/y.txt")}, "y.txt"},
        {"filename_path", {Val("c:\\x\\y.txt")}, "c:\\x\\"},
        {"filename_dir", {Val("c:\\x\\y.txt")}, "c:\\x"},
        {"filename_dir", {Val("//y.txt")}, ""},  // the trailing separator is cut, a lone one too
        {"filename_drive", {Val("c:\\x\\y.txt")}, "c:"},
        {"filename_drive", {Val("/x/y.txt")}, ""},
        {"filename_path", {Val("")}, ""},
        {"filename_path", {Val("nowhere.txt")}, ""},
    };
    for (auto& c : cases) {
        int id = -1;
        ASSERT_TRUE(Function_Find(c.builtin, &id));
        Val result;
        std::vector<RValue> raw;
        for (Val& a : c.args) raw.push_back(a.v);
        Invoke(Function_Entry(id)->function, result, raw);
        EXPECT_EQ(result.str(), c.expected) << c.builtin << "(" << Val(c.args[0]).str() << ")";
    }
    // The same kind of bare name gave an empty path in the table, where no such file existed. Once
    // the file is there, filename_path returns the folder it was found in, with the trailing
    // separator, and filename_dir returns it without.
    WriteFile(program + "here.txt", "x");
    EXPECT_EQ(Call("filename_path", {"here.txt"}).str(), program);
    EXPECT_EQ(Call("filename_dir", {"here.txt"}).str(), program.substr(0, program.size() - 1));
    // A string value with a null payload is not the same as "": the result is empty in both cases,
    // but this one also reports an error.
    Val nullString = Val::Kind(VALUE_STRING, 0);
    EXPECT_EQ(Call("filename_dir", {nullString}).str(), "");
    EXPECT_TRUE(ErrorSeen("null string passed to filename_dir"));
}

TEST_F(FileSystem, ParametersAndEnvironment) {
    // The two bytes \xC3\xA9 are one UTF-8 character, and they must come back unchanged.
    setenv("ZK_FILES_TEST_VAR", "value \xC3\xA9", 1);
    EXPECT_EQ(Call("environment_get_variable", {"ZK_FILES_TEST_VAR"}).str(), "value \xC3\xA9");
    EXPECT_EQ(Call("environment_get_variable", {"ZK_FILES_TEST_UNSET"}).str(), "");
    double count = Call("parameter_count").real();
    // Both an index equal to the count and a negative index give an empty string.
    EXPECT_EQ(Call("parameter_string", {count}).str(), "");
    EXPECT_EQ(Call("parameter_string", {-1}).str(), "");
}

using IniBuiltins = BuiltinFiles;

TEST_F(IniBuiltins, ReadWriteAndClose) {
    Call("ini_open", {"game.ini"});
    // A numeric default is turned into text: a whole number without decimals, any other with two,
    // so 5.5 becomes "5.50".
    EXPECT_EQ(Call("ini_read_string", {"s", "missing", 5}).str(), "5");
    EXPECT_EQ(Call("ini_read_string", {"s", "missing", 5.5}).str(), "5.50");
    EXPECT_EQ(Call("ini_read_real", {"s", "missing", 7}).real(), 7);
    Call("ini_write_real", {"s", "half", 0.5});
    Call("ini_write_string", {"s", "quote", "say \"hi\""});
    // Reals are stored as text with six decimals, so 0.5 is kept as "0.500000" and parsed again by
    // ini_read_real.
    EXPECT_EQ(Call("ini_read_string", {"s", "half", ""}).str(), "0.500000");
    EXPECT_DOUBLE_EQ(Call("ini_read_real", {"s", "half", 0}).real(), 0.5);
    EXPECT_EQ(Call("ini_key_exists", {"s", "half"}).real(), 1);
    EXPECT_EQ(Call("ini_section_exists", {"t"}).real(), 0);
    // Any entry is stored as given (only its written form may not read back the same).
    Errors().clear();
    Call("ini_write_string", {"s", "odd key=", "line\nbreak"});
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(Call("ini_read_string", {"s", "odd key=", ""}).str(), "line\nbreak");
    // Removed before the close so that this entry does not appear in the text compared below.
    Call("ini_key_delete", {"s", "odd key="});
    Call("ini_open", {""});  // an empty name leaves the ini open
    EXPECT_EQ(Call("ini_key_exists", {"s", "half"}).real(), 1);
    // Closing returns the same text that it writes to disk. The newest key comes first in its
    // section: "quote" was added after "half" but precedes it.
    Val text = Call("ini_close");
    // A value holding a double quote is written unescaped and reads back cut at that quote.
    EXPECT_EQ(text.str(), "[s]\r\nquote=\"say \"hi\"\"\r\nhalf=\"0.500000\"\r\n");
    EXPECT_EQ(ReadFile(save + "game.ini"), text.str());

    Call("ini_open", {"game.ini"});
    // The stored line is quote="say "hi"", so the value ends at the quote before "hi" and keeps
    // its trailing blank.
    EXPECT_EQ(Call("ini_read_string", {"s", "quote", ""}).str(), "say ");
    // This deletion changes only the ini in memory. The file still holds the key afterwards
    // because File_CloseAll discards the change.
    Call("ini_key_delete", {"s", "quote"});
    Call("ini_section_delete", {"nothing"});
    File_CloseAll();  // an ini still open at the end is not written
    EXPECT_EQ(ReadFile(save + "game.ini"), text.str());
}

TEST_F(IniBuiltins, FromStringIsNeverWrittenAndMisuseIsReported) {
    Call("ini_open_from_string", {"[a]\nb=c\n"});
    EXPECT_EQ(Call("ini_read_string", {"a", "b", ""}).str(), "c");
    Call("ini_write_string", {"a", "d", "e"});
    // The unquoted value and the "\n" line ends of the input come out quoted and with "\r\n", and
    // the added key d stands before b.
    EXPECT_EQ(Call("ini_close").str(), "[a]\r\nd=\"e\"\r\nb=\"c\"\r\n");
    // No ini is open any more, so a second close returns an empty string.
    EXPECT_EQ(Call("ini_close").str(), "");
    Call("ini_read_string", {"a", "b", ""});
    EXPECT_TRUE(ErrorSeen("Trying to read from undefined INI file"));
    // The caller still gets its default, 3, when no ini is open.
    EXPECT_EQ(Call("ini_read_real", {"a", "b", 3}).real(), 3);
    Call("ini_write_real", {"a", "b", 1});
    EXPECT_TRUE(ErrorSeen("Trying to write to undefined INI file"));
    Call("ini_key_delete", {"a", "b"});
    EXPECT_TRUE(ErrorSeen("Trying to change undefined INI file"));
}

using HighscoreBuiltins = BuiltinFiles;

TEST_F(HighscoreBuiltins, AddNameValue) {
    Call("highscore_clear");
    Call("highscore_add", {"ann", 30});
    Call("highscore_add", {"bob", 40});
    // Places count from 1 with the highest score first, so bob's 40 precedes ann's 30 although it
    // was added later. Place 11 below gives an empty name.
    EXPECT_EQ(Call("highscore_name", {1}).str(), "bob");
    EXPECT_EQ(Call("highscore_value", {2}).real(), 30);
    EXPECT_EQ(Call("highscore_name", {11}).str(), "");
    Call("draw_highscore", {0, 0, 100, 100});  // no text layer: draws nothing, no error
    EXPECT_TRUE(Errors().empty());
    Highscore_Save();
}

using Process = FilesSandbox;

TEST_F(Process, StartsAProgramWithSeparateArgumentsInItsFolder) {
    // Three arguments are expected: "two words.txt", ";" and "plain.txt". They are relative names,
    // so the files appear in root, the working folder passed in. The checks read them straight
    // after the call and therefore rely on touch having finished.
    ASSERT_TRUE(Game_ChangeProcess("/usr/bin/touch", "\"two words.txt\" ; plain.txt", root.c_str(), true));
    EXPECT_EQ(ReadFile(root + "/two words.txt"), "");  // quotes group, no shell splits at ";"
    EXPECT_EQ(ReadFile(root + "/plain.txt"), "");
    EXPECT_EQ(ReadFile(root + "/;"), "");
    EXPECT_FALSE(Game_ChangeProcess("/nonexistent/program", "", root.c_str(), true));
    EXPECT_TRUE(Logged("CreateProcess() failed"));
}

TEST_F(FileSystem, LoadCsvReadsTheSaveAreaThenTheProgramFolder) {
    WriteFile(program + "table.csv", "a,b\n1,\"x,y\"\n");
    // The save area holds no table.csv, so a valid index can only come from the copy in the
    // program folder.
    EXPECT_GE(Call("load_csv", {"table.csv"}).real(), 0);
    EXPECT_EQ(Call("load_csv", {"nowhere.csv"}).real(), -1);
    // A missing file and a wrong argument type both return -1; the reported error identifies the
    // second.
    EXPECT_EQ(Call("load_csv", {5}).real(), -1);
    EXPECT_TRUE(ErrorSeen("load_csv - parameter should be a filename"));
}
