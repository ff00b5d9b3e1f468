// The text algorithms behind the string built-ins (see Function_StringCore.h).
#include "Files/Function/Function_StringCore.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Files/Function/Function_UTF8.h"

// Works on zero-terminated UTF-8 text and returns new strings, offsets or positions without
// changing its input. Positions count characters from 1, except in the two byte functions, and 0
// from a search means not found. This first function turns a position into a pointer for most of
// the others, setting ended when it would have to step over the terminator: in "abc", position 4
// lands on the terminator with ended false, while position 5 sets it. Replacing is split into
// finding offsets and building the text, so other code can reuse the first half.
const char* StringCore_StepTo(const char* s, int p, bool* ended) {
    *ended = false;
    // Positions below 1 count as the first character, so callers that want to refuse them must
    // check beforehand.
    if (p < 1) p = 1;
    for (int i = 1; i < p; ++i) {
        // Tested before each step, so the pointer does not move past the terminator.
        if (*s == 0) {
            *ended = true;
            return s;
        }
        s += UTF8_CharBytes(s);
    }
    return s;
}

std::string StringCore_CharAt(const char* s, int p) {
    bool ended;
    const char* q = StringCore_StepTo(s, p, &ended);
    if (ended) return std::string();
    // Takes as many bytes as the character has, so a multi-byte character is returned whole.
    return std::string(q, static_cast<size_t>(UTF8_CharBytes(q)));
}

int64_t StringCore_OrdAt(const char* s, int p) {
    bool ended;
    const char* q = StringCore_StepTo(s, p, &ended);
    if (ended) return -1;
    return UTF8_PeekChar(q);
}

int StringCore_ByteAt(const char* s, int p) {
    int64_t len = static_cast<int64_t>(std::strlen(s));
    if (len == 0) return 0;
    int64_t i = p - 1 < 0 ? 0 : static_cast<int64_t>(p) - 1;
    // A position past the end reads the last byte: position 9 of "abc" gives 99, the "c".
    if (i > len - 1) i = len - 1;
    // The cast to unsigned gives bytes above 127 as 128 to 255 and not as negative numbers.
    return static_cast<uint8_t>(s[i]);
}

bool StringCore_SetByteAt(const char* s, int p, int value, std::string* out) {
    int64_t len = static_cast<int64_t>(std::strlen(s));
    int64_t i = static_cast<int64_t>(p) - 1;
    // Positions are refused here, not clamped as in StringCore_ByteAt, and out is left untouched.
    if (i < 0 || i >= len) return false;
    std::string copy(s, static_cast<size_t>(len));
    copy[static_cast<size_t>(i)] = static_cast<char>(value & 0xFF);
    if ((value & 0xFF) == 0) copy.resize(static_cast<size_t>(i));  // a zero byte ends the text
    *out = std::move(copy);
    return true;
}

namespace {

// Forward search from p (a character start, position pos) while sub still fits.
int SearchForward(const char* s, size_t len, const char* p, int pos, const char* sub, size_t subLen) {
    // Moves by whole characters, so a match can begin only at a character start. An empty sub
    // matches at once and returns the starting position.
    for (;;) {
        size_t left = len - static_cast<size_t>(p - s);
        // Checked before the comparison, which would otherwise read beyond the text.
        if (left < subLen) return 0;
        if (std::memcmp(p, sub, subLen) == 0) return pos;
        if (*p == 0) return 0;
        p += UTF8_CharBytes(p);
        ++pos;
    }
}

// Backward search from p (a character start, position pos) down to the first character.
int SearchBackward(const char* s, size_t len, const char* p, int pos, const char* sub, size_t subLen) {
    for (;;) {
        size_t left = len - static_cast<size_t>(p - s);
        // Near the end sub may not fit yet; the search then steps back and goes on, where the
        // forward search would give up.
        if (left >= subLen && std::memcmp(p, sub, subLen) == 0) return pos;
        if (p == s) return 0;
        p = UTF8_StepBack(s, p);
        --pos;
    }
}

}  // namespace

int StringCore_Pos(const char* sub, const char* s) {
    size_t subLen = std::strlen(sub), len = std::strlen(s);
    if (subLen > len) return 0;
    return SearchForward(s, len, s, 1, sub, subLen);
}

int StringCore_PosExt(const char* sub, const char* s, int start) {
    if (start < 0) return 0;
    // A start of 0 is treated as 1, while a negative one finds nothing.
    if (start == 0) start = 1;
    size_t subLen = std::strlen(sub), len = std::strlen(s);
    if (subLen > len) return 0;
    bool ended;
    const char* p = StringCore_StepTo(s, start, &ended);
    // If start lies beyond the text, p is on the terminator, and its position is the length plus
    // 1. For "abc" and start 9 that is 4, and only an empty sub is found there.
    int pos = ended ? UTF8_Length(s) + 1 : start;
    return SearchForward(s, len, p, pos, sub, subLen);
}

int StringCore_LastPos(const char* sub, const char* s) {
    size_t subLen = std::strlen(sub), len = std::strlen(s);
    // An empty text has no last character to step back to, so it is handled first.
    if (subLen > len || len == 0) return 0;
    const char* p = UTF8_StepBack(s, s + len);
    return SearchBackward(s, len, p, UTF8_Length(s), sub, subLen);
}

// The match may begin at start or before it, though it can extend past it. Searching "abcabc" for
// "abc" gives 4 from start 4 and 1 from start 3.
int StringCore_LastPosExt(const char* sub, const char* s, int start) {
    if (start <= 0) return 0;
    size_t subLen = std::strlen(sub), len = std::strlen(s);
    if (subLen > len) return 0;
    bool ended;
    const char* p = StringCore_StepTo(s, start, &ended);
    int pos = ended ? UTF8_Length(s) + 1 : start;
    return SearchBackward(s, len, p, pos, sub, subLen);
}

std::string StringCore_Copy(const char* s, int p, int n) {
    bool ended;
    const char* q = StringCore_StepTo(s, p, &ended);
    if (ended) return std::string();
    const char* e = q;
    // Stops at the terminator, so a count that is too large copies to the end, and one of 0 or
    // less copies nothing.
    for (int i = 0; i < n && *e; ++i) e += UTF8_CharBytes(e);
    return std::string(q, static_cast<size_t>(e - q));
}

std::string StringCore_Delete(const char* s, int p, int n) {
    if (p < 1 || n <= 0) return std::string(s);
    bool ended;
    const char* q = StringCore_StepTo(s, p, &ended);
    if (ended) return std::string(s);
    const char* e = q;
    for (int i = 0; i < n && *e; ++i) e += UTF8_CharBytes(e);
    // Joins what lies before q and after e: deleting 2 characters at position 2 of "abcde" gives
    // "a" + "de".
    std::string out(s, static_cast<size_t>(q - s));
    out.append(e);
    return out;
}

std::string StringCore_Insert(const char* sub, const char* s, int p) {
    bool ended;
    // The ended flag is not needed: past the end q is the terminator, so sub is appended. A
    // position below 1 inserts at the front.
    const char* q = StringCore_StepTo(s, p, &ended);
    std::string out(s, static_cast<size_t>(q - s));
    out.append(sub);
    out.append(q);
    return out;
}

int StringCore_Count(const char* sub, const char* s) {
    size_t subLen = std::strlen(sub), len = std::strlen(s);
    // An empty sub is counted once per character.
    if (subLen == 0) return UTF8_Length(s);
    int count = 0;
    // Advances one character even after a match, so overlapping matches are counted: "aa" occurs 3
    // times in "aaaa".
    for (const char* p = s; *p && len - static_cast<size_t>(p - s) >= subLen; p += UTF8_CharBytes(p))
        if (std::memcmp(p, sub, subLen) == 0) ++count;
    return count;
}

// Returns byte offsets in ascending order, as both replace routines need them.
std::vector<size_t> StringCore_ReplaceOffsets(const char* s, size_t len, const char* sub, size_t subLen, bool all) {
    std::vector<size_t> offsets;
    // An empty sub has no matches; without this test the loop would not advance after a hit.
    if (subLen == 0) return offsets;
    const char* p = s;
    const char first = sub[0];
    while (*p && len - static_cast<size_t>(p - s) >= subLen) {
        // Comparing the first byte avoids a memcmp call at most positions.
        if (*p == first && std::memcmp(p, sub, subLen) == 0) {
            offsets.push_back(static_cast<size_t>(p - s));
            if (!all) break;
            p += subLen;  // replacements never overlap
            continue;
        }
        p += static_cast<unsigned char>(*p) < 0x80 ? 1 : UTF8_CharBytes(p);
    }
    return offsets;
}

std::string StringCore_Replace(const char* s, const char* sub, const char* rep, bool all) {
    size_t subLen = std::strlen(sub), len = std::strlen(s), repLen = std::strlen(rep);
    std::vector<size_t> offsets = StringCore_ReplaceOffsets(s, len, sub, subLen, all);
    std::string out;
    // Ignores the bytes that matches remove, so it may reserve too much but not too little.
    out.reserve(len + offsets.size() * repLen);
    size_t copied = 0;
    for (size_t at : offsets) {
        out.append(s + copied, at - copied);
        out.append(rep, repLen);
        copied = at + subLen;
    }
    out.append(s + copied, len - copied);
    return out;
}

bool StringCore_StartsWith(const char* s, const char* prefix) {
    size_t a = std::strlen(s), b = std::strlen(prefix);
    // The length test must come first to keep the comparison inside s. An empty prefix passes.
    return a >= b && std::memcmp(s, prefix, b) == 0;
}

bool StringCore_EndsWith(const char* s, const char* suffix) {
    size_t a = std::strlen(s), b = std::strlen(suffix);
    return a >= b && std::memcmp(s + a - b, suffix, b) == 0;
}

std::string StringCore_Repeat(const char* s, int n) {
    if (n <= 0) return std::string();
    size_t len = std::strlen(s);
    std::string out;
    out.reserve(len * static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) out.append(s, len);
    return out;
}

std::string StringCore_FormatArgs(const char* templ, const std::vector<std::string>& args) {
    // With no arguments even "{0}" stays as it is.
    if (args.empty()) return std::string(templ);
    std::string out;
    out.reserve(128);
    // Marks the start of the text not yet written out, so plain stretches are copied in one go.
    const char* copied = templ;
    const char* p = templ;
    while (*p) {
        if (*p == '{') {
            // A placeholder is "{" + the decimal text of an index below the argument count
            // (as "%d" prints it: no sign, no leading zero) + "}".
            const char* q = p + 1;
            uint64_t index = 0;
            int digits = 0;
            // At most 11 digits are read, which fits easily in 64 bits; more than 10 are rejected
            // below.
            while (*q >= '0' && *q <= '9' && digits < 11) {
                index = index * 10 + static_cast<uint64_t>(*q - '0');
                ++q;
                ++digits;
            }
            bool leadingZero = digits > 1 && p[1] == '0';
            // Anything that fails a test here stays in the text: "{0}-{2}" with the arguments "a"
            // and "b" gives "a-{2}", and "{01}" is kept too.
            if (digits > 0 && digits <= 10 && !leadingZero && *q == '}' && index < args.size()) {
                out.append(copied, static_cast<size_t>(p - copied));
                out.append(args[static_cast<size_t>(index)]);
                // Scanning resumes behind the placeholder, so braces inside an inserted argument
                // are not expanded.
                p = q + 1;
                copied = p;
                continue;
            }
        }
        // Steps over the current character and then bytewise to the next brace, which is possible
        // because "{" does not occur inside a multi-byte UTF-8 character.
        p += UTF8_CharBytes(p);
        while (*p && *p != '{') ++p;
    }
    out.append(copied);
    return out;
}

std::string StringCore_FormatNumber(double x, int total, int decimals) {
    if (total < 0) total = 0;
    if (decimals < 0) decimals = 0;
    // The text is made in a 256-byte buffer: at most 255 characters are kept.
    const size_t kKept = 255;
    // A double's decimal expansion ends within 1074 places, so the digits asked for beyond
    // that are zeros: the number is formatted with at most that many and the rest are added
    // as zeros. Without this, a huge precision or width makes the C library build the whole
    // text (gigabytes, tens of seconds) before the buffer keeps its first 255 characters.
    const int kExactPlaces = 1074;
    int places = decimals < kExactPlaces ? decimals : kExactPlaces;
    // The largest double has 309 digits before the point; with sign, point and 1074 places that
    // makes 1385 characters, which fit.
    char number[1536];
    int n = std::snprintf(number, sizeof number, "%.*f", places, x);
    if (n <= 0) return std::string();
    if (n >= static_cast<int>(sizeof number)) n = static_cast<int>(sizeof number) - 1;
    // False for NaN, which differs from itself, and for infinities, whose difference is NaN;
    // neither gets zeros added.
    bool finite = x == x && x - x == 0;
    int64_t zeros = finite ? static_cast<int64_t>(decimals) - places : 0;
    int64_t numberLength = n + zeros;
    // total is the width before the point. For 3.14159 with total 5 and 2 decimals the width is 5
    // + 2 + 1 = 8, so "3.14" gets 4 leading spaces.
    int64_t width = static_cast<int64_t>(total) + decimals + (decimals > 0 ? 1 : 0);
    int64_t pad = width > numberLength ? width - numberLength : 0;
    std::string out(static_cast<size_t>(pad < static_cast<int64_t>(kKept) ? pad : kKept), ' ');
    out.append(number, static_cast<size_t>(n));
    if (out.size() < kKept && zeros > 0)
        out.append(static_cast<size_t>(std::min<int64_t>(zeros, static_cast<int64_t>(kKept))), '0');
    // Cuts at the right, so a very wide field can consist of spaces alone.
    if (out.size() > kKept) out.resize(kKept);
    return out;
}

std::string StringCore_HashToNewline(const char* s) {
    std::string out;
    out.reserve(std::strlen(s) + 8);
    bool afterBackslash = false;
    while (*s) {
        int w = UTF8_CharBytes(s);
        // A "#" becomes a carriage return and line feed, unless a backslash stands directly before
        // it: "a\#b" gives "a#b".
        if (*s == '#') {
            if (afterBackslash) {
                out.pop_back();  // the backslash escapes the '#'
                out.push_back('#');
            } else {
                out.append("\r\n");
            }
            afterBackslash = false;
        } else {
            out.append(s, static_cast<size_t>(w));
            // A backslash does not escape another one, so two of them before "#" leave one
            // backslash and the "#".
            afterBackslash = (*s == '\\');
        }
        s += w;
    }
    return out;
}

// Tries the delimiters at each character in list order, and the first that fits wins, not the
// longest: "xaby" with "a" and "ab" gives "x" and "by".
std::vector<std::string> StringCore_Split(const char* s, const std::vector<std::string>& delimiters,
                                          bool removeEmpty, double maxSplits) {
    std::vector<std::string> pieces;
    size_t len = std::strlen(s);
    size_t i = 0, last = 0;
    double splits = 0;
    while (i < len) {
        bool anyFits = false, matched = false;
        for (const std::string& d : delimiters) {
            // Empty delimiters are skipped, as they would match without moving forward.
            if (d.empty() || d.size() > len - i) continue;
            anyFits = true;
            if (std::memcmp(s + i, d.data(), d.size()) == 0) {
                // i equals last when two delimiters touch or the text starts with one: "a,,b"
                // gives "a", "" and "b", or just "a" and "b" with removeEmpty.
                if (!(removeEmpty && i == last)) pieces.emplace_back(s + last, i - last);
                i += d.size();
                last = i;
                matched = true;
                break;
            }
        }
        if (matched) {
            // A split counts towards the limit even if its empty piece was dropped. With a limit
            // of 1, "a,,b" gives "a" and ",b".
            splits += 1;
            if (splits >= maxSplits) break;
            continue;
        }
        // If no delimiter fits in what is left, none will fit later either.
        if (!anyFits) break;
        i += static_cast<size_t>(UTF8_CharBytes(s + i));
    }
    // The remainder is a piece too, so a text ending in a delimiter gets an empty last piece
    // unless empties are removed.
    if (!(removeEmpty && last == len)) pieces.emplace_back(s + last, len - last);
    return pieces;
}

size_t StringCore_TrimStartWhite(const char* s) {
    const char* p = s;
    while (*p && UTF8_IsWhiteSpace(p)) p += UTF8_CharBytes(p);
    return static_cast<size_t>(p - s);
}

// Runs forward and moves end behind each character that is not white space, so inner gaps are
// kept: " a b " from offset 1 gives 4. If nothing but white space follows, end stays at from.
size_t StringCore_TrimEndWhite(const char* s, size_t from) {
    const char* p = s + from;
    size_t end = from;
    while (*p) {
        int w = UTF8_CharBytes(p);
        if (!UTF8_IsWhiteSpace(p)) end = static_cast<size_t>(p - s) + static_cast<size_t>(w);
        p += w;
    }
    return end;
}

size_t StringCore_TrimStartList(const char* s, size_t len, const std::vector<std::string>& list) {
    size_t start = 0;
    // After each removal the list is tried again from its front, until a full pass removes
    // nothing. For "abab-x" with "ab" and "-" the result is 5.
    for (bool again = true; again;) {
        again = false;
        for (const std::string& t : list) {
            // An empty entry would match forever, so it is skipped.
            if (t.empty() || t.size() > len - start) continue;
            if (std::memcmp(s + start, t.data(), t.size()) == 0) {
                start += t.size();
                again = true;
                break;
            }
        }
    }
    return start;
}

size_t StringCore_TrimEndList(const char* s, size_t start, size_t len, const std::vector<std::string>& list) {
    size_t end = len;
    for (bool again = true; again;) {
        again = false;
        for (const std::string& t : list) {
            // Measured against start, so the end does not move back into what the start trim
            // removed.
            if (t.empty() || t.size() > end - start) continue;
            if (std::memcmp(s + end - t.size(), t.data(), t.size()) == 0) {
                end -= t.size();
                again = true;
                break;
            }
        }
    }
    return end;
}

namespace {

std::string ChangeCase(const char* s, bool toLower) {
    std::string out;
    out.reserve(std::strlen(s));
    char buf[4];
    while (*s) {
        // Reads one character and moves s past it, which is what drives the loop.
        uint32_t c = UTF8_GetChar(&s);
        // Characters above 0xFFFF are not mapped and are written back as they were.
        if (c <= 0xFFFF) {
            if (toLower ? UTF8_IsUpper(c) : UTF8_IsLower(c)) {
                uint32_t m = (toLower ? UTF8_ToLower(c) : UTF8_ToUpper(c)) & 0xFFFF;
                // A mapping that leaves the 16-bit range (none in practice) keeps the character.
                if (m != 0) c = m;
            }
        }
        char* w = buf;
        UTF8_PutChar(&w, c);
        // UTF8_PutChar moves w, so the distance from buf is the encoded length; it can differ from
        // that of the original character.
        out.append(buf, static_cast<size_t>(w - buf));
    }
    return out;
}

}  // namespace

std::string StringCore_Lower(const char* s) { return ChangeCase(s, true); }
std::string StringCore_Upper(const char* s) { return ChangeCase(s, false); }

std::string StringCore_Filter(const char* s, int mask) {
    std::string out;
    out.reserve(std::strlen(s));
    while (*s) {
        int w = UTF8_CharBytes(s);
        char c = *s;
        bool digit = c >= '0' && c <= '9';
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        // Just ASCII digits and letters can pass: the first byte of a multi-byte character fits
        // neither range, so the whole character is dropped.
        if (((mask & 1) && digit) || ((mask & 2) && letter)) out.append(s, static_cast<size_t>(w));
        s += w;
    }
    return out;
}
