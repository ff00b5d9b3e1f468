// Libraries opened at first use: a missing file or entry point is reported once, by name, and
// stops the rest of the load.
#include "Host/Library/Host_Library.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(HostLibrary, BindsEntryPointsAndNamesTheFirstThingMissing)
{
    using Strlen = size_t (*)(const char*);
    HostLibrary loader;
    void* libc = loader.Open("libc.so.6");
    ASSERT_NE(libc, nullptr) << loader.error;
    Strlen found = nullptr;
    loader.Bind(libc, found, "strlen", "libc");
    ASSERT_TRUE(loader.Ok());
    EXPECT_EQ(found("four"), 4u);

    Strlen missing = nullptr, after = nullptr;
    loader.Bind(libc, missing, "zk_no_such_entry", "libc");
    loader.Bind(libc, after, "strlen", "libc");
    EXPECT_EQ(loader.error, "libc has no zk_no_such_entry");
    EXPECT_EQ(after, nullptr);  // nothing is bound after the first miss
    EXPECT_EQ(loader.Open("libc.so.6"), nullptr);

    HostLibrary absent;
    EXPECT_EQ(absent.Open("libzk-not-installed.so.1"), nullptr);
    EXPECT_NE(absent.error.find("libzk-not-installed.so.1"), std::string::npos) << absent.error;
    Strlen none = nullptr;
    absent.Bind(nullptr, none, "strlen", "libzk-not-installed");
    EXPECT_EQ(none, nullptr);
    EXPECT_NE(absent.error.find("libzk-not-installed.so.1"), std::string::npos);  // the first reason stays
}
