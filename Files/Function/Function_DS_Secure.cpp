// Device-bound map saves: a map stored as an 80-character device tag followed by the Base64 of
// its JSON text. The tag only binds the saved text to this machine; the contents are encoded,
// not encrypted, and nothing in them is checked or hidden.
#include <cstdio>
#include <cstring>
#include <string>

#include "Files/Buffer/Buffer_Digest.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Encoding.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_Internal.h"
#include "Files/Function/Function_Json.h"
#include "Files/IO/LoadSave.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/Variable_BuiltIn_System.h"
#include "Platform/MemoryManager.h"

void DsSecure_MakeDeviceTag(char out[81]) {
    // The machine's installation identifier, or "NOT SUPPORTED".
    const std::string id = Device_GetUDID();
    // A fixed position chosen from the identifier, and a fixed 8-bit mix of its character.
    uint32_t sum = 0;
    for (unsigned char c : id) sum = sum * 31 + c;
    size_t pos = id.empty() ? 0 : sum % id.size();
    unsigned char ch = id.empty() ? 0 : (unsigned char)id[pos];
    unsigned mixed = (unsigned)(((ch * 167u) ^ 0x5Au) + 13u) & 0xFFu;
    char digits[8];
    snprintf(digits, sizeof(digits), "%03u", mixed);
    std::string salted = id.substr(0, pos) + digits + id.substr(pos);
    SHA1Context a, b;
    SHA1_Init(&a);
    SHA1_Update(&a, salted.c_str(), salted.size() + 1);
    SHA1_Final(&a);
    char posText[16];
    snprintf(posText, sizeof(posText), "%06u", (unsigned)pos);
    SHA1_Init(&b);
    SHA1_Update(&b, posText, strlen(posText) + 1);
    SHA1_Final(&b);
    for (int m = 0; m < 5; ++m) snprintf(out + m * 16, 17, "%08x%08x", a.hash[m], b.hash[m]);
    out[80] = 0;
}

bool DsSecure_CheckDeviceTag(const char* stored80) {
    char tag[81];
    DsSecure_MakeDeviceTag(tag);
    for (int g = 0; g < 10; ++g)
        if (memcmp(stored80 + g * 8, tag + g * 8, 8) != 0) return false;
    return true;
}

// Tag + Base64 of the map's JSON text and its zero byte.
static std::string SecureText(int mapIndex) {
    char tag[81];
    DsSecure_MakeDeviceTag(tag);
    char* json = nullptr;
    DsMap_WriteJSON(mapIndex, &json);
    const char* text = json ? json : "{ }";
    int len = (int)strlen(text) + 1;
    int size = ((len * 4 + 8) / 3) + 4;
    char* b64 = static_cast<char*>(MemoryManager_Alloc((size_t)size, __FILE__, __LINE__, true));
    std::string out(tag, 80);
    if (b64 && Base64_Encode(text, len, b64, size) >= 0) out += b64;
    MemoryManager_Free(b64);
    MemoryManager_Free(json);
    return out;
}

// The map from stored bytes: -1 unless the tag is this machine's and the rest is JSON.
static int SecureLoad(const uint8_t* bytes, int64_t length) {
    if (!bytes || length < 80) return -1;
    if (!DsSecure_CheckDeviceTag(reinterpret_cast<const char*>(bytes))) return -1;
    int64_t rest = length - 80;
    std::string b64(reinterpret_cast<const char*>(bytes + 80), (size_t)rest);
    int64_t outSize = rest * 3 / 4 + 4;
    uint8_t* decoded = static_cast<uint8_t*>(MemoryManager_Alloc((size_t)outSize, __FILE__, __LINE__, true));
    if (!decoded) return -1;
    int n = Base64_Decode(b64.c_str(), (int)outSize, decoded, true);
    int index = -1;
    if (n > 0) index = DsMap_ReadJSON(reinterpret_cast<const char*>(decoded), -1);
    MemoryManager_Free(decoded);
    return index;
}

static void F_ds_map_secure_save(RValue& Result, CInstance*, CInstance*, int argc, RValue* args) {
    int map = Arg_GetInt32(argc, args, 0);
    const char* name = Arg_GetString(argc, args, 1);
    std::string text = SecureText(map);
    LoadSave_WriteSaveFile(name, text.data(), text.size());
    RValue_AssignReal(&Result, 0.0);
}

static void F_ds_map_secure_save_buffer(RValue& Result, CInstance*, CInstance*, int argc, RValue* args) {
    int map = Arg_GetInt32(argc, args, 0);
    int buffer = Arg_GetInt32(argc, args, 1);
    std::string text = SecureText(map);
    // The text is released also when the write reports an error (a buffer that does not exist).
    ScopedValue v;
    RValue_AssignStringLength(&v.v, text.data(), (uint32_t)text.size());
    RValue_AssignReal(&Result, Buffer_WriteValue(buffer, eBuffer_Text, &v.v));
}

static void F_ds_map_secure_load(RValue& Result, CInstance*, CInstance*, int argc, RValue* args) {
    int32_t length = 0;
    uint8_t* data = LoadSave_ReadSaveFile(Arg_GetString(argc, args, 0), &length);
    RValue_AssignReal(&Result, SecureLoad(data, length));
    MemoryManager_Free(data);
}

static void F_ds_map_secure_load_buffer(RValue& Result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignReal(&Result, -1.0);
    IBuffer* b = Buffer_Get(Arg_GetInt32(argc, args, 0));
    if (!b || b->m_Size < 80) return;
    int64_t length = b->m_Size;
    uint8_t* bytes = static_cast<uint8_t*>(MemoryManager_Alloc((size_t)length + 1, __FILE__, __LINE__, true));
    if (!bytes) return;
    int got = b->ReadBytes(bytes, 80, 1);
    if (got == 80) got += b->ReadBytes(bytes + 80, (int)(length - 80), 1);
    RValue_AssignReal(&Result, SecureLoad(bytes, got));
    MemoryManager_Free(bytes);
}

void Function_DS_Secure_Register() {
    Function_Add("ds_map_secure_save", F_ds_map_secure_save, 2, true);
    Function_Add("ds_map_secure_save_buffer", F_ds_map_secure_save_buffer, 2, true);
    Function_Add("ds_map_secure_load", F_ds_map_secure_load, 1, true);
    Function_Add("ds_map_secure_load_buffer", F_ds_map_secure_load_buffer, 1, true);
}
