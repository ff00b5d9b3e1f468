// Vertex formats and the vertex_format_* built-ins (see VertexFormatM.h).
#include "Files/Graphics_API/WinMetro/VertexFormatM.h"

#include <memory>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Graphics_API/WinMetro/D3DStateCacheM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"

namespace {

// Keeps the registry of script-built vertex formats and the built-ins that create, extend, finish
// and delete them. One format at a time is under construction in g_building: begin creates it, the
// add calls append elements through AddElement, and end gives it an id, derives its input elements
// and moves it into a bucket chosen by the id's low seven bits. VertexFormat_Find looks ids up
// there and remembers the last hit in g_cache, which has to be cleared before that format is
// destroyed.
constexpr int kBuckets = 128;
std::vector<std::unique_ptr<VertexFormat>> g_buckets[kBuckets];
VertexFormat* g_cache = nullptr;
std::unique_ptr<VertexFormat> g_building;  // the format under construction
int32_t g_nextBit = 0;
int32_t g_formatsEnded = 0;

// Bytes per element, indexed by type; entry 0 is a filler, since types start at 1. The sizes must
// agree with ElemTypeOf, or offsets would not match what the input layout reads.
const int32_t kElementSizes[7] = {0, 4, 8, 12, 16, 4, 4};

gpu::ElemType ElemTypeOf(int32_t type)
{
    switch (type) {
    case 1: return gpu::ElemType::F1;
    case 2: return gpu::ElemType::F2;
    case 3: return gpu::ElemType::F3;
    case 5: return gpu::ElemType::UNorm4;
    case 6: return gpu::ElemType::UInt4;
    default: return gpu::ElemType::F4;
    }
}

// The checks every element-adding built-in makes, then the append with the next bit.
void AddElement(const char* name, int32_t type, int32_t usage)
{
    if (!g_building) {
        Runtime_Error("%s(): haven't started a new format.", name);
        return;
    }
    // Zero means no bits are left: the bit starts at 1 and moves up once per element, so the 32nd
    // shift pushes it out and the 33rd element stops here.
    if (g_nextBit == 0) {
        Runtime_Error("%s(): Too many elements", name);
        return;
    }
    VertexFormat_AddElement(g_building.get(), type, usage, g_nextBit);
    g_nextBit = static_cast<int32_t>(static_cast<uint32_t>(g_nextBit) << 1);
}

void F_Begin(RValue& result, CInstance*, CInstance*, int argc, RValue*)
{
    RValue_AssignReal(&result, -1);
    if (argc != 0) {
        Runtime_Error("vertex_format_begin(): Illegal argument count");
        return;
    }
    if (g_building) {
        Runtime_Error("vertex_format_begin(): Can't start a new format, still creating another one.");
        return;
    }
    g_building = std::make_unique<VertexFormat>();
    g_nextBit = 1;
}

void F_AddPosition(RValue&, CInstance*, CInstance*, int, RValue*) { AddElement("vertex_format_add_position", 2, 1); }
void F_AddPosition3d(RValue&, CInstance*, CInstance*, int, RValue*) { AddElement("vertex_format_add_position_3d", 3, 1); }
void F_AddColour(RValue&, CInstance*, CInstance*, int, RValue*) { AddElement("vertex_format_add_colour", 5, 2); }
void F_AddNormal(RValue&, CInstance*, CInstance*, int, RValue*) { AddElement("vertex_format_add_normal", 3, 3); }
void F_AddTexcoord(RValue&, CInstance*, CInstance*, int, RValue*) { AddElement("vertex_format_add_textcoord", 2, 4); }

void F_AddCustom(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    // Type and usage are checked before AddElement looks for an open format, so a bad argument is
    // the error reported even when no format was begun.
    const int32_t type = Arg_GetInt32(argc, args, 0);
    int32_t usage = Arg_GetInt32(argc, args, 1);
    if (type < 1 || type > 6) {
        Runtime_Error("vertex_format_add_custom(): illegal types");
        return;
    }
    if (usage < 1 || usage > 14) {
        Runtime_Error("vertex_format_add_custom(): illegal usage");
        return;
    }
    if (usage == 5 || usage == 6) usage = 4;  // blend weights and indices travel as texture coordinates
    // Without a format or past 32 elements this reports as the other element built-ins do.
    AddElement("vertex_format_add_custom", type, usage);
}

void F_End(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    RValue_AssignReal(&result, -1);
    if (!g_building) {
        Runtime_Error("vertex_format_end(): Can't end format, you haven't started one yet.");
        return;
    }
    std::unique_ptr<VertexFormat> f = std::move(g_building);
    // The first format gets 0x1000000, the second 0x1000001; neither deletion nor
    // VertexFormat_FreeAll sets the counter back.
    f->id = VERTEX_FORMAT_CUSTOM | g_formatsEnded++;
    VertexFormat_BuildInputElements(f.get());
    const int32_t id = f->id;
    g_buckets[id & (kBuckets - 1)].push_back(std::move(f));
    g_nextBit = 0;
    RValue_AssignReal(&result, id);
}

void F_Delete(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    const int32_t id = Arg_GetInt32(argc, args, 0);
    // An open batch may still name this format, so it is drawn while the format can be found.
    VertexBuilder_Flush();
    auto& bucket = g_buckets[id & (kBuckets - 1)];
    for (auto it = bucket.begin(); it != bucket.end(); ++it) {
        if ((*it)->id != id) continue;
        // The cache is a plain pointer to the object that erase destroys, so it is dropped first.
        if (g_cache == it->get()) g_cache = nullptr;
        GR_D3D_ForgetFormatLayouts(id);
        bucket.erase(it);
        return;
    }
}

}  // namespace

// Returns null for an unknown id, the built-in ids included. The bucket owns the format, so the
// pointer is good until that format is deleted; adding others does not move it, because buckets
// store pointers.
VertexFormat* VertexFormat_Find(int32_t id)
{
    if (g_cache && g_cache->id == id) return g_cache;
    for (auto& f : g_buckets[id & (kBuckets - 1)])
        if (f->id == id) return g_cache = f.get();
    g_cache = nullptr;
    return nullptr;
}

int32_t VertexFormat_ElementSize(int32_t type) { return type >= 1 && type <= 6 ? kElementSizes[type] : 16; }

// Appends at the current end of the vertex, without padding. A 3D position, a colour and a texture
// coordinate land at offsets 0, 12 and 16 and leave size at 24; their usages 1, 2 and 4 make
// usageMask 2 + 4 + 16 = 22.
void VertexFormat_AddElement(VertexFormat* f, int32_t type, int32_t usage, int32_t bit)
{
    VertexFormatElement e{f->size, type, usage, bit};
    f->elements.push_back(e);
    f->elementMask |= bit;
    f->usageMask |= 1 << usage;
    f->size = e.offset + VertexFormat_ElementSize(type);
}

void VertexFormat_BuildInputElements(VertexFormat* f)
{
    f->inputElements.clear();
    for (size_t i = 0; i < f->elements.size(); ++i) {
        const VertexFormatElement& e = f->elements[i];
        int32_t index = 0;
        // The semantic index counts earlier elements of the same usage, so two texture coordinates
        // become 0 and 1.
        for (size_t k = 0; k < i; ++k) index += f->elements[k].usage == e.usage ? 1 : 0;
        f->inputElements.push_back(
            gpu::Element{static_cast<gpu::Semantic>(e.usage), index, ElemTypeOf(e.type), static_cast<uint32_t>(e.offset)});
    }
}

void VertexFormat_FreeInputElements(VertexFormat* f) { f->inputElements.clear(); }

// Also drops a format still under construction. The batch is drawn first for the same reason as in
// F_Delete.
void VertexFormat_FreeAll()
{
    VertexBuilder_Flush();
    for (auto& bucket : g_buckets) {
        for (auto& f : bucket) GR_D3D_ForgetFormatLayouts(f->id);
        bucket.clear();
    }
    g_cache = nullptr;
    g_building.reset();
    g_nextBit = 0;
}

std::vector<gpu::Element> VertexFormat_BuiltinElements(int32_t id)
{
    using gpu::ElemType;
    using gpu::Semantic;
    // Each id equals its vertex size: 12 + 4 = 16, 8 + 4 + 12 = 24, and 12 + 12 + 4 + 8 = 36.
    switch (id) {
    case 16: return {{Semantic::Position, 0, ElemType::F3, 0}, {Semantic::Colour, 0, ElemType::UNorm4, 12}};
    case 24:
        return {{Semantic::TexCoord, 0, ElemType::F2, 0}, {Semantic::Colour, 0, ElemType::UNorm4, 8}, {Semantic::Position, 0, ElemType::F3, 12}};
    case 36:
        return {{Semantic::Position, 0, ElemType::F3, 0}, {Semantic::Normal, 0, ElemType::F3, 12},
                {Semantic::Colour, 0, ElemType::UNorm4, 24}, {Semantic::TexCoord, 0, ElemType::F2, 28}};
    default: return {};
    }
}

void VertexFormat_RegisterBuiltins()
{
    Function_Add("vertex_format_begin", F_Begin, 0);
    Function_Add("vertex_format_add_position", F_AddPosition, 0);
    Function_Add("vertex_format_add_position_3d", F_AddPosition3d, 0);
    Function_Add("vertex_format_add_colour", F_AddColour, 0);
    Function_Add("vertex_format_add_color", F_AddColour, 0);
    Function_Add("vertex_format_add_normal", F_AddNormal, 0);
    Function_Add("vertex_format_add_textcoord", F_AddTexcoord, 0);
    Function_Add("vertex_format_add_texcoord", F_AddTexcoord, 0);
    Function_Add("vertex_format_add_custom", F_AddCustom, 2);
    Function_Add("vertex_format_end", F_End, 0);
    Function_Add("vertex_format_delete", F_Delete, 1);
}
