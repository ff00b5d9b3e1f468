// The built-in image table: the particle shapes, an image the debug overlay takes for its font
// and a small mouse-pointer PNG, laid out as one block of image blobs (a count, then a size and
// an offset per image, the images from byte 256, each on a 128-byte boundary).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int32_t SHAPE_TABLE_IMAGES = 17;

// The table, carried in the program.
const uint8_t* ParticleShapeTable_Data();
size_t ParticleShapeTable_Size();
// Keeps the table's address and its extent (the sum of the images' sizes).
void Particle_SetShapeTable(const uint8_t* table);
const uint8_t* Particle_GetShapeTable();
int32_t Particle_GetShapeTableSpan();
// Whether a pointer lies inside the table's extent.
bool Particle_IsShapeTableData(const void* pointer);
// Image i of the table: its bytes and size; false outside the table.
bool Particle_GetShapeImage(int32_t index, const uint8_t** bytes, int32_t* size);
