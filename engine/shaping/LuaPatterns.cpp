#include "engine/shaping/LuaPatterns.h"

#include "engine/shaping/LuaCallLimits.h"

#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <lua.hpp>

// A backtracking matcher that reads the pattern as it goes, as Lua's own does: a malformed part of
// a pattern is reported only when matching reaches it, so results and errors agree with the stock
// functions for every input. Every unit of work is taken from the call's step counter first.
//
// Lua raises errors with longjmp (it is built as C): nothing here holds an object with a
// destructor while Lua code or a Lua error can run.

namespace Korvane {

namespace {

constexpr int kMaxCaptures = 32;     // Lua's limit on captures in one pattern
constexpr int kMaxMatchDepth = 200;  // nested matching calls before "pattern too complex"
constexpr ptrdiff_t kOpenCapture = -1;
constexpr ptrdiff_t kPositionCapture = -2;
// Making a Lua string (hashed, perhaps interned) and adding one replacement to the result.
constexpr int64_t kPushStringSteps = 2;
constexpr int64_t kReplacementSteps = 4;

struct Capture {
    const char* start;
    ptrdiff_t length;  // or kOpenCapture / kPositionCapture
};

// One match attempt's state; plain data so that a Lua error can unwind past it.
struct Matcher {
    lua_State* L;
    LuaWorkMeter* meter;
    const char* subject;
    const char* subjectEnd;
    const char* patternEnd;
    int depthLeft;
    int captureCount;
    Capture captures[kMaxCaptures];
};

// ---------------------------------------------------------------- counting and errors

inline void Spend(Matcher& m, int64_t steps) { SpendLuaWork(m.L, *m.meter, steps); }

inline void Spend(lua_State* L, LuaWorkMeter* meter, int64_t steps) { SpendLuaWork(L, *meter, steps); }

// Byte-by-byte loops (sets, %b) cost about four times as much per byte as bulk work (BulkSteps).
inline int64_t ByteLoopSteps(size_t bytes) { return static_cast<int64_t>(bytes / (kBytesPerStep / 4)); }

[[noreturn]] void Raise(lua_State* L, const char* message) {
    luaL_error(L, "%s", message);
    std::abort();  // luaL_error does not return
}

[[noreturn]] void RaiseBadCaptureIndex(lua_State* L, int index) {
    luaL_error(L, "invalid capture index %%%d", index + 1);
    std::abort();
}

void StartMatcher(Matcher& m, lua_State* L, const char* subject, size_t subjectLength, const char* pattern,
                  size_t patternLength) {
    m.L = L;
    m.meter = &LuaWorkMeterOf(L);
    m.subject = subject;
    m.subjectEnd = subject + subjectLength;
    m.patternEnd = pattern + patternLength;
    m.depthLeft = kMaxMatchDepth;
    m.captureCount = 0;
}

// Before each attempt at a new start position.
inline void ResetMatcher(Matcher& m) {
    m.depthLeft = kMaxMatchDepth;
    m.captureCount = 0;
}

inline unsigned char Byte(const char* p) { return static_cast<unsigned char>(*p); }

// ---------------------------------------------------------------- character classes

// %a, %d, ... for a class letter; its upper case is the complement. Any other character after
// '%' stands for itself. The classes are the C library's (its locale), as in Lua.
bool ClassHas(unsigned char classLetter, unsigned char c) {
    bool has = false;
    switch (std::tolower(classLetter)) {
        case 'a':
            has = std::isalpha(c) != 0;
            break;
        case 'c':
            has = std::iscntrl(c) != 0;
            break;
        case 'd':
            has = std::isdigit(c) != 0;
            break;
        case 'g':
            has = std::isgraph(c) != 0;
            break;
        case 'l':
            has = std::islower(c) != 0;
            break;
        case 'p':
            has = std::ispunct(c) != 0;
            break;
        case 's':
            has = std::isspace(c) != 0;
            break;
        case 'u':
            has = std::isupper(c) != 0;
            break;
        case 'w':
            has = std::isalnum(c) != 0;
            break;
        case 'x':
            has = std::isxdigit(c) != 0;
            break;
        case 'z':
            has = c == 0;
            break;  // kept by Lua for old scripts
        default:
            return classLetter == c;
    }
    return std::isupper(classLetter) ? !has : has;
}

// Whether c is in the set [ ... ] from open ('[') to close (its ']').
bool SetHas(Matcher& m, unsigned char c, const char* open, const char* close) {
    Spend(m, ByteLoopSteps(static_cast<size_t>(close - open)));
    const char* p = open + 1;
    bool in = true;
    if (*p == '^') {
        in = false;
        ++p;
    }
    for (; p < close; ++p) {
        if (*p == '%') {
            ++p;
            if (ClassHas(Byte(p), c)) return in;
        } else if (p + 2 < close && p[1] == '-') {
            if (Byte(p) <= c && c <= Byte(p + 2)) return in;
            p += 2;
        } else if (Byte(p) == c) {
            return in;
        }
    }
    return !in;
}

// The end of the single-character item at p (a character, '.', %x or a set).
const char* ItemEnd(Matcher& m, const char* p) {
    const char first = *p++;
    if (first == '%') {
        if (p >= m.patternEnd) Raise(m.L, "malformed pattern (ends with '%')");
        return p + 1;
    }
    if (first != '[') return p;
    const char* const open = p;
    if (p < m.patternEnd && *p == '^') ++p;
    // The first member is taken as it is, so a ']' there belongs to the set.
    do {
        if (p >= m.patternEnd) Raise(m.L, "malformed pattern (missing ']')");
        if (*p++ == '%' && p < m.patternEnd) ++p;
    } while (p >= m.patternEnd || *p != ']');
    Spend(m, ByteLoopSteps(static_cast<size_t>(p - open)) / 2);
    return p + 1;
}

// Whether the item from p to itemEnd matches the subject byte at s.
bool ItemMatches(Matcher& m, const char* s, const char* p, const char* itemEnd) {
    Spend(m, 1);
    if (s >= m.subjectEnd) return false;
    const unsigned char c = Byte(s);
    switch (*p) {
        case '.':
            return true;
        case '%':
            return ClassHas(Byte(p + 1), c);
        case '[':
            return SetHas(m, c, p, itemEnd - 1);
        default:
            return Byte(p) == c;
    }
}

// ---------------------------------------------------------------- the matcher

const char* MatchHere(Matcher& m, const char* s, const char* p);

// Greedy repetition: the longest run of the item from s first, then shorter ones.
const char* MatchLongestFirst(Matcher& m, const char* s, const char* p, const char* itemEnd) {
    ptrdiff_t count = 0;
    while (ItemMatches(m, s + count, p, itemEnd)) ++count;
    for (; count >= 0; --count) {
        const char* end = MatchHere(m, s + count, itemEnd + 1);
        if (end != nullptr) return end;
    }
    return nullptr;
}

// Lazy repetition: the rest of the pattern is tried after each further item.
const char* MatchShortestFirst(Matcher& m, const char* s, const char* p, const char* itemEnd) {
    for (;;) {
        const char* end = MatchHere(m, s, itemEnd + 1);
        if (end != nullptr) return end;
        if (!ItemMatches(m, s, p, itemEnd)) return nullptr;
        ++s;
    }
}

const char* OpenCapture(Matcher& m, const char* s, const char* p, ptrdiff_t kind) {
    if (m.captureCount >= kMaxCaptures) Raise(m.L, "too many captures");
    m.captures[m.captureCount].start = s;
    m.captures[m.captureCount].length = kind;
    ++m.captureCount;
    const char* end = MatchHere(m, s, p);
    if (end == nullptr) --m.captureCount;
    return end;
}

const char* CloseCapture(Matcher& m, const char* s, const char* p) {
    int open = m.captureCount - 1;
    while (open >= 0 && m.captures[open].length != kOpenCapture) --open;
    if (open < 0) Raise(m.L, "invalid pattern capture");
    m.captures[open].length = s - m.captures[open].start;
    const char* end = MatchHere(m, s, p);
    if (end == nullptr) m.captures[open].length = kOpenCapture;
    return end;
}

// %bxy at s; args points at x.
const char* MatchBalanced(Matcher& m, const char* s, const char* args) {
    if (args + 1 >= m.patternEnd) Raise(m.L, "malformed pattern (missing arguments to '%b')");
    if (s >= m.subjectEnd || *s != args[0]) return nullptr;
    const char open = args[0];
    const char close = args[1];
    int depth = 1;
    const char* const start = s;
    while (++s < m.subjectEnd) {
        if (((s - start) & (kBytesPerStep / 4 - 1)) == 0) Spend(m, 1);
        if (*s == close) {
            if (--depth == 0) return s + 1;
        } else if (*s == open) {
            ++depth;
        }
    }
    return nullptr;
}

// %n: the same bytes as capture n again.
const char* MatchBackReference(Matcher& m, const char* s, char digit) {
    const int index = digit - '1';
    if (index < 0 || index >= m.captureCount || m.captures[index].length == kOpenCapture)
        RaiseBadCaptureIndex(m.L, index);
    const ptrdiff_t length = m.captures[index].length;
    if (length < 0) return nullptr;  // a position capture holds no bytes to compare with
    Spend(m, 1 + BulkSteps(static_cast<size_t>(length)));
    if (m.subjectEnd - s < length || std::memcmp(m.captures[index].start, s, static_cast<size_t>(length)) != 0)
        return nullptr;
    return s + length;
}

// The end of the match of pattern p at subject position s, or null. Items that need no choice
// are taken in this loop; each choice point (a quantifier, a capture) calls again, and that depth
// is bounded like Lua's own.
const char* MatchHere(Matcher& m, const char* s, const char* p) {
    if (m.depthLeft-- == 0) Raise(m.L, "pattern too complex");
    Spend(m, 1);
    const char* result = nullptr;
    for (;;) {
        if (p == m.patternEnd) {
            result = s;
            break;
        }
        if (*p == '(') {
            if (p + 1 < m.patternEnd && p[1] == ')')
                result = OpenCapture(m, s, p + 2, kPositionCapture);
            else
                result = OpenCapture(m, s, p + 1, kOpenCapture);
            break;
        }
        if (*p == ')') {
            result = CloseCapture(m, s, p + 1);
            break;
        }
        if (*p == '$' && p + 1 == m.patternEnd) {
            result = s == m.subjectEnd ? s : nullptr;
            break;
        }
        if (*p == '%' && p + 1 < m.patternEnd) {
            const char kind = p[1];
            if (kind == 'b') {
                s = MatchBalanced(m, s, p + 2);
                if (s == nullptr) break;
                p += 4;
                continue;
            }
            if (kind == 'f') {
                p += 2;
                if (p >= m.patternEnd || *p != '[') Raise(m.L, "missing '[' after '%f' in pattern");
                const char* const setEnd = ItemEnd(m, p);
                const unsigned char before = s == m.subject ? 0 : Byte(s - 1);
                const unsigned char here = s < m.subjectEnd ? Byte(s) : 0;
                if (SetHas(m, before, p, setEnd - 1) || !SetHas(m, here, p, setEnd - 1)) break;
                p = setEnd;
                continue;
            }
            if (std::isdigit(static_cast<unsigned char>(kind))) {
                s = MatchBackReference(m, s, kind);
                if (s == nullptr) break;
                p += 2;
                continue;
            }
        }
        // A single-character item, perhaps with a quantifier after it.
        const char* const itemEnd = ItemEnd(m, p);
        const char quantifier = itemEnd < m.patternEnd ? *itemEnd : '\0';
        if (!ItemMatches(m, s, p, itemEnd)) {
            if (quantifier == '*' || quantifier == '?' || quantifier == '-') {
                p = itemEnd + 1;  // the item taken zero times
                continue;
            }
            break;
        }
        if (quantifier == '?') {
            result = MatchHere(m, s + 1, itemEnd + 1);
            if (result != nullptr) break;
            p = itemEnd + 1;
            continue;
        }
        if (quantifier == '+') {
            result = MatchLongestFirst(m, s + 1, p, itemEnd);
            break;
        }
        if (quantifier == '*') {
            result = MatchLongestFirst(m, s, p, itemEnd);
            break;
        }
        if (quantifier == '-') {
            result = MatchShortestFirst(m, s, p, itemEnd);
            break;
        }
        ++s;
        p = itemEnd;
    }
    ++m.depthLeft;
    return result;
}

// ---------------------------------------------------------------- searching

// A pattern that starts with a plain character which must be there: start positions without it
// cannot match (nor raise an error), so the search skips them with memchr.
bool StartsWithRequiredByte(const char* p, const char* patternEnd, char& byte) {
    if (p >= patternEnd || std::strchr("^$*+?.([%-)", *p) != nullptr || *p == '\0') return false;
    if (p + 1 < patternEnd && (p[1] == '*' || p[1] == '?' || p[1] == '-')) return false;
    byte = *p;
    return true;
}

// The first position from s on where a match could start (subjectEnd when there is none).
const char* NextCandidate(Matcher& m, const char* s, bool skip, char byte) {
    if (!skip || s >= m.subjectEnd) return s;
    const size_t span = static_cast<size_t>(m.subjectEnd - s);
    const void* hit = std::memchr(s, byte, span);
    const char* next = hit != nullptr ? static_cast<const char*>(hit) : m.subjectEnd;
    Spend(m, BulkSteps(static_cast<size_t>(next - s)));
    return next;
}

// Lua's reading of a start index: negative counts from the end, 0 and too-negative mean 1.
size_t StartIndex(lua_Integer index, size_t length) {
    if (index > 0) return static_cast<size_t>(index);
    if (index == 0) return 1;
    if (index < -static_cast<lua_Integer>(length)) return 1;
    return length + static_cast<size_t>(index) + 1;
}

// Capture i of a match from s to end; the whole match stands in for capture 1 when there are none.
void PushCapture(Matcher& m, int i, const char* s, const char* end) {
    if (i >= m.captureCount) {
        if (i != 0) RaiseBadCaptureIndex(m.L, i);
        Spend(m, kPushStringSteps + BulkSteps(static_cast<size_t>(end - s)));
        lua_pushlstring(m.L, s, static_cast<size_t>(end - s));
        return;
    }
    const Capture& capture = m.captures[i];
    if (capture.length == kOpenCapture) Raise(m.L, "unfinished capture");
    if (capture.length == kPositionCapture) {
        lua_pushinteger(m.L, static_cast<lua_Integer>(capture.start - m.subject) + 1);
        return;
    }
    Spend(m, kPushStringSteps + BulkSteps(static_cast<size_t>(capture.length)));
    lua_pushlstring(m.L, capture.start, static_cast<size_t>(capture.length));
}

int PushCaptures(Matcher& m, const char* s, const char* end, bool wholeWhenNone) {
    const int count = m.captureCount == 0 && wholeWhenNone ? 1 : m.captureCount;
    luaL_checkstack(m.L, count, "too many captures");
    for (int i = 0; i < count; ++i) PushCapture(m, i, s, end);
    return count;
}

// No byte of the pattern has a meaning of its own (')' and ']' alone do not count, as in Lua).
bool HasNoSpecials(lua_State* L, LuaWorkMeter* meter, const char* p, size_t length) {
    Spend(L, meter, 1 + BulkSteps(length));
    for (size_t i = 0; i < length; ++i)
        if (p[i] != '\0' && std::strchr("^$*+?.([%-", p[i]) != nullptr) return false;
    return true;
}

// Plain search for needle in s[from, length): memchr for its first byte, memcmp for the rest.
const char* FindPlain(lua_State* L, LuaWorkMeter* meter, const char* s, size_t length, size_t from, const char* needle,
                      size_t needleLength) {
    if (needleLength == 0) return s + from;
    if (needleLength > length - from) return nullptr;
    const char* cur = s + from;
    const char* const last = s + (length - needleLength);
    while (cur <= last) {
        const size_t span = static_cast<size_t>(last - cur) + 1;
        const char* hit = static_cast<const char*>(std::memchr(cur, needle[0], span));
        Spend(L, meter, 1 + BulkSteps(hit != nullptr ? static_cast<size_t>(hit - cur) : span));
        if (hit == nullptr) return nullptr;
        Spend(L, meter, 1 + BulkSteps(needleLength - 1));
        if (std::memcmp(hit + 1, needle + 1, needleLength - 1) == 0) return hit;
        cur = hit + 1;
    }
    return nullptr;
}

int FindOrMatch(lua_State* L, bool find) {
    size_t length = 0;
    size_t patternLength = 0;
    const char* s = luaL_checklstring(L, 1, &length);
    const char* p = luaL_checklstring(L, 2, &patternLength);
    const size_t from = StartIndex(luaL_optinteger(L, 3, 1), length) - 1;
    if (from > length) {
        luaL_pushfail(L);
        return 1;
    }
    LuaWorkMeter* const meter = &LuaWorkMeterOf(L);
    if (find && (lua_toboolean(L, 4) || HasNoSpecials(L, meter, p, patternLength))) {
        const char* hit = FindPlain(L, meter, s, length, from, p, patternLength);
        if (hit == nullptr) {
            luaL_pushfail(L);
            return 1;
        }
        lua_pushinteger(L, static_cast<lua_Integer>(hit - s) + 1);
        lua_pushinteger(L, static_cast<lua_Integer>(hit - s + static_cast<ptrdiff_t>(patternLength)));
        return 2;
    }
    const bool anchored = patternLength > 0 && *p == '^';
    if (anchored) {
        ++p;
        --patternLength;
    }
    Matcher m;
    StartMatcher(m, L, s, length, p, patternLength);
    char required = 0;
    const bool skip = !anchored && StartsWithRequiredByte(p, m.patternEnd, required);
    const char* start = s + from;
    for (;;) {
        ResetMatcher(m);
        start = NextCandidate(m, start, skip, required);
        const char* end = MatchHere(m, start, p);
        if (end != nullptr) {
            if (!find) return PushCaptures(m, start, end, true);
            lua_pushinteger(L, static_cast<lua_Integer>(start - s) + 1);
            lua_pushinteger(L, static_cast<lua_Integer>(end - s));
            return PushCaptures(m, nullptr, nullptr, false) + 2;
        }
        if (anchored || start >= m.subjectEnd) break;
        ++start;
    }
    luaL_pushfail(L);
    return 1;
}

int LuaFind(lua_State* L) { return FindOrMatch(L, true); }

int LuaMatch(lua_State* L) { return FindOrMatch(L, false); }

// ---------------------------------------------------------------- gmatch

// Upvalues: the subject, the pattern, the next start offset and the end offset of the last match
// (-1 before the first).
int GmatchNext(lua_State* L) {
    size_t length = 0;
    size_t patternLength = 0;
    const char* s = lua_tolstring(L, lua_upvalueindex(1), &length);
    const char* p = lua_tolstring(L, lua_upvalueindex(2), &patternLength);
    const lua_Integer from = lua_tointeger(L, lua_upvalueindex(3));
    const lua_Integer lastEnd = lua_tointeger(L, lua_upvalueindex(4));
    if (from > static_cast<lua_Integer>(length)) return 0;
    Matcher m;
    StartMatcher(m, L, s, length, p, patternLength);
    char required = 0;
    const bool skip = StartsWithRequiredByte(p, m.patternEnd, required);
    for (const char* start = s + from;; ++start) {
        ResetMatcher(m);
        start = NextCandidate(m, start, skip, required);
        const char* end = MatchHere(m, start, p);
        if (end != nullptr && end - s != lastEnd) {
            // Saved before the captures are pushed, which can fail.
            lua_pushinteger(L, end - s);
            lua_copy(L, -1, lua_upvalueindex(3));
            lua_replace(L, lua_upvalueindex(4));
            return PushCaptures(m, start, end, true);
        }
        if (start >= m.subjectEnd) break;
    }
    lua_pushinteger(L, static_cast<lua_Integer>(length) + 1);
    lua_replace(L, lua_upvalueindex(3));
    return 0;
}

int LuaGmatch(lua_State* L) {
    size_t length = 0;
    luaL_checklstring(L, 1, &length);
    luaL_checklstring(L, 2, nullptr);
    size_t from = StartIndex(luaL_optinteger(L, 3, 1), length) - 1;
    if (from > length) from = length + 1;  // past the end: nothing matches
    lua_settop(L, 2);
    lua_pushinteger(L, static_cast<lua_Integer>(from));
    lua_pushinteger(L, -1);
    lua_pushcclosure(L, GmatchNext, 4);
    return 1;
}

// ---------------------------------------------------------------- gsub

// The replacement string (argument 3) for one match, with %0..%9 and %%.
void AddReplacementText(Matcher& m, luaL_Buffer& out, const char* s, const char* end) {
    lua_State* L = m.L;
    size_t length = 0;
    const char* text = lua_tolstring(L, 3, &length);
    const char* const textEnd = text + length;
    Spend(m, 1 + BulkSteps(length));
    for (;;) {
        const char* escape = static_cast<const char*>(std::memchr(text, '%', static_cast<size_t>(textEnd - text)));
        if (escape == nullptr) break;
        luaL_addlstring(&out, text, static_cast<size_t>(escape - text));
        const char code = escape + 1 < textEnd ? escape[1] : '\0';
        if (code == '%') {
            luaL_addchar(&out, '%');
        } else if (code == '0') {
            Spend(m, BulkSteps(static_cast<size_t>(end - s)));
            luaL_addlstring(&out, s, static_cast<size_t>(end - s));
        } else if (std::isdigit(static_cast<unsigned char>(code))) {
            PushCapture(m, code - '1', s, end);
            luaL_tolstring(L, -1, nullptr);
            lua_remove(L, -2);
            luaL_addvalue(&out);
        } else {
            Raise(L, "invalid use of '%' in replacement string");
        }
        text = escape + 2;
    }
    luaL_addlstring(&out, text, static_cast<size_t>(textEnd - text));
}

// Adds one match's replacement; false when the match is kept as it was.
bool AddReplacement(Matcher& m, luaL_Buffer& out, const char* s, const char* end, int replacementType) {
    lua_State* L = m.L;
    Spend(m, kReplacementSteps);
    if (replacementType == LUA_TFUNCTION) {
        lua_pushvalue(L, 3);
        const int count = PushCaptures(m, s, end, true);
        lua_call(L, count, 1);
    } else if (replacementType == LUA_TTABLE) {
        PushCapture(m, 0, s, end);
        lua_gettable(L, 3);
    } else {
        AddReplacementText(m, out, s, end);
        return true;
    }
    if (!lua_toboolean(L, -1)) {
        lua_pop(L, 1);
        Spend(m, BulkSteps(static_cast<size_t>(end - s)));
        luaL_addlstring(&out, s, static_cast<size_t>(end - s));
        return false;
    }
    if (!lua_isstring(L, -1)) {
        luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
        std::abort();
    }
    luaL_addvalue(&out);
    return true;
}

int LuaGsub(lua_State* L) {
    size_t length = 0;
    size_t patternLength = 0;
    const char* s = luaL_checklstring(L, 1, &length);
    const char* p = luaL_checklstring(L, 2, &patternLength);
    const int replacementType = lua_type(L, 3);
    const lua_Integer maxReplacements = luaL_optinteger(L, 4, static_cast<lua_Integer>(length) + 1);
    luaL_argexpected(L,
                     replacementType == LUA_TNUMBER || replacementType == LUA_TSTRING ||
                         replacementType == LUA_TFUNCTION || replacementType == LUA_TTABLE,
                     3, "string/function/table");
    luaL_Buffer out;
    luaL_buffinit(L, &out);
    const bool anchored = patternLength > 0 && *p == '^';
    if (anchored) {
        ++p;
        --patternLength;
    }
    Matcher m;
    StartMatcher(m, L, s, length, p, patternLength);
    char required = 0;
    const bool skip = !anchored && StartsWithRequiredByte(p, m.patternEnd, required);
    const char* cur = s;
    const char* lastEnd = nullptr;
    lua_Integer count = 0;
    bool changed = false;
    while (count < maxReplacements) {
        ResetMatcher(m);
        const char* next = NextCandidate(m, cur, skip, required);
        luaL_addlstring(&out, cur, static_cast<size_t>(next - cur));
        cur = next;
        const char* end = MatchHere(m, cur, p);
        if (end != nullptr && end != lastEnd) {
            ++count;
            changed = AddReplacement(m, out, cur, end, replacementType) || changed;
            cur = lastEnd = end;
        } else if (cur < m.subjectEnd) {
            luaL_addchar(&out, *cur++);
        } else {
            break;
        }
        if (anchored) break;
    }
    if (!changed) {
        lua_pushvalue(L, 1);
    } else {
        Spend(m, BulkSteps(static_cast<size_t>(m.subjectEnd - cur)));
        luaL_addlstring(&out, cur, static_cast<size_t>(m.subjectEnd - cur));
        luaL_pushresult(&out);
    }
    lua_pushinteger(L, count);
    return 2;
}

}  // namespace

void RegisterLuaPatternFunctions(lua_State* L) {
    const luaL_Reg functions[] = {
        {"find", LuaFind}, {"match", LuaMatch}, {"gmatch", LuaGmatch}, {"gsub", LuaGsub}, {nullptr, nullptr}};
    luaL_setfuncs(L, functions, 0);
}

}  // namespace Korvane
