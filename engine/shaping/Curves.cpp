#include "engine/shaping/Curves.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace Korvane {

namespace {

// A NaN lands on the lower bound, so no NaN-derived value reaches an index or the output.
double Clamp(double v, double lo, double hi) {
    if (!(v >= lo)) return lo;
    return v > hi ? hi : v;
}

// pow(b, 1) is exactly b; skipping the call keeps the neutral strength (L = 1) cheap.
double Pow(double base, double exponent) { return exponent == 1.0 ? base : std::pow(base, exponent); }

// 1 + i * 126 / (n - 1) rounded half away from zero, in exact integer arithmetic.
constexpr uint8_t EvenInput(unsigned i, unsigned n) {
    return static_cast<uint8_t>(1 + (2 * i * 126 + (n - 1)) / (2 * (n - 1)));
}

template <size_t N>
constexpr std::array<CurvePoint, N> LevelPoints(const std::array<int, N>& levels) {
    std::array<CurvePoint, N> points{};
    for (size_t i = 0; i < N; ++i) {
        const auto level = static_cast<uint8_t>(CalibrationLevels[static_cast<size_t>(levels[i])]);
        points[i] = CurvePoint{level, level};
    }
    return points;
}

constexpr std::array<CurvePoint, 5> CustomDefaults() {
    std::array<CurvePoint, 5> points{};
    for (unsigned i = 0; i < 5; ++i) points[i] = CurvePoint{EvenInput(i, 5), EvenInput(i, 5)};
    return points;
}

constexpr auto kStandardPoints = LevelPoints<5>({0, 2, 4, 5, 7});
constexpr auto kAdvancedPoints = LevelPoints<8>({0, 1, 2, 3, 4, 5, 6, 7});
constexpr auto kSimplePoints = LevelPoints<3>({0, 3, 7});
constexpr auto kCustomPoints = CustomDefaults();

struct PointSpan {
    const CurvePoint* data = nullptr;
    size_t size = 0;
};

PointSpan DefaultPointSpan(CurveType type) {
    switch (type) {
        case CurveType::CalibrationStandard:
            return {kStandardPoints.data(), kStandardPoints.size()};
        case CurveType::CalibrationAdvanced:
            return {kAdvancedPoints.data(), kAdvancedPoints.size()};
        case CurveType::CalibrationSimple:
            return {kSimplePoints.data(), kSimplePoints.size()};
        case CurveType::Custom:
            return {kCustomPoints.data(), kCustomPoints.size()};
        default:
            return {};
    }
}

bool IsPointCurveType(CurveType type) {
    switch (type) {
        case CurveType::CalibrationStandard:
        case CurveType::CalibrationAdvanced:
        case CurveType::CalibrationSimple:
        case CurveType::Profile:
        case CurveType::Custom:
            return true;
        default:
            return false;
    }
}

// ---- Parametric families (c in 0..1) ----

double PowerCurve(double c, double s, double L, bool invert) {
    double y;
    if (!invert) {
        y = s >= 0 ? Pow(c, L) : Pow(c, 1.0 / L);
    } else {
        y = s >= 0 ? 1.0 - Pow(1.0 - c, 1.0 / L) : 1.0 - Pow(1.0 - c, L);
    }
    return Clamp(y, 0.0, 1.0);
}

double LogarithmicCurve(double c, double s, bool invert) {
    const double t = std::abs(s);
    if (t == 0) return c;
    const double Y = std::log1p(t);
    double y;
    if (!invert) {
        y = s >= 0 ? std::expm1(c * Y) / t : std::log1p(c * t) / Y;
    } else {
        y = s >= 0 ? 1.0 - std::log1p((1.0 - c) * t) / Y : 1.0 - std::expm1((1.0 - c) * Y) / t;
    }
    return Clamp(y, 0.0, 1.0);
}

double SigmoidCurve(double c, double s) {
    if (s == 0) return c;
    if (c <= 0) return 0.0;
    if (c >= 1) return 1.0;
    const double k = std::exp(0.05 * s);
    const double Y = k * (std::log(1.0 - c) - std::log(c));
    double y;
    // Exponentiate a non-positive value only, so a steep curve cannot overflow.
    if (Y >= 0) {
        const double e = std::exp(-Y);
        y = e / (1.0 + e);
    } else {
        y = 1.0 / (1.0 + std::exp(Y));
    }
    return Clamp(y, 0.0, 1.0);
}

double CompressExpandCurve(double c, double s, double L) {
    if (s >= 0) return 1.0 - Pow(std::max(0.0, 1.0 - Pow(c, L)), 1.0 / L);
    return Pow(std::max(0.0, 1.0 - Pow(1.0 - c, L)), 1.0 / L);
}

double CrossfadeCurve(double c, double s, double L) {
    if (c < 0.5) {
        const double a = 2.0 * c;
        if (s >= 0) return 0.5 * Pow(std::max(0.0, 1.0 - Pow(1.0 - a, L)), 1.0 / L);
        return 0.5 * (1.0 - Pow(std::max(0.0, 1.0 - Pow(a, L)), 1.0 / L));
    }
    const double a = 2.0 * c - 1.0;
    if (s >= 0) return 0.5 + 0.5 * (1.0 - Pow(std::max(0.0, 1.0 - Pow(a, L)), 1.0 / L));
    return 0.5 + 0.5 * Pow(std::max(0.0, 1.0 - Pow(1.0 - a, L)), 1.0 / L);
}

double BellCurve(double c, double width, double shape) {
    const double W = Clamp(width, 0.05, 1.0);
    const double S = Clamp(shape, 0.5, 6.0);
    const double G = std::exp(-std::pow(0.5 / W, S));
    return (std::exp(-std::pow(std::abs(c - 0.5) / W, S)) - G) / (1.0 - G);
}

// ---- Point interpolation over points sorted by input ----

double Secant(const CurvePoint* p, size_t j) {
    const int dx = p[j + 1].in - p[j].in;
    return dx == 0 ? 0.0 : static_cast<double>(p[j + 1].out - p[j].out) / dx;
}

// Fritsch–Carlson interior tangent: a weighted harmonic mean, 0 at a flat secant or an extremum.
double MonotoneInteriorTangent(const CurvePoint* p, size_t k) {
    const double dPrev = Secant(p, k - 1);
    const double dNext = Secant(p, k);
    if (dPrev == 0 || dNext == 0 || (dPrev > 0) != (dNext > 0)) return 0.0;
    const double h0 = p[k].in - p[k - 1].in;
    const double h1 = p[k + 1].in - p[k].in;
    return 3.0 * (h0 + h1) / ((2.0 * h0 + h1) / dNext + (h0 + 2.0 * h1) / dPrev);
}

// One-sided end tangent. Fritsch–Carlson end rule: a flat end segment gets a flat tangent, and a
// tangent against the end secant's direction is zeroed, so the curve cannot dip or overshoot there.
double MonotoneEndTangent(double h0, double h1, double dEnd, double dNext) {
    if (dEnd == 0) return 0.0;
    const double m = ((2.0 * h0 + h1) * dEnd - h0 * dNext) / (h0 + h1);
    if ((m > 0) != (dEnd > 0)) return 0.0;
    if ((dEnd > 0 && m > 3.0 * dEnd) || (dEnd < 0 && m < 3.0 * dEnd)) return 3.0 * dEnd;
    return m;
}

double MonotoneTangent(const CurvePoint* p, size_t n, size_t k) {
    if (k == 0) {
        return MonotoneEndTangent(p[1].in - p[0].in, p[2].in - p[1].in, Secant(p, 0), Secant(p, 1));
    }
    if (k == n - 1) {
        return MonotoneEndTangent(p[n - 1].in - p[n - 2].in, p[n - 2].in - p[n - 3].in, Secant(p, n - 2),
                                  Secant(p, n - 3));
    }
    return MonotoneInteriorTangent(p, k);
}

// Secant j with straight-line extension beyond both ends (n >= 3).
double ExtendedSecant(const CurvePoint* p, ptrdiff_t n, ptrdiff_t j) {
    if (j < 0) {
        const double d0 = Secant(p, 0);
        const double d1 = Secant(p, 1);
        return d0 + (d1 - d0) * static_cast<double>(j);
    }
    if (j > n - 2) {
        const double dLast = Secant(p, static_cast<size_t>(n - 2));
        const double dBefore = Secant(p, static_cast<size_t>(n - 3));
        return dLast + (dLast - dBefore) * static_cast<double>(j - (n - 2));
    }
    return Secant(p, static_cast<size_t>(j));
}

// Modified Akima tangent from the four secants around the point: dm2 = d[k-2] .. dp1 = d[k+1].
double AkimaTangent(double dm2, double dm1, double d0, double dp1) {
    const double w1 = std::abs(dp1 - d0) + std::abs(dp1 + d0) / 2.0;
    const double w2 = std::abs(dm1 - dm2) + std::abs(dm1 + dm2) / 2.0;
    if (w1 + w2 > 0) return (w1 * dm1 + w2 * d0) / (w1 + w2);
    return (dm1 + d0) / 2.0;
}

double InterpolateSorted(const CurvePoint* p, size_t n, double x, CurveInterpolation kind) {
    const double v = 127.0 * x;
    const double lastOut = p[n - 1].out / 127.0;
    if (n == 1) return lastOut;
    if (kind == CurveInterpolation::Step && v >= p[n - 1].in) return lastOut;
    if (v > p[n - 1].in) return lastOut;
    if (v < p[0].in) return p[0].out / 127.0;

    // First i >= 1 with v <= in[i] (Step: v < in[i]); it exists since in[0] <= v <= in[n-1]
    // (Step: v < in[n-1]).
    const CurvePoint* first = p + 1;
    const CurvePoint* last = p + n;
    const CurvePoint* found =
        kind == CurveInterpolation::Step
            ? std::upper_bound(first, last, v, [](double a, const CurvePoint& b) { return a < b.in; })
            : std::lower_bound(first, last, v, [](const CurvePoint& a, double b) { return a.in < b; });
    const size_t i = static_cast<size_t>(found - p);
    if (i >= n) return lastOut;  // unreachable for sorted points; keeps the index in bounds

    if (p[i - 1].in == p[i].in) return p[i].out / 127.0;
    const double h = p[i].in - p[i - 1].in;
    const double t = (v - p[i - 1].in) / h;
    const double out0 = p[i - 1].out;
    const double out1 = p[i].out;

    if (kind == CurveInterpolation::Step) return out0 / 127.0;
    if (kind == CurveInterpolation::Linear || n < 3) {
        return Clamp((out0 + (out1 - out0) * t) / 127.0, 0.0, 1.0);
    }

    // Only the tangents at the segment's two ends are computed.
    double m0;
    double m1;
    if (kind == CurveInterpolation::ModifiedAkima) {
        const auto sn = static_cast<ptrdiff_t>(n);
        const auto si = static_cast<ptrdiff_t>(i);
        double d[5];  // d[si-3] .. d[si+1]
        for (ptrdiff_t j = 0; j < 5; ++j) d[j] = ExtendedSecant(p, sn, si - 3 + j);
        m0 = AkimaTangent(d[0], d[1], d[2], d[3]);
        m1 = AkimaTangent(d[1], d[2], d[3], d[4]);
    } else {
        m0 = MonotoneTangent(p, n, i - 1);
        m1 = MonotoneTangent(p, n, i);
    }

    const double t2 = t * t;
    const double t3 = t2 * t;
    const double Y = (2.0 * t3 - 3.0 * t2 + 1.0) * out0 + (t3 - 2.0 * t2 + t) * h * m0 + (3.0 * t2 - 2.0 * t3) * out1 +
                     (t3 - t2) * h * m1;

    if (kind == CurveInterpolation::ModifiedAkima) {
        return Clamp(Y, std::min(out0, out1), std::max(out0, out1)) / 127.0;
    }
    return Clamp(Y / 127.0, 0.0, 1.0);
}

bool SortedByInput(const CurvePoint* p, size_t n) {
    for (size_t j = 1; j < n; ++j) {
        if (p[j].in < p[j - 1].in) return false;
    }
    return true;
}

// Stable, so equal inputs keep their given order, as they do in sorted input used in place.
void InsertionSortByInput(CurvePoint* p, size_t n) {
    for (size_t j = 1; j < n; ++j) {
        const CurvePoint moving = p[j];
        size_t k = j;
        while (k > 0 && p[k - 1].in > moving.in) {
            p[k] = p[k - 1];
            --k;
        }
        p[k] = moving;
    }
}

bool ByInput(const CurvePoint& a, const CurvePoint& b) { return a.in < b.in; }

constexpr size_t kStackPoints = 64;

// Output of a parametric family before the strength blend, at the (possibly flipped) input P.
double ParametricOutput(const Modifier& m, double P) {
    // A stored 0 acts as 1; bounds stored in reverse order still give a rising range.
    const auto bound = [](uint8_t b) { return static_cast<double>(std::clamp<int>(b, 1, 127)); };
    const double inA = bound(m.minInputVelocity);
    const double inB = bound(m.maxInputVelocity);
    const double outA = bound(m.minOutputVelocity);
    const double outB = bound(m.maxOutputVelocity);
    const double loIn = std::min(inA, inB);
    const double hiIn = std::max(inA, inB);
    const double loOut = std::min(outA, outB);
    const double hiOut = std::max(outA, outB);

    const double u = loIn == hiIn ? loIn / 127.0 : std::max(0.0, P - loIn) / (hiIn - loIn);
    const double c = Clamp(u, 0.0, 1.0);
    const double s = m.curveStrength;
    const double L = std::abs(s) + 1.0;
    double y = c;
    switch (m.curveType) {
        case CurveType::Power:
            y = PowerCurve(c, s, L, m.curveInvert);
            break;
        case CurveType::Logarithmic:
            y = LogarithmicCurve(c, s, m.curveInvert);
            break;
        case CurveType::Sigmoid:
            y = SigmoidCurve(c, s);
            break;
        case CurveType::CompressExpand:
            y = CompressExpandCurve(c, s, L);
            break;
        case CurveType::Crossfade:
            y = CrossfadeCurve(c, s, L);
            break;
        case CurveType::Bell:
            y = BellCurve(c, m.curveWidth, m.curveShape);
            break;
        default:
            break;
    }
    // Every family already lies in 0..1; this only turns a NaN from NaN settings into loOut.
    y = Clamp(y, 0.0, 1.0);
    return Clamp(loOut + (hiOut - loOut) * y, 0.0, 127.0);
}

// Integral inputs (every MIDI 1.0 value) look their output up in a small per-thread memo of
// recent curve settings; each entry is computed by the direct code on first use, so results are
// identical, and a thrashing set of curves costs no more than computing directly.
constexpr int kTableSize = 129;  // P runs 0..128: a flipped velocity of 0 gives 128
constexpr int kMemoSlots = 8;

bool IsTableInput(double P) { return P >= 0.0 && P <= 128.0 && P == std::floor(P); }

// Keys are compared bytewise, so they must have no implicit padding.
template <class Key>
struct OutputMemo {
    Key keys[kMemoSlots];
    bool used[kMemoSlots];
    uint64_t filled[kMemoSlots][3];
    double outputs[kMemoSlots][kTableSize];
    uint8_t nextVictim;

    template <class Compute>
    double Lookup(const Key& key, int P, Compute compute) {
        int slot = 0;
        while (slot < kMemoSlots && !(used[slot] && std::memcmp(&keys[slot], &key, sizeof key) == 0)) ++slot;
        if (slot == kMemoSlots) {
            slot = nextVictim;
            nextVictim = static_cast<uint8_t>((slot + 1) % kMemoSlots);
            keys[slot] = key;
            used[slot] = true;
            std::memset(filled[slot], 0, sizeof filled[slot]);
        }
        uint64_t& word = filled[slot][P / 64];
        const uint64_t bit = 1ull << (P % 64);
        if (!(word & bit)) {
            outputs[slot][P] = compute();
            word |= bit;
        }
        return outputs[slot][P];
    }
};

struct ParametricKey {
    double strength, width, shape;
    uint8_t curveType, invert, minIn, maxIn, minOut, maxOut;
    uint8_t padding[2];
};
static_assert(sizeof(ParametricKey) == 32, "compared bytewise: no implicit padding");

// Point curves of up to this many points are memoised; longer lists are computed directly.
constexpr size_t kMemoPoints = 16;

struct PointKey {
    uint8_t curveType, interpolation, count;
    CurvePoint points[kMemoPoints];
    uint8_t padding;
};
static_assert(sizeof(PointKey) == 36, "compared bytewise: no implicit padding");

thread_local OutputMemo<ParametricKey> ParametricMemo;
thread_local OutputMemo<PointKey> PointMemo;

double CachedParametricOutput(const Modifier& m, int P) {
    const ParametricKey key{m.curveStrength,     m.curveWidth,
                            m.curveShape,        static_cast<uint8_t>(m.curveType),
                            m.curveInvert,       m.minInputVelocity,
                            m.maxInputVelocity,  m.minOutputVelocity,
                            m.maxOutputVelocity, {0, 0}};
    return ParametricMemo.Lookup(key, P, [&] { return ParametricOutput(m, P); });
}

// Output of a point curve before the strength blend, at the input P.
double PointOutput(const Modifier& m, double P) {
    const double c = Clamp(P / 127.0, 0.0, 1.0);
    PointSpan points{m.curvePoints.data(), m.curvePoints.size()};
    if (points.size == 0) points = DefaultPointSpan(m.curveType);  // Profile has none
    const double y = InterpolateCurvePoints(points.data, points.size, c, m.calibrationInterpolation);
    return Clamp(127.0 * y, 1.0, 127.0);
}

double PointCurveOutput(const Modifier& m, double P) {
    if (!IsTableInput(P) || m.curvePoints.size() > kMemoPoints) return PointOutput(m, P);
    PointKey key{};
    key.curveType = static_cast<uint8_t>(m.curveType);
    key.interpolation = static_cast<uint8_t>(m.calibrationInterpolation);
    key.count = static_cast<uint8_t>(m.curvePoints.size());
    std::copy(m.curvePoints.begin(), m.curvePoints.end(), key.points);
    const int index = static_cast<int>(P);
    return PointMemo.Lookup(key, index, [&] { return PointOutput(m, index); });
}

}  // namespace

bool IsParametricCurveType(CurveType type) {
    switch (type) {
        case CurveType::Power:
        case CurveType::Logarithmic:
        case CurveType::Sigmoid:
        case CurveType::CompressExpand:
        case CurveType::Crossfade:
        case CurveType::Bell:
            return true;
        default:
            return false;
    }
}

std::vector<CurvePoint> DefaultCurvePoints(CurveType type) {
    const PointSpan span = DefaultPointSpan(type);
    return std::vector<CurvePoint>(span.data, span.data + span.size);
}

double InterpolateCurvePoints(std::vector<CurvePoint> points, double x, CurveInterpolation kind) {
    std::stable_sort(points.begin(), points.end(), ByInput);
    return InterpolateCurvePoints(points.data(), points.size(), x, kind);
}

double InterpolateCurvePoints(const CurvePoint* points, size_t count, double x, CurveInterpolation kind) {
    x = Clamp(x, 0.0, 1.0);
    if (count == 0 || points == nullptr) return x;
    if (SortedByInput(points, count)) return InterpolateSorted(points, count, x, kind);
    if (count <= kStackPoints) {
        CurvePoint sorted[kStackPoints];
        std::copy(points, points + count, sorted);
        InsertionSortByInput(sorted, count);
        return InterpolateSorted(sorted, count, x, kind);
    }
    // Only an oversized, unsorted list from a file gets here.
    std::vector<CurvePoint> sorted(points, points + count);
    std::stable_sort(sorted.begin(), sorted.end(), ByInput);
    return InterpolateSorted(sorted.data(), count, x, kind);
}

double Modifier::EvaluateCurve(double x) const {
    if (std::isnan(x)) x = 0.0;  // as the clamp's lower bound
    const bool parametric = IsParametricCurveType(curveType);
    const bool flip = curveFlip && parametric;
    if (x <= 0 && !flip) return x;

    double P = x;
    if (flip) {
        // Velocities 1..127 mirror onto 127..1, controller values and pressures 0..127 onto 127..0.
        const bool zeroBased = type == ModifierType::AftertouchCurve || type == ModifierType::ControlChangeCurve;
        P = (zeroBased ? 127.0 : 128.0) - x;
    }

    double Z;
    if (parametric) {
        Z = IsTableInput(P) ? CachedParametricOutput(*this, static_cast<int>(P)) : ParametricOutput(*this, P);
    } else {
        if (IsPointCurveType(curveType)) {
            Z = PointCurveOutput(*this, P);
        } else {
            Z = Clamp(127.0 * Clamp(P / 127.0, 0.0, 1.0), 1.0, 127.0);
        }
    }

    // Equal to the blend below for every finite x; an infinite x must not give 0 * inf.
    if (strength == 1.0) return Z;
    return (1.0 - strength) * x + strength * Z;
}

void Modifier::EnsureCurvePoints() {
    const size_t count = curvePoints.size();
    switch (curveType) {
        case CurveType::Custom:
            if (count > 16) {
                ResampleCurvePoints(16);
            } else if (count < 2) {
                curvePoints = DefaultCurvePoints(CurveType::Custom);
            }
            break;
        case CurveType::CalibrationStandard:
        case CurveType::CalibrationAdvanced:
        case CurveType::CalibrationSimple:
            if (count != DefaultPointSpan(curveType).size) curvePoints = DefaultCurvePoints(curveType);
            break;
        default:
            break;
    }
}

void Modifier::ResampleCurvePoints(unsigned count) {
    const unsigned n = std::clamp(count, 2u, 16u);
    if (curvePoints.empty()) curvePoints = DefaultCurvePoints(CurveType::Custom);
    if (curvePoints.size() == n) return;

    std::vector<CurvePoint> resampled(n);
    for (unsigned i = 0; i < n; ++i) {
        const uint8_t in = EvenInput(i, n);
        const double y =
            InterpolateCurvePoints(curvePoints.data(), curvePoints.size(), in / 127.0, calibrationInterpolation);
        const double out = std::clamp(std::round(127.0 * y), 1.0, 127.0);
        resampled[i] = CurvePoint{in, static_cast<uint8_t>(out)};
    }
    curvePoints = std::move(resampled);
}

}  // namespace Korvane
