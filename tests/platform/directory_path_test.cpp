// Directory paths stored in script values end in a separator.
#include "Platform/DirectoryPath.h"

#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each path goes through a fresh script value and is read back as text, to show when a separator
// is added.
TEST(DirectoryPath, AppendsOneSeparatorWhenMissing) {
    struct Case {
        const char* path;
        const char* stored;
    };
    // Either slash at the end counts as a separator; a missing one is added as a backslash, even
    // after forward slashes. Null gives the same result as an empty path.
    const Case cases[] = {
        {"C:\\games", "C:\\games\\"},
        {"C:\\games\\", "C:\\games\\"},
        {"save/area/", "save/area/"},
        {"save/area", "save/area\\"},
        {"", "\\"},
        {nullptr, "\\"},
    };
    for (const Case& c : cases) {
        RValue v;
        RValue_SetUndefined(&v);
        RValue_SetDirectoryPath(&v, c.path);
        EXPECT_EQ(v.kind, VALUE_STRING);
        const char* text = RValue_GetStringText(&v);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text), c.stored) << (c.path ? c.path : "(null)");
        RValue_Free(&v);
    }
}

}  // namespace
