#include "outlier_removal.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/lanes.h"
#include "base/simd128.h"
#include "imgproc/lane_arithmetic.h"
#include "imgproc/sort_kernels.h"
#include "imgproc_calls.h"
#include "local_base.h"
#include "module_blocks.h"
#include "module_log.h"

using namespace NAMESPACE_PP;

namespace {

constexpr uint8_t kKeepBits = 0xA7;   // bits 0, 1, 2, 5, 7 survive every step
constexpr uint8_t kFly = 0x40;        // bit 6
constexpr uint8_t kIsolated = 0x08;   // bit 3: repaired
constexpr uint8_t kMiddling = 0x10;   // bit 4
constexpr uint8_t kNotSound = 0x58;   // bits 3, 4, 6: not a repair source

// Per-level table: radius, max and min mm, density, high and low class shares.
struct LevelRow {
    uint8_t r;
    uint16_t maxMM, minMM;
    float density, high, low;
};
constexpr LevelRow kLevels[5] = {
    {1, 500, 45, 0.45f, 0.7f, 0.4f}, {1, 400, 35, 0.35f, 0.8f, 0.5f},
    {2, 300, 25, 0.30f, 0.9f, 0.6f}, {2, 250, 20, 0.20f, 0.9f, 0.6f},
    {2, 200, 15, 0.15f, 0.9f, 0.6f},
};

int LevelIndex(PP_DENOISE_LEVEL e) {
    return std::min(std::max(static_cast<int>(e), 1), 5) - 1;
}

// Millimetres to depth counts, truncated; values past the 16-bit range saturate instead of
// converting out of range.
uint16_t MmToCounts(uint16_t mm, float unit) {
    const float v = static_cast<float>(mm) / unit;
    if (!(v > 0.0f)) return 0;
    return v >= 65535.0f ? 65535 : static_cast<uint16_t>(v);
}

// Rows of the region split into static bands over the team; a team of one runs them inline.
template <class Body>
void ForRegionRows(const RECT16S& roi, int team, Body&& body) {
    qo::lanes::ForEachRow(roi.sYT, roi.sYB, team, body);
}

// ---------------------------------------------------------------------------------------------
// Fly search over runs of 8. Lanes differ from the row remainder on purpose: the threshold has
// no lower bound and a zero depth is always a fly pixel. One run body, two lane types.

struct ScalarRunLane {
    static constexpr int kLanes = 1;
    using V = uint16_t;
    static V Load(const uint16_t* p) { return *p; }
    static V All(uint16_t v) { return v; }
    static V Threshold(V d, V minLsb) { return std::min<V>(d >> 4, minLsb); }
    // Adds 1 (saturating) where |nb - d| >= t.
    static V CountStandApart(V count, V nb, V d, V t) {
        const V diff = nb > d ? nb - d : d - nb;
        return diff >= t && count < 0xFFFF ? static_cast<V>(count + 1) : count;
    }
    static void Store(uint16_t* out, V count, V d, V tsh) {
        *out = (count >= tsh || d == 0) ? 1 : 0;
    }
};

struct VectorRunLane {
    static constexpr int kLanes = 8;
    using V = cv::v_uint16x8;
    static V Load(const uint16_t* p) { return cv::v_load(p); }
    static V All(uint16_t v) { return cv::v_setall_u16(v); }
    static V Threshold(V d, V minLsb) { return cv::v_min(cv::v_shr<4>(d), minLsb); }
    // |nb - d| >= t exactly where t - |nb - d| saturates to 0. The differences are saturating
    // subtractions (one side is 0); a count never nears 65535, so adding one by subtracting the
    // all-ones mask equals the saturating add of the one-lane form.
    static V CountStandApart(V count, V nb, V d, V t) {
        const V diff = (nb - d) | (d - nb);
        return cv::v_sub_wrap(count, (t - diff) == cv::v_setzero_u16());
    }
    // The eight pixels' fly marks as flag bytes in memory order: kFly where count >= tsh or
    // d = 0, else 0. Counts are at most 441, so with the threshold held to 32767 the signed
    // compare decides as the unsigned one, and bytes of 0 or kFly pack without saturating.
    static uint64_t FlyBytes(V count, V d, uint16_t tsh) {
        const cv::v_int16x8 held = cv::v_setall_s16(static_cast<int16_t>(std::min<int>(tsh, INT16_MAX)));
        const V fly = cv::v_reinterpret_as_u16(cv::v_reinterpret_as_s16(count) >= held) | (d == cv::v_setzero_u16());
        alignas(16) uint8_t bytes[16];
        cv::v_store_aligned(bytes, cv::v_pack_u(cv::v_reinterpret_as_s16(fly & cv::v_setall_u16(kFly)),
                                                cv::v_setzero_s16()));
        uint64_t v;
        std::memcpy(&v, bytes, sizeof v);
        return v;
    }
};

// How many of the n window pixels around each of the kLanes pixels at working index i (depth d)
// stand apart from it.
template <class L>
typename L::V FlyCount(const uint16_t* depth, int i, const int32_t* off, int n, uint16_t minLsb,
                       typename L::V d) {
    const typename L::V t = L::Threshold(d, L::All(minLsb));
    typename L::V count = L::All(0);
    for (int k = 0; k < n; ++k) count = L::CountStandApart(count, L::Load(depth + i + off[k]), d, t);
    return count;
}

// Marks one pixel at working index i; isFly receives 1 for a fly pixel.
void FlyPixel(const uint16_t* depth, int i, const int32_t* off, int n, uint16_t minLsb, uint16_t cntTsh,
              uint16_t* isFly) {
    const uint16_t d = depth[i];
    ScalarRunLane::Store(isFly, FlyCount<ScalarRunLane>(depth, i, off, n, minLsb, d), d, cntTsh);
}

// Quiet runs. Where every window of a run keeps its largest and smallest depth within the
// threshold of the centre (largest - d < t and d - smallest < t), no window depth stands apart and
// the centre is not 0 (t would be 0), so with a count threshold of at least 1 no pixel of the run
// is a fly pixel and the count is skipped. The extremes come from column extremes of a chunk of
// runs, kept on the stack: up to kQuietChunk pixels and a window radius of kQuietMaxRadius.
constexpr int kQuietChunk = 256;
constexpr int kQuietMaxRadius = 10;  // a 21 x 21 window, the largest the tables hold
constexpr int kQuietColumns = kQuietChunk + 2 * kQuietMaxRadius;

// Smallest and largest of rows top .. top + rows - 1 for working columns c0 .. c1 - 1, into
// lo[c - c0] and hi[c - c0], with the top bit flipped: the 128-bit set orders signed 16-bit lanes
// in one step, unsigned ones only in two.
void ColumnExtremes(const uint16_t* depth, int width, int top, int rows, int c0, int c1, int16_t* lo,
                    int16_t* hi) {
    const uint16_t* first = depth + static_cast<std::ptrdiff_t>(top) * width;
    const cv::v_int16x8 flip = cv::v_setall_s16(INT16_MIN);
    int c = c0;
    for (; c + 8 <= c1; c += 8) {
        const uint16_t* p = first + c;
        cv::v_int16x8 mn = cv::v_reinterpret_as_s16(cv::v_load(p)) ^ flip, mx = mn;
        for (int k = 1; k < rows; ++k) {
            const cv::v_int16x8 v =
                cv::v_reinterpret_as_s16(cv::v_load(p + static_cast<std::ptrdiff_t>(k) * width)) ^ flip;
            mn = cv::v_min(mn, v);
            mx = cv::v_max(mx, v);
        }
        cv::v_store(lo + (c - c0), mn);
        cv::v_store(hi + (c - c0), mx);
    }
    for (; c < c1; ++c) {
        uint16_t mn = first[c], mx = mn;
        for (int k = 1; k < rows; ++k) {
            const uint16_t v = first[static_cast<std::ptrdiff_t>(k) * width + c];
            mn = std::min(mn, v);
            mx = std::max(mx, v);
        }
        lo[c - c0] = static_cast<int16_t>(mn ^ 0x8000);
        hi[c - c0] = static_cast<int16_t>(mx ^ 0x8000);
    }
}

// Whether the run whose flipped column extremes start at lo / hi (window radius r) is quiet.
// The differences of flipped values, both of them at least 0, are the differences of the values.
// The radii the levels use (1 and 2) are spelled out, so their column loops unroll.
template <int kR>
[[gnu::always_inline]] inline bool QuietRunOf(const int16_t* lo, const int16_t* hi, int r, cv::v_uint16x8 d,
                                              cv::v_uint16x8 t) {
    const int span = kR > 0 ? 2 * kR : 2 * r;
    cv::v_int16x8 mn = cv::v_load(lo), mx = cv::v_load(hi);
    for (int k = 1; k <= span; ++k) {
        mn = cv::v_min(mn, cv::v_load(lo + k));
        mx = cv::v_max(mx, cv::v_load(hi + k));
    }
    const cv::v_int16x8 df = cv::v_reinterpret_as_s16(d) ^ cv::v_setall_s16(INT16_MIN);
    const cv::v_uint16x8 above = cv::v_reinterpret_as_u16(cv::v_sub_wrap(mx, df));
    const cv::v_uint16x8 below = cv::v_reinterpret_as_u16(cv::v_sub_wrap(df, mn));
    const cv::v_uint16x8 zero = cv::v_setzero_u16();
    return !cv::v_check_any(((t - above) == zero) | ((t - below) == zero));
}

bool QuietRun(const int16_t* lo, const int16_t* hi, int r, cv::v_uint16x8 d, cv::v_uint16x8 t) {
    switch (r) {
        case 1: return QuietRunOf<1>(lo, hi, r, d, t);
        case 2: return QuietRunOf<2>(lo, hi, r, d, t);
        default: return QuietRunOf<0>(lo, hi, r, d, t);
    }
}

// The rule outside the runs: threshold min(d >> 4, minLsb), raised to at least minLsb >> 1.
bool FlyTail(const uint16_t* depth, int i, const int32_t* off, int n, const RDO_LevelThresholds& th) {
    const int d = depth[i];
    const int t = std::max(std::min(d >> 4, static_cast<int>(th.usMinLSB)), th.usMinLSB >> 1);
    int count = 0;
    for (int k = 0; k < n; ++k) count += std::abs(depth[i + off[k]] - d) >= t;
    return count >= th.s3DBoxCntTsh;
}

inline FLAG_PIXEL WithBits(FLAG_PIXEL old, uint8_t bits) {
    FLAG_PIXEL f;
    f.ucFlagValue = static_cast<uint8_t>((old.ucFlagValue & kKeepBits) | bits);
    return f;
}

// Eight flags as one word, and a byte value repeated in each byte of a word (kEachByte * b).
constexpr uint64_t kEachByte = 0x0101010101010101ull;
inline uint64_t Bytes8(const FLAG_PIXEL* f) {
    uint64_t v;
    std::memcpy(&v, f, sizeof v);
    return v;
}

// WithBits(f, 0) for eight flags at once.
inline void ClearFlyBits8(FLAG_PIXEL* f) {
    const uint64_t v = Bytes8(f) & (kEachByte * kKeepBits);
    std::memcpy(f, &v, sizeof v);
}

bool RegionHoldsWindow(const RECT16S& roi, int w) {
    return roi.sXR - roi.sXL + 1 >= w && roi.sYB - roi.sYT + 1 >= w;
}

}  // namespace

void RDO_SetDefaultCtrlParas(RDO_CTRLPARA* p) {
    if (p == nullptr) return;
    *p = RDO_CTRLPARA{300, 30, 1, 0.4f, 0.7f, 0.4f};
}

// ---------------------------------------------------------------------------------------------
// Life cycle

void* RDO_AllocateFixGlbBuffers() {
    // Without its variables the block is of no use; giving it back lets the handle report the
    // failed allocation instead of carrying a module that silently does nothing.
    return PP_NewModuleBlock<RDO_GLB_BUFFERS, RDO_GLBVAR>();
}

void RDO_InitGlbVars(void* block) {
    auto* b = static_cast<RDO_GLB_BUFFERS*>(block);
    if (b == nullptr || b->pstGlbVars == nullptr) return;
    RDO_GLBVAR& v = *b->pstGlbVars;
    for (int i = 0; i < 5; ++i) {
        v.usThFPDepthBoxRadius[i] = kLevels[i].r;
        v.usThDepthBoxRadiusMaxMM[i] = kLevels[i].maxMM;
        v.usThDepthBoxRadiusMinMM[i] = kLevels[i].minMM;
        v.fThFPFindDensityMax[i] = kLevels[i].density;
        v.fThFPClassHignThresh[i] = kLevels[i].high;
        v.fThFPClassLowThresh[i] = kLevels[i].low;
    }
}

bool RDO_AllocateDynGlbBuffers(void* block, int w, int h) {
    auto* b = static_cast<RDO_GLB_BUFFERS*>(block);
    if (b == nullptr || w < 1 || h < 1) return false;
    // One repair slice per processor: a team never has more threads than that.
    const int slices = std::max({omp_get_num_procs(), PP_TeamSize(), 1});
    const auto get = [&](auto*& p, std::size_t bytes) {
        return PP_ObtainCounted(p, bytes, b->uiDynBufferBytes);
    };
    bool ok = get(b->piNearWinCoorShift, sizeof(int32_t) * kRdoNearWinEntries);
    ok = get(b->pucRowCache, kRdoRowCacheBytes) && ok;
    const std::size_t colSumBytes = 4 * static_cast<std::size_t>(w) + 40;
    if (get(b->pusEachColSum, colSumBytes)) {
        b->iColSumEntries = static_cast<int>(colSumBytes / sizeof(uint16_t));
    } else {
        ok = false;
    }
    if (get(b->pusNearData, sizeof(uint16_t) * kRdoNearDataPerThread * slices)) {
        b->iNearDataSlices = slices;
    } else {
        ok = false;
    }
    return ok;
}

void RDO_ReleaseDynBuffers(void** pp) {
    if (pp == nullptr || *pp == nullptr) return;
    auto* b = static_cast<RDO_GLB_BUFFERS*>(*pp);
    PP_Free(b->piNearWinCoorShift);
    PP_Free(b->pucRowCache);
    PP_Free(b->pusEachColSum);
    PP_Free(b->pusNearData);
    b->iColSumEntries = 0;
    b->iNearDataSlices = 0;
    b->uiDynBufferBytes = 0;
}

void RDO_ReleaseGlbBuffers(void** pp) {
    if (pp == nullptr || *pp == nullptr) return;
    RDO_ReleaseDynBuffers(pp);
    auto* b = static_cast<RDO_GLB_BUFFERS*>(*pp);
    PP_Free(b->pstGlbVars);
    PP_Free(b);
    *pp = nullptr;
}

namespace NAMESPACE_PP {
const Module_Operations kOutlierRemovalModule = {
    .AllocateFixGlbBuffers = RDO_AllocateFixGlbBuffers,
    .InitGlbVars = RDO_InitGlbVars,
    .AllocateDynGlbBuffers = [](void* block, int w, int h,
                                GLB_DYN_BUFFERS*) { return RDO_AllocateDynGlbBuffers(block, w, h); },
    .ReleaseDynBuffers = RDO_ReleaseDynBuffers,
    .ReleaseGlbBuffers = RDO_ReleaseGlbBuffers,
};
}  // namespace NAMESPACE_PP

// ---------------------------------------------------------------------------------------------
// Thresholds

bool RDO_CalcLevelThresholds(const RDO_GLBVAR* v, PP_DENOISE_LEVEL eLevel, float unit,
                             RDO_LevelThresholds* th) {
    if (v == nullptr || th == nullptr) return false;
    const int li = LevelIndex(eLevel);
    if (!(std::fabs(unit) >= 1e-6f)) unit = 0.05f;  // NaN too
    th->r = v->usThFPDepthBoxRadius[li];
    th->w = 2 * th->r + 1;
    th->n = th->w * th->w;
    th->usMaxLSB = MmToCounts(v->usThDepthBoxRadiusMaxMM[li], unit);
    th->usMinLSB = MmToCounts(v->usThDepthBoxRadiusMinMM[li], unit);
    // Single precision throughout: level 3 gives 0.9f x 25 + 0.5 = 23 exactly, not 22.99...
    const float n = static_cast<float>(th->n);
    th->s3DBoxCntTsh = static_cast<int>(static_cast<float>(th->n - 1) * v->fThFPFindDensityMax[li]);
    const float high = std::min(v->fThFPClassHignThresh[li] * n + 0.5f, n - 1.0f);
    th->iNearFlyPixNumTsh = static_cast<int>(high);
    const float low = v->fThFPClassLowThresh[li] * n + 0.5f;
    th->iNearSingleFPNumTsh = low <= 1.0f ? 1 : static_cast<int>(std::min(low, n));
    if (th->iNearSingleFPNumTsh >= th->iNearFlyPixNumTsh) {
        th->iNearSingleFPNumTsh = th->iNearFlyPixNumTsh - 1;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Steps

void RDO_FindDepthFlyPixer(FLAG_PIXEL* flag, const RDO_WorkGeometry& g,
                           const RDO_LevelThresholds& th, const int32_t* off, int team,
                           RDO_RunKernel eRuns) {
    const uint16_t cntTsh = static_cast<uint16_t>(std::clamp(th.s3DBoxCntTsh, 0, 0xFFFF));
    const bool skipQuiet = eRuns == RDO_RUNS_VECTOR && cntTsh >= 1 && th.r <= kQuietMaxRadius;
    const cv::v_uint16x8 minLsb = cv::v_setall_u16(th.usMinLSB);
    ForRegionRows(g.rsROIUsed, team, [&](int y) {
        const int row = y * g.iWidthUsed;
        const int rawRow = y * g.iRawWidth - g.iRawImgCoorShiftInUsed;
        const int runsEnd = g.rsROIUsed.sXL + (g.rsROIUsed.sXR + 1 - g.rsROIUsed.sXL) / 8 * 8;
        uint16_t isFly[8];
        int16_t lo[kQuietColumns], hi[kQuietColumns];
        for (int x0 = g.rsROIUsed.sXL; x0 < runsEnd; x0 += kQuietChunk) {
            const int x1 = std::min(x0 + kQuietChunk, runsEnd);
            if (skipQuiet) {
                ColumnExtremes(g.pusDepthUsed, g.iWidthUsed, y - th.r, th.w, x0 - th.r, x1 + th.r, lo, hi);
            }
            for (int x = x0; x < x1; x += 8) {
                if (eRuns == RDO_RUNS_VECTOR) {
                    const cv::v_uint16x8 d = cv::v_load(g.pusDepthUsed + row + x);
                    if (skipQuiet && QuietRun(lo + (x - x0), hi + (x - x0), th.r, d,
                                              VectorRunLane::Threshold(d, minLsb))) {
                        ClearFlyBits8(flag + rawRow + x);
                        continue;
                    }
                    const cv::v_uint16x8 count =
                        FlyCount<VectorRunLane>(g.pusDepthUsed, row + x, off, th.n, th.usMinLSB, d);
                    const uint64_t v = (Bytes8(flag + rawRow + x) & (kEachByte * kKeepBits)) |
                                       VectorRunLane::FlyBytes(count, d, cntTsh);
                    std::memcpy(flag + rawRow + x, &v, sizeof v);
                    continue;
                }
                for (int j = 0; j < 8; ++j) {
                    FlyPixel(g.pusDepthUsed, row + x + j, off, th.n, th.usMinLSB, cntTsh, isFly + j);
                }
                for (int j = 0; j < 8; ++j) {
                    FLAG_PIXEL& f = flag[rawRow + x + j];
                    f = WithBits(f, isFly[j] ? kFly : 0);
                }
            }
        }
        int x = runsEnd;
        for (; x <= g.rsROIUsed.sXR; ++x) {
            FLAG_PIXEL& f = flag[rawRow + x];
            f = WithBits(f, FlyTail(g.pusDepthUsed, row + x, off, th.n, th) ? kFly : 0);
        }
    });
}

namespace {

// First column x' in x .. xEnd of a working flag row whose flag has any of `bits`, or xEnd + 1.
int NextMarked(const FLAG_PIXEL* row, int x, int xEnd, uint8_t bits) {
    if (x > xEnd) return x;
    return x + qo::lanes::FirstWithAnyBit(&row[x].ucFlagValue, xEnd + 1 - x, bits);
}

// A window row of up to 7 pixels fits one vector of 8 lanes.
constexpr int kRowLanesMaxRadius = 3;

// Whether the square window of radius r around working index i holds a pixel without a fly mark
// whose depth is within t of the centre's, one window row per vector; the caller makes sure each
// row's 8 lanes from column x - r stay inside the working image.
bool AnySoundNeighbour(const RDO_WorkGeometry& g, int i, int r, uint16_t t) {
    const cv::v_uint16x8 d = cv::v_setall_u16(g.pusDepthUsed[i]), tv = cv::v_setall_u16(t);
    const cv::v_uint16x8 zero = cv::v_setzero_u16(), fly = cv::v_setall_u16(kFly);
    alignas(16) static constexpr uint16_t kFirst[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    const cv::v_uint16x8 inWindow =
        cv::v_load_aligned(kFirst) < cv::v_setall_u16(static_cast<uint16_t>(2 * r + 1));
    cv::v_uint16x8 sound = zero;
    for (int dy = -r; dy <= r; ++dy) {
        const int j = i + dy * g.iWidthUsed - r;
        const cv::v_uint16x8 nb = cv::v_load(g.pusDepthUsed + j);
        const cv::v_uint16x8 unmarked = (cv::v_load_expand(&g.pstFlagSnapshot[j].ucFlagValue) & fly) == zero;
        const cv::v_uint16x8 near = (tv - ((nb - d) | (d - nb))) != zero;  // |nb - d| < t
        sound = sound | (unmarked & near);
    }
    return cv::v_check_any(sound & inWindow);
}

}  // namespace

void RDO_ReConfirmOutliersForEdge(FLAG_PIXEL* flag, const RDO_WorkGeometry& g,
                                  const RDO_LevelThresholds& th, const int32_t* off, int team) {
    const FLAG_PIXEL* snap = g.pstFlagSnapshot;
    ForRegionRows(g.rsROIUsed, team, [&](int y) {
        const int row = y * g.iWidthUsed;
        const int rawRow = y * g.iRawWidth - g.iRawImgCoorShiftInUsed;
        const int xr = g.rsROIUsed.sXR;
        for (int x = NextMarked(snap + row, g.rsROIUsed.sXL, xr, kFly); x <= xr;
             x = NextMarked(snap + row, x + 1, xr, kFly)) {
            const int i = row + x;
            const int d = g.pusDepthUsed[i];
            const int t = std::min(std::max(d >> 3, static_cast<int>(th.usMinLSB)),
                                   static_cast<int>(th.usMaxLSB));
            // One sound neighbour within the threshold clears the mark.
            if (th.r <= kRowLanesMaxRadius && x - th.r + 8 <= g.iWidthUsed) {
                if (AnySoundNeighbour(g, i, th.r, static_cast<uint16_t>(t))) {
                    flag[rawRow + x].ucFlagValue &= static_cast<uint8_t>(~kFly);
                }
                continue;
            }
            for (int k = 0; k < th.n; ++k) {
                const int j = i + off[k];
                if ((snap[j].ucFlagValue & kFly) == 0 && std::abs(g.pusDepthUsed[j] - d) < t) {
                    flag[rawRow + x].ucFlagValue &= static_cast<uint8_t>(~kFly);
                    break;
                }
            }
        }
    });
}

namespace {

inline int Weight(FLAG_PIXEL f) {
    return f.ucFlagValue >> 6;
}

}  // namespace

// Column sums over the w snapshot rows held in rows[], for working columns c0 .. c1.
static void RDO_InitColSum(FLAG_PIXEL* const* rows, int w, int c0, int c1, uint16_t* colSum) {
    for (int c = c0; c <= c1; ++c) {
        int s = 0;
        for (int k = 0; k < w; ++k) s += Weight(rows[k][c]);
        colSum[c] = static_cast<uint16_t>(s);
    }
}

// The window moves down one row: `entering` joins at the bottom, `leaving` drops at the top.
static void RDO_UpdataColSum(const FLAG_PIXEL* entering, const FLAG_PIXEL* leaving, int c0, int c1,
                             uint16_t* colSum) {
    int c = c0;
    for (; c + 8 <= c1 + 1; c += 8) {
        // Only bits 6 and 7 weigh: eight columns without them in either row keep their sums.
        if (((Bytes8(entering + c) | Bytes8(leaving + c)) & (kEachByte * 0xC0)) == 0) continue;
        const cv::v_uint16x8 in = cv::v_load_expand(&entering[c].ucFlagValue) >> 6;
        const cv::v_uint16x8 out = cv::v_load_expand(&leaving[c].ucFlagValue) >> 6;
        cv::v_store(colSum + c, cv::v_sub_wrap(cv::v_add_wrap(cv::v_load(colSum + c), in), out));
    }
    for (; c <= c1; ++c) {
        colSum[c] = static_cast<uint16_t>(colSum[c] + Weight(entering[c]) - Weight(leaving[c]));
    }
}

// Classifies the region pixels of working row y from the running window sum.
static void RDO_UpdataRowFlag(FLAG_PIXEL* flag, const RDO_WorkGeometry& g,
                              const RDO_LevelThresholds& th, int y, const uint16_t* colSum) {
    const RECT16S& roi = g.rsROIUsed;
    const FLAG_PIXEL* snapRow = g.pstFlagSnapshot + static_cast<std::ptrdiff_t>(y) * g.iWidthUsed;
    const int rawRow = y * g.iRawWidth - g.iRawImgCoorShiftInUsed;
    // Window sums stay below 21 x 21 x 3, so 16-bit lanes hold them and thresholds held to
    // -1 .. 32767 compare the same in signed lanes.
    const auto held = [](int t) { return cv::v_setall_s16(static_cast<int16_t>(std::clamp(t, -1, 32767))); };
    const cv::v_int16x8 single = held(th.iNearSingleFPNumTsh), dense = held(th.iNearFlyPixNumTsh);
    const cv::v_uint16x8 flyBit = cv::v_setall_u16(kFly), keep = cv::v_setall_u16(kKeepBits);
    int x = roi.sXL;
    for (; x + 8 <= roi.sXR + 1; x += 8) {
        // Eight pixels without a fly mark only lose bits 3, 4 and 6.
        if ((Bytes8(snapRow + x) & (kEachByte * kFly)) == 0) {
            ClearFlyBits8(flag + rawRow + x);
            continue;
        }
        cv::v_uint16x8 sum = cv::v_load(colSum + x - th.r);
        for (int k = 1; k <= 2 * th.r; ++k) sum = cv::v_add_wrap(sum, cv::v_load(colSum + x - th.r + k));
        const cv::v_int16x8 s = cv::v_reinterpret_as_s16(sum);
        const cv::v_uint16x8 marked = (cv::v_load_expand(&snapRow[x].ucFlagValue) & flyBit) == flyBit;
        const cv::v_uint16x8 cls = cv::v_select(cv::v_reinterpret_as_u16(s > single),
                                                cv::v_select(cv::v_reinterpret_as_u16(s > dense), flyBit,
                                                             cv::v_setall_u16(kMiddling)),
                                                cv::v_setall_u16(kIsolated));
        uint8_t* out = &flag[rawRow + x].ucFlagValue;
        cv::v_pack_store(out, (cv::v_load_expand(out) & keep) | (cls & marked));
    }
    for (; x <= roi.sXR; ++x) {
        int s = 0;
        for (int c = x - th.r; c <= x + th.r; ++c) s += colSum[c];
        uint8_t bit = 0;
        if (snapRow[x].ucFlagValue & kFly) {
            bit = s <= th.iNearSingleFPNumTsh ? kIsolated
                  : s <= th.iNearFlyPixNumTsh ? kMiddling
                                              : kFly;
        }
        FLAG_PIXEL& f = flag[rawRow + x];
        f = WithBits(f, bit);
    }
}

void RDO_FlagDilate(FLAG_PIXEL* flag, const RDO_WorkGeometry& g, const RDO_LevelThresholds& th,
                    FLAG_PIXEL** rows, uint16_t* colSum) {
    const RECT16S& roi = g.rsROIUsed;
    const int c0 = roi.sXL - th.r, c1 = roi.sXR + th.r;
    FLAG_PIXEL* snap = g.pstFlagSnapshot;
    const auto rowPtr = [&](int y) { return snap + static_cast<std::ptrdiff_t>(y) * g.iWidthUsed; };
    for (int k = 0; k < th.w; ++k) rows[k] = rowPtr(roi.sYT - th.r + k);
    RDO_InitColSum(rows, th.w, c0, c1, colSum);
    for (int y = roi.sYT; y <= roi.sYB; ++y) {
        if (y > roi.sYT) {
            FLAG_PIXEL* entering = rowPtr(y + th.r);
            RDO_UpdataColSum(entering, rows[0], c0, c1, colSum);
            std::memmove(rows, rows + 1, sizeof(FLAG_PIXEL*) * (th.w - 1));
            rows[th.w - 1] = entering;
        }
        RDO_UpdataRowFlag(flag, g, th, y, colSum);
    }
}

void RDO_RepairDepthOutliers(uint16_t* depth, const RDO_WorkGeometry& g,
                             const RDO_LevelThresholds& th, const int32_t* off, uint16_t* near,
                             int slices, int team) {
    const FLAG_PIXEL* snap = g.pstFlagSnapshot;
    team = std::max(1, std::min(team, slices));
    const auto repairRow = [&](uint16_t* values, int y) {
        const int row = y * g.iWidthUsed;
        const int rawRow = y * g.iRawWidth - g.iRawImgCoorShiftInUsed;
        const int xr = g.rsROIUsed.sXR;
        for (int x = NextMarked(snap + row, g.rsROIUsed.sXL, xr, kIsolated); x <= xr;
             x = NextMarked(snap + row, x + 1, xr, kIsolated)) {
            const int i = row + x;
            int m = 0;
            for (int k = 0; k < th.n; ++k) {
                const int j = i + off[k];
                values[m] = g.pusDepthUsed[j];
                m += (snap[j].ucFlagValue & kNotSound) == 0;
            }
            // No sound neighbour: nothing to take a median of, the depth stays.
            if (m == 0) continue;
            // The value of sorted place m >> 1 (the upper middle one for even m); which selection
            // finds it does not change it.
            depth[rawRow + x] = IP_KthSmallest(values, m, m >> 1);
        }
    };
    // Bands of rows, each with a slice of the scratch of its own (one thread may run several
    // bands, one after another).
    qo::lanes::ForEachRowOfBand(g.rsROIUsed.sYT, g.rsROIUsed.sYB, team, [&](int band, int y) {
        repairRow(near + static_cast<std::ptrdiff_t>(band) * kRdoNearDataPerThread, y);
    });
}

// ---------------------------------------------------------------------------------------------
// Entry point

void RDO_RemoveDepthOutliers(uint16_t* pusDepth, FLAG_PIXEL* pstFlag, RDO_INPARAS* in, int w,
                             int h, RECT16S roi, float unit, PP_DENOISE_LEVEL lvl,
                             PP_DENOISE_LEVEL lvlLast, unsigned char bCost, RDO_OUTPARAS* out,
                             unsigned char ucLog) {
    RDO_RemoveDepthOutliers(pusDepth, pstFlag, in, w, h, roi, unit, lvl, lvlLast, bCost, out, ucLog,
                            PP_TeamSize(), RDO_RUNS_VECTOR);
}

void RDO_RemoveDepthOutliers(uint16_t* pusDepth, FLAG_PIXEL* pstFlag, RDO_INPARAS* in, int w,
                             int h, RECT16S roi, float unit, PP_DENOISE_LEVEL lvl,
                             PP_DENOISE_LEVEL /*lvlLast*/, unsigned char bCost, RDO_OUTPARAS* out,
                             unsigned char ucLog, int team, RDO_RunKernel eRuns) {
    const char* log = DBG_LogIf(ucLog, kRunLog);
    if (pusDepth == nullptr || w < 1 || h < 1) {
        DBG_Append(log, "\n------ Remove Depth Outliers Fail!\n");
        if (pusDepth == nullptr) {
            DBG_Append(log, "       Error: input pusDepth == NULL!\n");
        } else {
            DBG_Append(log, "       Error: input iWidthh = %d, iHeight = %d\n", w, h);
        }
        return;
    }
    if (out == nullptr || pstFlag == nullptr) return;  // nothing to write marks or times into
    *out = RDO_OUTPARAS{};
    team = std::max(team, 1);

    RDO_GLB_BUFFERS* b = in != nullptr ? static_cast<RDO_GLB_BUFFERS*>(in->pThisGlbBuffer) : nullptr;
    RDO_LevelThresholds th{};
    if (b == nullptr || !RDO_CalcLevelThresholds(b->pstGlbVars, lvl, unit, &th)) return;
    CalcCostTime mark{};
    if (bCost == 1) DBG_StartMark(&mark);

    // Region ordered and clamped into the image: windows never read outside the copies.
    RECT16S r{static_cast<int16_t>(std::max<int>(std::min(roi.sXL, roi.sXR), 0)),
              static_cast<int16_t>(std::max<int>(std::min(roi.sYT, roi.sYB), 0)),
              static_cast<int16_t>(std::min<int>(std::max(roi.sXL, roi.sXR), w - 1)),
              static_cast<int16_t>(std::min<int>(std::max(roi.sYT, roi.sYB), h - 1))};
    if (r.sXL > r.sXR || r.sYT > r.sYB || !RegionHoldsWindow(r, th.w)) return;

    GLB_DYN_BUFFERS* shared = in->pGlbDynBuffers;
    const bool inside = r.sXL - th.r >= 0 && r.sYT - th.r >= 0 && r.sXR + th.r <= w - 1 &&
                        r.sYB + th.r <= h - 1;
    RDO_WorkGeometry g{};
    g.iRawWidth = w;
    const std::size_t usedPixels = inside ? static_cast<std::size_t>(w) * h
                                          : static_cast<std::size_t>(w + 2 * th.r) * (h + 2 * th.r);
    // Every step reads the flags from a snapshot in working geometry; without room for it (or
    // for the expanded depth) no step can run.
    if (shared == nullptr || shared->pucExpandFlagTemp == nullptr ||
        shared->stBytes.pucExpandFlagTemp < usedPixels) {
        return;
    }
    g.pstFlagSnapshot = shared->pucExpandFlagTemp;
    if (inside) {
        g.pusDepthUsed = pusDepth;
        g.iWidthUsed = w;
        g.iHeightUsed = h;
        g.rsROIUsed = r;
        g.iRawImgCoorShiftInUsed = 0;
    } else {
        if (shared->pusExpandImgTemp == nullptr ||
            shared->stBytes.pusExpandImgTemp < usedPixels * sizeof(uint16_t)) {
            return;
        }
        PP_ExpandWithBorder(pusDepth, w, h, shared->pusExpandImgTemp, th.r);
        g.pusDepthUsed = shared->pusExpandImgTemp;
        g.iWidthUsed = w + 2 * th.r;
        g.iHeightUsed = h + 2 * th.r;
        g.rsROIUsed = RECT16S{static_cast<int16_t>(r.sXL + th.r), static_cast<int16_t>(r.sYT + th.r),
                              static_cast<int16_t>(r.sXR + th.r), static_cast<int16_t>(r.sYB + th.r)};
        g.iRawImgCoorShiftInUsed = th.r * (w + 1);
    }
    const auto snapshot = [&] { PP_ExpandWithBorder(pstFlag, w, h, g.pstFlagSnapshot, inside ? 0 : th.r); };

    const bool haveOffsets = b->piNearWinCoorShift != nullptr && th.n <= kRdoNearWinEntries;
    if (haveOffsets) PP_SquareWindowOffsets(b->piNearWinCoorShift, g.iWidthUsed, th.r);
    const int32_t* off = b->piNearWinCoorShift;

    if (haveOffsets) RDO_FindDepthFlyPixer(pstFlag, g, th, off, team, eRuns);
    if (bCost == 1) out->fCostTimeMS_FindOutliers = DBG_MarkMS(&mark, true);

    if (in->bEnableDeFlyPixelStyle == 0 && haveOffsets) {
        snapshot();
        RDO_ReConfirmOutliersForEdge(pstFlag, g, th, off, team);
    }
    const bool rowsFit = static_cast<std::size_t>(th.w) * sizeof(FLAG_PIXEL*) <= kRdoRowCacheBytes;
    if (b->pucRowCache != nullptr && b->pusEachColSum != nullptr && rowsFit &&
        g.iWidthUsed <= b->iColSumEntries) {
        snapshot();
        RDO_FlagDilate(pstFlag, g, th, b->pucRowCache, b->pusEachColSum);
    }
    if (bCost == 1) out->fCostTimeMS_FileterOutliers = DBG_MarkMS(&mark, true);

    if (haveOffsets && b->pusNearData != nullptr && th.n <= kRdoNearDataPerThread) {
        snapshot();
        RDO_RepairDepthOutliers(pusDepth, g, th, off, b->pusNearData, b->iNearDataSlices, team);
    }
    if (bCost == 1) out->fCostTimeMS_RepairOutliers = DBG_MarkMS(&mark, false);
}
