// Game built-ins: collision queries, instance creation and queries, places and positions,
// motion, rooms and game, and geometry tests. They read their arguments, call the run commands
// and write the result (instance references are values of kind ref; noone is the real -4).
#pragma once

#include <cstdint>

struct RValue;

// Registers the game built-ins with the built-in table.
void GameFunctions_Register();

// The exit code recorded by game_end (0 until given).
int32_t Game_GetExitCode();
// Forgets the recorded exit code (the start of each game pass, so a relaunch starts at 0).
void Game_ResetExitCode();

// An instance reference value for an id.
void RValue_SetInstanceRef(RValue* value, int32_t id);
// Geometry helpers (single precision).
bool Geom_PointInTriangle(float px, float py, float ax, float ay, float bx, float by, float cx, float cy);
int Geom_RectangleInRectangle(float sx1, float sy1, float sx2, float sy2, float dx1, float dy1, float dx2, float dy2);
int Geom_RectangleInTriangle(float x1, float y1, float x2, float y2, float tx1, float ty1, float tx2, float ty2,
                             float tx3, float ty3);
int Geom_RectangleInCircle(float x1, float y1, float x2, float y2, float cx, float cy, float r);
