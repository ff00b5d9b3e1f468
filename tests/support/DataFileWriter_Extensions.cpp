// The EXTN chunk writer (see DataFileWriter_Extensions.h).
#include "tests/support/DataFileWriter_Extensions.h"

namespace datafile {

// Turns each three bytes into four characters and pads the rest with '='. "Man" gives "TWFu", "Ma"
// gives "TWE=" and "M" gives "TQ==". The bytes are cast to uint8_t first, as a negative char would
// otherwise spread its sign over the higher bits.
std::string Base64Text(const std::string& bytes)
{
    static const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Written as i + 2 < size because size() - 2 would wrap around for texts shorter than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8 |
                           static_cast<uint8_t>(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
    }
    if (i < bytes.size()) {
        uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

namespace {

// Writes a text offset, 0 for an empty text.
void Text(ChunkWriter& c, const std::string& text)
{
    if (text.empty()) c.U32(0);
    else c.Str(text);
}

void Function(ChunkWriter& c, const ExtensionFunctionSpec& f)
{
    Text(c, f.name);
    c.I32(f.id).I32(f.callType).I32(f.returnType);
    // A function without an external name of its own is exported under its name.
    Text(c, f.externalName.empty() ? f.name : f.externalName);
    c.I32(static_cast<int32_t>(f.argumentTypes.size()));
    for (int32_t t : f.argumentTypes) c.I32(t);
}

void File(ChunkWriter& c, const ExtensionFileSpec& f)
{
    Text(c, f.fileName);
    Text(c, f.finalFunction);
    Text(c, f.initFunction);
    c.I32(f.kind).I32(static_cast<int32_t>(f.functions.size()));
    // The function records vary in length with their argument lists, so their offsets are filled
    // in one by one as each record is reached.
    const uint32_t table = c.Size();
    c.Zeros(4 * f.functions.size());
    for (size_t k = 0; k < f.functions.size(); ++k) {
        c.RefAt(table + 4 * static_cast<uint32_t>(k), c.Here());
        Function(c, f.functions[k]);
    }
}

}  // namespace

// A missing package, file or option keeps its slot at 0 and still counts, so the indices of those
// after it do not move.
ChunkWriter& ExtensionChunk(DataFileWriter& w, const std::vector<std::optional<ExtensionPackageSpec>>& packages)
{
    ChunkWriter& c = w.Chunk("EXTN");
    c.U32(static_cast<uint32_t>(packages.size()));
    const uint32_t table = c.Size();
    c.Zeros(4 * packages.size());
    for (size_t i = 0; i < packages.size(); ++i) {
        if (!packages[i]) continue;
        const ExtensionPackageSpec& p = *packages[i];
        c.RefAt(table + 4 * static_cast<uint32_t>(i), c.Here());
        Text(c, p.folderName);
        Text(c, p.name);
        Text(c, p.version);
        c.U32(0);   // extra name
        // Two offset words, files first and options second. The options offset can only be filled
        // after all file records are written, since their length decides where the options begin.
        const uint32_t lists = c.Size();
        c.Zeros(8);
        c.RefAt(lists, c.Here());
        c.I32(static_cast<int32_t>(p.files.size()));
        const uint32_t files = c.Size();
        c.Zeros(4 * p.files.size());
        for (size_t j = 0; j < p.files.size(); ++j) {
            if (!p.files[j]) continue;
            c.RefAt(files + 4 * static_cast<uint32_t>(j), c.Here());
            File(c, *p.files[j]);
        }
        c.RefAt(lists + 4, c.Here());
        c.I32(static_cast<int32_t>(p.options.size()));
        const uint32_t options = c.Size();
        c.Zeros(4 * p.options.size());
        for (size_t j = 0; j < p.options.size(); ++j) {
            if (!p.options[j]) continue;
            const ExtensionOptionSpec& o = *p.options[j];
            c.RefAt(options + 4 * static_cast<uint32_t>(j), c.Here());
            Text(c, o.name);
            // A raw value goes out as given; other values are stored as Base64.
            const std::string value = o.raw ? o.value : Base64Text(o.value);
            // An empty value is still written as a text reference, unlike the names passed through
            // Text, which become 0.
            if (value.empty()) c.Str("");
            else c.Str(value);
            c.I32(o.kind);
        }
    }
    return c;
}

}  // namespace datafile
