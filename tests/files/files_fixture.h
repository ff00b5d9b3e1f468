// A sandbox for file tests: a temporary root holding a program folder (the current folder) and
// a per-user data folder ($XDG_DATA_HOME) with the game's save area, plus the captured
// debug-console lines of the file layer.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Files/IO/LoadSave.h"
#include "Host/Paths/Host_Paths.h"

class FilesSandbox : public ::testing::Test {
protected:
    std::string root;     // temporary root, no trailing '/'
    std::string program;  // program folder, ends in '/'
    std::string save;     // save area, ends in '/'
    std::string oldCwd;

    static std::vector<std::string>& Lines() {
        static std::vector<std::string> lines;
        return lines;
    }
    static void Capture(const char* line) { Lines().push_back(line); }

    void SetUp() override {
        char pattern[] = "/tmp/zkfilesXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        program = root + "/game/";
        ASSERT_TRUE(Directory_CreatePath(program));
        ASSERT_TRUE(Directory_CreatePath(root + "/xdg"));
        setenv("XDG_DATA_HOME", (root + "/xdg").c_str(), 1);
        oldCwd = HostPaths_CurrentFolder();
        ASSERT_EQ(chdir(program.c_str()), 0);
        LoadSave_Reset();
        LoadSave_SetGameName("TestGame", false);
        LoadSave_SetProgramFolder(program.c_str());
        LoadSave_SetWorkingDirectory(program.c_str());
        save = LoadSave_GetSavePrePend();
        Lines().clear();
        LoadSave_SetLogHook(&FilesSandbox::Capture);
    }

    void TearDown() override {
        LoadSave_SetLogHook(nullptr);
        LoadSave_Reset();
        if (!oldCwd.empty()) (void)!chdir(oldCwd.c_str());
        HostPaths_RemoveTree(root.c_str());
    }

    static void WriteFile(const std::string& path, const std::string& bytes) {
        std::string folder = path.substr(0, path.rfind('/'));
        Directory_CreatePath(folder);
        std::ofstream f(path, std::ios::binary);
        f << bytes;
    }

    static std::string ReadFile(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        if (!f) return "<missing>";
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    bool Logged(const std::string& part) const {
        for (const std::string& l : Lines())
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
};
