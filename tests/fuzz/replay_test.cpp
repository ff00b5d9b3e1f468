// Replays every saved fuzz input through its target, twice: the findings of past fuzzing runs (and
// the corpus they grew from) must keep running without a crash or a sanitizer report.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Files/Code/GC.h"
#include "fuzz/FuzzTarget.h"

namespace {

std::string CorpusRoot()
{
    const char* src = std::getenv("ZK_SOURCE_DIR");
    return std::string(src ? src : ".") + "/fuzz/corpus";
}

std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Console text of the engine goes to /dev/null while a target runs.
class QuietStdout {
public:
    QuietStdout()
    {
        std::fflush(stdout);
        m_saved = dup(1);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            close(null);
        }
    }
    ~QuietStdout()
    {
        std::fflush(stdout);
        if (m_saved >= 0) {
            dup2(m_saved, 1);
            close(m_saved);
        }
    }

private:
    int m_saved = -1;
};

TEST(FuzzCorpus, EveryTargetHasACorpusAndEveryCorpusATarget)
{
    const std::vector<std::string> folders = Entries(CorpusRoot());
    std::vector<std::string> targets;
    for (const FuzzTargetEntry& t : Fuzz_Targets()) targets.push_back(t.name);
    for (const std::string& t : targets) {
        EXPECT_NE(std::find(folders.begin(), folders.end(), t), folders.end()) << "no corpus for " << t;
        EXPECT_FALSE(Entries(CorpusRoot() + "/" + t).empty()) << "empty corpus for " << t;
    }
    for (const std::string& f : folders)
        EXPECT_NE(std::find(targets.begin(), targets.end(), f), targets.end()) << "corpus without a target: " << f;
}

class FuzzReplay : public ::testing::TestWithParam<FuzzTargetEntry> {};

// Every saved input runs twice, in two passes over the corpus: a target must leave nothing behind
// that a later input trips over (a table still naming something an input freed), and what an
// input makes is freed by the end of it, so the second pass ends with no more script objects
// alive than the first.
TEST_P(FuzzReplay, EverySavedInputRunsTwice)
{
    const FuzzTargetEntry& target = GetParam();
    const std::string folder = CorpusRoot() + "/" + target.name;
    int live[2] = {0, 0};
    for (int pass = 0; pass < 2; ++pass) {
        for (const std::string& name : Entries(folder)) {
            std::ifstream f(folder + "/" + name, std::ios::binary);
            ASSERT_TRUE(f) << name;
            const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            // A copy of exactly the input's size, so a read past its end is caught by the sanitizer.
            uint8_t* copy = static_cast<uint8_t*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
            if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
            // Shown only when the run fails: a crash names its input.
            std::fprintf(stderr, "replaying %s/%s (pass %d)\n", target.name, name.c_str(), pass + 1);
            int rc;
            {
                QuietStdout quiet;
                rc = target.entry(copy, bytes.size());
            }
            std::free(copy);
            EXPECT_EQ(rc, 0) << target.name << "/" << name;
        }
        live[pass] = GCObjectTable_LiveCount();
    }
    EXPECT_LE(live[1], live[0]) << "script objects made by the inputs outlive them";
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(Fuzz_Targets()),
                         [](const ::testing::TestParamInfo<FuzzTargetEntry>& info) { return std::string(info.param.name); });

}  // namespace
