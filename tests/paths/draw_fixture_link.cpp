// The record-backend drawing fixture of the drawing tests, built into this group too.
#include "draw/draw_fixture.cpp"
