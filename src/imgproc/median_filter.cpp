#include "median_filter.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>


#include "imgproc/filter_window.h"
#include "imgproc/image_geometry.h"
#include "imgproc/region_rect.h"
#include "base/lanes.h"
#include "base/simd128.h"
#include "imgproc/sort_kernels.h"
#include "base/team_size.h"
#include "imgproc/window_walk.h"

namespace {

// Eight signed 16-bit lanes for the shared sorting networks, which find this exchange by
// argument lookup.
struct NarrowLanes {
    cv::v_int16x8 v;
};
inline void Exchange(NarrowLanes& a, NarrowLanes& b) {
    const cv::v_int16x8 lo = cv::v_min(a.v, b.v);
    b.v = cv::v_max(a.v, b.v);
    a.v = lo;
}

using qo::TryAlloc;

// ---- Lanes: one pixel or one vector of pixels, with the median of a gathered window ------------

struct ScalarU16 {
    using T = uint16_t;
    using V = uint16_t;
    static constexpr int kLanes = 1;
    qo::MedianKernels k;
    static V Load(const T* p) { return *p; }
    static void Store(T* p, V v) { *p = v; }
    V Median(T* buf, int n) const {
        k.scalar(buf, n);
        return buf[n >> 1];
    }
};

struct VectorU16 {
    using T = uint16_t;
    using V = cv::v_uint16x8;
    static constexpr int kLanes = 8;
    qo::MedianKernels k;
    static V Load(const T* p) { return cv::v_load(p); }
    static void Store(T* p, V v) { cv::v_store(p, v); }
    V Median(T* buf, int n) const { return k.vector(buf, kLanes * n); }
};

struct VectorI32 {
    using T = int32_t;
    using V = cv::v_int32x4;
    static constexpr int kLanes = 4;
    static V Load(const T* p) { return cv::v_load(p); }
    static void Store(T* p, V v) { cv::v_store(p, v); }
    V Median(T* buf, int n) const { return IP_FindMedian5_SIMD_INT(buf, kLanes * n); }
};

// What a pixel becomes, given its median and its own value.
struct TakeMedian {
    template <class V>
    V operator()(V median, V) const {
        return median;
    }
};

struct TakeNearMedian {
    uint16_t th;
    uint16_t operator()(uint16_t median, uint16_t pixel) const {
        return std::abs(static_cast<int>(median) - static_cast<int>(pixel)) <= th ? median : pixel;
    }
    cv::v_uint16x8 operator()(cv::v_uint16x8 median, cv::v_uint16x8 pixel) const {
        return cv::v_select(cv::v_absdiff(median, pixel) <= cv::v_setall_u16(th), median, pixel);
    }
};

// Filters pixels x, x + width, ... of one row while a whole lane fits in `count`; returns where
// it stopped so the next (narrower) lane carries on from there.
template <class L, class Op>
int MedianRun(const L& lane, const typename L::T* src, typename L::T* out, int x, int count,
              const int* table, int n, typename L::T* buf, Op op) {
    for (; x + L::kLanes <= count; x += L::kLanes) {
        const typename L::T* s = src + x;
        for (int j = 0; j < n; ++j) L::Store(buf + L::kLanes * j, L::Load(s + table[j]));
        L::Store(out + x, op(lane.Median(buf, n), L::Load(s)));
    }
    return x;
}

// ---- Source plane ---------------------------------------------------------------------------

// Every window reads a copy, so results written into the image never enter another window. When
// the region grown by the radii lies in the image the copy holds just those rows; otherwise it is
// the image with its edge pixels repeated rW columns and rH rows outward.
struct SourcePlan {
    bool expanded;
    int srcWidth;          // row length of the copy
    int srcX0, srcY0;      // copy coordinates of the region's top-left pixel
    int firstRow;          // first image row copied (rows copy)
    std::size_t elements;  // size of the copy
};

SourcePlan PlanSource(int w, int h, RECT16S region, int winW, int winH, int rW, int rH) {
    // The grown region in int, not in 16-bit bounds: at the right edge of an image close to 32767
    // pixels wide those would wrap and pass the test while the windows leave the image.
    const int top = region.sYT - rH, bottom = region.sYB + rH;
    if (region.sXL - rW >= 0 && top >= 0 && region.sXR + rW <= w - 1 && bottom <= h - 1) {
        return {false, w, region.sXL, rH, top, static_cast<std::size_t>(bottom - top + 1) * w};
    }
    return {true,
            w + winW - 1,
            region.sXL + rW,
            region.sYT + rH,
            0,
            static_cast<std::size_t>(w + winW - 1) * (h + winH - 1)};
}

template <class T>
void FillSource(const SourcePlan& p, T* image, int w, int h, int winW, int winH, T* copy) {
    if (p.expanded) {
        IP_ExpandImageIn2Out(image, w, h, copy, w + winW - 1, h + winH - 1);
    } else {
        std::memcpy(copy, image + static_cast<std::size_t>(p.firstRow) * w, sizeof(T) * p.elements);
    }
}

// One median pass, ready to run.
template <class T>
struct MedianJob {
    T* image;
    int width;
    RECT16S region;
    const T* src;
    SourcePlan plan;
    const int* table;
    int n;
    T* windows;  // per band: n scalar values, then n vectors
    int team;
};

// Rows of the region split into `team` contiguous bands, one per loop index; band b uses only
// window buffer b and writes only its own rows, so the team size never changes a result.
template <class LS, class LV, class Op>
void RunBands(const MedianJob<typename LS::T>& job, const LS& scalar, const LV& vector, Op op) {
    using T = typename LS::T;
    const int rows = job.region.sYB - job.region.sYT + 1;
    const int cols = job.region.sXR - job.region.sXL + 1;
    const int team = std::max(1, std::min(job.team, rows));
    const std::size_t per = static_cast<std::size_t>(LV::kLanes + 1) * job.n;
    qo::lanes::ForEach(team, team, [&](int b) {
        const int base = rows / team, extra = rows % team;
        const int first = b * base + std::min(b, extra);
        const int count = base + (b < extra ? 1 : 0);
        T* sbuf = job.windows + b * per;
        T* vbuf = sbuf + job.n;
        for (int i = first; i < first + count; ++i) {
            const T* s = job.src +
                         static_cast<std::size_t>(job.plan.srcY0 + i) * job.plan.srcWidth +
                         job.plan.srcX0;
            T* o = job.image + static_cast<std::size_t>(job.region.sYT + i) * job.width +
                   job.region.sXL;
            const int x = MedianRun(vector, s, o, 0, cols, job.table, job.n, vbuf, op);
            MedianRun(scalar, s, o, x, cols, job.table, job.n, sbuf, op);
        }
    }, 1);
}

// Argument checks, window limit, region, source plan and elliptic table shared by the 16-bit
// medians. False when the image is to stay unchanged.
struct MedianSetup {
    int winW, winH;
    RECT16S region;
    SourcePlan plan;
    std::array<int, kFilterWinSizeMax> table;
    int n;
};

bool SetUpMedian(const uint16_t* image, int w, int h, RECT16S roi, int winW, int winH,
                 MedianSetup& s) {
    if (image == nullptr || !qo::IsFilterableImage(w, h) || !qo::IsFilterWindow(winW, winH)) {
        return false;
    }
    // The window as passed against the region as passed, before the region is made valid.
    if (winW > roi.sXR - roi.sXL + 1 || winH > roi.sYB - roi.sYT + 1) return false;
    IF_GetLimitedFilterWinSize(&winW, &winH, kFilterWinSizeMax);
    const int rW = winW >> 1, rH = winH >> 1;
    s.winW = winW;
    s.winH = winH;
    s.region = GLB_GetLimitedROIRect16S(roi, w, h);
    s.plan = PlanSource(w, h, s.region, winW, winH, rW, rH);
    IF_CalcCoorShiftInFilterWin_Ellipse(s.table.data(), &s.n, s.plan.srcWidth, rW, rH, winW, winH);
    return s.n > 0;
}

// Window buffers per band: n scalar values and n vectors of 8.
std::size_t WindowValuesPerBand(int n) {
    return static_cast<std::size_t>(VectorU16::kLanes + 1) * n;
}

template <class Op>
void RunMedian16(uint16_t* image, int w, int h, const MedianSetup& s, uint16_t* copy,
                 const int* table, uint16_t* windows, int team, Op op) {
    FillSource(s.plan, image, w, h, s.winW, s.winH, copy);
    const qo::MedianKernels k = qo::SelectMedianKernels(s.n);
    const MedianJob<uint16_t> job{image, w, s.region, copy, s.plan, table, s.n, windows, team};
    RunBands(job, ScalarU16{k}, VectorU16{k}, op);
}

// Start of an array of T inside a caller's byte buffer, aligned for T, and how many T fit after
// that start; null when not even one fits.
template <class T>
T* AlignedIn(void* buf, std::size_t bytes, std::size_t* fit) {
    void* p = buf;
    std::size_t space = bytes;
    *fit = 0;
    if (buf == nullptr || std::align(alignof(T), sizeof(T), p, space) == nullptr) return nullptr;
    *fit = space / sizeof(T);
    return static_cast<T*>(p);
}

// The copy plane of the scratch variants: pusCopy when the caller gives it and it is large
// enough; an image-interior region without it gets a buffer of the filter's own. Null when
// the image is to stay unchanged.
uint16_t* ScratchCopy(const IF_MEDIAN_SCRATCH& scratch, const SourcePlan& plan,
                      std::unique_ptr<uint16_t[]>& own) {
    if (scratch.pusCopy != nullptr) {
        return plan.elements * sizeof(uint16_t) <= scratch.uiCopyBytes ? scratch.pusCopy : nullptr;
    }
    if (plan.expanded) return nullptr;
    own = TryAlloc<uint16_t>(plan.elements);
    return own.get();
}

// Copies the table into the caller's scratch (memcpy starts the int objects there).
int* PlaceTable(int* dst, const MedianSetup& s) {
    std::memcpy(dst, s.table.data(), sizeof(int) * s.n);
    return dst;
}

}  // namespace

void IF_ImageMedianFilter(uint16_t* pusImage, int iWidth, int iHeight, RECT16S rsROIRect,
                          int iFilterWinW, int iFilterWinH, int iTeamSize) {
    MedianSetup s;
    if (!SetUpMedian(pusImage, iWidth, iHeight, rsROIRect, iFilterWinW, iFilterWinH, s)) return;
    const int team = std::clamp(iTeamSize, 1, s.region.sYB - s.region.sYT + 1);
    auto copy = TryAlloc<uint16_t>(s.plan.elements);
    auto windows = TryAlloc<uint16_t>(WindowValuesPerBand(s.n) * team);
    if (!copy || !windows) return;
    RunMedian16(pusImage, iWidth, iHeight, s, copy.get(), s.table.data(), windows.get(), team,
                TakeMedian{});
}

void IF_ImageMedianFilter(uint16_t* pusImage, int iWidth, int iHeight, RECT16S rsROIRect,
                          int iFilterWinW, int iFilterWinH) {
    IF_ImageMedianFilter(pusImage, iWidth, iHeight, rsROIRect, iFilterWinW, iFilterWinH,
                         qo::TeamSize());
}

void IF_ImageMedianFilter_PP(uint16_t* pusImage, const IF_MEDIAN_SCRATCH* pstScratch, int iWidth, int iHeight,
                             RECT16S rsROIRect, int iFilterWinW, int iFilterWinH, int iTeamSize) {
    if (pstScratch == nullptr) return;
    const IF_MEDIAN_SCRATCH& scratch = *pstScratch;
    if (scratch.pTable == nullptr || scratch.pWindows == nullptr) return;
    MedianSetup s;
    if (!SetUpMedian(pusImage, iWidth, iHeight, rsROIRect, iFilterWinW, iFilterWinH, s)) return;

    std::size_t tableFit = 0, windowFit = 0;
    int* table = AlignedIn<int>(scratch.pTable, scratch.uiTableBytes, &tableFit);
    uint16_t* windows = AlignedIn<uint16_t>(scratch.pWindows, scratch.uiWindowsBytes, &windowFit);
    const std::size_t bandsFit = windowFit / WindowValuesPerBand(s.n);
    if (table == nullptr || tableFit < static_cast<std::size_t>(s.n) || bandsFit < 1) return;
    std::unique_ptr<uint16_t[]> own;
    uint16_t* copy = ScratchCopy(scratch, s.plan, own);
    if (copy == nullptr) return;
    const int team = static_cast<int>(std::min<std::size_t>(std::max(1, iTeamSize), bandsFit));
    RunMedian16(pusImage, iWidth, iHeight, s, copy, PlaceTable(table, s), windows, team,
                TakeMedian{});
}

void IF_ImageMedianFilter_PP(uint16_t* pusImage, const IF_MEDIAN_SCRATCH* pstScratch, int iWidth, int iHeight,
                             RECT16S rsROIRect, int iFilterWinW, int iFilterWinH) {
    IF_ImageMedianFilter_PP(pusImage, pstScratch, iWidth, iHeight, rsROIRect, iFilterWinW,
                            iFilterWinH, qo::TeamSize());
}

void IF_ImageMedianFilter_SelectedNear(uint16_t* pusImage, FLAG_PIXEL* pucFlag,
                                       const IF_MEDIAN_SCRATCH* pstScratch, int iWidth, int iHeight,
                                       RECT16S rsROIRect, int iFilterWinW, int iFilterWinH,
                                       int iThSelected, int iTeamSize) {
    if (pucFlag == nullptr || pstScratch == nullptr || iThSelected <= 0) return;
    const IF_MEDIAN_SCRATCH& scratch = *pstScratch;
    if (scratch.pTable == nullptr) return;
    MedianSetup s;
    if (!SetUpMedian(pusImage, iWidth, iHeight, rsROIRect, iFilterWinW, iFilterWinH, s)) return;

    // pTable holds the table and, right after it, the window buffers of every band.
    std::size_t tableFit = 0;
    int* table = AlignedIn<int>(scratch.pTable, scratch.uiTableBytes, &tableFit);
    if (table == nullptr || tableFit < static_cast<std::size_t>(s.n)) return;
    const std::size_t used =
        reinterpret_cast<const char*>(table + s.n) - static_cast<const char*>(scratch.pTable);
    uint16_t* windows = reinterpret_cast<uint16_t*>(table + s.n);
    const std::size_t bandsFit =
        (scratch.uiTableBytes - used) / sizeof(uint16_t) / WindowValuesPerBand(s.n);
    if (bandsFit < 1) return;
    std::unique_ptr<uint16_t[]> own;
    uint16_t* copy = ScratchCopy(scratch, s.plan, own);
    if (copy == nullptr) return;
    const int team = static_cast<int>(std::min<std::size_t>(std::max(1, iTeamSize), bandsFit));
    const TakeNearMedian op{static_cast<uint16_t>(std::min(iThSelected, 65535))};
    RunMedian16(pusImage, iWidth, iHeight, s, copy, PlaceTable(table, s), windows, team, op);
}

void IF_ImageMedianFilter_SelectedNear(uint16_t* pusImage, FLAG_PIXEL* pucFlag,
                                       const IF_MEDIAN_SCRATCH* pstScratch, int iWidth, int iHeight,
                                       RECT16S rsROIRect, int iFilterWinW, int iFilterWinH,
                                       int iThSelected) {
    IF_ImageMedianFilter_SelectedNear(pusImage, pucFlag, pstScratch, iWidth, iHeight, rsROIRect,
                                      iFilterWinW, iFilterWinH, iThSelected, qo::TeamSize());
}

namespace {

// ---- Five-point median over a ring of rows -------------------------------------------------------
//
// Each band of rows reads its own rows in place and holds each result back until the row below
// has read the original (see Median5Band). The two rows it shares with its neighbours (the one
// above its first row, the one below its last) are copied, with the edge pixels repeated one
// column outward, before any band writes, so every window sees the image as it was, as a
// whole-image copy would give it.

// Image row y, columns x0 - 1 .. x1 + 1 with columns outside the image taken from its edge.
void CopyRing(const int32_t* image, int width, int y, int x0, int x1, int32_t* row) {
    const int32_t* src = image + static_cast<std::size_t>(y) * width;
    row[0] = src[std::max(x0 - 1, 0)];
    std::memcpy(row + 1, src + x0, sizeof(int32_t) * (x1 - x0 + 1));
    row[x1 - x0 + 2] = src[std::min(x1 + 1, width - 1)];
}

// One output row of the five-point median, read in place. up, mid and down point at the region's
// first column of the rows above, at and below; mid[-1] and mid[cols] are the columns beside the
// region, left and right (edge pixels repeated where the region touches the image's side). The
// row goes to out; when pending is set, pending[x] is stored to dst[x] right after up[x] is read,
// so dst may be the row up points at: the previous row's result lands there once nothing needs
// that row's original values any more.
struct Median5Rows {
    const int32_t* up;
    const int32_t* mid;
    const int32_t* down;
    int32_t* out;
    const int32_t* pending;
    int32_t* dst;
    int32_t left, right;  // mid[-1] and mid[cols]
    // The region's columns of the three rows as 16-bit values, when every one of them fits.
    const int16_t* up16;
    const int16_t* mid16;
    const int16_t* down16;
};

inline void Median5Column(const Median5Rows& r, int x, int cols) {
    const int32_t u = r.up[x];
    if (r.pending != nullptr) r.dst[x] = r.pending[x];
    int32_t v[5] = {u, x == 0 ? r.left : r.mid[x - 1], r.mid[x], x + 1 == cols ? r.right : r.mid[x + 1],
                    r.down[x]};
    qo::sort_detail::Median5Net(v);
    r.out[x] = v[2];
}

// Columns [x, end) with end + 1 <= cols, four at a time; returns where it stopped.
int Median5Run(const Median5Rows& r, int x, int end) {
    for (; x + VectorI32::kLanes <= end; x += VectorI32::kLanes) {
        cv::v_int32x4 v[5] = {cv::v_load(r.up + x), cv::v_load(r.mid + x - 1), cv::v_load(r.mid + x),
                              cv::v_load(r.mid + x + 1), cv::v_load(r.down + x)};
        if (r.pending != nullptr) cv::v_store(r.dst + x, cv::v_load(r.pending + x));
        qo::sort_detail::Median5Net(v);
        cv::v_store(r.out + x, v[2]);
    }
    return x;
}

// Median5Run where every value of the three rows fits 16 bits, read from their 16-bit copies:
// the median picks one of its five values, so eight lanes of the narrow type, whose minimum and
// maximum are single instructions, give the wide result exactly.
int Median5Run16(const Median5Rows& r, int x, int end) {
    const auto load = [](const int16_t* p) { return NarrowLanes{cv::v_load(p)}; };
    for (; x + 8 <= end; x += 8) {
        NarrowLanes a[5] = {load(r.up16 + x), load(r.mid16 + x - 1), load(r.mid16 + x), load(r.mid16 + x + 1),
                            load(r.down16 + x)};
        if (r.pending != nullptr) {
            cv::v_store(r.dst + x, cv::v_load(r.pending + x));
            cv::v_store(r.dst + x + 4, cv::v_load(r.pending + x + 4));
        }
        qo::sort_detail::Median5Net(a);
        cv::v_int32x4 lo, hi;
        cv::v_expand(a[2].v, lo, hi);
        cv::v_store(r.out + x, lo);
        cv::v_store(r.out + x + 4, hi);
    }
    return x;
}

// The first and last columns take a neighbour from beside the region; the vector runs keep to
// the columns between, whose neighbours are all inside it.
void Median5Row(const Median5Rows& r, int cols) {
    Median5Column(r, 0, cols);
    int x = 1;
    if (r.up16 != nullptr) x = Median5Run16(r, x, cols - 1);
    x = Median5Run(r, x, cols - 1);
    for (; x < cols; ++x) Median5Column(r, x, cols);
}

// Copies row[0 .. n) to out as 16-bit values and tells whether every value lies in the signed
// 16-bit range (only then is the copy exact): v + 2^15 has no bit above the low sixteen, for
// each v, exactly when their union has none.
bool PackInt16(const int32_t* row, int n, int16_t* out) {
    const cv::v_uint32x4 bias = cv::v_setall_u32(0x8000u);
    cv::v_uint32x4 acc = cv::v_setzero_u32();
    int x = 0;
    for (; x + 8 <= n; x += 8) {
        const cv::v_int32x4 a = cv::v_load(row + x), b = cv::v_load(row + x + 4);
        acc = acc | (cv::v_reinterpret_as_u32(a) + bias) | (cv::v_reinterpret_as_u32(b) + bias);
        cv::v_store(out + x, cv::v_pack(a, b));
    }
    uint32_t lanes[4];
    cv::v_store(lanes, acc);
    uint32_t all = lanes[0] | lanes[1] | lanes[2] | lanes[3];
    for (; x < n; ++x) {
        all |= static_cast<uint32_t>(row[x]) + 0x8000u;
        out[x] = static_cast<int16_t>(row[x]);
    }
    return (all >> 16) == 0;
}

// Rows of a ring this wide fit the stack of any thread; wider regions take the heap.
constexpr int kStackRingColumns = 2048;
// Above, below and two result rows, then two more that hold three rows of 16-bit values.
constexpr int kRingRows = 6;

// The band's own rows are read in place: row y's result waits in a ring row until row y + 1 has
// read row y, and is stored while that row is walked. Only the rows above and below the band,
// which neighbouring bands overwrite, come from the copies made before any band wrote.
void Median5Band(int32_t* image, int width, RECT16S region, int firstRow, int rows, int32_t* ring) {
    const int cols = region.sXR - region.sXL + 1;
    const std::size_t stride = static_cast<std::size_t>(cols) + 2;
    const int32_t* above = ring;
    const int32_t* below = ring + stride;
    int32_t* result[2] = {ring + 2 * stride, ring + 3 * stride};
    const int y0 = region.sYT + firstRow, y1 = y0 + rows - 1;
    const int xl = std::max(region.sXL - 1, 0), xr = std::min(region.sXR + 1, width - 1);
    const auto row = [&](int y) { return image + static_cast<std::size_t>(y) * width; };
    // 16-bit copies of the region's columns of the rows above, at and below the one being
    // walked, each made before the walk that overwrites its row; the vector runs read these.
    int16_t* const narrow = reinterpret_cast<int16_t*>(ring + 4 * stride);
    int16_t* up16 = narrow;
    int16_t* mid16 = narrow + cols;
    int16_t* down16 = narrow + 2 * cols;
    bool upFits = PackInt16(above + 1, cols, up16);
    bool midFits = PackInt16(row(y0) + region.sXL, cols, mid16);
    for (int y = y0; y <= y1; ++y) {
        const bool downFits = PackInt16(y < y1 ? row(y + 1) + region.sXL : below + 1, cols, down16);
        const int32_t* mid = row(y);
        Median5Rows r{};
        r.up = y == y0 ? above + 1 : row(y - 1) + region.sXL;
        r.mid = mid + region.sXL;
        r.down = y == y1 ? below + 1 : row(y + 1) + region.sXL;
        r.out = result[(y - y0) & 1];
        r.pending = y == y0 ? nullptr : result[(y - y0 + 1) & 1];
        r.dst = y == y0 ? nullptr : row(y - 1) + region.sXL;
        r.left = mid[xl];
        r.right = mid[xr];
        if (upFits && midFits && downFits) {
            r.up16 = up16;
            r.mid16 = mid16;
            r.down16 = down16;
        }
        Median5Row(r, cols);
        upFits = midFits;
        midFits = downFits;
        std::swap(up16, mid16);    // the row at becomes the row above,
        std::swap(mid16, down16);  // the row below the row at; the old row above is reused
    }
    std::memcpy(row(y1) + region.sXL, result[(y1 - y0) & 1], sizeof(int32_t) * cols);
}

}  // namespace

void IF_ImageMedianFilter_INT3X3(int32_t* piImage, int iWidth, int iHeight, RECT16S rsROIRect,
                                 int iTeamSize) {
    if (piImage == nullptr || !qo::IsFilterableImage(iWidth, iHeight) ||
        rsROIRect.sXR - rsROIRect.sXL < 2 || rsROIRect.sYB - rsROIRect.sYT < 2) {
        return;
    }
    const RECT16S region = GLB_GetLimitedROIRect16S(rsROIRect, iWidth, iHeight);
    const int rows = region.sYB - region.sYT + 1;
    const int cols = region.sXR - region.sXL + 1;
    const int team = std::max(1, std::min(iTeamSize, rows));
    const std::size_t ringInts = kRingRows * (static_cast<std::size_t>(cols) + 2);
    std::unique_ptr<int32_t[]> heapRings;
    if (cols > kStackRingColumns) {
        heapRings = TryAlloc<int32_t>(ringInts * team);
        if (!heapRings) return;
    }
    // Band b of `bands`: rows [first, first + count) of the region, the first rows % bands bands
    // one row longer. Every window reads the image as it was, so the split never shows.
    const auto band = [rows](int b, int bands, int& first, int& count) {
        const int base = rows / bands, extra = rows % bands;
        first = b * base + std::min(b, extra);
        count = base + (b < extra ? 1 : 0);
    };
    // The shared rows go into each band's ring before any band writes.
    const auto shared = [&](int b, int bands, int32_t* ring) {
        int first = 0, count = 0;
        band(b, bands, first, count);
        const int y0 = region.sYT + first, y1 = y0 + count - 1;
        CopyRing(piImage, iWidth, std::max(y0 - 1, 0), region.sXL, region.sXR, ring);
        CopyRing(piImage, iWidth, std::min(y1 + 1, iHeight - 1), region.sXL, region.sXR, ring + cols + 2);
    };
    const auto run = [&](int b, int bands, int32_t* ring) {
        int first = 0, count = 0;
        band(b, bands, first, count);
        Median5Band(piImage, iWidth, region, first, count, ring);
    };
    if (heapRings) {
        for (int b = 0; b < team; ++b) shared(b, team, heapRings.get() + b * ringInts);
        qo::lanes::ForEach(team, team, [&](int b) { run(b, team, heapRings.get() + b * ringInts); }, 1);
        return;
    }
    // One band per thread the team gave, its ring on the thread's own stack: the shared rows
    // first, then a barrier, then the band.
    const auto bandWithRing = [&](int b, int bands) {
        int32_t ring[kRingRows * (kStackRingColumns + 2)];
        shared(b, bands, ring);
        qo::lanes::BandBarrier(bands);
        run(b, bands, ring);
    };
    qo::lanes::RunBands(team, bandWithRing, qo::BandsRun::kTogether);
}

void IF_ImageMedianFilter_INT3X3(int32_t* piImage, int iWidth, int iHeight, RECT16S rsROIRect) {
    IF_ImageMedianFilter_INT3X3(piImage, iWidth, iHeight, rsROIRect, qo::TeamSize());
}
