// Skeleton JSON (format 4.0) through json-c: bones, slots, skins with their attachments, events
// and animations, each name resolved and each index, count and array length checked.
#include <json-c/json.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <set>

#include "Host/Skeleton/Skeleton.h"

namespace skel {

namespace {

// Builds a SkeletonData from JSON text and a loaded atlas, or gives back null and an error string.
// ReadSkeletonJson parses the text and hands the tree to Reader, whose passes run in dependency
// order, because names are turned into indices by searching what earlier passes stored in the same
// SkeletonData. The getters at the top apply defaults and checks; bad input throws ReadError
// through Fail, which ReadSkeletonJson catches, dropping the half-filled result. Keys end up in
// flat arrays on each Timeline, with Bezier curves turned into polylines once the neighbouring
// keys are known. Attachment corners and texture coordinates are worked out as soon as their
// region and geometry are set.
constexpr size_t kMaxJsonBytes = 64u << 20;
// Nesting limit given to the json-c tokener; deeper text fails as a parse error before Reader sees
// anything.
constexpr int kMaxDepth = 64;
constexpr size_t kMaxItems = 1u << 16;       // bones, slots, skins, events, animations, keys
// Array() holds every array it returns to this length, whatever the array contains. Half of it is
// the largest vertexCount an attachment may state, since a vertex takes two floats.
constexpr size_t kMaxVertices = 1u << 20;    // floats in one vertex array
// Bones per weighted vertex. The count is read from the data itself, so it is held to this limit
// before it is used.
constexpr int kMaxInfluences = 64;

// Shared by attachments read from JSON and those made by NewRegionAttachment, so both draw from
// one sequence starting at 1. It is atomic so that loads on different threads do not draw the same
// id.
std::atomic<int> g_nextAttachmentId{1};

// Carries a message from any depth of the reader up to ReadSkeletonJson. It does not derive from
// std::exception, so a handler for that type would miss it.
struct ReadError {
    std::string text;
};

// Being noreturn, it can end an if/else chain or follow a null check, and the code after it may
// count on the condition holding.
[[noreturn]] void Fail(const std::string& text) { throw ReadError{text}; }

// Gives null when o is null, is not an object or lacks the key, and also for a JSON null, which
// json-c represents as a null pointer. The result is borrowed from the tree and must not be
// released by the caller.
json_object* Get(json_object* o, const char* key)
{
    json_object* v = nullptr;
    if (o && json_object_is_type(o, json_type_object) && json_object_object_get_ex(o, key, &v)) return v;
    return nullptr;
}

bool IsNumber(json_object* v) { return v && (json_object_is_type(v, json_type_double) || json_object_is_type(v, json_type_int)); }

// A missing or null key gives def, but a value of the wrong type is an error and does not fall
// back to def.
float Num(json_object* o, const char* key, float def, const std::string& where)
{
    json_object* v = Get(o, key);
    if (!v || json_object_is_type(v, json_type_null)) return def;
    if (!IsNumber(v)) Fail(where + ": \"" + key + "\" is not a number");
    const double d = json_object_get_double(v);
    // The isfinite test is needed for NaN, which would pass the size comparison. The 1e30 limit
    // keeps the value within the range of float, so the cast below cannot overflow.
    if (!std::isfinite(d) || std::fabs(d) > 1e30) Fail(where + ": \"" + key + "\" is not a finite number");
    return static_cast<float>(d);
}

// For array elements, which have no default: a null element fails here, where Num would have used
// def.
float NumValue(json_object* v, const std::string& where)
{
    if (!IsNumber(v)) Fail(where + ": a number was expected");
    const double d = json_object_get_double(v);
    if (!std::isfinite(d) || std::fabs(d) > 1e30) Fail(where + ": a number is not finite");
    return static_cast<float>(d);
}

// The value passes through float, which is exact for whole numbers up to 16777216; the limits used
// by the callers stay well below that. A null v fails in NumValue, so passing the result of Get()
// straight in makes the key required.
int IntValue(json_object* v, int lo, int hi, const std::string& where)
{
    const float f = NumValue(v, where);
    if (f != std::floor(f) || f < static_cast<float>(lo) || f > static_cast<float>(hi)) Fail(where + ": index out of range");
    return static_cast<int>(f);
}

// Accepts JSON true and false; the numbers 0 and 1 are refused.
bool Bool(json_object* o, const char* key, bool def, const std::string& where)
{
    json_object* v = Get(o, key);
    if (!v || json_object_is_type(v, json_type_null)) return def;
    if (!json_object_is_type(v, json_type_boolean)) Fail(where + ": \"" + key + "\" is not a boolean");
    return json_object_get_boolean(v) != 0;
}

// Copies by length, so a zero character inside the string does not cut it short. With an empty
// def, callers cannot tell a missing key from an empty string, and they treat both alike.
std::string Str(json_object* o, const char* key, const std::string& def, const std::string& where)
{
    json_object* v = Get(o, key);
    if (!v || json_object_is_type(v, json_type_null)) return def;
    if (!json_object_is_type(v, json_type_string)) Fail(where + ": \"" + key + "\" is not a string");
    return std::string(json_object_get_string(v), static_cast<size_t>(json_object_get_string_len(v)));
}

// A wrong type is reported as missing too. Since Get returns null for anything that is not an
// object, this also catches a list element of the wrong kind: a bone given as the number 5 fails
// with its name missing. An empty string is accepted.
std::string Required(json_object* o, const char* key, const std::string& where)
{
    json_object* v = Get(o, key);
    if (!v || !json_object_is_type(v, json_type_string)) Fail(where + ": \"" + key + "\" is missing");
    return std::string(json_object_get_string(v), static_cast<size_t>(json_object_get_string_len(v)));
}

// An optional array that is absent or null comes back as nullptr, which Len counts as 0, so
// callers can loop over the result without a check of their own.
json_object* Array(json_object* o, const char* key, const std::string& where, bool required = false)
{
    json_object* v = Get(o, key);
    if (!v || json_object_is_type(v, json_type_null)) {
        if (required) Fail(where + ": \"" + key + "\" is missing");
        return nullptr;
    }
    if (!json_object_is_type(v, json_type_array)) Fail(where + ": \"" + key + "\" is not an array");
    if (json_object_array_length(v) > kMaxVertices) Fail(where + ": \"" + key + "\" is too long");
    return v;
}

// Null for an absent key or a JSON null; any other type but an object is an error.
json_object* Object(json_object* o, const char* key, const std::string& where)
{
    json_object* v = Get(o, key);
    if (!v || json_object_is_type(v, json_type_null)) return nullptr;
    if (!json_object_is_type(v, json_type_object)) Fail(where + ": \"" + key + "\" is not an object");
    return v;
}

// 2147483520 is 2^31 - 128, the largest float below 2^31. Converting a float outside the range of
// int is undefined, so 3e9 becomes 2147483520 here; fractions are cut towards zero, 2.7 giving 2.
int ClampInt(float f) { return static_cast<int>(std::clamp(f, -2147483520.0f, 2147483520.0f)); }

// Null counts as an empty array. Any other argument must already be known to be an array, as
// json-c does not accept other types here.
size_t Len(json_object* a) { return a ? json_object_array_length(a) : 0; }

// A single element that is not a number fails the whole array, so the result has exactly as many
// entries as the JSON array.
std::vector<float> Floats(json_object* a, const std::string& where)
{
    std::vector<float> out;
    const size_t n = Len(a);
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) out.push_back(NumValue(json_object_array_get_idx(a, i), where));
    return out;
}

// "RRGGBBAA" or "RRGGBB" into n floats (n = 3 or 4).
void Colour(const std::string& text, float* out, int n, const std::string& where)
{
    if (text.size() != 6 && text.size() != 8) Fail(where + ": colour \"" + text + "\" is not 6 or 8 hex digits");
    // Six digits carry no alpha, so a four-channel colour becomes opaque; the loop below then
    // stops after three channels.
    if (n == 4 && text.size() == 6) out[3] = 1;
    // Counts channels, not hex digits. Eight digits with n = 3 give min(3, 4) = 3, so the alpha
    // pair is left undecoded.
    const int digits = std::min<int>(n, static_cast<int>(text.size()) / 2);
    for (int i = 0; i < digits; ++i) {
        int v = 0;
        for (int k = 0; k < 2; ++k) {
            const char ch = text[static_cast<size_t>(2 * i + k)];
            int d = 0;
            if (ch >= '0' && ch <= '9') d = ch - '0';
            else if (ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
            else if (ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
            else Fail(where + ": colour \"" + text + "\" is not hex");
            v = v * 16 + d;
        }
        // For "80" the inner loop makes 8 * 16 + 0 = 128, stored as 128 / 255, about 0.502. "FF"
        // gives exactly 1.
        out[i] = v / 255.0f;
    }
}

// The limit itself is allowed: 65536 items pass and 65537 fail.
void CheckCount(size_t n, const std::string& what)
{
    if (n > kMaxItems) Fail("too many " + what);
}

// Meant for a single Read into empty data: m_linked is filled while skins are read and is not
// cleared afterwards. It holds references to the atlas and the data, so both must outlive it.
class Reader {
public:
    Reader(const Atlas& atlas, SkeletonData& data) : m_atlas(atlas), m_data(data) {}

    // The order of the calls below matters, because a lookup finds just what has been stored so
    // far. Moving a pass ahead of one it depends on would turn valid names into "does not exist"
    // errors.
    void Read(json_object* root)
    {
        if (!json_object_is_type(root, json_type_object)) Fail("the skeleton is not a JSON object");
        if (json_object* s = Object(root, "skeleton", "skeleton")) {
            m_data.version = Str(s, "spine", "", "skeleton");
            // A prefix test: rfind with position 0 can match only at the start, so "4.0.64" passes
            // and "4.1.2" fails. An empty or missing version is let through, as is a file with no
            // skeleton object.
            if (!m_data.version.empty() && m_data.version.rfind("4.0", 0) != 0)
                Fail("skeleton version " + m_data.version + " is not 4.0");
            m_data.x = Num(s, "x", 0, "skeleton");
            m_data.y = Num(s, "y", 0, "skeleton");
            m_data.width = Num(s, "width", 0, "skeleton");
            m_data.height = Num(s, "height", 0, "skeleton");
            m_data.fps = Num(s, "fps", 30, "skeleton");
        }
        ReadBones(root);
        ReadSlots(root);
        ReadIkConstraints(root);
        ReadTransformConstraints(root);
        // Path constraints are not read, only noted. Despite its name, hasConstraints is set for
        // constraint features that are passed over, not for ordinary IK and transform constraints.
        if (Len(Array(root, "path", "path")) > 0) m_data.hasConstraints = true;
        ReadSkins(root);
        // Must follow all skins, since a linked mesh may name a parent in a skin that comes later,
        // and must precede the animations, since ReadDeform sizes its keys by the vertices copied
        // here.
        ResolveLinkedMeshes();
        ReadEvents(root);
        ReadAnimations(root);
    }

private:
    const Atlas& m_atlas;
    SkeletonData& m_data;
    // A mesh that borrows its geometry, noted until every skin is read. The mesh pointer stays
    // valid because the skin owns the attachment through a unique_ptr, so the object does not move
    // when the containers grow.
    struct Linked {
        Attachment* mesh;
        int slot;
        std::string skin, parent;
        bool deform;
    };
    std::vector<Linked> m_linked;

    // Accepts a bone only if its parent is already in the list, so parents always have lower
    // indices than their children. Code that poses bones in list order, such as the pass over
    // child bones in ApplyConstraints, depends on this.
    void ReadBones(json_object* root)
    {
        json_object* bones = Array(root, "bones", "bones", true);
        const size_t n = Len(bones);
        if (n == 0) Fail("the skeleton has no bones");
        CheckCount(n, "bones");
        for (size_t i = 0; i < n; ++i) {
            json_object* b = json_object_array_get_idx(bones, i);
            const std::string where = "bone " + std::to_string(i);
            BoneData bd;
            // The index equals the position in m_data.bones, which lets the result of FindBone be
            // used directly as a subscript.
            bd.index = static_cast<int>(i);
            bd.name = Required(b, "name", where);
            // Without this check a second bone of the same name could never be reached, as
            // FindBone returns the first match.
            if (m_data.FindBone(bd.name) >= 0) Fail("bone \"" + bd.name + "\" is defined twice");
            const std::string parent = Str(b, "parent", "", where);
            if (!parent.empty()) {
                // The bone itself is not in the list yet, so naming itself as parent fails in the
                // same way as naming a later bone.
                bd.parent = m_data.FindBone(parent);
                if (bd.parent < 0) Fail("bone \"" + bd.name + "\": parent \"" + parent + "\" is not an earlier bone");
            }
            // Bone 0 must have no parent and every other bone must have one, so there is exactly
            // one root. A bone with no parent key keeps the parent value BoneData starts with,
            // which has to be negative for the root to pass.
            if ((i == 0) != (bd.parent < 0)) Fail(i == 0 ? "the first bone has a parent" : "bone \"" + bd.name + "\" has no parent");
            bd.length = Num(b, "length", 0, where);
            bd.x = Num(b, "x", 0, where);
            bd.y = Num(b, "y", 0, where);
            bd.rotation = Num(b, "rotation", 0, where);
            bd.scaleX = Num(b, "scaleX", 1, where);
            bd.scaleY = Num(b, "scaleY", 1, where);
            bd.shearX = Num(b, "shearX", 0, where);
            bd.shearY = Num(b, "shearY", 0, where);
            const std::string mode = Str(b, "transform", "normal", where);
            if (mode == "normal") bd.inherit = Inherit::Normal;
            else if (mode == "onlyTranslation") bd.inherit = Inherit::OnlyTranslation;
            else if (mode == "noRotationOrReflection") bd.inherit = Inherit::NoRotationOrReflection;
            else if (mode == "noScale") bd.inherit = Inherit::NoScale;
            else if (mode == "noScaleOrReflection") bd.inherit = Inherit::NoScaleOrReflection;
            else Fail(where + ": unknown transform mode \"" + mode + "\"");
            bd.skinRequired = Bool(b, "skin", false, where);
            m_data.bones.push_back(std::move(bd));
        }
    }

    // A constraint's bone list and target (names of existing bones).
    void ConstraintBones(json_object* c, const std::string& where, std::vector<int>& bones, int& target)
    {
        json_object* list = Array(c, "bones", where, true);
        const size_t n = Len(list);
        if (n == 0) Fail(where + ": no bones");
        CheckCount(n, where + " bones");
        for (size_t i = 0; i < n; ++i) {
            json_object* b = json_object_array_get_idx(list, i);
            // An entry that is not a string leaves name null and index -1, so it ends in the same
            // error as an unknown name.
            const char* name = json_object_is_type(b, json_type_string) ? json_object_get_string(b) : nullptr;
            const int index = name ? m_data.FindBone(name) : -1;
            if (index < 0) Fail(where + ": bone " + std::to_string(i) + " does not exist");
            // The order of the file is kept. It matters for IK, where the first entry is the
            // parent and the second its child.
            bones.push_back(index);
        }
        const std::string t = Required(c, "target", where);
        target = m_data.FindBone(t);
        if (target < 0) Fail(where + ": target bone \"" + t + "\" does not exist");
    }

    // Stores only constraints that ApplyIk can use without checks of its own: one or two bones,
    // valid indices, and a target that exists.
    void ReadIkConstraints(json_object* root)
    {
        json_object* list = Array(root, "ik", "ik");
        const size_t n = Len(list);
        CheckCount(n, "ik constraints");
        for (size_t i = 0; i < n; ++i) {
            json_object* c = json_object_array_get_idx(list, i);
            const std::string where = "ik constraint " + std::to_string(i);
            IkConstraintData d;
            d.name = Required(c, "name", where);
            d.order = static_cast<int>(Num(c, "order", 0, where));
            ConstraintBones(c, where, d.bones, d.target);
            if (d.bones.size() > 2) Fail(where + ": more than two bones");
            // ApplyIk measures the first bone's length as the distance between the two origins and
            // poses the second from the first, so a grandchild or an unrelated bone would not form
            // the chain it solves.
            if (d.bones.size() == 2 && m_data.bones[static_cast<size_t>(d.bones[1])].parent != d.bones[0])
                Fail(where + ": the second bone is not a child of the first");
            d.mix = Num(c, "mix", 1, where);
            // Stored as a sign because ApplyIk multiplies the elbow angle by it: 1 and -1 bend the
            // chain to opposite sides of the line to the target.
            d.bendDirection = Bool(c, "bendPositive", true, where) ? 1 : -1;
            // Softness, compression and stretching are not applied.
            if (Num(c, "softness", 0, where) != 0 || Bool(c, "compress", false, where) || Bool(c, "stretch", false, where))
                m_data.hasConstraints = true;
            m_data.ikConstraints.push_back(std::move(d));
        }
    }

    // Offsets default to 0 because ApplyTransform adds them to the target's values, scale
    // included; mixes default to 1, which is full effect.
    void ReadTransformConstraints(json_object* root)
    {
        json_object* list = Array(root, "transform", "transform");
        const size_t n = Len(list);
        CheckCount(n, "transform constraints");
        for (size_t i = 0; i < n; ++i) {
            json_object* c = json_object_array_get_idx(list, i);
            const std::string where = "transform constraint " + std::to_string(i);
            TransformConstraintData d;
            d.name = Required(c, "name", where);
            d.order = static_cast<int>(Num(c, "order", 0, where));
            ConstraintBones(c, where, d.bones, d.target);
            d.offsetRotation = Num(c, "rotation", 0, where);
            d.offsetX = Num(c, "x", 0, where);
            d.offsetY = Num(c, "y", 0, where);
            d.offsetScaleX = Num(c, "scaleX", 0, where);
            d.offsetScaleY = Num(c, "scaleY", 0, where);
            d.offsetShearY = Num(c, "shearY", 0, where);
            d.mixRotate = Num(c, "mixRotate", 1, where);
            d.mixX = Num(c, "mixX", 1, where);
            // The y mix follows the x mix unless it is given: a file with only mixX 0.5 gets 0.5
            // for both. So mixX has to be read first, and the same holds for the scale pair below.
            d.mixY = Num(c, "mixY", d.mixX, where);
            d.mixScaleX = Num(c, "mixScaleX", 1, where);
            d.mixScaleY = Num(c, "mixScaleY", d.mixScaleX, where);
            d.mixShearY = Num(c, "mixShearY", 1, where);
            d.local = Bool(c, "local", false, where);
            d.relative = Bool(c, "relative", false, where);
            // ApplyTransform returns at once for these two modes, so the constraint is kept in the
            // list but has no effect; the flag records that.
            if (d.local || d.relative) m_data.hasConstraints = true;
            m_data.transformConstraints.push_back(std::move(d));
        }
    }

    // The slot's position in the file becomes its index, which skins, timelines and draw orders
    // all use to refer to it.
    void ReadSlots(json_object* root)
    {
        json_object* slots = Array(root, "slots", "slots");
        const size_t n = Len(slots);
        CheckCount(n, "slots");
        for (size_t i = 0; i < n; ++i) {
            json_object* s = json_object_array_get_idx(slots, i);
            const std::string where = "slot " + std::to_string(i);
            SlotData sd;
            sd.index = static_cast<int>(i);
            sd.name = Required(s, "name", where);
            if (m_data.FindSlot(sd.name) >= 0) Fail("slot \"" + sd.name + "\" is defined twice");
            const std::string bone = Required(s, "bone", where);
            sd.bone = m_data.FindBone(bone);
            if (sd.bone < 0) Fail("slot \"" + sd.name + "\": bone \"" + bone + "\" does not exist");
            Colour(Str(s, "color", "FFFFFFFF", where), sd.color, 4, where);
            const std::string dark = Str(s, "dark", "", where);
            // hasDark also decides later whether two-colour timelines are accepted on this slot,
            // so an empty dark string counts as having none.
            if (!dark.empty()) {
                Colour(dark, sd.dark, 3, where);
                sd.hasDark = true;
            }
            // Kept as a plain name and not checked, because the skins that hold the attachments
            // have not been read yet.
            sd.attachmentName = Str(s, "attachment", "", where);
            const std::string blend = Str(s, "blend", "normal", where);
            if (blend == "normal") sd.blend = BlendMode::Normal;
            else if (blend == "additive") sd.blend = BlendMode::Additive;
            else if (blend == "multiply") sd.blend = BlendMode::Multiply;
            else if (blend == "screen") sd.blend = BlendMode::Screen;
            else Fail(where + ": unknown blend \"" + blend + "\"");
            m_data.slots.push_back(std::move(sd));
        }
    }

    // Unweighted when the array has exactly 2N numbers, else weighted (checked influence by influence).
    void ReadVertices(json_object* o, Attachment& a, int vertexCount, const std::string& where)
    {
        // Two floats for each vertex in world space, however many bones weight it, so this can
        // differ from vertices.size().
        a.worldVerticesLength = vertexCount * 2;
        std::vector<float> v = Floats(Array(o, "vertices", where, true), where);
        // The length alone tells the two layouts apart. A weighted vertex needs a count and at
        // least one group of four, so N vertices take at least 5N numbers and can never be
        // mistaken for 2N.
        if (v.size() == static_cast<size_t>(vertexCount) * 2) {
            a.vertices = std::move(v);
            return;
        }
        // Each vertex is a count k followed by k groups of a bone index and three floats. For the
        // input 2, 0, p, q, r, 3, s, t, u the bones list gets 2, 0, 3 and vertices gets p, q, r,
        // s, t, u.
        size_t i = 0;
        const int boneCount = static_cast<int>(m_data.bones.size());
        for (int vert = 0; vert < vertexCount; ++vert) {
            if (i >= v.size()) Fail(where + ": weighted vertices end early");
            const float kf = v[i++];
            // Tested as a float before the cast, since a value as large as NumValue lets through
            // would not fit an int.
            if (kf != std::floor(kf) || kf < 1 || kf > kMaxInfluences) Fail(where + ": bad influence count");
            const int k = static_cast<int>(kf);
            // Checks the whole vertex before the inner loop reads it. The subtraction cannot wrap,
            // as i is at most v.size() here.
            if (v.size() - i < static_cast<size_t>(k) * 4) Fail(where + ": weighted vertices end early");
            // The count is stored in front of its bone indices, so bones has to be walked vertex
            // by vertex and cannot be indexed by influence.
            a.bones.push_back(k);
            for (int j = 0; j < k; ++j) {
                const float bf = v[i];
                if (bf != std::floor(bf) || bf < 0 || bf >= static_cast<float>(boneCount)) Fail(where + ": weighted bone index out of range");
                a.bones.push_back(static_cast<int>(bf));
                a.vertices.push_back(v[i + 1]);
                a.vertices.push_back(v[i + 2]);
                a.vertices.push_back(v[i + 3]);
                i += 4;
            }
        }
        // Numbers left over mean that the vertex count and the array disagree.
        if (i != v.size()) Fail(where + ": weighted vertices have numbers left over");
    }

    // The caller owns the result. The key is the fallback for the name, and the name is the
    // fallback for the atlas path, so an entry with neither is looked up in the atlas by its key.
    // A linked mesh is returned without geometry, which ResolveLinkedMeshes fills in later.
    std::unique_ptr<Attachment> ReadAttachment(json_object* o, int slot, const std::string& key, const std::string& skinName)
    {
        const std::string where = "attachment \"" + key + "\" of skin \"" + skinName + "\"";
        if (!json_object_is_type(o, json_type_object)) Fail(where + " is not an object");
        auto a = std::make_unique<Attachment>();
        a->id = g_nextAttachmentId++;
        // An attachment is its own deform source by default; a linked mesh may be pointed at its
        // parent later.
        a->deformSource = a.get();
        a->name = Str(o, "name", key, where);
        const std::string type = Str(o, "type", "region", where);
        a->path = Str(o, "path", a->name, where);
        if (type == "region") {
            a->type = AttachmentType::Region;
            a->x = Num(o, "x", 0, where);
            a->y = Num(o, "y", 0, where);
            a->rotation = Num(o, "rotation", 0, where);
            a->scaleX = Num(o, "scaleX", 1, where);
            a->scaleY = Num(o, "scaleY", 1, where);
            // Num would quietly use 0 for a missing size, so presence is tested first. A null
            // width or height also counts as missing.
            if (!Get(o, "width") || !Get(o, "height")) Fail(where + ": a region needs width and height");
            a->width = Num(o, "width", 0, where);
            a->height = Num(o, "height", 0, where);
            Colour(Str(o, "color", "FFFFFFFF", where), a->color, 4, where);
            a->region = m_atlas.FindRegion(a->path);
            if (!a->region) Fail(where + ": region \"" + a->path + "\" is not in the atlas");
            a->page = m_atlas.PageOf(a->region);
            // Works from the size, scale, rotation and region set above, so it has to come after
            // them; a later change to any of these needs another call.
            a->UpdateRegion();
        } else if (type == "mesh" || type == "linkedmesh") {
            a->type = AttachmentType::Mesh;
            Colour(Str(o, "color", "FFFFFFFF", where), a->color, 4, where);
            a->region = m_atlas.FindRegion(a->path);
            if (!a->region) Fail(where + ": region \"" + a->path + "\" is not in the atlas");
            a->page = m_atlas.PageOf(a->region);
            const std::string parent = Str(o, "parent", "", where);
            // The parent key decides, not the type: a "mesh" with a parent is treated as linked,
            // and a "linkedmesh" without one must bring its own uvs, vertices and triangles.
            if (!parent.empty()) {
                // The raw pointer remains good after the return, because ReadSkins moves the
                // unique_ptr into the skin without moving the attachment.
                m_linked.push_back({a.get(), slot, Str(o, "skin", "", where), parent, Bool(o, "deform", true, where)});
                return a;
            }
            a->regionUVs = Floats(Array(o, "uvs", where, true), where);
            // The number of uv pairs defines the vertex count; ReadVertices and the triangle check
            // both work from it.
            if (a->regionUVs.empty() || a->regionUVs.size() % 2) Fail(where + ": uvs must hold an even, non-zero count");
            const int n = static_cast<int>(a->regionUVs.size() / 2);
            ReadVertices(o, *a, n, where);
            json_object* tris = Array(o, "triangles", where, true);
            if (Len(tris) % 3) Fail(where + ": triangles are not a multiple of 3");
            // The upper bound n - 1 keeps each index inside the vertex list. With more than 65536
            // vertices the cast could drop high bits, but such a mesh is rejected by the count
            // check just below.
            for (size_t i = 0; i < Len(tris); ++i) a->triangles.push_back(static_cast<uint16_t>(IntValue(json_object_array_get_idx(tris, i), 0, n - 1, where)));
            a->hull = Get(o, "hull") ? IntValue(Get(o, "hull"), 0, n, where) : 0;
            if (n > 65535) Fail(where + ": too many vertices");
            a->UpdateMeshUVs();
        } else if (type == "boundingbox" || type == "clipping") {
            a->type = type == "clipping" ? AttachmentType::Clipping : AttachmentType::BoundingBox;
            json_object* vc = Get(o, "vertexCount");
            // Required, since a missing vertexCount arrives as null and fails in IntValue. The
            // upper limit of 524288 keeps twice the count within kMaxVertices.
            const int n = IntValue(vc, 1, static_cast<int>(kMaxVertices / 2), where);
            ReadVertices(o, *a, n, where);
            Colour(Str(o, "color", "FFFFFFFF", where), a->color, 4, where);
            if (a->type == AttachmentType::Clipping) {
                const std::string end = Str(o, "end", "", where);
                // Without an end slot, endSlot keeps the value a new Attachment has. Slots are
                // already read, so the end slot may come before or after the clipping slot.
                if (!end.empty()) {
                    a->endSlot = m_data.FindSlot(end);
                    if (a->endSlot < 0) Fail(where + ": end slot \"" + end + "\" does not exist");
                }
            }
        } else if (type == "path") {
            a->type = AttachmentType::Path;
            const int n = IntValue(Get(o, "vertexCount"), 3, static_cast<int>(kMaxVertices / 2), where);
            // A path vertex count must be at least 3 and a multiple of 3.
            if (n % 3) Fail(where + ": path vertex count is not a multiple of 3");
            ReadVertices(o, *a, n, where);
            // One length is expected for every three vertices, so 6 vertices need 2 lengths. Only
            // their count is checked; the values are not kept.
            if (Len(Array(o, "lengths", where, true)) != static_cast<size_t>(n / 3)) Fail(where + ": path lengths do not match");
        } else if (type == "point") {
            a->type = AttachmentType::Point;
            a->x = Num(o, "x", 0, where);
            a->y = Num(o, "y", 0, where);
            a->rotation = Num(o, "rotation", 0, where);
        } else {
            Fail(where + ": unknown attachment type \"" + type + "\"");
        }
        return a;
    }

    // Fills each skin completely before adding it to the data. Linked meshes found on the way are
    // only noted, so a skin may refer to one that comes after it.
    void ReadSkins(json_object* root)
    {
        json_object* skins = Get(root, "skins");
        if (!skins) return;
        if (!json_object_is_type(skins, json_type_array)) Fail("\"skins\" is not an array");
        const size_t n = Len(skins);
        CheckCount(n, "skins");
        for (size_t i = 0; i < n; ++i) {
            json_object* s = json_object_array_get_idx(skins, i);
            const std::string where = "skin " + std::to_string(i);
            auto skin = std::make_unique<Skin>();
            skin->name = Required(s, "name", where);
            if (m_data.FindSkin(skin->name)) Fail("skin \"" + skin->name + "\" is defined twice");
            if (json_object* bones = Array(s, "bones", where)) {
                for (size_t b = 0; b < Len(bones); ++b) {
                    json_object* bn = json_object_array_get_idx(bones, b);
                    if (!json_object_is_type(bn, json_type_string)) Fail(where + ": bone names must be strings");
                    const int bi = m_data.FindBone(json_object_get_string(bn));
                    if (bi < 0) Fail(where + ": bone \"" + std::string(json_object_get_string(bn)) + "\" does not exist");
                    skin->bones.push_back(bi);
                }
            }
            if (json_object* atts = Object(s, "attachments", where)) {
                // Counts over all slots of the skin, so the limit applies to the skin as a whole
                // and not to each slot map.
                size_t count = 0;
                json_object_object_foreach(atts, slotName, slotMap)
                {
                    const int slot = m_data.FindSlot(slotName);
                    if (slot < 0) Fail(where + ": slot \"" + std::string(slotName) + "\" does not exist");
                    if (!json_object_is_type(slotMap, json_type_object)) Fail(where + ": slot entries must be objects");
                    json_object_object_foreach(slotMap, key, value)
                    {
                        if (++count > kMaxItems) Fail(where + ": too many attachments");
                        auto a = ReadAttachment(value, slot, key, skin->name);
                        // The skin's lookup table holds plain pointers and owned keeps the objects
                        // alive, so both calls are needed for every attachment.
                        skin->Set(slot, key, a.get());
                        skin->owned.push_back(std::move(a));
                    }
                }
            }
            // Taken before the move, yet still valid after it, because moving the unique_ptr
            // leaves the Skin where it is. Duplicate names are refused above, so at most one skin
            // is the default.
            if (skin->name == "default") m_data.defaultSkin = skin.get();
            m_data.skins.push_back(std::move(skin));
        }
    }

    // Copies the parent's geometry into each noted mesh in reading order. A chain of linked meshes
    // therefore works when each parent was read before its child: the parent has its triangles by
    // the time the child asks for them.
    void ResolveLinkedMeshes()
    {
        for (const Linked& l : m_linked) {
            const Skin* skin = l.skin.empty() ? m_data.defaultSkin : m_data.FindSkin(l.skin);
            if (!skin) Fail("linked mesh \"" + l.mesh->name + "\": skin \"" + (l.skin.empty() ? "default" : l.skin) + "\" does not exist");
            Attachment* parent = skin->Get(l.slot, l.parent);
            // The test for empty triangles also catches a parent that is itself linked and not
            // filled in yet, including a mesh that names itself.
            if (!parent || parent->type != AttachmentType::Mesh || parent->triangles.empty())
                Fail("linked mesh \"" + l.mesh->name + "\": parent \"" + l.parent + "\" is not a mesh of its slot");
            Attachment& m = *l.mesh;
            // These are copies, so the two meshes share no arrays afterwards.
            m.bones = parent->bones;
            m.vertices = parent->vertices;
            m.worldVerticesLength = parent->worldVerticesLength;
            m.regionUVs = parent->regionUVs;
            m.triangles = parent->triangles;
            m.hull = parent->hull;
            // With deform set, the mesh refers to its parent as the source of deform keys;
            // otherwise it stands alone.
            m.deformSource = l.deform ? parent : &m;
            // The uvs are worked out again rather than copied, because the linked mesh usually
            // lies in a different atlas region from its parent.
            m.UpdateMeshUVs();
        }
    }

    // Event keys refer to these entries by pointer, so this must run before the animations. Each
    // entry has its own allocation and keeps its address while the list grows.
    void ReadEvents(json_object* root)
    {
        json_object* events = Object(root, "events", "events");
        if (!events) return;
        json_object_object_foreach(events, name, e)
        {
            if (m_data.events.size() >= kMaxItems) Fail("too many events");
            const std::string where = "event \"" + std::string(name) + "\"";
            if (!json_object_is_type(e, json_type_object)) Fail(where + " is not an object");
            auto ed = std::make_unique<EventData>();
            ed->name = name;
            ed->intValue = ClampInt(Num(e, "int", 0, where));
            ed->floatValue = Num(e, "float", 0, where);
            ed->stringValue = Str(e, "string", "", where);
            ed->audioPath = Str(e, "audio", "", where);
            // Volume and balance are read only for events with an audio path; otherwise they stay
            // as EventData sets them.
            if (!ed->audioPath.empty()) {
                ed->volume = Num(e, "volume", 1, where);
                ed->balance = Num(e, "balance", 0, where);
            }
            m_data.events.push_back(std::move(ed));
        }
    }

    // Keys of a curve timeline: times and C values, with the curves checked.
    void ReadCurveKeys(json_object* keys, Timeline& tl, const char* const* fields, const float* defaults, const std::string& where)
    {
        const size_t n = Len(keys);
        CheckCount(n, "keys");
        // Each key takes 1 + c floats in frames: a translate key at time 0.5 with x 10 and no y is
        // stored as 0.5, 10, 0.
        const int c = tl.valueCount;
        float last = 0;
        for (size_t i = 0; i < n; ++i) {
            json_object* k = json_object_array_get_idx(keys, i);
            if (!json_object_is_type(k, json_type_object)) Fail(where + ": a key is not an object");
            const float t = Num(k, "time", 0, where);
            // Equal times are allowed, so two keys may share a moment; going backwards is not,
            // because the last key is later taken as the end of the timeline.
            if (t < 0 || (i > 0 && t < last)) Fail(where + ": key times must not decrease");
            last = t;
            tl.frames.push_back(t);
            for (int v = 0; v < c; ++v) tl.frames.push_back(Num(k, fields[v], defaults[v], where));
            ReadCurve(k, tl, c, where);
        }
        // Has to wait until all keys are in, since each curve needs the time and values of the key
        // after it.
        FinishBeziers(tl);
    }

    // Adds exactly one entry to curve and one to bezierAt, so both stay parallel to the keys. The
    // code is 0 for no curve, 1 for stepped and 2 for Bezier; bezierAt is -1 unless the code is 2.
    void ReadCurve(json_object* k, Timeline& tl, int c, const std::string& where)
    {
        json_object* curve = Get(k, "curve");
        tl.bezierAt.push_back(-1);
        if (!curve) {
            tl.curve.push_back(0);
            return;
        }
        if (json_object_is_type(curve, json_type_string)) {
            if (std::strcmp(json_object_get_string(curve), "stepped") != 0) Fail(where + ": unknown curve");
            tl.curve.push_back(1);
            return;
        }
        // Each value has its own two control points as time, value, time, value, so a key with two
        // values needs 8 numbers.
        if (!json_object_is_type(curve, json_type_array) || Len(curve) != static_cast<size_t>(4 * c)) Fail(where + ": curve must hold 4 numbers a value");
        tl.curve.push_back(2);
        // An index and not a pointer, because bezier is reallocated as later keys add to it.
        tl.bezierAt.back() = static_cast<int32_t>(tl.bezier.size());
        // Control points kept for now; the polyline is made once the next key is known.
        for (int i = 0; i < 4 * c; ++i) tl.bezier.push_back(NumValue(json_object_array_get_idx(curve, i), where));
        // Widens the block to its final size of 9 points of 2 floats per value. With c = 2, the 8
        // numbers just added grow by 28 to 36, and the next key's block starts right after.
        tl.bezier.resize(tl.bezier.size() + static_cast<size_t>(18 * c - 4 * c));
    }

    // Turns stored control points into 9-point polylines per value.
    static void FinishBeziers(Timeline& tl)
    {
        const int c = tl.valueCount, n = tl.FrameCount();
        for (int i = 0; i < n; ++i) {
            if (tl.curve[static_cast<size_t>(i)] != 2) continue;
            // The last key has nothing to curve towards, so it goes back to code 0; its block in
            // bezier stays but is not filled in.
            if (i + 1 >= n) {
                tl.curve[static_cast<size_t>(i)] = 0;
                continue;
            }
            float* b = &tl.bezier[static_cast<size_t>(tl.bezierAt[static_cast<size_t>(i)])];
            // A copy is needed because the polyline is written over the control points: the 18
            // floats for value 0 would destroy the points of value 1, which start at b[4].
            std::vector<float> ctrl(b, b + 4 * c);
            const float t1 = tl.Time(i), t2 = tl.Time(i + 1);
            for (int v = 0; v < c; ++v) {
                const float v1 = tl.Value(i, v), v2 = tl.Value(i + 1, v);
                float cx1 = ctrl[static_cast<size_t>(4 * v)], cy1 = ctrl[static_cast<size_t>(4 * v + 1)];
                float cx2 = ctrl[static_cast<size_t>(4 * v + 2)], cy2 = ctrl[static_cast<size_t>(4 * v + 3)];
                if (tl.type == TimelineType::Deform) {
                    // Deform curves are fractions between the keys.
                    cy1 = v1 + (v2 - v1) * cy1;
                    cy2 = v1 + (v2 - v1) * cy2;
                }
                // With both control times held between the keys, time never runs backwards along
                // the curve, so the points come out in time order.
                cx1 = std::clamp(cx1, t1, t2);
                cx2 = std::clamp(cx2, t1, t2);
                float* out = b + 18 * v;
                // Takes the curve at u = 0.1 to 0.9 and leaves out the two ends, which are the
                // keys themselves. At u = 0.5 the weights are 0.125, 0.375, 0.375 and 0.125; with
                // values 0, 0, 10, 10 that gives 3.75 + 1.25 = 5.
                for (int s = 1; s <= 9; ++s) {
                    const float u = s / 10.0f, iu = 1 - u;
                    out[2 * (s - 1)] = iu * iu * iu * t1 + 3 * iu * iu * u * cx1 + 3 * iu * u * u * cx2 + u * u * u * t2;
                    out[2 * (s - 1) + 1] = iu * iu * iu * v1 + 3 * iu * iu * u * cy1 + 3 * iu * u * u * cy2 + u * u * u * v2;
                }
            }
        }
    }

    // Besides reading the timelines, derives the duration and gathers the property ids of all
    // timelines into one list, in which an id may appear more than once.
    void ReadAnimations(json_object* root)
    {
        json_object* anims = Object(root, "animations", "animations");
        if (!anims) return;
        json_object_object_foreach(anims, name, a)
        {
            if (m_data.animations.size() >= kMaxItems) Fail("too many animations");
            const std::string where = "animation \"" + std::string(name) + "\"";
            if (!json_object_is_type(a, json_type_object)) Fail(where + " is not an object");
            auto anim = std::make_unique<Animation>();
            anim->name = name;
            ReadAnimation(a, *anim, where);
            float duration = 0;
            for (const Timeline& tl : anim->timelines) {
                // Times do not decrease within a timeline, so its last key is its latest. An
                // animation without timelines has a duration of 0.
                if (tl.FrameCount() > 0) duration = std::max(duration, tl.Time(tl.FrameCount() - 1));
                for (uint64_t id : tl.PropertyIds()) anim->propertyIds.push_back(id);
            }
            anim->duration = duration;
            m_data.animations.push_back(std::move(anim));
        }
    }

    // Each section is optional. Sections are added in a fixed order of bones, slots, deform, draw
    // order and events, so the timelines do not follow the order of the file.
    void ReadAnimation(json_object* a, Animation& anim, const std::string& where)
    {
        if (json_object* bones = Object(a, "bones", where)) {
            json_object_object_foreach(bones, boneName, timelines)
            {
                const int bone = m_data.FindBone(boneName);
                if (bone < 0) Fail(where + ": bone \"" + std::string(boneName) + "\" does not exist");
                if (!json_object_is_type(timelines, json_type_object)) Fail(where + ": bone timelines must be an object");
                json_object_object_foreach(timelines, tlName, keys)
                {
                    const std::string w = where + " bone \"" + boneName + "\" " + tlName;
                    if (!json_object_is_type(keys, json_type_array)) Fail(w + ": keys must be an array");
                    // An empty key list makes no timeline, here and in the other sections, so
                    // every stored timeline has at least one key.
                    if (Len(keys) == 0) continue;
                    Timeline tl;
                    tl.target = bone;
                    static const char* const xy[] = {"x", "y"};
                    static const char* const value[] = {"value"};
                    // A missing scale component means 1 and any other missing component means 0,
                    // so an omitted field leaves the bone unchanged in that respect.
                    static const float zero2[] = {0, 0}, one2[] = {1, 1};
                    const std::string t = tlName;
                    // The type and value count are set before ReadCurveKeys runs, as the comma
                    // operator guarantees; it reads the count to lay out the keys, and
                    // FinishBeziers reads both.
                    if (t == "rotate") tl.type = TimelineType::Rotate, tl.valueCount = 1, ReadCurveKeys(keys, tl, value, zero2, w);
                    else if (t == "translate") tl.type = TimelineType::Translate, tl.valueCount = 2, ReadCurveKeys(keys, tl, xy, zero2, w);
                    else if (t == "translatex") tl.type = TimelineType::TranslateX, tl.valueCount = 1, ReadCurveKeys(keys, tl, value, zero2, w);
                    else if (t == "translatey") tl.type = TimelineType::TranslateY, tl.valueCount = 1, ReadCurveKeys(keys, tl, value, zero2, w);
                    else if (t == "scale") tl.type = TimelineType::Scale, tl.valueCount = 2, ReadCurveKeys(keys, tl, xy, one2, w);
                    else if (t == "scalex") tl.type = TimelineType::ScaleX, tl.valueCount = 1, ReadCurveKeys(keys, tl, value, one2, w);
                    else if (t == "scaley") tl.type = TimelineType::ScaleY, tl.valueCount = 1, ReadCurveKeys(keys, tl, value, one2, w);
                    else if (t == "shear") tl.type = TimelineType::Shear, tl.valueCount = 2, ReadCurveKeys(keys, tl, xy, zero2, w);
                    else if (t == "shearx") tl.type = TimelineType::ShearX, tl.valueCount = 1, ReadCurveKeys(keys, tl, value, zero2, w);
                    else if (t == "sheary") tl.type = TimelineType::ShearY, tl.valueCount = 1, ReadCurveKeys(keys, tl, value, zero2, w);
                    else Fail(w + ": unknown bone timeline");
                    anim.timelines.push_back(std::move(tl));
                }
            }
        }
        if (json_object* slots = Object(a, "slots", where)) {
            json_object_object_foreach(slots, slotName, timelines)
            {
                const int slot = m_data.FindSlot(slotName);
                if (slot < 0) Fail(where + ": slot \"" + std::string(slotName) + "\" does not exist");
                if (!json_object_is_type(timelines, json_type_object)) Fail(where + ": slot timelines must be an object");
                json_object_object_foreach(timelines, tlName, keys)
                {
                    const std::string w = where + " slot \"" + slotName + "\" " + tlName;
                    if (!json_object_is_type(keys, json_type_array)) Fail(w + ": keys must be an array");
                    if (Len(keys) == 0) continue;
                    CheckCount(Len(keys), "keys");
                    Timeline tl;
                    tl.target = slot;
                    const std::string t = tlName;
                    if (t == "attachment") {
                        tl.type = TimelineType::Attachment;
                        // With no values, frames holds just the times, and names runs parallel to
                        // it. The curve and bezierAt entries are still added so that each key has
                        // one.
                        tl.valueCount = 0;
                        float last = 0;
                        for (size_t i = 0; i < Len(keys); ++i) {
                            json_object* k = json_object_array_get_idx(keys, i);
                            const float time = Num(k, "time", 0, w);
                            if (time < 0 || (i > 0 && time < last)) Fail(w + ": key times must not decrease");
                            last = time;
                            tl.frames.push_back(time);
                            tl.curve.push_back(1);
                            tl.bezierAt.push_back(-1);
                            json_object* nm = Get(k, "name");
                            // A missing or null name is stored as nullopt, which keeps it apart
                            // from a name that is an empty string.
                            if (!nm || json_object_is_type(nm, json_type_null)) tl.names.emplace_back(std::nullopt);
                            else if (json_object_is_type(nm, json_type_string)) tl.names.emplace_back(std::string(json_object_get_string(nm)));
                            else Fail(w + ": name must be a string or null");
                        }
                        anim.timelines.push_back(std::move(tl));
                        continue;
                    }
                    const bool hasDark = m_data.slots[static_cast<size_t>(slot)].hasDark;
                    if (t == "rgba" || t == "color") tl.type = TimelineType::RGBA, tl.valueCount = 4;
                    else if (t == "rgb") tl.type = TimelineType::RGB, tl.valueCount = 3;
                    else if (t == "alpha") tl.type = TimelineType::Alpha, tl.valueCount = 1;
                    else if (t == "rgba2" || t == "twoColor") tl.type = TimelineType::RGBA2, tl.valueCount = 7;
                    else if (t == "rgb2") tl.type = TimelineType::RGB2, tl.valueCount = 6;
                    else Fail(w + ": unknown slot timeline");
                    // Such keys would have no dark colour to act on, so the slot must have been
                    // declared with one.
                    if ((tl.type == TimelineType::RGBA2 || tl.type == TimelineType::RGB2) && !hasDark)
                        Fail(w + ": two-colour keys on a slot without a dark colour");
                    float last = 0;
                    for (size_t i = 0; i < Len(keys); ++i) {
                        json_object* k = json_object_array_get_idx(keys, i);
                        if (!json_object_is_type(k, json_type_object)) Fail(w + ": a key is not an object");
                        const float time = Num(k, "time", 0, w);
                        if (time < 0 || (i > 0 && time < last)) Fail(w + ": key times must not decrease");
                        last = time;
                        tl.frames.push_back(time);
                        // Holds the light channels first and the dark ones directly after; only
                        // the first valueCount entries are stored.
                        float c[7] = {1, 1, 1, 1, 0, 0, 0};
                        if (tl.type == TimelineType::Alpha) c[0] = Num(k, "value", 0, w);
                        else if (tl.type == TimelineType::RGBA) Colour(Str(k, "color", "FFFFFFFF", w), c, 4, w);
                        else if (tl.type == TimelineType::RGB) Colour(Str(k, "color", "FFFFFF", w).substr(0, 6), c, 3, w);
                        else {
                            Colour(Str(k, "light", "FFFFFFFF", w).substr(0, tl.type == TimelineType::RGB2 ? 6 : 8), c, tl.type == TimelineType::RGB2 ? 3 : 4, w);
                            // The dark colour starts where the light one ends: at index 4 for
                            // RGBA2, making 7 values, and at index 3 for RGB2, making 6.
                            float* d = c + (tl.type == TimelineType::RGB2 ? 3 : 4);
                            Colour(Str(k, "dark", "000000", w).substr(0, 6), d, 3, w);
                        }
                        for (int v = 0; v < tl.valueCount; ++v) tl.frames.push_back(c[v]);
                        ReadCurve(k, tl, tl.valueCount, w);
                    }
                    FinishBeziers(tl);
                    anim.timelines.push_back(std::move(tl));
                }
            }
        }
        // Keys that animate constraints are not read. The mere presence of one of these sections
        // sets the flag, even if it is empty.
        for (const char* k : {"ik", "transform", "path"})
            if (Object(a, k, where)) m_data.hasConstraints = true;
        if (json_object* deform = Object(a, "deform", where)) ReadDeform(deform, anim, where);
        json_object* draw = Get(a, "drawOrder");
        // The camel-case name wins if both are present. The Array call below then checks that the
        // chosen value really is an array.
        if (!draw) draw = Get(a, "draworder");
        if (draw && Len(Array(a, Get(a, "drawOrder") ? "drawOrder" : "draworder", where)) > 0) ReadDrawOrder(draw, anim, where);
        if (json_object* events = Array(a, "events", where); events && Len(events) > 0) ReadEventKeys(events, anim, where);
    }

    // Walks skin, slot and attachment key down to the lists of keys, making one timeline per
    // attachment. It needs linked meshes to be resolved, as it takes their vertex data as the
    // base.
    void ReadDeform(json_object* deform, Animation& anim, const std::string& where)
    {
        json_object_object_foreach(deform, skinName, slots)
        {
            const Skin* skin = m_data.FindSkin(skinName);
            if (!skin) Fail(where + ": deform skin \"" + std::string(skinName) + "\" does not exist");
            if (!json_object_is_type(slots, json_type_object)) Fail(where + ": deform slots must be an object");
            json_object_object_foreach(slots, slotName, atts)
            {
                const int slot = m_data.FindSlot(slotName);
                if (slot < 0) Fail(where + ": deform slot \"" + std::string(slotName) + "\" does not exist");
                if (!json_object_is_type(atts, json_type_object)) Fail(where + ": deform attachments must be an object");
                json_object_object_foreach(atts, key, keys)
                {
                    const std::string w = where + " deform \"" + key + "\"";
                    // Looks in the named skin only; there is no fallback to the default skin.
                    const Attachment* att = skin->Get(slot, key);
                    if (!att || (att->type != AttachmentType::Mesh && att->type != AttachmentType::BoundingBox &&
                                 att->type != AttachmentType::Clipping && att->type != AttachmentType::Path))
                        Fail(w + ": not a vertex attachment of the slot");
                    if (!json_object_is_type(keys, json_type_array)) Fail(w + ": keys must be an array");
                    if (Len(keys) == 0) continue;
                    CheckCount(Len(keys), "keys");
                    Timeline tl;
                    tl.type = TimelineType::Deform;
                    tl.target = slot;
                    tl.valueCount = 1;
                    tl.attachment = att;
                    const bool weighted = !att->bones.empty();
                    // The number of deformable floats. Weighted vertices store three floats an
                    // influence, of which two can be moved, so 10 influences give 30 / 3 * 2 = 20.
                    // Unweighted ones can all move.
                    const size_t length = weighted ? att->vertices.size() / 3 * 2 : att->vertices.size();
                    float last = 0;
                    for (size_t i = 0; i < Len(keys); ++i) {
                        json_object* k = json_object_array_get_idx(keys, i);
                        if (!json_object_is_type(k, json_type_object)) Fail(w + ": a key is not an object");
                        const float time = Num(k, "time", 0, w);
                        if (time < 0 || (i > 0 && time < last)) Fail(w + ": key times must not decrease");
                        last = time;
                        tl.frames.push_back(time);
                        tl.frames.push_back(static_cast<float>(i));  // value: the key number (fractions interpolate)
                        // Each key is stored at full length, although the file gives just a run of
                        // changed numbers and where it starts.
                        std::vector<float> d(length, 0.0f);
                        if (json_object* verts = Array(k, "vertices", w)) {
                            const float offF = Num(k, "offset", 0, w);
                            if (offF < 0 || offF != std::floor(offF)) Fail(w + ": bad offset");
                            const size_t off = static_cast<size_t>(offF);
                            const size_t n = Len(verts);
                            // Comparing n with length - off, once off is known to fit, avoids a
                            // sum that could wrap. With length 8 and offset 4, four numbers fill
                            // d[4] to d[7] and a fifth would fail.
                            if (off > length || n > length - off) Fail(w + ": deform vertices run past the attachment");
                            for (size_t j = 0; j < n; ++j) d[off + j] = NumValue(json_object_array_get_idx(verts, j), w);
                            // Unweighted keys are stored as final positions, with the attachment's
                            // own vertices added in; weighted keys stay as offsets. Code that
                            // applies them must treat the two differently.
                            if (!weighted)
                                for (size_t j = 0; j < length; ++j) d[j] += att->vertices[j];
                        } else if (!weighted) {
                            // A key without vertices means no deformation: the plain positions
                            // when unweighted, and the zeros already in d when weighted.
                            d = att->vertices;
                        }
                        // Entry i belongs to key i, matching the key number stored as its value in
                        // frames.
                        tl.deform.push_back(std::move(d));
                        ReadCurve(k, tl, 1, w);
                    }
                    // Deform curves run from fraction 0 to 1 between keys; the stored values are
                    // key numbers, so a sample minus its key number is the fraction.
                    FinishBeziers(tl);
                    anim.timelines.push_back(std::move(tl));
                }
            }
        }
    }

    // Turns each key's list of moved slots into a complete order, in which entry p is the slot
    // drawn at place p. The file lists only slots that move; the rest keep their relative order in
    // the places left over.
    void ReadDrawOrder(json_object* keys, Animation& anim, const std::string& where)
    {
        const std::string w = where + " draw order";
        const int slotCount = static_cast<int>(m_data.slots.size());
        Timeline tl;
        tl.type = TimelineType::DrawOrder;
        tl.valueCount = 0;
        CheckCount(Len(keys), "keys");
        float last = 0;
        for (size_t i = 0; i < Len(keys); ++i) {
            json_object* k = json_object_array_get_idx(keys, i);
            if (!json_object_is_type(k, json_type_object)) Fail(w + ": a key is not an object");
            const float time = Num(k, "time", 0, w);
            if (time < 0 || (i > 0 && time < last)) Fail(w + ": key times must not decrease");
            last = time;
            tl.frames.push_back(time);
            tl.curve.push_back(1);
            tl.bezierAt.push_back(-1);
            // Stays empty when the key has no offsets, which sets that case apart from a full
            // list. An offsets array that is present but empty gives the plain order 0, 1, 2 and
            // so on.
            std::vector<int> order;
            if (json_object* offsets = Array(k, "offsets", w)) {
                const size_t n = Len(offsets);
                if (n > static_cast<size_t>(slotCount)) Fail(w + ": more offsets than slots");
                // -1 marks a place that is still free; slot indices are never negative.
                order.assign(static_cast<size_t>(slotCount), -1);
                std::vector<int> unchanged;
                int next = 0;
                for (size_t j = 0; j < n; ++j) {
                    json_object* e = json_object_array_get_idx(offsets, j);
                    const std::string slotName = Required(e, "slot", w);
                    const int slot = m_data.FindSlot(slotName);
                    if (slot < 0) Fail(w + ": slot \"" + slotName + "\" does not exist");
                    // Slots must come in rising order so that those passed over can be collected
                    // in a single sweep. As next is one past the previous slot, this also refuses
                    // a slot listed twice.
                    if (slot < next) Fail(w + ": offsets are not in slot order");
                    // Bounding the offset by the slot count keeps the sum below far from
                    // overflowing.
                    const int offset = IntValue(Get(e, "offset"), -slotCount, slotCount, w);
                    while (next < slot) unchanged.push_back(next++);
                    const int at = slot + offset;
                    // Also refuses two slots moved to the same place, which would lose the first
                    // of them.
                    if (at < 0 || at >= slotCount || order[static_cast<size_t>(at)] != -1) Fail(w + ": offset out of range");
                    order[static_cast<size_t>(at)] = slot;
                    next = slot + 1;
                }
                while (next < slotCount) unchanged.push_back(next++);
                // Filled from the end, as unchanged gives up its last slot first. With 4 slots and
                // slot 0 moved by +2, place 2 holds 0 and unchanged holds 1, 2, 3; places 3, 1 and
                // 0 then get 3, 2 and 1, making the order 1, 2, 0, 3.
                for (int j = slotCount - 1; j >= 0; --j)
                    if (order[static_cast<size_t>(j)] == -1) {
                        if (unchanged.empty()) Fail(w + ": offsets do not fill the order");
                        order[static_cast<size_t>(j)] = unchanged.back();
                        unchanged.pop_back();
                    }
                // Each listed slot takes one distinct place, so the free places and the unchanged
                // slots match in number; this confirms that every slot was used.
                if (!unchanged.empty()) Fail(w + ": offsets do not fill the order");
            }
            tl.drawOrders.push_back(std::move(order));
        }
        anim.timelines.push_back(std::move(tl));
    }

    // One timeline holds all event keys of the animation, with events parallel to frames. Two
    // events at the same moment are two keys with equal times.
    void ReadEventKeys(json_object* keys, Animation& anim, const std::string& where)
    {
        const std::string w = where + " events";
        Timeline tl;
        tl.type = TimelineType::Event;
        tl.valueCount = 0;
        CheckCount(Len(keys), "keys");
        float last = 0;
        for (size_t i = 0; i < Len(keys); ++i) {
            json_object* k = json_object_array_get_idx(keys, i);
            if (!json_object_is_type(k, json_type_object)) Fail(w + ": a key is not an object");
            const float time = Num(k, "time", 0, w);
            if (time < 0 || (i > 0 && time < last)) Fail(w + ": key times must not decrease");
            last = time;
            const std::string name = Required(k, "name", w);
            const EventData* ed = m_data.FindEvent(name);
            if (!ed) Fail(w + ": event \"" + name + "\" does not exist");
            Event e;
            e.data = ed;
            e.time = time;
            // The event's own value is the default. Turning it into a float and back loses
            // nothing, because it came from a float itself.
            e.intValue = ClampInt(Num(k, "int", static_cast<float>(ed->intValue), w));
            e.floatValue = Num(k, "float", ed->floatValue, w);
            // hasString marks a key that brings its own text, even an empty one. Without it the
            // key's string is left empty and the event's text is not copied.
            if (Get(k, "string")) {
                e.stringValue = Str(k, "string", "", w);
                e.hasString = true;
            }
            tl.frames.push_back(time);
            tl.curve.push_back(1);
            tl.bezierAt.push_back(-1);
            tl.events.push_back(std::move(e));
        }
        anim.timelines.push_back(std::move(tl));
    }
};

}  // namespace

// A linear search that gives -1 for an unknown name. Reader calls it while the list is still
// growing, which is how it recognises duplicates and parents that come too late.
int SkeletonData::FindBone(const std::string& n) const
{
    for (const BoneData& b : bones)
        if (b.name == n) return b.index;
    return -1;
}

// Works like FindBone: the index on a match and -1 otherwise, so callers must test the result
// before using it as a subscript.
int SkeletonData::FindSlot(const std::string& n) const
{
    for (const SlotData& s : slots)
        if (s.name == n) return s.index;
    return -1;
}

// The pointer still belongs to the SkeletonData; null means that there is no such skin.
Skin* SkeletonData::FindSkin(const std::string& n) const
{
    for (const auto& s : skins)
        if (s->name == n) return s.get();
    return nullptr;
}

// The comparison is exact and case-sensitive, and null is returned if nothing matches. The
// animation remains owned by the data.
Animation* SkeletonData::FindAnimation(const std::string& n) const
{
    for (const auto& a : animations)
        if (a->name == n) return a.get();
    return nullptr;
}

// The address returned is kept in every event key of that name, so entries must not be removed
// while animations still use them.
const EventData* SkeletonData::FindEvent(const std::string& n) const
{
    for (const auto& e : events)
        if (e->name == n) return e.get();
    return nullptr;
}

// Both the slot and the key must match, since the same key may name different attachments in
// different slots. An absent entry gives null.
Attachment* Skin::Get(int slot, const std::string& key) const
{
    auto it = attachments.find({slot, key});
    return it == attachments.end() ? nullptr : it->second;
}

// Merges another skin into this one. Bones are added without duplicates, and on a shared slot and
// key the other skin's attachment wins. Only pointers are copied, not ownership, so the other skin
// must live as long as this one uses them.
void Skin::AddSkin(const Skin& other)
{
    for (int b : other.bones)
        if (std::find(bones.begin(), bones.end(), b) == bones.end()) bones.push_back(b);
    for (const auto& [k, a] : other.attachments) attachments[k] = a;
}

// Computes the four corners in the bone's space and their texture coordinates. Without a region it
// leaves both arrays as they were.
void Attachment::UpdateRegion()
{
    if (!region) return;
    const AtlasRegion& r = *region;
    // A missing original size becomes 1 so that the divisions below stay finite.
    const float ow = r.originalWidth > 0 ? r.originalWidth : 1, oh = r.originalHeight > 0 ? r.originalHeight : 1;
    // Units per pixel of the untrimmed image: a width of 100 over an original width of 200 at
    // scale 1 gives 0.5.
    const float rsx = width / ow * scaleX, rsy = height / oh * scaleY;
    // The image is centred on the attachment, and the corner then moves in by the strip trimmed
    // off when packing. With width and original width 100, offsetX 10 and a packed width of 80, lx
    // is -50 + 10 = -40 and hx is -40 + 80 = 40.
    const float lx = -width / 2 * scaleX + r.offsetX * rsx, ly = -height / 2 * scaleY + r.offsetY * rsy;
    const float hx = lx + r.width * rsx, hy = ly + r.height * rsy;
    const float rad = rotation * 3.14159265358979f / 180.0f;
    const float cs = std::cos(rad), sn = std::sin(rad);
    const float px[4] = {lx, lx, hx, hx}, py[4] = {ly, hy, hy, ly};  // BL, TL, TR, BR
    // Scale is already in the corners, so they are rotated first and moved by x and y last; moving
    // first would swing the attachment around the bone.
    for (int i = 0; i < 4; ++i) {
        offset[2 * i] = px[i] * cs - py[i] * sn + x;
        offset[2 * i + 1] = px[i] * sn + py[i] * cs + y;
    }
    // Corner uvs in the drawing order BR, BL, TL, TR.
    float bl[2], tl[2], tr[2], br[2];
    // A region packed at 90 degrees lies on its side in the page: going up the image runs along u,
    // from u2 to u, and going right runs along v, from v2 to v. Any other angle is treated as
    // upright.
    if (r.degrees == 90) {
        bl[0] = r.u2, bl[1] = r.v2, tl[0] = r.u, tl[1] = r.v2, tr[0] = r.u, tr[1] = r.v, br[0] = r.u2, br[1] = r.v;
    } else {
        bl[0] = r.u, bl[1] = r.v2, tl[0] = r.u, tl[1] = r.v, tr[0] = r.u2, tr[1] = r.v, br[0] = r.u2, br[1] = r.v2;
    }
    const float* order[4] = {br, bl, tl, tr};
    // The uvs start at BR while offset starts at BL, so the arrays do not pair index by index:
    // corner i of offset belongs to uv pair (i + 1) % 4.
    for (int i = 0; i < 4; ++i) {
        regionUVs8[2 * i] = order[i][0];
        regionUVs8[2 * i + 1] = order[i][1];
    }
}

// Maps the mesh's own uvs, which are fractions of the untrimmed image, to page coordinates. It
// must be called again whenever regionUVs, the region or the page changes.
void Attachment::UpdateMeshUVs()
{
    // Sized even when there is no region, so uvs always has as many entries as regionUVs.
    uvs.assign(regionUVs.size(), 0.0f);
    if (!region || !page) return;
    const AtlasRegion& r = *region;
    const float pw = page->width > 0 ? static_cast<float>(page->width) : 1.0f, ph = page->height > 0 ? static_cast<float>(page->height) : 1.0f;
    // offsetY counts from the bottom, so the top strip is what remains: an original height of 100
    // with offsetY 10 and a packed height of 70 leaves 20.
    const float topStrip = r.originalHeight - r.offsetY - r.height, rightStrip = r.originalWidth - r.offsetX - r.width;
    for (size_t i = 0; i + 1 < regionUVs.size(); i += 2) {
        const float ru = regionUVs[i], rv = regionUVs[i + 1];
        if (r.degrees == 90) {
            // In a rotated region the image's v runs along the page's u, and its u runs backwards
            // along the page's v; hence rv is used for u and 1 - ru for v.
            const float u0 = r.u - topStrip / pw, v0 = r.v - rightStrip / ph;
            uvs[i] = u0 + rv * r.originalHeight / pw;
            uvs[i + 1] = v0 + (1 - ru) * r.originalWidth / ph;
        } else {
            // The origin moves back to where the untrimmed image would begin. With a page 1000
            // wide, r.u 0.2, offsetX 10 and original width 100, u0 is 0.19, and ru 0.5 gives 0.19
            // + 0.05 = 0.24.
            const float u0 = r.u - r.offsetX / pw, v0 = r.v - topStrip / ph;
            uvs[i] = u0 + ru * r.originalWidth / pw;
            uvs[i + 1] = v0 + rv * r.originalHeight / ph;
        }
    }
}

// Makes a region attachment outside any skeleton file, sized at one unit per region pixel. The
// caller owns it. The name is not looked up; with a null region the size and corners are not
// computed.
std::unique_ptr<Attachment> NewRegionAttachment(const std::string& name, const Atlas& atlas, const AtlasRegion* region)
{
    auto a = std::make_unique<Attachment>();
    a->id = g_nextAttachmentId++;
    a->deformSource = a.get();
    a->type = AttachmentType::Region;
    a->name = a->path = name;
    a->region = region;
    a->page = atlas.PageOf(region);
    if (region) {
        a->width = static_cast<float>(region->width);
        a->height = static_cast<float>(region->height);
    }
    a->UpdateRegion();
    return a;
}

// Returns the data, or null with a message in error; on success error is left as it was. The text
// need not end in a zero character, since the length is passed along.
std::unique_ptr<SkeletonData> ReadSkeletonJson(const char* text, size_t length, const Atlas& atlas, std::string& error)
{
    if (!text || length == 0) {
        error = "the skeleton text is empty";
        return nullptr;
    }
    // This limit also guarantees that the length fits the int json-c takes below.
    if (length > kMaxJsonBytes) {
        error = "the skeleton text is too large";
        return nullptr;
    }
    json_tokener* tok = json_tokener_new_ex(kMaxDepth);
    if (!tok) {
        error = "out of memory";
        return nullptr;
    }
    json_object* root = json_tokener_parse_ex(tok, text, static_cast<int>(length));
    const json_tokener_error jerr = json_tokener_get_error(tok);
    // Text that breaks off in the middle is caught here too, as json-c then reports that it wants
    // more input, which is not success. A bare JSON null parses successfully but yields a null
    // root, so the root is tested as well.
    if (!root || jerr != json_tokener_success) {
        // A complete value followed by more text is still a damaged file.
        error = std::string("JSON: ") + json_tokener_error_desc(jerr == json_tokener_success ? json_tokener_error_parse_eof : jerr);
        if (root) json_object_put(root);
        json_tokener_free(tok);
        return nullptr;
    }
    // Has to be read before the tokener is freed on the next line.
    const size_t used = json_tokener_get_parse_end(tok);
    json_tokener_free(tok);
    // The parser stops after the first complete value, so the rest is checked by hand. White space
    // and zero characters may follow, which allows a padded buffer or one with its terminator
    // counted in.
    for (size_t i = used; i < length; ++i)
        if (text[i] != ' ' && text[i] != '\n' && text[i] != '\r' && text[i] != '\t' && text[i] != '\0') {
            json_object_put(root);
            error = "JSON: text after the skeleton object";
            return nullptr;
        }
    auto data = std::make_unique<SkeletonData>();
    // Reader throws from any depth, so the tree is released on this path as well as on the normal
    // one; the partly filled data goes with its unique_ptr.
    try {
        Reader(atlas, *data).Read(root);
    } catch (const ReadError& e) {
        error = e.text;
        json_object_put(root);
        return nullptr;
    }
    // Nothing in the data points into the tree, as names and strings were copied, so it can be
    // released before returning.
    json_object_put(root);
    return data;
}

}  // namespace skel
