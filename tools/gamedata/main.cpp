// The game's build-time generator: reads the game manifest and writes the game data file, the
// compiled-script table the client links and the header of asset indices, so that the code
// indices in the data file and the positions in the table always agree.
//
//   gamedata --manifest <manifest.json> --data <data.win> --table <table.cpp> --assets <header.h>
//            [--fonts <folder searched for face files before fontconfig>] [--labels]
//
// --labels writes each sprite's name or slot number over its placeholder frames (a debug view).
#include <cstdio>
#include <cstring>
#include <string>

#include "Generate.h"
#include "Manifest.h"

int main(int argc, char** argv)
{
    std::string manifestPath, dataPath, tablePath, assetsPath, fontDir;
    bool labels = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "gamedata: %s needs a value\n", arg.c_str());
                return false;
            }
            into = argv[++i];
            return true;
        };
        bool ok = true;
        if (arg == "--manifest") ok = value(manifestPath);
        else if (arg == "--data") ok = value(dataPath);
        else if (arg == "--table") ok = value(tablePath);
        else if (arg == "--assets") ok = value(assetsPath);
        else if (arg == "--fonts") ok = value(fontDir);
        else if (arg == "--labels") labels = true;
        else {
            std::fprintf(stderr, "gamedata: unknown argument %s\n", arg.c_str());
            ok = false;
        }
        if (!ok) return 2;
    }
    if (manifestPath.empty()) {
        std::fprintf(stderr, "usage: gamedata --manifest <file> [--data <file>] [--table <file>] [--assets <file>] [--fonts <folder>] [--labels]\n");
        return 2;
    }
    gamedata::Manifest manifest;
    std::string error;
    if (!gamedata::LoadManifest(manifestPath, manifest, error)) {
        std::fprintf(stderr, "gamedata: %s\n", error.c_str());
        return 1;
    }
    if (!tablePath.empty() && !gamedata::WriteScriptTable(manifest, tablePath, error)) {
        std::fprintf(stderr, "gamedata: %s\n", error.c_str());
        return 1;
    }
    if (!assetsPath.empty() && !gamedata::WriteAssetsHeader(manifest, assetsPath, error)) {
        std::fprintf(stderr, "gamedata: %s\n", error.c_str());
        return 1;
    }
    if (!dataPath.empty()) {
        gamedata::ArtResult art;
        if (!gamedata::BuildArt(manifest, fontDir, art, error, labels) ||
            !gamedata::WriteDataFile(manifest, art, dataPath, error)) {
            std::fprintf(stderr, "gamedata: %s\n", error.c_str());
            return 1;
        }
    }
    return 0;
}
