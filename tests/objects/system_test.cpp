// System information with faked sources, and opening web addresses through a fake opener that
// records the arguments it was started with.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Files/Variable/Variable_BuiltIn_System.h"

namespace {
namespace fs = std::filesystem;

class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        const char* old = std::getenv(name);
        if (old) m_old = old, m_had = true;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_had) setenv(m_name.c_str(), m_old.c_str(), 1);
        else unsetenv(m_name.c_str());
    }

private:
    std::string m_name, m_old;
    bool m_had = false;
};

TEST(SystemInfo, LanguageAndRegionFromLocale)
{
    ScopedEnv all("LC_ALL", nullptr), messages("LC_MESSAGES", nullptr);
    {
        ScopedEnv lang("LANG", "de_AT.UTF-8");
        EXPECT_STREQ(OS_GetLanguage(), "de");
        EXPECT_STREQ(OS_GetRegion(), "AT");
    }
    {
        ScopedEnv lang("LANG", "pt_BR@euro");
        ScopedEnv lcAll("LC_ALL", "en_GB.UTF-8");  // LC_ALL wins
        EXPECT_STREQ(OS_GetLanguage(), "en");
        EXPECT_STREQ(OS_GetRegion(), "GB");
    }
    {
        ScopedEnv lang("LANG", "C");
        EXPECT_STREQ(OS_GetLanguage(), "en");
        EXPECT_STREQ(OS_GetRegion(), "");
    }
    {
        ScopedEnv lang("LANG", "averyveryverylonglanguagename_XX");
        EXPECT_LE(std::string(OS_GetLanguage()).size(), 15u);
    }
}

const char* g_fakeRelease = nullptr;
const char* FakeRelease() { return g_fakeRelease; }

TEST(SystemInfo, VersionFromKernelRelease)
{
    g_pfnOSRelease = FakeRelease;
    g_fakeRelease = "6.1.0-18-amd64";
    EXPECT_DOUBLE_EQ(OS_GetVersion(), 6 * 65536.0 + 1);
    g_fakeRelease = "garbage";
    EXPECT_DOUBLE_EQ(OS_GetVersion(), -1);
    g_fakeRelease = nullptr;
    EXPECT_DOUBLE_EQ(OS_GetVersion(), -1);
    g_pfnOSRelease = nullptr;
    EXPECT_GT(OS_GetVersion(), 65536.0);  // the real kernel
}

TEST(SystemInfo, MachineIdAndDisplay)
{
    const fs::path dir = fs::temp_directory_path() / ("zk_objects_udid_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string file = (dir / "machine-id").string();
    std::ofstream(file) << "0123456789abcdef\n";
    const char* old = g_MachineIdPath;
    g_MachineIdPath = file.c_str();
    EXPECT_EQ(Device_GetUDID(), "0123456789abcdef");
    const std::string missing = (dir / "none").string();
    g_MachineIdPath = missing.c_str();
    EXPECT_EQ(Device_GetUDID(), "NOT SUPPORTED");
    g_MachineIdPath = old;
    fs::remove_all(dir);
    EXPECT_DOUBLE_EQ(Display_GetWidth(), 640);
    EXPECT_DOUBLE_EQ(Display_GetHeight(), 480);
    EXPECT_FLOAT_EQ(Display_GetDpiX(), 96.0f);
}

TEST(OpenUrl, Normalisation)
{
    EXPECT_EQ(OpenURL_Normalise("http:\\\\example.com\\\\a\\b"), "http://example.com/a/b");
    EXPECT_EQ(OpenURL_Normalise("https://example.com///x//y"), "https://example.com/x/y");
    EXPECT_EQ(OpenURL_Normalise("//lead"), "/lead");
}

// A fake opener on PATH writes its argument count and arguments, one a line, to a file.
class OpenUrlFake : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / ("zk_objects_url_" + std::to_string(getpid()));
        fs::create_directories(m_dir);
        m_record = (m_dir / "record.txt").string();
        const fs::path script = m_dir / "xdg-open";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" << m_record << "\"\n";
        fs::permissions(script, fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        m_path = std::make_unique<ScopedEnv>("PATH", (m_dir.string() + ":" + (path ? path : "/usr/bin:/bin")).c_str());
    }
    void TearDown() override
    {
        m_path.reset();
        fs::remove_all(m_dir);
    }
    std::vector<std::string> Read()
    {
        std::vector<std::string> lines;
        std::ifstream in(m_record);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // The opener runs on its own (OpenURL does not wait for it): what it recorded once it has
    // written as many lines as the count it wrote first says, then the record is removed.
    std::vector<std::string> Recorded()
    {
        std::vector<std::string> lines;
        for (int i = 0; i < 1000; ++i) {
            lines = Read();
            if (!lines.empty() && lines.size() == 1 + std::strtoul(lines[0].c_str(), nullptr, 10)) break;
            usleep(10000);
        }
        fs::remove(m_record);
        return lines;
    }
    fs::path m_dir;
    std::string m_record;
    std::unique_ptr<ScopedEnv> m_path;
};

TEST_F(OpenUrlFake, AddressIsOneArgument)
{
    const char* url = "https://example.com/a b;touch $HOME/x`id`&c=\"d\"";
    EXPECT_DOUBLE_EQ(OpenURL(url), 0);
    EXPECT_EQ(Recorded(), (std::vector<std::string>{"1", url}));
    EXPECT_DOUBLE_EQ(OpenURL("mailto:someone@example.com"), 0);
    EXPECT_EQ(Recorded(), (std::vector<std::string>{"1", "mailto:someone@example.com"}));
    EXPECT_DOUBLE_EQ(OpenURL("HTTP:\\\\example.com\\\\path\\x"), 0);
    EXPECT_EQ(Recorded(), (std::vector<std::string>{"1", "HTTP://example.com/path/x"}));
}

// Every address reaches the opener, whatever its scheme: a file address, another scheme, a bare
// path and a scheme with nothing behind it are handed over unchanged (after the slash rules).
TEST_F(OpenUrlFake, EveryAddressReachesTheOpener)
{
    const char* addresses[] = {"file:///etc/passwd", "ftp://example.com", "/usr/bin/xterm", "http:",
                               "javascript:alert(1)"};
    for (const char* url : addresses) {
        EXPECT_DOUBLE_EQ(OpenURL(url), 0) << url;
        EXPECT_EQ(Recorded(), (std::vector<std::string>{"1", url})) << url;
    }
}

// The game does not wait for the opener: one that is still running, or that fails once started,
// counts as started; an opener that cannot be started is reported.
TEST_F(OpenUrlFake, OpenerIsStartedWithoutWaitingAndAMissingOneIsReported)
{
    const std::string release = (m_dir / "release").string();
    std::ofstream(m_dir / "xdg-open") << "#!/bin/sh\nwhile [ ! -e '" << release << "' ]; do sleep 0.05; done\n"
                                      << "printf '%s\\n' \"$#\" \"$@\" > \"" << m_record << "\"\nexit 3\n";
    EXPECT_DOUBLE_EQ(OpenURL("http://example.com"), 0);
    // Had OpenURL waited, the opener would still be waiting for this file.
    std::ofstream(release) << "go";
    EXPECT_EQ(Recorded(), (std::vector<std::string>{"1", "http://example.com"}));
    const char* old = g_OpenURLProgram;
    g_OpenURLProgram = "zk-no-such-opener";
    EXPECT_DOUBLE_EQ(OpenURL("http://example.com"), 1);
    g_OpenURLProgram = old;
}
}  // namespace
