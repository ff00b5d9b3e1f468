// The built-in image table: white images whose alpha carries each particle shape, the debug
// overlay's font and a pointer arrow PNG, made at build time and carried in the program.
#include "Files/Support/Support_ShapeTable.h"

// The table's bytes, written at build time by the shapetable tool.
extern const uint8_t g_ShapeTableBytes[];
extern const size_t g_ShapeTableSize;

namespace {

const uint8_t* g_table = nullptr;
int32_t g_span = 0;

int32_t ReadI32(const uint8_t* p) { return static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24); }

}  // namespace

const uint8_t* ParticleShapeTable_Data() { return g_ShapeTableBytes; }
size_t ParticleShapeTable_Size() { return g_ShapeTableSize; }

void Particle_SetShapeTable(const uint8_t* table)
{
    g_table = table;
    g_span = 0;
    if (!table) return;
    const int32_t count = ReadI32(table);
    for (int32_t i = 0; i < count; ++i) g_span += ReadI32(table + 4 + 8 * i);
}

const uint8_t* Particle_GetShapeTable() { return g_table; }
int32_t Particle_GetShapeTableSpan() { return g_span; }

bool Particle_IsShapeTableData(const void* pointer)
{
    const uint8_t* p = static_cast<const uint8_t*>(pointer);
    return g_table && p >= g_table && p < g_table + g_span;
}

bool Particle_GetShapeImage(int32_t index, const uint8_t** bytes, int32_t* size)
{
    if (!g_table || index < 0 || index >= ReadI32(g_table)) return false;
    *size = ReadI32(g_table + 4 + 8 * index);
    *bytes = g_table + ReadI32(g_table + 8 + 8 * index);
    return true;
}
