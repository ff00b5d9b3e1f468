// The skeleton the tests share: three bones (root, body, arm), four slots (a clipping slot, a red
// region on the body, a green region on the arm, a bounding box), two skins (the alternative one
// shows a weighted mesh on the arm), an event and two animations; its atlas is one 16 x 8 page
// whose left half is red and right half green.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace skeltest {

inline const char* const kAtlas =
    "\n"
    "page.png\n"
    "size: 16,8\n"
    "format: RGBA8888\n"
    "filter: Nearest,Nearest\n"
    "repeat: none\n"
    "red\n"
    "\tbounds: 0,0,8,8\n"
    "green\n"
    "\tbounds: 8,0,8,8\n";

inline const char* const kJson = R"({
 "skeleton": {"hash": "x", "spine": "4.0.31", "x": -8, "y": -8, "width": 32, "height": 16},
 "bones": [
  {"name": "root"},
  {"name": "body", "parent": "root"},
  {"name": "arm", "parent": "body", "x": 16}
 ],
 "slots": [
  {"name": "clip", "bone": "root"},
  {"name": "body", "bone": "body", "attachment": "red"},
  {"name": "arm", "bone": "arm", "attachment": "green"},
  {"name": "hitbox", "bone": "body", "attachment": "box"}
 ],
 "skins": [
  {"name": "default", "attachments": {
   "clip": {"cut": {"type": "clipping", "end": "body", "vertexCount": 4, "vertices": [-4, -10, 0, -10, 0, 10, -4, 10]}},
   "body": {"red": {"width": 8, "height": 8}},
   "arm": {"green": {"width": 8, "height": 8}},
   "hitbox": {"box": {"type": "boundingbox", "vertexCount": 4, "vertices": [-4, -4, 4, -4, 4, 4, -4, 4]}}
  }},
  {"name": "alt", "attachments": {
   "arm": {"green": {"type": "mesh", "name": "greenmesh", "path": "green", "hull": 4,
     "uvs": [0, 1, 1, 1, 1, 0, 0, 0], "triangles": [0, 1, 2, 2, 3, 0],
     "vertices": [1, 2, -4, -4, 1, 1, 2, 4, -4, 1, 1, 2, 4, 4, 1, 1, 2, -4, 4, 1]}}
  }}
 ],
 "events": {"step": {"int": 7, "float": 0.5, "string": "left"}},
 "animations": {
  "walk": {
   "bones": {"body": {"rotate": [{"time": 0, "value": 0}, {"time": 1, "value": 360}]}},
   "events": [{"time": 0.5, "name": "step"}]
  },
  "jump": {
   "bones": {"body": {"rotate": [{"time": 0, "value": 90}, {"time": 1.5, "value": 90}]}},
   "slots": {"arm": {"attachment": [{"time": 0.5, "name": null}]}}
  }
 }
})";

// RGBA pixels of the 16 x 8 page: red on the left, green on the right.
inline std::vector<uint8_t> PagePixels()
{
    std::vector<uint8_t> p(16 * 8 * 4);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            uint8_t* q = &p[(static_cast<size_t>(y) * 16 + x) * 4];
            q[0] = x < 8 ? 255 : 0;
            q[1] = x < 8 ? 0 : 255;
            q[2] = 0;
            q[3] = 255;
        }
    return p;
}

}  // namespace skeltest
