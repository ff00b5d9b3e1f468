// Demo data builder: writes the small demo game that scripts/run starts (one room holding
// a few instances of three objects), with the same writer that the tests use.
#include <cstdio>

#include "tests/support/DataFileWriter.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: demodata <output data file>\n");
        return 2;
    }
    datafile::DataFileWriter w;

    datafile::HeaderSpec header;
    header.version = 15;
    header.gameName = "ZelkDemo";
    header.displayName = "Zelk Demo";
    header.windowWidth = 640;
    header.windowHeight = 480;
    header.lastInstanceId = 100010;
    header.featureBits = -1;
    header.roomOrder = {0};
    w.Header(header);

    datafile::OptionsSpec options;
    options.constants = {{"@@VersionMajor", "1"}, {"@@VersionMinor", "0"}};
    w.Options(options);

    datafile::LangSpec lang;
    lang.entryIds = {"title"};
    lang.languages = {{"English", "en", {"Zelk Demo"}}};
    w.Language(lang);

    w.Objects({
        datafile::ObjectSpec{.name = "objController", .depth = -100, .events = {}},
        datafile::ObjectSpec{.name = "objWall", .solid = true, .depth = 10, .events = {}},
        datafile::ObjectSpec{.name = "objBall", .depth = 0, .events = {}},
    });

    datafile::RoomSpec room;
    room.name = "rmDemo";
    room.caption = "Zelk Demo";
    room.width = 640;
    room.height = 480;
    room.speed = 60;
    room.instances = {
        {.x = 0, .y = 0, .objectIndex = 0, .id = 100001},
        {.x = 32, .y = 448, .objectIndex = 1, .id = 100002},
        {.x = 608, .y = 448, .objectIndex = 1, .id = 100003},
        {.x = 320, .y = 240, .objectIndex = 2, .id = 100004},
    };
    w.Rooms({room});
    w.Place("STRG");

    if (!w.Save(argv[1])) {
        std::fprintf(stderr, "demodata: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
