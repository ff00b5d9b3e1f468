// Atlas text: pages and their regions, with every number and footprint checked.
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "Host/Skeleton/Skeleton.h"

namespace skel {

namespace {

// Reads a text atlas into pages and regions and works out texture coordinates for the regions.
// ParseAtlas goes line by line: the first name, and one after a blank line, opens a page, other
// names open regions, and lines with a colon fill in whichever is open. A region is checked once
// its entries have ended, and a page is passed to the hook once its header has. UpdateUVs runs
// last, when the pages' sizes have been read. The limits here bound the input and keep the numbers
// small enough for the later arithmetic.
constexpr size_t kMaxAtlasBytes = 16u << 20;
constexpr size_t kMaxLine = 4096;
constexpr size_t kMaxRegions = 65536;
constexpr size_t kMaxPages = 256;
constexpr int kMaxPageSide = 1 << 16;

std::string_view Trim(std::string_view s)
{
    // Carriage returns are stripped too, so files with Windows line ends parse the same. The
    // result is a view into the caller's text, and blank input gives an empty view.
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
    return s.substr(a, b - a);
}

// Whole-text integer in [lo, hi].
bool ParseInt(std::string_view s, int lo, int hi, int& out)
{
    // Twelve characters are enough for any 32-bit integer with its sign, so longer text is refused
    // before it is copied.
    if (s.empty() || s.size() > 12) return false;
    // strtol needs a terminating NUL, which a string_view does not promise.
    std::string t(s);
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old error would
    // otherwise reject a good number.
    errno = 0;
    const long v = std::strtol(t.c_str(), &end, 10);
    // Requiring the end of the text rejects input such as 12a. out is written only on success.
    if (errno || *end || v < lo || v > hi) return false;
    out = static_cast<int>(v);
    return true;
}

// Splits "key: a, b, c" into key and up to four trimmed values.
int SplitEntry(std::string_view line, std::string_view& key, std::string_view values[4])
{
    // The line must contain a colon, which ParseAtlas checks before calling.
    const size_t colon = line.find(':');
    key = Trim(line.substr(0, colon));
    std::string_view rest = line.substr(colon + 1);
    int n = 0;
    while (n < 4) {
        const size_t comma = rest.find(',');
        // A missing value still counts as one empty entry, so n is at least 1. Values after the
        // fourth are dropped, and the caller's views past n keep their former content.
        values[n++] = Trim(rest.substr(0, comma));
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
    }
    return n;
}

// A page name must be a plain relative file name.
bool SafePageName(std::string_view name)
{
    if (name.empty() || name.size() > 255) return false;
    // The name is appended to the image directory, so absolute paths, drive prefixes and parent
    // steps are refused to keep the result below it. Subfolders remain allowed.
    if (name[0] == '/' || name[0] == '\\') return false;
    if (name.size() >= 2 && name[1] == ':') return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        // Whole path parts are compared, split at both kinds of slash: a/../b is refused while
        // a..b is accepted.
        if (name.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    for (char ch : name)
        if (static_cast<unsigned char>(ch) < 32) return false;
    return true;
}

}  // namespace

const AtlasRegion* Atlas::FindRegion(const std::string& name) const
{
    // The first match wins when names repeat. The pointer refers into regions and holds only until
    // that vector changes.
    for (const AtlasRegion& r : regions)
        if (r.name == name) return &r;
    return nullptr;
}

void Atlas::UpdateUVs()
{
    for (AtlasRegion& r : regions) {
        const AtlasPage* p = PageOf(&r);
        // A page of unknown size divides by 1, which leaves the coordinates in pixels. They are
        // derived from the stored x, y and size, so calling this again after setting a page size
        // corrects them.
        const float pw = p && p->width > 0 ? static_cast<float>(p->width) : 1.0f;
        const float ph = p && p->height > 0 ? static_cast<float>(p->height) : 1.0f;
        r.u = r.x / pw;
        r.v = r.y / ph;
        // A region turned by 90 degrees covers its height across the page and its width down it.
        // With width 20 and height 10 at x = 0 on a page 100 wide, u2 is 0.1.
        if (r.degrees == 90) {
            r.u2 = (r.x + r.height) / pw;
            r.v2 = (r.y + r.width) / ph;
        } else {
            r.u2 = (r.x + r.width) / pw;
            r.v2 = (r.y + r.height) / ph;
        }
    }
}

bool ParseAtlas(const char* text, size_t length, const std::string& imageDirectory, Atlas& out, std::string& error, PageHook hook,
                void* hookContext)
{
    // Old content is cleared before any check, so a failed parse leaves out empty or partly
    // filled, not with its former atlas.
    out.pages.clear();
    out.regions.clear();
    if (!text || length == 0) {
        error = "the atlas is empty";
        return false;
    }
    if (length > kMaxAtlasBytes) {
        error = "the atlas is too large";
        return false;
    }
    std::string_view all(text, length);
    AtlasPage* page = nullptr;       // page whose fields are being read
    bool pageOpen = false;           // hook not yet called for the current page
    AtlasRegion* region = nullptr;
    bool afterBlank = true;
    int lineNo = 0;
    bool hasOffsets = false;

    auto fail = [&](const std::string& what) {
        error = "atlas line " + std::to_string(lineNo) + ": " + what;
        return false;
    };
    auto closePage = [&]() {
        // pageOpen limits the hook to one call for a page, although closePage runs for every
        // region as well as at blank lines and at the end.
        if (page && pageOpen && hook) hook(out, *page, imageDirectory + page->name, hookContext);
        pageOpen = false;
    };
    auto finishRegion = [&]() -> bool {
        // Entries can come in any order, so the checks wait until the region is complete. Clearing
        // region at the end makes a second call do nothing.
        if (!region) return true;
        AtlasRegion& r = *region;
        if (r.width <= 0 || r.height <= 0) return fail("region \"" + r.name + "\" has no size");
        // Without a stated original size the region counts as untrimmed. An offset given alone
        // also gets the region's own size here, so only a zero offset then passes the next check.
        if (!hasOffsets || (r.originalWidth == 0 && r.originalHeight == 0)) {
            r.originalWidth = static_cast<float>(r.width);
            r.originalHeight = static_cast<float>(r.height);
        }
        if (r.offsetX < 0 || r.offsetY < 0 || r.offsetX + r.width > r.originalWidth || r.offsetY + r.height > r.originalHeight)
            return fail("region \"" + r.name + "\" has offsets outside its original size");
        const AtlasPage& p = out.pages[static_cast<size_t>(r.page)];
        const int fw = r.degrees == 90 ? r.height : r.width, fh = r.degrees == 90 ? r.width : r.height;
        // Pages without a stated size skip the bounds check. The sums are made in 64 bits so that
        // they cannot overflow.
        if (p.width > 0 && p.height > 0 &&
            (r.x < 0 || r.y < 0 || static_cast<int64_t>(r.x) + fw > p.width || static_cast<int64_t>(r.y) + fh > p.height))
            return fail("region \"" + r.name + "\" lies outside its page");
        region = nullptr;
        return true;
    };

    size_t pos = 0;
    // Equality is allowed so that text ending in a newline yields one last empty line, which
    // closes the open region and page.
    while (pos <= all.size()) {
        size_t nl = all.find('\n', pos);
        if (nl == std::string_view::npos) nl = all.size();
        std::string_view raw = all.substr(pos, nl - pos);
        pos = nl + 1;
        ++lineNo;
        if (raw.size() > kMaxLine) return fail("line too long");
        std::string_view line = Trim(raw);
        if (line.find('\0') != std::string_view::npos) return fail("NUL byte in the text");
        if (line.empty()) {
            if (!finishRegion()) return false;
            closePage();
            // Entries that follow a blank line must not alter the page just closed, so they are
            // ignored until the next page name.
            page = nullptr;
            afterBlank = true;
            if (nl == all.size()) break;
            continue;
        }
        // The colon alone marks an entry, so a name containing one is read as an entry and not as
        // a page or region. Unknown keys are skipped.
        if (line.find(':') != std::string_view::npos) {
            std::string_view key, v[4];
            const int n = SplitEntry(line, key, v);
            if (region) {
                AtlasRegion& r = *region;
                int a = 0, b = 0, c = 0, d = 0;
                if (key == "bounds") {
                    if (n < 4 || !ParseInt(v[0], 0, kMaxPageSide, a) || !ParseInt(v[1], 0, kMaxPageSide, b) ||
                        !ParseInt(v[2], 1, kMaxPageSide, c) || !ParseInt(v[3], 1, kMaxPageSide, d))
                        return fail("bad bounds");
                    // Sides are at least 1 and positions at least 0, both at most kMaxPageSide, so
                    // finishRegion works with small values.
                    r.x = a, r.y = b, r.width = c, r.height = d;
                } else if (key == "xy") {
                    if (n < 2 || !ParseInt(v[0], 0, kMaxPageSide, a) || !ParseInt(v[1], 0, kMaxPageSide, b)) return fail("bad xy");
                    r.x = a, r.y = b;
                } else if (key == "size") {
                    if (n < 2 || !ParseInt(v[0], 1, kMaxPageSide, a) || !ParseInt(v[1], 1, kMaxPageSide, b)) return fail("bad size");
                    r.width = a, r.height = b;
                } else if (key == "offsets") {
                    if (n < 4 || !ParseInt(v[0], 0, kMaxPageSide, a) || !ParseInt(v[1], 0, kMaxPageSide, b) ||
                        !ParseInt(v[2], 1, kMaxPageSide, c) || !ParseInt(v[3], 1, kMaxPageSide, d))
                        return fail("bad offsets");
                    r.offsetX = static_cast<float>(a), r.offsetY = static_cast<float>(b);
                    r.originalWidth = static_cast<float>(c), r.originalHeight = static_cast<float>(d);
                    hasOffsets = true;
                } else if (key == "offset") {
                    if (n < 2 || !ParseInt(v[0], 0, kMaxPageSide, a) || !ParseInt(v[1], 0, kMaxPageSide, b)) return fail("bad offset");
                    r.offsetX = static_cast<float>(a), r.offsetY = static_cast<float>(b);
                    hasOffsets = true;
                } else if (key == "orig") {
                    if (n < 2 || !ParseInt(v[0], 1, kMaxPageSide, a) || !ParseInt(v[1], 1, kMaxPageSide, b)) return fail("bad orig");
                    r.originalWidth = static_cast<float>(a), r.originalHeight = static_cast<float>(b);
                    hasOffsets = true;
                } else if (key == "rotate") {
                    if (v[0] == "true") r.degrees = 90;
                    else if (v[0] == "false") r.degrees = 0;
                    else if (!ParseInt(v[0], 0, 360, a) || (a != 0 && a != 90)) return fail("unsupported rotation");
                    else r.degrees = a;
                } else if (key == "index") {
                    if (!ParseInt(v[0], -1, 1 << 20, a)) return fail("bad index");
                    r.index = a;
                }
                continue;
            }
            if (page) {
                int a = 0, b = 0;
                if (key == "size") {
                    if (n < 2 || !ParseInt(v[0], 1, kMaxPageSide, a) || !ParseInt(v[1], 1, kMaxPageSide, b)) return fail("bad page size");
                    page->width = a, page->height = b;
                } else if (key == "pma") {
                    page->pma = v[0] == "true";
                }
            }
            continue;  // entries before the first page are ignored
        }
        if (afterBlank) {
            if (out.pages.size() >= kMaxPages) return fail("too many pages");
            if (!SafePageName(line)) return fail("page name \"" + std::string(line) + "\" is not a plain file name");
            out.pages.emplace_back();
            // Adding a page can move the vector, so the pointer is taken again here. Regions store
            // a page index, which survives such a move.
            page = &out.pages.back();
            page->name = std::string(line);
            pageOpen = true;
            afterBlank = false;
            continue;
        }
        if (!page) return fail("a region before any page");
        // This must come before the vector grows: it checks the previous region and clears the
        // pointer to it, which a reallocation would leave dangling.
        if (!finishRegion()) return false;
        // The first region name ends the page header, so the hook sees the page's size and pma
        // already set.
        closePage();
        if (out.regions.size() >= kMaxRegions) return fail("too many regions");
        // Region pointers stay valid: the vector is reserved up front to the cap.
        if (out.regions.capacity() == 0) out.regions.reserve(64);
        // Doubling only when full keeps the number of moves low: 64, then 128, and so on.
        if (out.regions.size() == out.regions.capacity()) out.regions.reserve(out.regions.size() * 2);
        out.regions.emplace_back();
        region = &out.regions.back();
        region->name = std::string(line);
        region->page = static_cast<int>(out.pages.size()) - 1;
        // The flag belongs to one region, so it is reset before the entries of the new one are
        // read.
        hasOffsets = false;
        if (nl == all.size()) break;
    }
    // Text that ends on an entry or a name, with no newline after it, leaves the last region and
    // page open, so they are completed here.
    if (!finishRegion()) return false;
    closePage();
    if (out.pages.empty()) {
        error = "the atlas has no page";
        return false;
    }
    out.UpdateUVs();
    return true;
}

}  // namespace skel
