// Bounding boxes and collision masks of sprites: the box by bbox mode, masks built from frame
// pixels or as filled ellipses and diamonds, and the box an instance gets for its scales.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/Sprite/Sprite_Vector.h"
#include "Platform/MemoryManager.h"

namespace {

// A mask row is padded to whole bytes, so 9 x 4 pixels need 2 bytes a row and 8 in all; an empty
// frame needs 0, which the mask builders take as a reason to allocate nothing.
size_t MaskBytes(int32_t w, int32_t h)
{
    if (w <= 0 || h <= 0) return 0;
    return static_cast<size_t>((w + 7) / 8) * static_cast<size_t>(h);
}

// The opaque bounds (alpha above threshold) of a bitmap widened into box; false when none.
bool WidenByBitmap(const CBitmap32* b, uint32_t threshold, float box[4])
{
    if (!b || !b->IsValid()) return false;
    const uint32_t* px = b->Pixels();
    bool any = false;
    for (int32_t y = 0; y < b->GetHeight(); ++y)
        for (int32_t x = 0; x < b->GetWidth(); ++x) {
            // The alpha is compared in place in the top byte, so the threshold is on that scale: 0
            // keeps a pixel with any alpha at all, and 0x80000000 drops alpha 0x80 and below.
            if ((px[static_cast<size_t>(y) * b->GetWidth() + x] & 0xFF000000u) <= threshold) continue;
            // The box is only widened, not reset, so a caller can run several frames into one box;
            // it must seed the box inverted. The right and bottom edges are inclusive pixel
            // positions.
            box[0] = std::min(box[0], static_cast<float>(x));
            box[1] = std::min(box[1], static_cast<float>(y));
            box[2] = std::max(box[2], static_cast<float>(x));
            box[3] = std::max(box[3], static_cast<float>(y));
            any = true;
        }
    return any;
}

// One edge of a box mapped through the nine-slice split of a drawn size. Worked in doubles: the
// borders are whatever a script stored, and their sums must not overflow.
float MapNineEdge(float p, int32_t size, int32_t lo, int32_t hi, float drawn)
{
    const double P = p, S = size, L = lo, R = hi, D = drawn;
    // F is the drawn width of the near border and G that of the stretched middle, which is 0 when
    // the borders do not fit. With size 32, borders 8 and 8 and drawn 64, F is 8 and G is 48: edge
    // 16 maps to (16 - 8) / 16 * 48 + 8 = 32, and edge 28 to 28 - 24 + 8 + 48 = 60.
    const double F = std::min(L, D);
    const double G = (L > D || D < L + R) ? 0.0 : D - (L + R);
    if (P <= L) return p;
    if (P >= S - R) return static_cast<float>(P - (S - R) + F + G);
    // An ordinary edge that gets here lies strictly between the borders, so the middle is
    // positive; the test for zero matters only for an edge that is no number.
    const double middle = S - R - L;
    return static_cast<float>(middle != 0.0 ? (P - L) / middle * G + F : F);
}

// The whole pixels from (int) lo to (int) hi that lie in 0 .. size - 1; false when none do.
bool PixelSpan(float lo, float hi, int32_t size, int32_t& first, int32_t& last)
{
    // Clamping in doubles comes before the cast to int, so a huge edge cannot overflow it: -3.7 to
    // 40.2 in a size of 32 gives 0 to 31. The edge must stay the first argument of max and min,
    // because that is what lets a NaN through to the test below.
    const double a = std::max(std::trunc(static_cast<double>(lo)), 0.0);
    const double b = std::min(std::trunc(static_cast<double>(hi)), static_cast<double>(size) - 1);
    if (!(a <= b)) return false;  // none, or an edge that is no number
    first = static_cast<int32_t>(a);
    last = static_cast<int32_t>(b);
    return true;
}

}  // namespace

// Mode 2 is the manual box and is left alone, mode 1 and opaque sprites take the whole frame, and
// the rest get the opaque bounds over their frames. The radius is computed ahead of the early
// returns, so it is refreshed in each mode.
void CSprite::UpdateBBox()
{
    ComputeMaxRadius();
    if (bboxMode == 2) return;
    if (!transparent || bboxMode == 1) {
        bboxLeft = bboxTop = 0;
        // Edges are inclusive, so a 64 pixel wide frame ends at 63; ComputeBoundingBox adds the 1
        // back.
        bboxRight = static_cast<float>(width - 1);
        bboxBottom = static_cast<float>(height - 1);
        return;
    }
    if (frameCount <= 0) {
        bboxLeft = bboxTop = bboxRight = bboxBottom = 0;
        return;
    }
    if (kind == SPRITE_KIND_VECTOR) {
        if (vectorData) {  // the timeline's bounds: left, right, top, bottom
            bboxLeft = vectorData->bounds[0];
            bboxTop = vectorData->bounds[2];
            bboxRight = vectorData->bounds[1];
            bboxBottom = vectorData->bounds[3];
        }
        return;
    }
    if (kind != SPRITE_KIND_BITMAP) return;
    // Starts inverted so that the first opaque pixel sets all four edges: a lone pixel at (5, 7)
    // gives 5, 7, 5, 7.
    float box[4] = {static_cast<float>(width - 1), static_cast<float>(height - 1), 0.0f, 0.0f};
    if (bitmapCount > 0) {
        for (int32_t i = 0; i < bitmapCount; ++i) WidenByBitmap(bitmaps[i], 0, box);
    } else {
        // Frames only on texture pages are read back for the box, up to the first that cannot be,
        // and not kept.
        int32_t read = 0;
        for (int32_t i = 0; i < frameCount; ++i, ++read) {
            CBitmap32* b = Sprite_GenerateBitmapDataForFrame(this, i);
            if (!b) break;
            WidenByBitmap(b, 0, box);
            delete b;
        }
        // When not even the first frame could be read back, the sprite keeps the box it had.
        if (read == 0) return;
    }
    bboxLeft = box[0];
    bboxTop = box[1];
    bboxRight = box[2];
    bboxBottom = box[3];
}

// Switching to mode 2 leaves the current box as the starting manual box, since UpdateBBox returns
// early for that mode.
void CSprite::SetBBoxMode(int32_t mode)
{
    if (mode < 0 || mode > 2 || mode == bboxMode) return;
    bboxMode = mode;
    UpdateBBox();
}

// Takes effect only in manual mode, and stores the edges as given, fractions and positions outside
// the frame included; code that turns them into pixels must clamp them itself, as PixelSpan does.
void CSprite::SetBBox(float l, float t, float r, float b)
{
    if (bboxMode != 2) return;
    bboxLeft = l;
    bboxTop = t;
    bboxRight = r;
    bboxBottom = b;
}

// Drops only the masks built at run time. The file masks are untouched, so GetMask falls back to
// them afterwards.
void CSprite::FreeMasks()
{
    if (!masksBuilt && !masks) return;
    for (int32_t i = 0; i < maskCount; ++i) delete[] masks[i].bytes;
    delete[] masks;
    masks = nullptr;
    maskCount = 0;
    masksBuilt = false;
}

// Kind 0 sets a bit for each pixel with any alpha, 2 fills an ellipse and 3 a diamond inside the
// bounding box, so for those two the box must be final before the call. The mask buffer must hold
// MaskBytes(width, height) bytes.
void CSprite::BuildMask(const uint8_t* previous, uint8_t* mask, const CBitmap32* bitmap, int32_t maskKind) const
{
    const size_t bytes = MaskBytes(width, height);
    const int32_t stride = (width + 7) / 8;
    std::memset(mask, 0, bytes);
    if (maskKind == 0) {
        if (bitmap && bitmap->IsValid()) {
            // The bitmap may differ in size from the sprite, so only the shared area is read;
            // pixel rows still step by the bitmap's own width, mask rows by the sprite's stride.
            const int32_t bw = std::min(bitmap->GetWidth(), width), bh = std::min(bitmap->GetHeight(), height);
            const uint32_t* px = bitmap->Pixels();
            for (int32_t y = 0; y < bh; ++y)
                for (int32_t x = 0; x < bw; ++x)
                    if (px[static_cast<size_t>(y) * bitmap->GetWidth() + x] >> 24)
                        mask[(x >> 3) + y * stride] |= static_cast<uint8_t>(0x80 >> (x & 7));
        }
    } else if (maskKind == 2 || maskKind == 3) {
        const float cx = (bboxLeft + bboxRight) / 2, cy = (bboxTop + bboxBottom) / 2;
        // The half pixel takes the radius to the outer side of the edge pixels and keeps a box of
        // one pixel from having radius 0. A box of 0 to 31 has centre 15.5 and radius 16.
        const float rx = cx - bboxLeft + 0.5f, ry = cy - bboxTop + 0.5f;
        // Only the box's pixels inside the mask are visited (the bits beyond it are not written),
        // so a manual box of any size costs no more than the frame.
        int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
        // A radius that is not positive, from an inverted box or an edge that is no number, leaves
        // the shape empty.
        if (rx > 0 && ry > 0 && PixelSpan(bboxLeft, bboxRight, width, x0, x1) && PixelSpan(bboxTop, bboxBottom, height, y0, y1))
            for (int32_t y = y0; y <= y1; ++y)
                for (int32_t x = x0; x <= x1; ++x) {
                    const float dx = (x - cx) / rx, dy = (y - cy) / ry;
                    // For a 0 to 31 box, pixel (0, 15) has |dx| = 0.96875 and |dy| = 0.03125: it
                    // is inside the ellipse, but the diamond's sum is exactly 1, so there it is
                    // out and (1, 15) is the first one in.
                    const bool in = maskKind == 2 ? dx * dx + dy * dy < 1.0f : std::fabs(dx) + std::fabs(dy) < 1.0f;
                    if (in) mask[(x >> 3) + y * stride] |= static_cast<uint8_t>(0x80 >> (x & 7));
                }
    }
    if (previous)
        for (size_t i = 0; i < bytes; ++i) mask[i] |= previous[i];
}

void CSprite::SetCollisionMask(bool separate, int32_t mode, const float box[4], int32_t maskKind, uint32_t tolerance)
{
    if (kind != SPRITE_KIND_BITMAP) return;
    // The old masks go before the ownership test, so a sprite with borrowed frame entries also
    // loses its built masks here, while its box and mode stay.
    FreeMasks();
    if (frames && !framesOwned) return;
    bboxMode = mode;
    if (mode == 1) {
        bboxLeft = bboxTop = 0;
        bboxRight = static_cast<float>(width - 1);
        bboxBottom = static_cast<float>(height - 1);
    } else if (mode == 2) {
        // The upper limit is kept at 0 or more because std::clamp needs its bounds in order, even
        // for an empty sprite. The box comes in as left, top, right, bottom.
        bboxLeft = std::clamp(box[0], 0.0f, static_cast<float>(std::max(width - 1, 0)));
        bboxRight = std::clamp(box[2], 0.0f, static_cast<float>(std::max(width - 1, 0)));
        bboxTop = std::clamp(box[1], 0.0f, static_cast<float>(std::max(height - 1, 0)));
        bboxBottom = std::clamp(box[3], 0.0f, static_cast<float>(std::max(height - 1, 0)));
    } else if (mode == 0) {
        float b[4] = {3.4028235e38f, 3.4028235e38f, -3.4028235e38f, -3.4028235e38f};
        bool any = false;
        // The call stands before "|| any" so that short-circuiting cannot skip the remaining
        // frames once one has opaque pixels.
        for (int32_t i = 0; i < bitmapCount && i < frameCount; ++i) any = WidenByBitmap(bitmaps[i], tolerance, b) || any;
        if (!any) b[0] = b[1] = b[2] = b[3] = 0;
        // Trimming uses threshold 0, not the tolerance, so faint pixels left out of the box are
        // still drawn.
        if (frames && framesOwned) TrimFrameEntries();
        bboxLeft = b[0];
        bboxTop = b[1];
        bboxRight = b[2];
        bboxBottom = b[3];
    }
    // Kind 1 is the plain box: no masks are built, and the box set above is all there is.
    if (maskKind == 1) return;
    const size_t bytes = MaskBytes(width, height);
    if (frameCount <= 0 || bytes == 0) return;
    masks = new SpriteMask[static_cast<size_t>(frameCount)];
    maskCount = frameCount;
    for (int32_t i = 0; i < frameCount; ++i) {
        masks[i].size = static_cast<int32_t>(bytes);
        masks[i].bytes = new uint8_t[bytes]();
        const CBitmap32* b = i < bitmapCount ? bitmaps[i] : nullptr;
        // A frame without a bitmap keeps a clear mask, whatever the kind.
        if (b) BuildMask(separate || i == 0 ? nullptr : masks[0].bytes, masks[i].bytes, b, maskKind);
    }
    masksBuilt = true;
}

void CSprite::TrimFrameEntries()
{
    // Cuts each owned frame entry to its opaque rectangle, so that transparent margins are not
    // drawn.
    for (int32_t i = 0; i < frameEntryCount && i < bitmapCount; ++i) {
        TPE* e = frames[i];
        const CBitmap32* b = bitmaps[i];
        if (!e || !b || !b->IsValid()) continue;
        // Only entries over the frame's own texture (made from this bitmap) are cut here.
        if (i >= textureCount || textures[i] < 0 || TPE_TextureId(e) != static_cast<int32_t>(static_cast<uint16_t>(textures[i]))) continue;
        // The frame's own texture holds the whole bitmap at (0, 0), so the entry's source is the
        // opaque rectangle itself (set, not moved, so a second call gives the same entry).
        float r[4] = {static_cast<float>(b->GetWidth()), static_cast<float>(b->GetHeight()), -1.0f, -1.0f};
        if (!WidenByBitmap(b, 0, r)) {
            // A frame without opaque pixels keeps its source; its target is 1 x 1 at (0, 0).
            e->xoffset = e->yoffset = 0;
            e->cropWidth = e->cropHeight = 1;
            continue;
        }
        // Both edges are inclusive, hence the 1: opaque columns 10 to 20 make a width of 11.
        const auto left = static_cast<int16_t>(r[0]), top = static_cast<int16_t>(r[1]);
        const auto w = static_cast<int16_t>(r[2] - r[0] + 1), h = static_cast<int16_t>(r[3] - r[1] + 1);
        e->x = left;
        e->y = top;
        e->w = e->cropWidth = w;
        e->h = e->cropHeight = h;
        // The offset equals the amount cut from the left and top, which keeps the remaining pixels
        // at their old place in the frame.
        e->xoffset = left;
        e->yoffset = top;
    }
}

// Gives every frame a mask of its own from its pixels, with nothing merged between frames. The old
// masks are freed first, so a sprite that fails a condition ends up without built ones.
void CSprite::BuildPreciseMasks()
{
    FreeMasks();
    if (collisionKind != 1 || !transparent || frameCount <= 0 || bitmapCount == 0 || kind != SPRITE_KIND_BITMAP) return;
    if (frames && !framesOwned) return;
    const size_t bytes = MaskBytes(width, height);
    if (bytes == 0) return;
    masks = new SpriteMask[static_cast<size_t>(frameCount)];
    maskCount = frameCount;
    for (int32_t i = 0; i < frameCount; ++i) {
        masks[i].size = static_cast<int32_t>(bytes);
        masks[i].bytes = new uint8_t[bytes]();
        if (i < bitmapCount && bitmaps[i]) BuildMask(nullptr, masks[i].bytes, bitmaps[i], 0);
    }
    masksBuilt = true;
}

// Built masks win over those from the file. The pointer belongs to the sprite, and one to a built
// mask dies with the next FreeMasks; null means there is no mask.
const uint8_t* CSprite::GetMask(int32_t frame) const
{
    if (masksBuilt && maskCount > 0) {
        if (!separateMasks) return masks[0].bytes;
        // Frames wrap both ways: with 4 masks, frame 5 gives 1, and frame -1 leaves a remainder of
        // -1, which becomes 3.
        int32_t f = frame % maskCount;
        if (f < 0) f += maskCount;
        return masks[f].bytes;
    }
    if (!fileMasks || fileMaskCount <= 0) return nullptr;
    if (!separateMasks) return fileMasks;
    int32_t f = frame % fileMaskCount;
    if (f < 0) f += fileMaskCount;
    // File masks lie end to end in one block, so the frame number steps by the size of a whole
    // mask.
    return fileMasks + static_cast<size_t>(f) * MaskBytes(width, height);
}

void CSprite::ComputeBoundingBox(float out[4], float xscale, float yscale, bool legacy) const
{
    // The box is worked out for the scale's magnitude and mirrored about the origin afterwards,
    // because the nine-slice mapping needs a drawn size that is not negative.
    const float sx = std::fabs(xscale), sy = std::fabs(yscale);
    float left, right, top, bottom;
    if (nineSlice && nineSlice->enabled) {
        const float W = static_cast<float>(width) * sx, H = static_cast<float>(height) * sy;
        left = std::min(MapNineEdge(bboxLeft, width, nineSlice->left, nineSlice->right, W), W) - xOrigin * sx;
        // The 1 turns the inclusive edge into the pixel's far side. The cap at W matters when the
        // borders are wider than the drawn size: size 32, borders 8 and 8, drawn 10 maps edge 28
        // to 12, which is cut to 10.
        right = std::min(MapNineEdge(bboxRight + 1, width, nineSlice->left, nineSlice->right, W), W) - xOrigin * sx;
        top = std::min(MapNineEdge(bboxTop, height, nineSlice->top, nineSlice->bottom, H), H) - yOrigin * sy;
        bottom = std::min(MapNineEdge(bboxBottom + 1, height, nineSlice->top, nineSlice->bottom, H), H) - yOrigin * sy;
    } else {
        left = (bboxLeft - xOrigin) * sx;
        right = (bboxRight + 1 - xOrigin) * sx;
        top = (bboxTop - yOrigin) * sy;
        bottom = (bboxBottom + 1 - yOrigin) * sy;
    }
    if (xscale < 0) {
        left = -left;
        right = -right;
    }
    if (yscale < 0) {
        top = -top;
        bottom = -bottom;
    }
    // Mirroring reverses the edges: 0 to 64 becomes 0 to -64, and the swap makes it -64 to 0. It
    // has to come before the legacy pixel is taken off, so that the larger edge loses it.
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    const float e = legacy ? 1.0f : 0.0f;
    out[0] = left;
    out[1] = top;
    out[2] = right - e;
    out[3] = bottom - e;
}

void CSprite::GetFrameBounds(int32_t frame, float out[4]) const
{
    // Cleared first, so a bad frame number or a frame without data reports an all-zero box.
    out[0] = out[1] = out[2] = out[3] = 0;
    if (frame < 0 || frame >= frameCount) return;
    if (kind == SPRITE_KIND_VECTOR) {
        if (vectorData && frame < static_cast<int32_t>(vectorData->frames.size())) {
            const float* b = vectorData->frames[static_cast<size_t>(frame)].bounds;  // left, right, top, bottom
            out[0] = b[0];
            out[1] = b[2];
            out[2] = b[1];
            out[3] = b[3];
        }
        return;
    }
    if (kind != SPRITE_KIND_BITMAP) return;
    // Once there are frame entries they alone decide; the bitmaps are not consulted even if this
    // frame has no entry.
    if (frames) {
        if (const TPE* e = GetFrameTPE(frame)) {
            out[0] = e->xoffset;
            out[1] = e->yoffset;
            out[2] = static_cast<float>(e->xoffset + e->w);
            out[3] = static_cast<float>(e->yoffset + e->h);
        }
        return;
    }
    if (frame < bitmapCount && bitmaps[frame]) {
        // The bounds come back as an allocated array that this method must release.
        if (float* r = bitmaps[frame]->GetOpaqueBounds()) {
            for (int k = 0; k < 4; ++k) out[k] = r[k];
            MemoryManager_Free(r);
        }
    }
}
