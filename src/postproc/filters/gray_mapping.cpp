/*
 * Maps 16-bit gray to 8 bits through a gamma table, then whitens narrow gaps between over-exposed
 * pixels of a row. The fixed block comes first, then its variables and dynamic buffers, and
 * GM_GrayMapping needs all of them; kGrayMappingModule offers these steps as one table of
 * operations. A single 8-bit work plane serves both stages: it holds the mapped pixels until they
 * are copied to the output, then the labels computed from that output. The gamma table outlives a
 * run and is refreshed only while the init-once flag is set.
 */
#include "gray_mapping.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/lanes.h"
#include "imgproc/image_geometry.h"
#include "imgproc_calls.h"
#include "local_base.h"
#include "module_blocks.h"
#include "module_log.h"
#include "pp_texts.h"

namespace NAMESPACE_PP {

namespace {

// "gamma mapping failed"
constexpr const char kGbkGammaFailed[] = "\xd9\xa4\xc2\xed\xd3\xb3\xc9\xe4\xca\xa7\xb0\xdc";

// Label values that the marking step writes and the fill step reads; 0 stands for gray between the
// thresholds.
constexpr uint8_t kDark = 1;
constexpr uint8_t kBright = 2;

}  // namespace

void* GM_AllocateFixGlbBuffers() {
    return PP_NewModuleBlock<GM_GLB_BUFFERS, GM_GLBVAR>();
}

void GM_InitGlbVars(void* block) {
    auto* b = static_cast<GM_GLB_BUFFERS*>(block);
    if (b == nullptr || b->pstGlbVars == nullptr) return;
    GM_GLBVAR& v = *b->pstGlbVars;
    v = GM_GLBVAR{};
    v.bEnableInitOnce = 1;
    // Forces the first build: fGamma and fGamma_PreFrm start out equal, so by the gamma comparison
    // alone GM_UpdateGammaLUT would take an unbuilt table for a current one.
    v.bHasCreateGammaLUT = 0;
    v.usMinRange = 20;
    v.usMaxRange = 800;
    v.usMinLabelThresh = 50;
    v.usMaxLabelThresh = 240;
    v.fGamma = 2.2f;
    v.fGamma_PreFrm = 2.2f;
    v.bEnableGrayMapping = 1;
    v.bEnableGlassHoleFill = 1;
}

// A work plane or row list already in place is kept with its recorded capacity, whatever size a
// repeat call passes. A failed allocation doesn't stop the rest, and what was obtained stays in
// the block for GM_ReleaseGlbBuffers.
bool GM_AllocateDynGlbBuffers(void* block, int w, int h, uint8_t* lentGray, std::size_t lentGrayBytes,
                              uint16_t* lentRows, std::size_t lentRowBytes) {
    auto* b = static_cast<GM_GLB_BUFFERS*>(block);
    if (b == nullptr || w < 1 || h < 1) return false;
    bool ok = PP_ObtainCounted(b->puiGammaLUT, sizeof(uint32_t) * kGmGammaLutLen, b->uiDynBufferBytes);
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    if (b->pucTempGrayImg == nullptr) {
        if (lentGray != nullptr) {
            b->pucTempGrayImg = lentGray;
            // Marks the plane as borrowed, which keeps GM_ReleaseGlbBuffers from freeing memory
            // that belongs to the lender.
            b->bAllocate_TempGrayImg = 0;
            b->iTempGrayPixels = static_cast<int>(std::min<std::size_t>(lentGrayBytes, INT32_MAX));
        } else if (PP_ObtainCounted(b->pucTempGrayImg, n, b->uiDynBufferBytes)) {
            b->bAllocate_TempGrayImg = 1;
            b->iTempGrayPixels = static_cast<int>(std::min<std::size_t>(n, INT32_MAX));
        } else {
            ok = false;
        }
    }
    if (b->pusRowOverExposureIndex == nullptr) {
        if (lentRows != nullptr) {
            b->pusRowOverExposureIndex = lentRows;
            b->bAllocate_RowOverExposureIndex = 0;
            b->iRowIndexEntries = static_cast<int>(std::min<std::size_t>(lentRowBytes / 2, INT32_MAX));
        } else if (PP_ObtainCounted(b->pusRowOverExposureIndex, 4 * static_cast<std::size_t>(w),
                                    b->uiDynBufferBytes)) {
            b->bAllocate_RowOverExposureIndex = 1;
            // The 4 * w bytes hold 2 * w two-byte entries: a width of 640 gives 1280, while one
            // row lists at most 640 columns.
            b->iRowIndexEntries = 2 * w;
        } else {
            ok = false;
        }
    }
    return ok;
}

// Members go before the block that points to them, and the caller's pointer is nulled so that a
// second call returns at once.
void GM_ReleaseGlbBuffers(void** pp) {
    if (pp == nullptr || *pp == nullptr) return;
    auto* b = static_cast<GM_GLB_BUFFERS*>(*pp);
    PP_Free(b->pstGlbVars);
    PP_Free(b->puiGammaLUT);
    if (b->bAllocate_TempGrayImg == 1) PP_Free(b->pucTempGrayImg);
    if (b->bAllocate_RowOverExposureIndex == 1) PP_Free(b->pusRowOverExposureIndex);
    PP_Free(b);
    *pp = nullptr;
}

const Module_Operations kGrayMappingModule = {
    .AllocateFixGlbBuffers = GM_AllocateFixGlbBuffers,
    .InitGlbVars = GM_InitGlbVars,
    .AllocateDynGlbBuffers = [](void* block, int w, int h, GLB_DYN_BUFFERS* shared) {
        if (shared == nullptr) return GM_AllocateDynGlbBuffers(block, w, h, nullptr, 0, nullptr, 0);
        // A shared plane that is null makes the block allocate its own instead.
        return GM_AllocateDynGlbBuffers(block, w, h, shared->pucConfidenceTemp,
                                        shared->stBytes.pucConfidenceTemp, shared->pusTemp,
                                        shared->stBytes.pusTemp);
    },
    // allocated at init, kept to the end: no per-image release
    .ReleaseGlbBuffers = GM_ReleaseGlbBuffers,
};

void GM_UpdateGammaLUT(GM_GLBVAR* v, uint32_t* table, float fGamma, int iGrayIntZoom, int iGammaIntZoom) {
    if (v == nullptr || table == nullptr) return;
    if (v->bHasCreateGammaLUT == 1 && std::fabs(fGamma - v->fGamma_PreFrm) <= 1e-6f) return;
    IP_CalcGammaLUT16US(table, kGmGammaLutLen, fGamma, iGrayIntZoom, iGammaIntZoom);
    v->fGamma_PreFrm = fGamma;
    v->bHasCreateGammaLUT = 1;
}

uint8_t GM_MapGray(uint16_t gray, const GM_GLBVAR& v, const uint32_t* table) {
    // Levels below the range map to 0; levels far above it reach the last entry (255), however
    // far: a bright pixel never wraps to black.
    const int d = std::max(static_cast<int>(gray) - static_cast<int>(v.usMinRange), 0);
    // Kept at 1 or more so that equal or reversed range limits can't cause a division by zero.
    const int span = std::max(static_cast<int>(v.usMaxRange) - static_cast<int>(v.usMinRange), 1);
    const float s = static_cast<float>(kGmGrayIntZoom) / static_cast<float>(span);
    // With the range 20 to 800, gray 410 gives d = 390 and index 512, and gray 800 gives index
    // 1024. From gray 3828 upwards every level shares the last entry, 4999.
    const int index = std::min(static_cast<int>(static_cast<float>(d) * s + 0.5f), kGmGammaLutLen - 1);
    const uint32_t value = (table[index] * 256u) >> 12;
    // A table value of 4096, the top of the input range, scales to 256 and would wrap to 0 in
    // eight bits without this cap.
    return static_cast<uint8_t>(std::min<uint32_t>(value, 255u));
}

bool GM_OverExposureAreaMarking(const uint8_t* gray, uint8_t* label, int iMin, int iMax, int len) {
    if (gray == nullptr || label == nullptr || len < 0) return false;
    // Both comparisons are strict: with thresholds 50 and 240, 49 is dark, 241 is bright, and 50
    // and 240 stay 0. A high threshold of 255 or more marks nothing bright.
    const int lo = std::max(iMin, 0), hi = std::min(iMax, 255);
    for (int i = 0; i < len; ++i) {
        const int g = gray[i];
        label[i] = g < lo ? kDark : g > hi ? kBright : 0;
    }
    return true;
}

// Needs room for w entries in rows, as a fully bright row lists every column. Labels aren't
// updated while filling, so a filled pixel never serves as the edge of another gap.
bool GM_OverExposureAreaFill(uint8_t* gray, const uint8_t* label, uint16_t* rows, int h, int w) {
    if (gray == nullptr || label == nullptr || rows == nullptr) return false;
    for (int y = 0; y < h; ++y) {
        const std::size_t o = static_cast<std::size_t>(y) * w;
        int count = 0;
        for (int x = 0; x < w; ++x)
            if (label[o + x] == kBright) rows[count++] = static_cast<uint16_t>(x);
        for (int k = 0; k + 1 < count; ++k) {
            const int a = rows[k], b = std::min<int>(rows[k + 1], w);
            // Counts the pixels strictly between the two columns. Columns 10 and 13 leave 2,
            // filled outright; 10 and 15 leave 4, filled only if one of them is dark; 10 and 31
            // leave 20, the longest gap considered.
            const int gap = b - a - 1;
            if (gap < 1 || gap > kGmMaxGapPixels) continue;
            bool fill = gap <= 2;
            for (int x = a + 1; !fill && x < b; ++x) fill = label[o + x] == kDark;
            if (fill) std::memset(gray + o + a + 1, 255, static_cast<std::size_t>(gap));
        }
    }
    return true;
}

unsigned int GM_GrayMapping(GM_INPARAS* in, GM_OUTPARAS* out, const char* log) {
    return GM_GrayMapping(in, out, log, PP_TeamSize());
}

unsigned int GM_GrayMapping(GM_INPARAS* in, GM_OUTPARAS* out, const char* log, int team) {
    unsigned int succ = GM_SUCCESS;
    auto* b = in != nullptr ? static_cast<GM_GLB_BUFFERS*>(in->pThisGlbBuffer) : nullptr;
    if (b == nullptr || b->pstGlbVars == nullptr || out == nullptr) {
        DBG_Append(log, "\n------ GM_FAIL_INVALID_INOUT_POINTER: %s\n", kGbkBadGlbVars);
        return GM_FAIL_INVALID_INOUT_POINTER;
    }
    GM_GLBVAR& v = *b->pstGlbVars;
    const bool cost = in->bEnableCalcCostTime == 1;
    CalcCostTime mark{};
    if (cost) DBG_StartMark(&mark);
    // A changed fGamma takes effect only once bEnableInitOnce is set again. Without a table the
    // flag stays set, so the build waits for a later run.
    if (v.bEnableInitOnce == 1 && b->puiGammaLUT != nullptr) {
        GM_UpdateGammaLUT(&v, b->puiGammaLUT, v.fGamma, kGmGrayIntZoom, kGmGammaIntZoom);
        v.bEnableInitOnce = 0;
    }
    if (cost) out->fCostTimeMS_InitOnce = DBG_MarkMS(&mark, true);

    // The image's own size, and only as far as the work buffers reach.
    const int w = in->usWidth, h = in->usHeight;
    // Widened before multiplying, because two 16-bit sides can exceed an int. Once fits holds, n
    // is within an int capacity and the later casts lose nothing.
    const long long n = static_cast<long long>(w) * h;
    const bool fits = n >= 1 && n <= b->iTempGrayPixels && w <= b->iRowIndexEntries;
    if (v.bEnableGrayMapping == 1) {
        if (in->pusInGray == nullptr || out->pucOutGray == nullptr || b->puiGammaLUT == nullptr ||
            b->pucTempGrayImg == nullptr || !fits) {
            succ |= GM_FAIL_INVALID_INOUT_POINTER | GM_FAIL_GRAY_GAMMA_TRANSFER;
            DBG_Append(log, "\n    GM_FAIL_GRAY_GAMMA_TRANSFER: %s\n", kGbkGammaFailed);
            return succ;
        }
        const uint16_t* src = in->pusInGray;
        uint8_t* tmp = b->pucTempGrayImg;
        const uint32_t* table = b->puiGammaLUT;
        const int len = static_cast<int>(n);
        // Mapped into the work plane because the output may share the input's memory: writing byte
        // 1000 there would destroy 16-bit pixel 500, which another thread may not have read yet.
        qo::lanes::ForEach(len, team, [&](int i) { tmp[i] = GM_MapGray(src[i], v, table); });
        std::memcpy(out->pucOutGray, tmp, static_cast<std::size_t>(len));
        if (cost) out->fCostTimeMS_GrayGammaTrans = DBG_MarkMS(&mark, true);
    }
    // Works on the output image itself, so with gray mapping switched off it labels and fills
    // whatever 8-bit pixels the caller put there.
    if (v.bEnableGlassHoleFill == 1) {
        if (out->pucOutGray == nullptr || b->pucTempGrayImg == nullptr || b->pusRowOverExposureIndex == nullptr ||
            !fits) {
            return succ | GM_FAIL_INVALID_INOUT_POINTER;
        }
        // The fill runs only after marking succeeds, since it would otherwise read stale contents
        // of the work plane as labels.
        if (!GM_OverExposureAreaMarking(out->pucOutGray, b->pucTempGrayImg, v.usMinLabelThresh,
                                        v.usMaxLabelThresh, static_cast<int>(n)) ||
            !GM_OverExposureAreaFill(out->pucOutGray, b->pucTempGrayImg, b->pusRowOverExposureIndex, h, w)) {
            succ |= GM_FAIL_INVALID_INOUT_POINTER;
        }
        if (cost) out->fCostTimeMS_OverExposureHoleFill = DBG_MarkMS(&mark, true);
    }
    return succ;
}

}  // namespace NAMESPACE_PP
