#include "imgproc/bilateral_filter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>


#include "base/lanes.h"
#include "base/simd128.h"
#include "imgproc/filter_window.h"
#include "imgproc/lane_arithmetic.h"
#include "imgproc/region_rect.h"
#include "base/team_size.h"
#include "imgproc/window_source.h"
#include "imgproc/window_walk.h"

template <typename T>
void IF_CalcIntensityGaussianWeightTable(T* puiWeightTable, int iTableLen, int iGaussStd,
                                         int iWeightIntZoom) {
    if (puiWeightTable == nullptr || iTableLen < 1 || iWeightIntZoom < 0) return;
    // The 1e-6 keeps sigma 0 finite; it is the single-precision constant widened, as the tables
    // have always been built. Everything is in double, so no square overflows an int.
    const double dPreCalc_1Div2xGaussStd2 = -1.0 / (2.0 * iGaussStd * iGaussStd + static_cast<double>(1e-6f));
    qo::lanes::ForEach(iTableLen, qo::TeamSize(), [&](int i) {
        const double d = i;
        puiWeightTable[i] = static_cast<T>(std::exp(dPreCalc_1Div2xGaussStd2 * d * d) * iWeightIntZoom + 0.5);
    });
}

template void IF_CalcIntensityGaussianWeightTable<unsigned int>(unsigned int*, int, int, int);

namespace {

using namespace cv;  // the 128-bit universal intrinsics, in this file only

// Window positions and centres flagged fly pixel (0x40) or fusion-expanded (0x10), by value.
constexpr uint8_t kBilateralSkip = 0x40 | 0x10;

// Stands in for an empty intensity table: every difference then weighs 0.
constexpr unsigned int kNoWeight[1] = {0};

// An intensity table in 16 bits followed by one zero entry, for the vector lanes: an index
// clamped to `none` (the table's length) weighs 0, so a position that takes no part needs no
// mask of its own. Holds tables of up to kMax entries that fit 16 bits.
struct Table16 {
    static constexpr int kMax = 4096;  // at most 0x10 << 8: see BilateralSpanNarrow
    alignas(16) uint16_t e[kMax + 1];
    uint16_t none = 0;

    // False, leaving the table unusable, when the entries do not fit.
    bool Fill(const unsigned int* t, int len) {
        if (len < 1 || len > kMax || *std::max_element(t, t + len) > 65535) return false;
        for (int i = 0; i < len; ++i) e[i] = static_cast<uint16_t>(t[i]);
        e[len] = 0;
        none = static_cast<uint16_t>(len);
        return true;
    }
};
// Each skip bit shifted by 8 stays in 16 bits and reaches kMax.
static_assert((kBilateralSkip << 8) <= 0xFFFF && ((kBilateralSkip & -kBilateralSkip) << 8) >= Table16::kMax);

uint16_t Saturate16(double v) {
    return v <= 0.0 ? 0 : v >= 65535.0 ? 65535 : static_cast<uint16_t>(v);
}

struct BilateralKernel {
    const uint16_t* src;
    const uint8_t* flag;
    const int* off;
    int len;
    int centre;  // the position of offset 0, -1 without one
    const unsigned int* dist;
    const unsigned int* gwt;
    uint16_t gwtLast;  // last index a difference may take; larger ones weigh 0
    const Table16* gwt16 = nullptr;  // narrow lanes only: gwt in 16 bits
    int shift;
    float lenInv;
    uint16_t* low;
    uint16_t* weight;

    // The end of every pixel, whichever lane type summed its window.
    void Finish(int s, int d, uint64_t sum, float fsum) const {
        if (flag[s] & kBilateralSkip)
            low[d] = src[s];
        else
            low[d] = sum == 0 ? 0 : Saturate16(std::floor(fsum / static_cast<float>(sum)));
        if (weight != nullptr) {
            const float mean = std::floor(static_cast<float>(sum) * lenInv);
            weight[d] = Saturate16(static_cast<double>(static_cast<int64_t>(mean) >> shift));
        }
    }
};

// One pixel at a time.
struct ScalarLanes {
    static constexpr int kLanes = 1;
    struct Acc {
        uint64_t sum = 0;
        float fsum = 0.0f;
    };
    static uint16_t LoadValue(const uint16_t* p) { return *p; }
    static uint8_t LoadFlag(const uint8_t* p) { return *p; }
    static void Add(const BilateralKernel& k, Acc& a, uint16_t c, uint16_t v, uint8_t f, unsigned int dist) {
        const int d = std::abs(static_cast<int>(v) - static_cast<int>(c));
        if ((f & kBilateralSkip) != 0 || d > k.gwtLast) return;
        const uint32_t w = k.gwt[d] * dist;
        a.sum += w;
        a.fsum += static_cast<float>(w) * static_cast<float>(v);
    }
    static void Finish(const BilateralKernel& k, const Acc& a, int s, int d) {
        k.Finish(s, d, a.sum, a.fsum);
    }
};

// Eight pixels at a time, as two halves of four 32-bit lanes, for any tables. The 64-bit weight
// sum is kept as a low word and a carry count per lane; the float sums see the same operations
// in the same order as the scalar lanes, so both give identical results.
struct WideVectorLanes {
    static constexpr int kLanes = 8;
    struct Acc {
        v_uint32x4 lo[2] = {v_setzero_u32(), v_setzero_u32()};
        v_uint32x4 hi[2] = {v_setzero_u32(), v_setzero_u32()};
        v_float32x4 fsum[2] = {v_setzero_f32(), v_setzero_f32()};
    };
    static v_uint16x8 LoadValue(const uint16_t* p) { return v_load(p); }
    static v_uint16x8 LoadFlag(const uint8_t* p) { return v_load_expand(p); }

    static void Add(const BilateralKernel& k, Acc& a, const v_uint16x8& c, const v_uint16x8& v,
                    const v_uint16x8& f, unsigned int dist) {
        const v_uint16x8 d = v_absdiff(v, c);
        // Differences past the table are clamped to its last entry for the lookup and then
        // weighed 0, so the lookup never leaves the table.
        const v_uint16x8 idx = v_min(d, v_setall_u16(k.gwtLast));
        const v_uint16x8 keep = (d == idx) & ((f & v_setall_u16(kBilateralSkip)) == v_setzero_u16());
        alignas(16) uint16_t id[8];
        v_store_aligned(id, idx);
        alignas(16) uint32_t t[8];
        for (int j = 0; j < 8; ++j) t[j] = k.gwt[id[j]];
        v_int32x4 keep0, keep1;  // sign extension turns 0xFFFF into an all-ones 32-bit mask
        v_expand(v_reinterpret_as_s16(keep), keep0, keep1);
        v_uint32x4 v0, v1;
        v_expand(v, v0, v1);
        const v_uint32x4 vdist = v_setall_u32(dist);
        const v_uint32x4 w[2] = {(v_load_aligned(t) * vdist) & v_reinterpret_as_u32(keep0),
                                 (v_load_aligned(t + 4) * vdist) & v_reinterpret_as_u32(keep1)};
        const v_uint32x4 vv[2] = {v0, v1};
        for (int h = 0; h < 2; ++h) {
            const v_uint32x4 lo = a.lo[h] + w[h];
            a.hi[h] = a.hi[h] - (lo < w[h]);  // the all-ones carry mask adds 1
            a.lo[h] = lo;
            a.fsum[h] = a.fsum[h] + qo::lanes::ToFloat(w[h]) * v_cvt_f32(v_reinterpret_as_s32(vv[h]));
        }
    }
    static void Finish(const BilateralKernel& k, const Acc& a, int s, int d) {
        alignas(16) uint32_t lo[8], hi[8];
        alignas(16) float fsum[8];
        for (int h = 0; h < 2; ++h) {
            v_store_aligned(lo + 4 * h, a.lo[h]);
            v_store_aligned(hi + 4 * h, a.hi[h]);
            v_store_aligned(fsum + 4 * h, a.fsum[h]);
        }
        for (int j = 0; j < 8; ++j)
            k.Finish(s + j, d + j, static_cast<uint64_t>(hi[j]) << 32 | lo[j], fsum[j]);
    }
};

// Eight pixels at a time for the tables the library builds (see FitsNarrowLanes): intensity and
// position weights of 16 bits whose products stay at or below 2^24, so every weight converts to
// float exactly, and window sums below 2^31, so one 32-bit word holds them and converts to float
// as the scalar 64-bit sum does. The whole pixel, the end included, stays in the lanes.
struct NarrowVectorLanes {
    static constexpr int kLanes = 8;
    struct Acc {
        v_uint32x4 sum[2] = {v_setzero_u32(), v_setzero_u32()};
        v_float32x4 fsum[2] = {v_setzero_f32(), v_setzero_f32()};
    };
    // Adds one position of intensity weights g (0 where the position takes no part) for the
    // values v.
    static void Accumulate(Acc& a, const v_uint16x8& g, const v_uint16x8& v, unsigned int dist) {
        v_uint32x4 w[2], vv[2];
        v_mul_expand(g, v_setall_u16(static_cast<uint16_t>(dist)), w[0], w[1]);
        v_expand(v, vv[0], vv[1]);
        for (int h = 0; h < 2; ++h) {
            a.sum[h] = a.sum[h] + w[h];
            a.fsum[h] = a.fsum[h] + v_cvt_f32(v_reinterpret_as_s32(w[h])) *
                                        v_cvt_f32(v_reinterpret_as_s32(vv[h]));
        }
    }

    // BilateralKernel::Finish in lanes: floor of the quotient held to 16 bits (a pack saturates
    // as Saturate16 does on a floored value), 0 for an empty sum, the value itself when flagged.
    static void Finish(const BilateralKernel& k, const Acc& a, int s, int d) {
        v_int32x4 low[2], mean[2];
        const int shift = std::min(k.shift, 31);  // a sum below 2^31 shifted by 31 or more is 0
        for (int h = 0; h < 2; ++h) {
            const v_int32x4 sum = v_reinterpret_as_s32(a.sum[h]);
            const v_float32x4 total = v_cvt_f32(sum);  // below 2^31: rounded as the 64-bit sum
            const v_int32x4 q = v_floor(qo::lanes::Divide(a.fsum[h], total));
            low[h] = v_select(sum == v_setzero_s32(), v_setzero_s32(), q);
            mean[h] = v_floor(total * v_setall_f32(k.lenInv)) >> shift;
        }
        const v_uint16x8 skip = (v_load_expand(k.flag + s) & v_setall_u16(kBilateralSkip)) != v_setzero_u16();
        v_store(k.low + d, v_select(skip, v_load(k.src + s), v_pack_u(low[0], low[1])));
        if (k.weight != nullptr) v_store(k.weight + d, v_pack_u(mean[0], mean[1]));
    }
};

// Columns x .. n - 1 on the narrow lanes, in blocks of eight as long as a whole block fits; returns
// the first column not done. Each block takes the table index of all its positions first, then
// their lookups as plain loads, then the sums. A position that takes no part (flagged, or its
// difference past the table) indexes the zero entry that ends the 16-bit table.
int BilateralSpanNarrow(const BilateralKernel& k, int s, int d, int x, int n) {
    alignas(16) uint16_t g[kFilterWinSizeMax][8];
    const uint16_t* table = k.gwt16->e;
    const v_uint16x8 none = v_setall_u16(k.gwt16->none);
    const v_uint16x8 skipBits = v_setall_u16(kBilateralSkip);
    const v_uint16x8 centreWeight = v_setall_u16(table[0]);  // a difference of 0: no lookup
    for (; x + 8 <= n; x += 8) {
        const int p = s + x;
        const v_uint16x8 c = v_load(k.src + p);
        for (int m = 0; m < k.len; ++m) {
            const int q = p + k.off[m];
            // A flagged position's difference gains at least 0x10 << 8 = Table16::kMax
            // (saturating), no less than none: the clamp sends it there.
            const v_uint16x8 skip = v_shl<8>(v_load_expand(k.flag + q) & skipBits);
            v_store_aligned(g[m], v_min(v_absdiff(v_load(k.src + q), c) + skip, none));
        }
        if (k.centre >= 0) {
            qo::lanes::LookUp16(table, &g[0][0], 8 * k.centre);
            const v_uint16x8 kept = v_load_aligned(g[k.centre]) == v_setzero_u16();
            v_store_aligned(g[k.centre], centreWeight & kept);
            qo::lanes::LookUp16(table, &g[k.centre + 1][0], 8 * (k.len - k.centre - 1));
        } else {
            qo::lanes::LookUp16(table, &g[0][0], 8 * k.len);
        }
        NarrowVectorLanes::Acc a;
        for (int m = 0; m < k.len; ++m)
            NarrowVectorLanes::Accumulate(a, v_load_aligned(g[m]), v_load(k.src + p + k.off[m]), k.dist[m]);
        NarrowVectorLanes::Finish(k, a, p, d + x);
    }
    return x;
}

// True when the narrow lanes hold every sum the tables can give: see NarrowVectorLanes.
bool FitsNarrowLanes(const unsigned int* gwt, int gwtLen, const unsigned int* dist, int len) {
    const unsigned int g = *std::max_element(gwt, gwt + std::max(gwtLen, 1));
    const unsigned int m = *std::max_element(dist, dist + len);
    const uint64_t w = static_cast<uint64_t>(g) * m;
    return g <= 65535 && m <= 65535 && w <= (uint64_t{1} << 24) && w * len < (uint64_t{1} << 31);
}

// Windows of up to 5 x 5 without a weight plane weigh each pair of pixels once for both. A pair
// a, b has one intensity weight seen from either side, table[|v_a - v_b|], 0 past the table and,
// here, 0 when either pixel is flagged: seen from a flagged pixel that zero is not its rule's
// weight, but a flagged pixel keeps its value and, with no weight plane, its sums go unused.
// Rows of pair weights are kept per canonical direction c (cy > 0, or cy = 0 and cx > 0): row y
// holds the pairs (x, y)-(x + cx, y + cy). A position o of the window reads the row of o itself
// when o is canonical, else the row of -o at the neighbour, cy rows up and -cx columns across.
namespace pair_rows {

constexpr int kMaxRadius = 2;                                  // offsets -2 .. 2: up to 5 x 5
constexpr int kMaxDirs = ((2 * kMaxRadius + 1) * (2 * kMaxRadius + 1) - 1) / 2;
constexpr int kRing = kMaxRadius + 1;                          // rows y - 2 .. y
constexpr int kMaxPositions = (2 * kMaxRadius + 1) * (2 * kMaxRadius + 1);
// Columns per pass, a multiple of 8: a 640-pixel row in one pass, fewer strip edges per row
// (the rows of pair weights then take about 93 KB of stack).
constexpr int kStrip = 640;
constexpr int kRowLen = kStrip + 2 * kMaxRadius;               // the strip and the reach of -o

struct Plan {
    int dirs = 0;
    int cx[kMaxDirs], cy[kMaxDirs];
    bool forward[kMaxDirs], backward[kMaxDirs];  // read as o = c, read as o = -c
    int forwardAt[kMaxDirs], backwardAt[kMaxDirs];  // the position reading it that way
    // Per window position: its direction (-1 for the centre), the rows up and columns across of
    // the pair row it reads, and its offset.
    int dir[kMaxPositions], up[kMaxPositions], across[kMaxPositions], dx[kMaxPositions], dy[kMaxPositions];
    int left = 0, right = 0, top = 0, bottom = 0;  // the window's offsets span left .. right, top .. bottom
};

// False when the window is larger than 5 x 5 or its offsets are not the row-major table of
// IF_CalcCoorShiftInFilterWin over the source row length.
bool MakePlan(int winW, int winH, const int* off, int len, int stride, Plan& p) {
    const int rw = winW >> 1, rh = winH >> 1;
    if (winW * winH != len || len > kMaxPositions || rw > kMaxRadius || winW - rw - 1 > kMaxRadius ||
        rh > kMaxRadius || winH - rh - 1 > kMaxRadius)
        return false;
    const auto find = [&](int cx, int cy) {
        for (int c = 0; c < p.dirs; ++c)
            if (p.cx[c] == cx && p.cy[c] == cy) return c;
        p.cx[p.dirs] = cx;
        p.cy[p.dirs] = cy;
        p.forward[p.dirs] = p.backward[p.dirs] = false;
        return p.dirs++;
    };
    p.left = -rw;
    p.right = winW - rw - 1;
    p.top = -rh;
    p.bottom = winH - rh - 1;
    int m = 0;
    for (int dy = -rh; dy < winH - rh; ++dy) {
        for (int dx = -rw; dx < winW - rw; ++dx, ++m) {
            if (off[m] != dy * stride + dx) return false;
            p.dx[m] = dx;
            p.dy[m] = dy;
            if (dx == 0 && dy == 0) {
                p.dir[m] = -1;
                p.up[m] = p.across[m] = 0;
            } else if (dy > 0 || (dy == 0 && dx > 0)) {
                p.dir[m] = find(dx, dy);
                p.forward[p.dir[m]] = true;
                p.forwardAt[p.dir[m]] = m;
                p.up[m] = p.across[m] = 0;
            } else {
                p.dir[m] = find(-dx, -dy);
                p.backward[p.dir[m]] = true;
                p.backwardAt[p.dir[m]] = m;
                p.up[m] = -dy;
                p.across[m] = dx;
            }
        }
    }
    return true;
}

}  // namespace pair_rows

// Float weights of the pairs (a + i, b + i), i = 0 .. n - 1, into out: gwtf[|v_a - v_b|], the
// zero entry past the table or when either pixel is flagged. idx holds n indices on the way.
// kMayBeFlagged false: the caller knows no pixel of either run is flagged.
template <bool kMayBeFlagged>
void FlaggedPairWeights(const BilateralKernel& k, const float* __restrict gwtf, int a, int b, int n,
                        uint16_t* __restrict idx, float* __restrict out) {
    const uint16_t none = k.gwt16->none;
    const v_uint8x16 skipBits = v_setall_u8(kBilateralSkip);
    int i = 0;
    for (; !kMayBeFlagged && i + 8 <= n; i += 8)
        v_store(idx + i, v_min(v_absdiff(v_load(k.src + a + i), v_load(k.src + b + i)), v_setall_u16(none)));
    for (; i + 8 <= n; i += 8) {
        // The two pixels' skip bits, or-ed as bytes, become the high byte of each lane: a flag
        // adds at least 0x10 << 8 = Table16::kMax (saturating), and the clamp sends it to none.
        v_uint8x16 skip, unused;
        v_zip(v_setzero_u8(), (v_load_low(k.flag + a + i) | v_load_low(k.flag + b + i)) & skipBits, skip, unused);
        v_store(idx + i, v_min(v_absdiff(v_load(k.src + a + i), v_load(k.src + b + i)) + v_reinterpret_as_u16(skip),
                               v_setall_u16(none)));
    }
    for (; i < n; ++i) {
        const int d = std::abs(static_cast<int>(k.src[a + i]) - static_cast<int>(k.src[b + i]));
        const bool skip = kMayBeFlagged && ((k.flag[a + i] | k.flag[b + i]) & kBilateralSkip) != 0;
        idx[i] = skip ? none : static_cast<uint16_t>(std::min<int>(d, none));
    }
    for (i = 0; i < n; ++i) out[i] = gwtf[idx[i]];
}

// Region rows yA .. yB, columns xl .. xl + nv - 1 (nv a multiple of 8), on the narrow lanes with
// pair rows (see pair_rows), in floats: a weight g x dist of at most 2^24 is the product of the
// floats of g and dist exactly, and converts back to the same integer, so every sum is the narrow
// lanes' own. The source values are converted once per row of a strip. The positions are summed
// in the window's order, as everywhere. Direction c looks its pairs up in table[c]; with
// kPremultiplied that table holds g x dist of every position reading the direction (see
// PremultipliedTables) and centreWeight is the centre's product, else the plain table and g.
template <bool kPremultiplied>
void BilateralBandPairs(const BilateralKernel& k, const float* const* table, float centreWeight,
                        const WindowSource& src, const pair_rows::Plan& plan, int outWidth, int xl, int yA,
                        int yB, int nv) {
    using namespace pair_rows;
    constexpr int kValueRows = 2 * kMaxRadius + 1;
    alignas(16) float rows[kMaxDirs][kRing][kRowLen];
    alignas(16) float values[kValueRows][kRowLen];  // source rows, column x at x - x0 + kMaxRadius
    alignas(16) float centre[kRowLen];              // the centre's weight, a difference of 0
    alignas(16) uint16_t idx[kRowLen];
    std::fill(std::begin(centre), std::end(centre), centreWeight);
    alignas(16) float dist[kMaxPositions][4];
    for (int m = 0; m < k.len; ++m) std::fill(std::begin(dist[m]), std::end(dist[m]), static_cast<float>(k.dist[m]));
    const int rw = -plan.left, rh = -plan.top;  // the window's reach left and up
    const float* weightRow[kMaxPositions];      // per position, its pair row at the strip's first column
    const float* valueRow[kMaxPositions];       // and its source row at the neighbour's column
    for (int x0 = 0; x0 < nv; x0 += kStrip) {
        const int x1 = std::min(x0 + kStrip, nv) - 1;  // the strip's last column
        const int vLo = x0 - rw, vN = x1 + plan.right - vLo + 1;  // source columns of the strip
        int nextValueRow = yA - rh, nextFlagRow = yA - rh;
        bool flagged[kValueRows];  // per source row: a pixel of the strip's columns is flagged
        const auto flagSlot = [&](int row) -> bool& { return flagged[(row - yA + kValueRows) % kValueRows]; };
        // Source rows up to `row` known flagged or not. Both pixels of every pair, and every
        // pixel of the band, lie in some window of the band: in the rows and columns checked.
        const auto checkFlagsTo = [&](int row) {
            for (; nextFlagRow <= row; ++nextFlagRow)
                flagSlot(nextFlagRow) =
                    qo::lanes::FirstWithAnyBit(k.flag + src.Index(xl + vLo, nextFlagRow), vN, kBilateralSkip) < vN;
        };
        for (int y = yA - kMaxRadius; y <= yB; ++y) {
            // Each pair row only where some pixel of the band reads it, so nothing outside the
            // windows is read.
            for (int c = 0; c < plan.dirs; ++c) {
                int lo = x1 + 1, hi = x0 - 1;
                if (plan.forward[c] && y >= yA) lo = x0, hi = x1;
                if (plan.backward[c] && y + plan.cy[c] >= yA && y + plan.cy[c] <= yB) {
                    lo = std::min(lo, x0 - plan.cx[c]);
                    hi = std::max(hi, x1 - plan.cx[c]);
                }
                if (lo > hi) continue;
                checkFlagsTo(y + plan.cy[c]);
                const int a = src.Index(xl + lo, y), b = a + plan.cy[c] * src.iWidth + plan.cx[c];
                float* out = &rows[c][(y - yA + kRing) % kRing][lo - x0 + kMaxRadius];
                if (flagSlot(y) || flagSlot(y + plan.cy[c]))
                    FlaggedPairWeights<true>(k, table[c], a, b, hi - lo + 1, idx, out);
                else
                    FlaggedPairWeights<false>(k, table[c], a, b, hi - lo + 1, idx, out);
            }
            if (y < yA) continue;
            for (; nextValueRow <= y + plan.bottom; ++nextValueRow) {
                const uint16_t* v = k.src + src.Index(xl + vLo, nextValueRow);
                float* f = values[(nextValueRow - yA + kValueRows) % kValueRows] + (vLo - x0 + kMaxRadius);
                int i = 0;
                for (; i + 8 <= vN; i += 8) {
                    v_uint32x4 lo, hi;
                    v_expand(v_load(v + i), lo, hi);
                    v_store(f + i, v_cvt_f32(v_reinterpret_as_s32(lo)));
                    v_store(f + i + 4, v_cvt_f32(v_reinterpret_as_s32(hi)));
                }
                for (; i < vN; ++i) f[i] = static_cast<float>(v[i]);
            }
            for (int m = 0; m < k.len; ++m) {
                const int c = plan.dir[m];
                const int ring = (y - plan.up[m] - yA + kRing) % kRing;
                weightRow[m] = (c < 0 ? centre : rows[c][ring]) + kMaxRadius + plan.across[m];
                valueRow[m] = values[(y + plan.dy[m] - yA + kValueRows) % kValueRows] + kMaxRadius + plan.dx[m];
            }
            const int s = src.Index(xl, y), d = y * outWidth + xl;
            checkFlagsTo(y);
            const bool rowFlagged = flagSlot(y);
            // kBlocks blocks of eight pixels from column x, so that each position's rows and
            // weight are loaded once for all of them.
            const auto pixels = [&](int x, auto kBlocks) {
                constexpr int B = decltype(kBlocks)::value;
                const int i = x - x0;
                v_int32x4 sum[2 * B];
                v_float32x4 fsum[2 * B];
                for (int h = 0; h < 2 * B; ++h) {
                    sum[h] = v_setzero_s32();
                    fsum[h] = v_setzero_f32();
                }
                for (int m = 0; m < k.len; ++m) {
                    const v_float32x4 dm = v_load_aligned(dist[m]);
                    const float* wr = weightRow[m] + i;
                    const float* vr = valueRow[m] + i;
                    for (int h = 0; h < 2 * B; ++h) {
                        const v_float32x4 w = kPremultiplied ? v_load(wr + 4 * h) : v_load(wr + 4 * h) * dm;
                        sum[h] = sum[h] + v_trunc(w);
                        fsum[h] = fsum[h] + w * v_load(vr + 4 * h);
                    }
                }
                for (int b = 0; b < B; ++b) {
                    // NarrowVectorLanes::Finish without the weight plane. A zero sum has only zero
                    // weights, so fsum is +0 and dividing by 1 instead gives its 0; any other sum is
                    // at least 1. The quotient, a weighted mean of 16-bit values, is never negative
                    // and far below 2^31: truncation floors it, and moved down by 32768 it packs
                    // with signed saturation as the unsigned pack does.
                    v_int32x4 low[2];
                    for (int h = 0; h < 2; ++h) {
                        const v_float32x4 total = v_max(v_cvt_f32(sum[2 * b + h]), v_setall_f32(1.0f));
                        low[h] = v_trunc(qo::lanes::Divide(fsum[2 * b + h], total)) - v_setall_s32(32768);
                    }
                    const int xb = x + 8 * b;
                    const v_uint16x8 packed =
                        v_reinterpret_as_u16(v_pack(low[0], low[1])) ^ v_setall_u16(0x8000);
                    if (!rowFlagged) {
                        v_store(k.low + d + xb, packed);
                        continue;
                    }
                    const v_uint16x8 kept =
                        (v_load_expand(k.flag + s + xb) & v_setall_u16(kBilateralSkip)) == v_setzero_u16();
                    v_store(k.low + d + xb, v_select(kept, packed, v_load(k.src + s + xb)));
                }
            };
            int x = x0;
            for (; x + 15 <= x1; x += 16) pixels(x, std::integral_constant<int, 2>{});
            if (x <= x1) pixels(x, std::integral_constant<int, 1>{});
        }
    }
}

// A copy of the 16-bit table in floats, its zero entry included.
struct TableFloat {
    alignas(16) float e[Table16::kMax + 1];
    void Fill(const Table16& t) {
        for (int i = 0; i <= t.none; ++i) e[i] = static_cast<float>(t.e[i]);
    }
};

// The float tables of the pair rows scaled by their position weights, so that the sums take
// no product per position: a direction read both ways needs both positions to weigh the same
// (the Gaussian position tables are symmetric), and directions of one weight share a table.
// Each entry g x dist is exact in float (at most 2^24, see FitsNarrowLanes), the product the
// plain tables form per position.
struct PremultipliedTables {
    static constexpr int kMaxTables = 6;  // the distinct weights of a symmetric 5 x 5 Gaussian
    alignas(16) float e[kMaxTables][Table16::kMax + 1];
    const float* of[pair_rows::kMaxDirs];  // per direction
    float centre = 0.0f;

    // False when some direction's two positions weigh differently or there are too many weights.
    bool Fill(const TableFloat& g, int none, const pair_rows::Plan& plan, const BilateralKernel& k) {
        unsigned int scale[kMaxTables];
        int tables = 0;
        for (int c = 0; c < plan.dirs; ++c) {
            const unsigned int d = k.dist[plan.forward[c] ? plan.forwardAt[c] : plan.backwardAt[c]];
            if (plan.forward[c] && plan.backward[c] && k.dist[plan.backwardAt[c]] != d) return false;
            int t = 0;
            while (t < tables && scale[t] != d) ++t;
            if (t == tables) {
                if (tables == kMaxTables) return false;
                scale[tables++] = d;
            }
            of[c] = e[t];
        }
        for (int t = 0; t < tables; ++t) {
            const v_float32x4 s = v_setall_f32(static_cast<float>(scale[t]));
            int i = 0;
            for (; i + 4 <= none + 1; i += 4) v_store(e[t] + i, v_load(g.e + i) * s);
            for (; i <= none; ++i) e[t][i] = g.e[i] * static_cast<float>(scale[t]);
        }
        centre = k.centre >= 0 ? g.e[0] * static_cast<float>(k.dist[k.centre]) : 0.0f;
        return true;
    }
};

// Filters columns x .. n - 1 of one region row (source index s, output index d of column 0) in
// blocks of the lane type as long as a whole block fits; returns the first column not done.
template <class L>
int BilateralSpan(const BilateralKernel& k, int s, int d, int x, int n) {
    for (; x + L::kLanes <= n; x += L::kLanes) {
        typename L::Acc a;
        const auto c = L::LoadValue(k.src + s + x);
        for (int m = 0; m < k.len; ++m) {
            const int q = s + x + k.off[m];
            L::Add(k, a, c, L::LoadValue(k.src + q), L::LoadFlag(k.flag + q), k.dist[m]);
        }
        L::Finish(k, a, s + x, d + x);
    }
    return x;
}

bool IsWholeImage(const RECT16S& r, int iWidth, int iHeight) {
    return r.sXL == 0 && r.sYT == 0 && r.sXR == iWidth - 1 && r.sYB == iHeight - 1;
}

// No wider or higher than the region as passed.
bool WindowFitsRegion(int iWinW, int iWinH, const RECT16S& r) {
    return iWinW <= r.sXR - r.sXL + 1 && iWinH <= r.sYB - r.sYT + 1;
}

}  // namespace

void IF_ImageBilteralFilter(uint16_t* pusImage, uint16_t* pusExpandImage, FLAG_PIXEL* pucFlag,
                            FLAG_PIXEL* pucExpandFlag, int iWidth, int iHeight, RECT16S rsROIRect,
                            int iFilterWinW, int iFilterWinH, int* piFilterWinNearCoorShift,
                            unsigned int* puiDistGWT, unsigned int* puiIntensityGWT, int iIntensityWTLen,
                            int iWTShiftLeft, uint16_t* pusLowImg, uint16_t* pusWeightImg, int iTeamSize,
                            qo::lanes::LanePath ePath) {
    if (pusImage == nullptr || pucFlag == nullptr || puiDistGWT == nullptr || puiIntensityGWT == nullptr ||
        pusLowImg == nullptr)
        return;
    if (!qo::IsFilterableImage(iWidth, iHeight) || !qo::IsFilterWindow(iFilterWinW, iFilterWinH) ||
        !WindowFitsRegion(iFilterWinW, iFilterWinH, rsROIRect))
        return;
    if (pusExpandImage == nullptr || piFilterWinNearCoorShift == nullptr || pucExpandFlag == nullptr) return;
    if (iWTShiftLeft < 0 || iWTShiftLeft > 63) return;  // a shift outside the word is undefined

    int iWinW = iFilterWinW;
    int iWinH = iFilterWinH;
    IF_GetLimitedFilterWinSize(&iWinW, &iWinH, kFilterWinSizeMax);
    const RECT16S roi = GLB_GetLimitedROIRect16S(rsROIRect, iWidth, iHeight);
    // In place, every window reads the copies, so no result is read back as a neighbour, and the
    // pixels outside the region already hold their own values.
    const bool inPlace = pusLowImg == pusImage;
    if (!inPlace && !IsWholeImage(roi, iWidth, iHeight))
        std::memcpy(pusLowImg, pusImage, sizeof(uint16_t) * static_cast<size_t>(iWidth) * iHeight);

    const WindowSource src =
        inPlace ? ExpandedWindowSource(pusImage, pusExpandImage, pucFlag, pucExpandFlag, iWidth, iHeight, iWinW, iWinH)
                : SelectWindowSource(pusImage, pusExpandImage, pucFlag, pucExpandFlag, iWidth, iHeight, roi, iWinW,
                                     iWinH);
    int iFilterWinLen = 0;
    IF_CalcCoorShiftInFilterWin(piFilterWinNearCoorShift, &iFilterWinLen, src.iWidth, iWinW >> 1, iWinH >> 1,
                                iWinW, iWinH);
    if (iFilterWinLen < 1) return;

    BilateralKernel k;
    k.src = src.pusImage;
    k.flag = src.pucFlag;
    k.off = piFilterWinNearCoorShift;
    k.len = iFilterWinLen;
    k.centre = static_cast<int>(std::find(k.off, k.off + k.len, 0) - k.off);
    if (k.centre == k.len) k.centre = -1;
    k.dist = puiDistGWT;
    k.gwt = iIntensityWTLen < 1 ? kNoWeight : puiIntensityGWT;
    k.gwtLast = static_cast<uint16_t>(std::clamp(iIntensityWTLen - 1, 0, 65535));
    k.shift = iWTShiftLeft;
    k.lenInv = 1.0f / static_cast<float>(iFilterWinLen);
    k.low = pusLowImg;
    k.weight = pusWeightImg;

    const int n = roi.sXR - roi.sXL + 1;
    const int team = iTeamSize < 1 ? 1 : iTeamSize;
    const bool vector = ePath == qo::lanes::LanePath::kVector;
    Table16 gwt16;
    const bool narrow = vector && FitsNarrowLanes(k.gwt, k.gwtLast + 1, k.dist, k.len) &&
                        gwt16.Fill(k.gwt, k.gwtLast + 1);
    k.gwt16 = &gwt16;
    pair_rows::Plan plan;
    if (narrow && k.weight == nullptr && pair_rows::MakePlan(iWinW, iWinH, k.off, k.len, src.iWidth, plan)) {
        TableFloat gwtf;
        gwtf.Fill(gwt16);
        PremultipliedTables scaled;
        const bool premultiplied = scaled.Fill(gwtf, gwt16.none, plan, k);
        const float* plain[pair_rows::kMaxDirs];
        std::fill(std::begin(plain), std::end(plain), gwtf.e);
        // Bands of rows, one per thread; every pixel's sums are the same in any band.
        const int rows = roi.sYB - roi.sYT + 1, nv = n & ~7;
        const auto band = [&](int b, int bands) {
            const int yA = roi.sYT + rows * b / bands, yB = roi.sYT + rows * (b + 1) / bands - 1;
            if (yA > yB) return;
            if (premultiplied)
                BilateralBandPairs<true>(k, scaled.of, scaled.centre, src, plan, iWidth, roi.sXL, yA, yB, nv);
            else
                BilateralBandPairs<false>(k, plain, gwtf.e[0], src, plan, iWidth, roi.sXL, yA, yB, nv);
            for (int y = yA; y <= yB; ++y)
                BilateralSpan<ScalarLanes>(k, src.Index(roi.sXL, y), y * iWidth + roi.sXL, nv, n);
        };
        qo::lanes::RunBands(team, band);
        return;
    }
    qo::lanes::ForEachRow(roi.sYT, roi.sYB, team, [&](int y) {
        const int s = src.Index(roi.sXL, y);
        const int d = y * iWidth + roi.sXL;
        int x = 0;
        if (narrow)
            x = BilateralSpanNarrow(k, s, d, 0, n);
        else if (vector)
            x = BilateralSpan<WideVectorLanes>(k, s, d, 0, n);
        BilateralSpan<ScalarLanes>(k, s, d, x, n);
    });
}

void IF_ImageBilteralFilter(uint16_t* pusImage, uint16_t* pusExpandImage, FLAG_PIXEL* pucFlag,
                            FLAG_PIXEL* pucExpandFlag, int iWidth, int iHeight, RECT16S rsROIRect,
                            int iFilterWinW, int iFilterWinH, int* piFilterWinNearCoorShift,
                            unsigned int* puiDistGWT, unsigned int* puiIntensityGWT, int iIntensityWTLen,
                            int iWTShiftLeft, uint16_t* pusLowImg, uint16_t* pusWeightImg) {
    IF_ImageBilteralFilter(pusImage, pusExpandImage, pucFlag, pucExpandFlag, iWidth, iHeight, rsROIRect,
                           iFilterWinW, iFilterWinH, piFilterWinNearCoorShift, puiDistGWT, puiIntensityGWT,
                           iIntensityWTLen, iWTShiftLeft, pusLowImg, pusWeightImg, qo::TeamSize(),
                           qo::lanes::LanePath::kVector);
}

namespace {

// One pass of the joint filter over the image (windows never leave the region, so no copies).
struct JointKernel {
    const uint16_t* img;
    const uint16_t* guide;
    const int* off;
    int len;
    const unsigned int* gwt;
    uint16_t gwtLast;  // last index a difference may take; larger ones weigh 0
    const Table16* gwt16 = nullptr;  // vector lanes only: gwt in 16 bits
    uint16_t* low;
    uint16_t* weight;

    // Sums that fit 32 bits (every window of a 12-bit table does) divide in 32 bits: the same
    // quotients, at a fraction of the cost of the 64-bit division.
    void Store(int p, uint64_t wsum, uint64_t product, uint64_t count) const {
        uint64_t l, mean;
        if (((product | wsum | count) >> 32) == 0) {
            const auto w32 = static_cast<uint32_t>(wsum);
            l = w32 == 0 ? 0 : static_cast<uint32_t>(product) / w32;
            mean = w32 / static_cast<uint32_t>(count);
        } else {
            l = wsum == 0 ? 0 : product / wsum;
            mean = wsum / count;
        }
        low[p] = static_cast<uint16_t>(l);
        weight[p] = static_cast<uint16_t>(std::min<uint64_t>(mean, 65535));
    }
};

// One pixel at a time. Weights and products in 64-bit integers, exact for any table (at most
// 441 x 2^48); a 32-bit product would wrap once the table's scale passes 2^16.
struct JointScalarLanes {
    static constexpr int kLanes = 1;
    struct Acc {
        uint64_t weight = 0;
        uint64_t product = 0;
    };
    static uint16_t LoadGuide(const JointKernel& k, int p) { return k.guide[p]; }
    static void Add(const JointKernel& k, Acc& a, uint16_t c, int q) {
        const int d = std::abs(static_cast<int>(k.guide[q]) - static_cast<int>(c));
        if (d > k.gwtLast) return;
        const uint64_t w = k.gwt[d];
        a.weight += w;
        a.product += w * k.img[q];
    }
    static void Finish(const JointKernel& k, const Acc& a, int p) {
        k.Store(p, a.weight, a.product, static_cast<uint64_t>(k.len));
    }
};

// Eight pixels at a time when the table's entries have 16 bits and a full window's products of
// 16-bit pixels sum below 2^32 (see FitsJointLanes): the sums are then exact in 32-bit lanes and
// the integer quotients are those of the scalar lanes.
struct JointVectorLanes {
    static constexpr int kLanes = 8;
    struct Acc {
        v_uint32x4 weight[2] = {v_setzero_u32(), v_setzero_u32()};
        v_uint32x4 product[2] = {v_setzero_u32(), v_setzero_u32()};
    };
    static v_uint16x8 LoadGuide(const JointKernel& k, int p) { return v_load(k.guide + p); }
    static void Add(const JointKernel& k, Acc& a, const v_uint16x8& c, int q) {
        const v_uint16x8 d = v_absdiff(v_load(k.guide + q), c);
        // Past the table: the zero entry.
        const v_uint16x8 w = qo::lanes::Gather16(k.gwt16->e, v_min(d, v_setall_u16(k.gwt16->none)));
        v_uint32x4 w32[2], p32[2];
        v_expand(w, w32[0], w32[1]);
        v_mul_expand(w, v_load(k.img + q), p32[0], p32[1]);
        for (int h = 0; h < 2; ++h) {
            a.weight[h] = a.weight[h] + w32[h];
            a.product[h] = a.product[h] + p32[h];
        }
    }
    static void Finish(const JointKernel& k, const Acc& a, int p) {
        const v_uint32x4 count = v_setall_u32(static_cast<unsigned>(k.len));
        v_uint32x4 low[2], mean[2];
        for (int h = 0; h < 2; ++h) {
            const v_uint32x4 l = qo::lanes::DivideSmallQuotient(a.product[h], a.weight[h]);
            low[h] = v_select(a.weight[h] == v_setzero_u32(), v_setzero_u32(), l);
            mean[h] = qo::lanes::DivideSmallQuotient(a.weight[h], count);
        }
        v_store(k.low + p, v_pack(low[0], low[1]));
        v_store(k.weight + p, v_pack(mean[0], mean[1]));
    }
};

// The vector lanes' bounds: entries of at most 2^16 - 1 and a window's sum of products of them
// with 16-bit pixels below 2^32; the weight sums and window counts are then far below 2^30.
bool FitsJointLanes(const unsigned int* gwt, int gwtLen, int len) {
    const uint64_t g = *std::max_element(gwt, gwt + gwtLen);
    return g <= 65535 && g * 65535 * static_cast<uint64_t>(len) < (uint64_t{1} << 32);
}

// Weights of the pairs (a + i, b + i), i = 0 .. n - 1, into out: the guide's difference looked up,
// 0 past the table. The pair's weight is the same seen from either pixel.
void PairWeights(const JointKernel& k, int a, int b, int n, uint16_t* __restrict out) {
    const uint16_t none = k.gwt16->none;
    const uint16_t* __restrict ga = k.guide + a;
    const uint16_t* __restrict gb = k.guide + b;
    int i = 0;
    for (; i + 8 <= n; i += 8) v_store(out + i, v_min(v_absdiff(v_load(ga + i), v_load(gb + i)), v_setall_u16(none)));
    for (; i < n; ++i) {
        const int d = std::abs(static_cast<int>(ga[i]) - static_cast<int>(gb[i]));
        out[i] = static_cast<uint16_t>(std::min<int>(d, none));
    }
    qo::lanes::LookUp16(k.gwt16->e, out, n);
}

// floor(w / 9) for every 16-bit w as (w x 58255) >> 19: 58255 x 9 = 2^19 + 7, so the product
// overshoots w / 9 by less than 7 x 65535 / (9 x 2^19) < 1 / 9, never reaching the next integer.
constexpr uint16_t kNinth = 58255;
constexpr bool NinthByMultiplyIsExact() {
    for (uint32_t w = 0; w <= 65535; ++w)
        if ((w * kNinth) >> 19 != w / 9) return false;
    return true;
}
static_assert(NinthByMultiplyIsExact());

// JointVectorLanes::Finish for a full 3 x 3 window whose weight sum w has 16 bits: the mean is a
// multiplication, and the quotient of the low value (at most 65535, a weighted mean of 16-bit
// pixels) is estimated in floats within one, held to 16 bits, and moved onto the quotient by its
// remainder, whose product q x w takes a 16-bit multiplication. With kSigned the caller's sums are
// below 2^31, where the plain signed conversion rounds them as the unsigned one does.
template <bool kSigned = false>
[[gnu::always_inline]] inline void FinishCentre3x3(const JointKernel& k, const v_uint16x8& w,
                                                   const v_uint32x4 product[2], int p) {
    v_uint32x4 w32[2];
    v_expand(w, w32[0], w32[1]);
    v_int32x4 est[2];
    for (int h = 0; h < 2; ++h) {  // a zero sum gives some value, replaced below
        const v_float32x4 f =
            kSigned ? v_cvt_f32(v_reinterpret_as_s32(product[h])) : qo::lanes::ToFloat(product[h]);
        est[h] = v_trunc(f / v_cvt_f32(v_reinterpret_as_s32(w32[h]))) - v_setall_s32(32768);
    }
    // A nonzero sum's estimate lies in 0 .. 65536: moved down by 32768 it packs with signed
    // saturation as the unsigned pack does, an estimate of 65536 onto the quotient 65535.
    v_uint16x8 q = v_reinterpret_as_u16(v_pack(est[0], est[1])) ^ v_setall_u16(0x8000);
    v_uint32x4 qw[2];
    v_mul_expand(q, w, qw[0], qw[1]);
    v_int32x4 under[2], over[2];  // all ones where the remainder is negative, or w or more
    for (int h = 0; h < 2; ++h) {
        const v_int32x4 r = v_reinterpret_as_s32(product[h] - qw[h]);  // wrapping: exact in (-w, 2 w)
        under[h] = r < v_setzero_s32();
        over[h] = r >= v_reinterpret_as_s32(w32[h]);
    }
    q = v_add_wrap(q, v_reinterpret_as_u16(v_pack(under[0], under[1])));  // -1
    q = v_sub_wrap(q, v_reinterpret_as_u16(v_pack(over[0], over[1])));   // +1
    v_store(k.low + p, v_select(w == v_setzero_u16(), v_setzero_u16(), q));
    v_store(k.weight + p, v_shr<3>(v_mul_hi(w, v_setall_u16(kNinth))));
}

// True when the n pixels from p all fit 15 bits.
bool Fits15(const uint16_t* p, int n) {
    v_uint16x8 any = v_setzero_u16();
    int i = 0;
    for (; i + 8 <= n; i += 8) any = any | v_load(p + i);
    unsigned tail = 0;
    for (; i < n; ++i) tail |= p[i];
    return !v_check_any(v_reinterpret_as_s16(any)) && (tail & 0x8000) == 0;  // no sign bit
}

// The centre rows yTop .. yBot, columns xl .. xr, of a 3 x 3 window, on the vector lanes' terms
// (FitsJointLanes): each pair of neighbours is weighed once for both of its pixels. Strips of
// columns keep the weights of the current and the previous row (pairs reaching one row down)
// on the stack; sums are integers, so the order of the terms changes nothing.
void JointCentre3x3(const JointKernel& k, int width, int yTop, int yBot, int xl, int xr) {
    constexpr int kStrip = 256;
    // Index i stands for column x0 - 1 + i. S: (x, y)-(x, y+1), SE: -(x+1, y+1), SW: -(x-1, y+1),
    // E: -(x+1, y); two rows of the first three, the current one of E.
    alignas(16) uint16_t s[2][kStrip + 2], se[2][kStrip + 2], sw[2][kStrip + 2], e[kStrip + 2];
    const uint32_t centre = k.gwt[0];  // a difference of 0 is always inside the table
    for (int x0 = xl; x0 <= xr; x0 += kStrip) {
        const int x1 = std::min(x0 + kStrip - 1, xr), n = x1 - x0 + 1;
        // The pairs of row y each pixel of x0 .. x1 needs, and no pair reaching past the region.
        const auto weigh = [&](int y, int r, bool east) {
            const int p = y * width + x0;  // column x0
            PairWeights(k, p, p + width, n, s[r] + 1);
            PairWeights(k, p - 1, p + width, n + 1, se[r]);
            PairWeights(k, p, p + width - 1, n + 1, sw[r] + 1);
            if (east) PairWeights(k, p - 1, p, n + 1, e);
        };
        weigh(yTop - 1, 0, false);
        // Whether the strip's pixels of the rows above, at and below the current one fit 15 bits.
        const auto fits15 = [&](int y) { return Fits15(k.img + y * width + x0 - 1, n + 2); };
        bool fitAbove = fits15(yTop - 1), fitAt = fits15(yTop);
        for (int y = yTop, cur = 1; y <= yBot; ++y, cur ^= 1) {
            const int prev = cur ^ 1;
            weigh(y, cur, true);
            const bool fitBelow = fits15(y + 1), signedProducts = fitAbove && fitAt && fitBelow;
            fitAbove = fitAt;
            fitAt = fitBelow;
            const int row = y * width;
            // Weight and pixel of each position, for the pixel at column x0 - 1 + i, in pairs of
            // opposite neighbours.
            const auto pairs = [&](int i, int x, auto&& add) {
                const int p = row + x;
                add(e + i, p + 1, e + i - 1, p - 1);
                add(s[cur] + i, p + width, s[prev] + i, p - width);
                add(se[cur] + i, p + width + 1, se[prev] + i - 1, p - width - 1);
                add(sw[cur] + i, p + width - 1, sw[prev] + i + 1, p - width + 1);
            };
            const auto terms = [&](int i, int x, auto&& add) {
                pairs(i, x, [&](const uint16_t* wa, int qa, const uint16_t* wb, int qb) {
                    add(wa, qa);
                    add(wb, qb);
                });
            };
            // With pixels of 15 bits, weights (at most 7281) and pixels multiply as signed 16-bit
            // numbers, two products summed by one instruction; the nine weights sum below 2^16,
            // so every partial sum stays below 2^31 and the 32-bit lanes hold the unsigned sums.
            const auto signedBlock = [&](int x) {
                v_uint32x4 product[2];
                v_mul_expand(v_setall_u16(static_cast<uint16_t>(centre)), v_load(k.img + row + x), product[0],
                             product[1]);
                v_int32x4 sum[2] = {v_reinterpret_as_s32(product[0]), v_reinterpret_as_s32(product[1])};
                v_uint16x8 weight = v_setall_u16(static_cast<uint16_t>(centre));
                pairs(x - x0 + 1, x, [&](const uint16_t* wa, int qa, const uint16_t* wb, int qb) {
                    const v_uint16x8 a = v_load(wa), b = v_load(wb);
                    weight = v_add_wrap(v_add_wrap(weight, a), b);
                    v_int16x8 w[2], v[2];
                    v_zip(v_reinterpret_as_s16(a), v_reinterpret_as_s16(b), w[0], w[1]);
                    v_zip(v_reinterpret_as_s16(v_load(k.img + qa)), v_reinterpret_as_s16(v_load(k.img + qb)), v[0],
                          v[1]);
                    for (int h = 0; h < 2; ++h) sum[h] = sum[h] + v_dotprod(w[h], v[h]);
                });
                const v_uint32x4 total[2] = {v_reinterpret_as_u32(sum[0]), v_reinterpret_as_u32(sum[1])};
                FinishCentre3x3<true>(k, weight, total, row + x);
            };
            const auto block = [&](int x) {
                JointVectorLanes::Acc a;
                v_mul_expand(v_setall_u16(static_cast<uint16_t>(centre)), v_load(k.img + row + x), a.product[0],
                             a.product[1]);
                // Nine weights of at most 7281 (FitsJointLanes) sum below 2^16.
                v_uint16x8 weight = v_setall_u16(static_cast<uint16_t>(centre));
                terms(x - x0 + 1, x, [&](const uint16_t* w, int q) {
                    const v_uint16x8 w16 = v_load(w);
                    v_uint32x4 p32[2];
                    weight = v_add_wrap(weight, w16);
                    v_mul_expand(w16, v_load(k.img + q), p32[0], p32[1]);
                    for (int h = 0; h < 2; ++h) a.product[h] = a.product[h] + p32[h];
                });
                FinishCentre3x3(k, weight, a.product, row + x);
            };
            int x = x0;
            if (signedProducts)
                for (; x + 7 <= x1; x += 8) signedBlock(x);
            else
                for (; x + 7 <= x1; x += 8) block(x);
            // The last columns as the strip's last eight, again: the same inputs give the same
            // results, and the output planes are not read.
            if (x <= x1 && n >= 8) {
                if (signedProducts)
                    signedBlock(x1 - 7);
                else
                    block(x1 - 7);
                x = x1 + 1;
            }
            for (; x <= x1; ++x) {
                uint64_t wsum = centre, product = uint64_t{centre} * k.img[row + x];
                terms(x - x0 + 1, x, [&](const uint16_t* w, int q) {
                    wsum += *w;
                    product += uint64_t{*w} * k.img[q];
                });
                k.Store(row + x, wsum, product, static_cast<uint64_t>(k.len));
            }
        }
    }
}

// Pixels x .. xr of the row starting at index row, whose windows lie whole in the region, in
// blocks of the lane type as long as a whole block fits; returns the first column not done.
template <class L>
int JointSpan(const JointKernel& k, int row, int x, int xr) {
    for (; x + L::kLanes - 1 <= xr; x += L::kLanes) {
        const int p = row + x;
        typename L::Acc a;
        const auto c = L::LoadGuide(k, p);
        for (int m = 0; m < k.len; ++m) L::Add(k, a, c, p + k.off[m]);
        L::Finish(k, a, p);
    }
    return x;
}

}  // namespace

void IF_ImageUnilateralFilter(uint16_t* pusImage, uint16_t* pusJointImage, uint16_t* pusExpandImage,
                              int iWidth, int iHeight, RECT16S rsROIRect, int iFilterWinW, int iFilterWinH,
                              int* piFilterWinNearCoorShift, unsigned int* puiIntensityGWT,
                              int iIntensityWTLen, uint16_t* pusLowImg, uint16_t* pusWeightImg) {
    IF_ImageUnilateralFilter(pusImage, pusJointImage, pusExpandImage, iWidth, iHeight, rsROIRect, iFilterWinW,
                             iFilterWinH, piFilterWinNearCoorShift, puiIntensityGWT, iIntensityWTLen, pusLowImg,
                             pusWeightImg, qo::lanes::LanePath::kVector);
}

void IF_ImageUnilateralFilter(uint16_t* pusImage, uint16_t* pusJointImage, uint16_t* /*pusExpandImage*/,
                              int iWidth, int iHeight, RECT16S rsROIRect, int iFilterWinW, int iFilterWinH,
                              int* piFilterWinNearCoorShift, unsigned int* puiIntensityGWT,
                              int iIntensityWTLen, uint16_t* pusLowImg, uint16_t* pusWeightImg,
                              qo::lanes::LanePath ePath) {
    if (pusImage == nullptr || puiIntensityGWT == nullptr || pusLowImg == nullptr ||
        pusWeightImg == nullptr || piFilterWinNearCoorShift == nullptr)
        return;
    if (!qo::IsFilterableImage(iWidth, iHeight) || !qo::IsFilterWindow(iFilterWinW, iFilterWinH)) return;

    int iWinW = iFilterWinW;
    int iWinH = iFilterWinH;
    IF_GetLimitedFilterWinSize(&iWinW, &iWinH, kFilterWinSizeMax);
    const int rW = iWinW >> 1;
    const int rH = iWinH >> 1;
    const RECT16S roi = GLB_GetLimitedROIRect16S(rsROIRect, iWidth, iHeight);
    if (!IsWholeImage(roi, iWidth, iHeight))
        std::memcpy(pusLowImg, pusImage, sizeof(uint16_t) * static_cast<size_t>(iWidth) * iHeight);
    int iFilterWinLen = 0;
    IF_CalcCoorShiftInFilterWin(piFilterWinNearCoorShift, &iFilterWinLen, iWidth, rW, rH, iWinW, iWinH);

    JointKernel k;
    k.img = pusImage;
    k.guide = pusJointImage != nullptr ? pusJointImage : pusImage;
    k.off = piFilterWinNearCoorShift;
    k.len = iFilterWinLen;
    k.gwt = iIntensityWTLen < 1 ? kNoWeight : puiIntensityGWT;
    k.gwtLast = static_cast<uint16_t>(std::clamp(iIntensityWTLen - 1, 0, 65535));
    k.low = pusLowImg;
    k.weight = pusWeightImg;
    Table16 gwt16;
    const bool vector = ePath == qo::lanes::LanePath::kVector && iFilterWinLen >= 1 &&
                        FitsJointLanes(k.gwt, k.gwtLast + 1, iFilterWinLen) && gwt16.Fill(k.gwt, k.gwtLast + 1);
    k.gwt16 = &gwt16;
    const bool pairwise = vector && iWinW == 3 && iWinH == 3 && iFilterWinLen == 9;

    // Windows near the region's edge, and every window of a region smaller than the window, are
    // cut to the region: nothing outside it (or the image) is read.
    qo::ForEachWindow(
        roi, rW, rH, iWinW, iWinH,
        [&](int x, int y, const RECT16S& cut) {
            const int p = y * iWidth + x;
            JointScalarLanes::Acc a;
            for (int yy = cut.sYT; yy <= cut.sYB; ++yy)
                for (int xx = cut.sXL; xx <= cut.sXR; ++xx)
                    JointScalarLanes::Add(k, a, k.guide[p], yy * iWidth + xx);
            k.Store(p, a.weight, a.product, static_cast<uint64_t>(cut.sYB - cut.sYT + 1) * (cut.sXR - cut.sXL + 1));
        },
        [&](int y, int xl, int xr) {
            if (pairwise) return;  // done below, all rows at once
            const int x = vector ? JointSpan<JointVectorLanes>(k, y * iWidth, xl, xr) : xl;
            JointSpan<JointScalarLanes>(k, y * iWidth, x, xr);
        });
    if (pairwise && roi.sXL + rW <= roi.sXR - rW && roi.sYT + rH <= roi.sYB - rH)
        JointCentre3x3(k, iWidth, roi.sYT + 1, roi.sYB - 1, roi.sXL + 1, roi.sXR - 1);
}
