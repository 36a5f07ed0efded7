/*
 * Proposes the next exposure time for phase or gray frames from statistics over a grid of image
 * blocks. An entry point checks its input, presets the outputs to no update, and lets RunVariant
 * build the grid when due before running the variant's adjustment. The adjustment measures the
 * blocks, tests one of them for overexposure, scales the current time toward a target level, and
 * passes the result through limits, a filter and a dead band. Grid, thresholds and the two filters
 * live in the variables and carry over between frames, so the variables must be initialized and
 * the dynamic buffers allocated before the first frame.
 */
#include "depth/auto_exposure.h"

#include <algorithm>
#include <cstdlib>

#include "base/lanes.h"
#include "base/team_size.h"
#include "depth/module_block.h"
#include "depth/sensor_steps.h"
#include "imgproc/image_statistics.h"

namespace NAMESPACE_CORR {
namespace {

// Edge of a block in sensor pixels. The edge in image pixels follows from the sensor step, for
// instance 40 / 2 = 20.
constexpr int kBlockSensorPixels = 40;
constexpr int kIntTimeMinUS = 50;
constexpr int kIntTimeMaxUS = 2000;
constexpr float kIntTimeStepUS = 50.0f;
constexpr int kDeadBandUS = 20;
constexpr int kGrayTargetLevel = 400;
constexpr uint16_t kPhaseZeroLevel = 2048;
constexpr uint8_t kSaturationBit = 0x02;

AE_GLB_BUFFERS* BlockOf(void* p) { return static_cast<AE_GLB_BUFFERS*>(p); }

bool SizeOk(int w, int h) { return w >= 1 && w <= kRawWidth && h >= 1 && h <= kRawHeight; }

// Inclusive range [lo, hi] of one axis brought into 0 .. size - 1; false when it is a single
// position or empty.
bool ClampAxis(int a, int b, int size, int* lo, int* hi) {
    // Ends outside the image move to its border, so a range that lies wholly outside collapses:
    // 700 to 800 on an axis of 320 becomes 319 to 319 and is refused.
    const auto into = [size](int v) { return v >= size ? size - 1 : (v < 0 ? 0 : v); };
    *lo = into(std::min(a, b));
    *hi = into(std::max(a, b));
    return *hi > *lo;
}

RECT16S BlockRect(const AE_GLBVAR& v, int k) {
    RECT16S r{};
    AE_GetBlockRect(k, v.iBlockStartY, v.iBlockStartX, v.iBlockHeight, v.iBlockWidth, v.iBlockNumX, &r);
    return r;
}

int BlockCount(const AE_GLBVAR& v) { return v.iBlockNumX * v.iBlockNumY; }

// Selected mean / deviation: the flag image picks the pixels when there is one.
float BlockMean(uint16_t* img, FLAG_PIXEL* flag, int w, int h, RECT16S r) {
    return flag != nullptr ? IP_CalcMeanOfImageROI_Select(img, flag, w, h, r) : IP_CalcMeanOfImageROI(img, w, h, r);
}
float BlockStd(uint16_t* img, FLAG_PIXEL* flag, int w, int h, RECT16S r) {
    return flag != nullptr ? IP_CalcStdOfImageROI_Select(img, flag, w, h, r) : IP_CalcStdOfImageROI(img, w, h, r);
}

// Index of the largest value; ties go to the later block.
template <class T>
int ArgMaxLast(const T* values, int n) {
    // With n of 0 this still returns 0, so callers depend on the grid set-up refusing a grid
    // without blocks. The values 5, 9, 9 give index 2.
    int best = 0;
    for (int k = 1; k < n; ++k)
        if (values[k] >= values[best]) best = k;
    return best;
}

uint32_t CheckPhase(const AE_INPARAS_PHASE* in, uint32_t* abnormal) {
    // Nothing can be read from a null input, so this value is returned alone; the entry points
    // compare against it to leave early.
    if (in == nullptr) return AE_FAIL_INVALID_INPARA;
    uint32_t st = AE_SUCCESS;
    if (in->pThisGlbBuffer == nullptr) st |= AE_FAIL_INVALID_THIS_GLB_BUFFER;
    // A missing repair callback is noted as abnormal and leaves the status as it is, so it does
    // not reject the frame.
    if (in->pfnRepairBadPixels == nullptr || in->pRepairCtx == nullptr) *abnormal |= AE_ABNORMAL_INVALID_GLB_BUFFER_BP;
    for (const uint16_t* p : in->pusPhases)
        if (p == nullptr) st |= AE_FAIL_INVALID_IN_PHASE_IMG;
    if (in->pusAmp == nullptr) st |= AE_FAIL_INVALID_IN_AMP_IMG;
    if (in->pstFlag == nullptr) st |= AE_FAIL_INVALID_INPUT_IMG;  // the statistics select by it
    if (!SizeOk(in->usWidth, in->usHeight)) st |= AE_FAIL_INVALID_INSIZE;
    return st;
}

uint32_t CheckGray(const AE_INPARAS_GRAY* in) {
    if (in == nullptr) return AE_FAIL_INVALID_INPARA;
    uint32_t st = AE_SUCCESS;
    if (in->pThisGlbBuffer == nullptr) st |= AE_FAIL_INVALID_THIS_GLB_BUFFER;
    if (in->pusGray == nullptr) st |= AE_FAIL_INVALID_IN_GRAY_IMG;
    if (!SizeOk(in->usWidth, in->usHeight)) st |= AE_FAIL_INVALID_INSIZE;
    return st;
}

// Shared frame opening: no update, next time = current once the input passed, variables needed.
template <class In>
uint32_t InitEachFrame(const In* in, uint32_t checked, uint16_t current, BBOOL* update, uint16_t* next) {
    *update = 0;
    // On rejected input the next time keeps whatever the caller had stored there; only the update
    // flag is defined.
    if (checked != AE_SUCCESS) return checked;
    *next = current;
    // The checks have already refused a null buffer, so the block can be read from here on.
    const AE_GLB_BUFFERS* block = BlockOf(in->pThisGlbBuffer);
    return block->pstGlbVars == nullptr ? AE_FAIL_INVALID_GLB_VARS_POINTER : AE_SUCCESS;
}

// Grid set-up when due, then the variant's adjustment. Nothing with the switch off.
template <class In, class Adjust>
uint32_t RunVariant(In* in, uint32_t status, Adjust adjust) {
    // This is only a cast. After a failed check the block may be null, and the order of the two
    // tests below keeps it from being read in that case.
    AE_GLB_BUFFERS* block = BlockOf(in->pThisGlbBuffer);
    if (status != AE_SUCCESS || block->pstGlbVars->bEnableCorrect == 0) return status;
    uint32_t abnormal = AE_NORMAL;
    AE_InitOnce(block, in->usWidth, in->usHeight, in->stSensorStatus, &status, &abnormal);
    // The adjustment divides the image by the stored grid, so it runs only when the set-up added
    // no failure.
    if (status == AE_SUCCESS) status = adjust(*block);
    return status;
}

}  // namespace

// ---- Block grid ---------------------------------------------------------------------------

void AE_SetBlock(int iWidth, int iHeight, GLB_WORK_SENSOR_STATUS stSensorStatus, RECT16S rsAERoiRect,
                 AE_GLBVAR* pstGlbVars, uint32_t* puiSuccFlag, uint32_t* puiAbnormalFlag) {
    if (pstGlbVars == nullptr || puiSuccFlag == nullptr || puiAbnormalFlag == nullptr) return;
    int sx = 0, sy = 0;
    SensorStepsOfWorkPixel(stSensorStatus, &sx, &sy);
    if (sx < 1 || sy < 1) {  // a step of 0 never comes from the frame road; it would divide by 0
        *puiSuccFlag |= AE_FAIL_INVALID_BLOCK_SIZE;
        return;
    }
    // A step of 2 gives blocks of 20 image pixels. A step above 40 would divide to 0, so at least
    // one pixel is kept.
    int bh = std::max(kBlockSensorPixels / sy, 1);
    int bw = std::max(kBlockSensorPixels / sx, 1);

    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    const bool xOk = ClampAxis(rsAERoiRect.sXL, rsAERoiRect.sXR, iWidth, &x0, &x1);
    const bool yOk = ClampAxis(rsAERoiRect.sYT, rsAERoiRect.sYB, iHeight, &y0, &y1);
    if (!xOk || !yOk) {
        // One unusable axis discards the region on both axes and the whole image is used. This
        // counts as abnormal, not as a failure, so exposure control continues.
        x0 = 0, x1 = iWidth - 1, y0 = 0, y1 = iHeight - 1;
        *puiAbnormalFlag |= AE_ABNORMAL_INVALID_ROI_INSIZE;
    }
    const int rw = x1 - x0 + 1;
    const int rh = y1 - y0 + 1;
    // A region smaller than a block shrinks the block to fit, which leaves one block on that axis
    // instead of none.
    bw = std::min(bw, rw);
    bh = std::min(bh, rh);
    const int nx = bw > 0 ? rw / bw : 0;
    const int ny = bh > 0 ? rh / bh : 0;

    AE_GLBVAR& v = *pstGlbVars;
    v.iBlockWidth = bw;
    v.iBlockHeight = bh;
    v.iBlockNumX = nx;
    v.iBlockNumY = ny;
    // Whole blocks rarely fill the region, so the grid is centered in it. A region 330 wide with
    // blocks of 20 holds 16 blocks, 320 pixels, and starts 5 pixels in; an odd remainder leaves
    // its extra pixel on the far side.
    v.iBlockStartX = x0 + ((rw - nx * bw) >> 1);
    v.iBlockStartY = y0 + ((rh - ny * bh) >> 1);
    if (bw < 1 || bh < 1) *puiSuccFlag |= AE_FAIL_INVALID_BLOCK_SIZE;
    // More blocks than the statistic arrays hold would write past them.
    if (nx < 1 || ny < 1 || nx * ny > kAEMaxBlocks) *puiSuccFlag |= AE_FAIL_INVALID_BLOCK_NUM;
    if (v.iBlockStartX < 0 || v.iBlockStartY < 0) *puiSuccFlag |= AE_FAIL_INVALID_BLOCK_START;
}

BBOOL AE_IsRoiChanged(RECT16S a, RECT16S b) {
    return (a.sXL != b.sXL || a.sYT != b.sYT || a.sXR != b.sXR || a.sYB != b.sYB) ? 1 : 0;
}

void AE_InitOnce(AE_GLB_BUFFERS* pstGlbBuffer, int iWidth, int iHeight, GLB_WORK_SENSOR_STATUS stSensorStatus,
                 uint32_t* puiSuccFlag, uint32_t* puiAbnormalFlag) {
    if (pstGlbBuffer == nullptr || pstGlbBuffer->pstGlbVars == nullptr) {
        *puiSuccFlag |= AE_FAIL_INVALID_GLB_VARS_POINTER;
        return;
    }
    AE_GLBVAR& v = *pstGlbBuffer->pstGlbVars;
    // A kept grid must still lie inside the image it is used on, or its statistics would read
    // past the image.
    const bool inside = v.iBlockStartX + v.iBlockNumX * v.iBlockWidth <= iWidth &&
                        v.iBlockStartY + v.iBlockNumY * v.iBlockHeight <= iHeight;
    // Four conditions lead to a rebuild: a request through bEnableInitOnce, no grid yet, a grid
    // that does not fit this image, or a region that differs from the one last used.
    if (v.bEnableInitOnce != 1 && v.bHasSetBlock == 1 && inside &&
        AE_IsRoiChanged(v.rsAERoiRect, v.rsAERoiRect_Pre) == 0)
        return;
    uint32_t st = AE_SUCCESS;
    // The region is passed by value while the variables it came from are written through the
    // pointer, so filling in the grid cannot disturb it.
    AE_SetBlock(iWidth, iHeight, stSensorStatus, v.rsAERoiRect, &v, &st, puiAbnormalFlag);
    *puiSuccFlag |= st;
    // The request flag and the remembered region change only after success, so a pending request
    // or region change is taken up again on the next call.
    if (st != AE_SUCCESS) return;
    v.bHasSetBlock = 1;
    v.rsAERoiRect_Pre = v.rsAERoiRect;
    v.bEnableInitOnce = 0;
}

void AE_GetBlockRect(int k, int iBlockStartY, int iBlockStartX, int iBlockHeight, int iBlockWidth, int iBlockNumX,
                     RECT16S* prsRect) {
    if (prsRect == nullptr || iBlockNumX < 1) return;
    // Blocks are numbered row by row. With 16 blocks per row, block 18 is row 1, column 2; with a
    // start of 5 and a width of 20 it covers x from 45 to 64, both ends included.
    const int r = k / iBlockNumX;
    const int c = k % iBlockNumX;
    const int x = iBlockStartX + c * iBlockWidth;
    const int y = iBlockStartY + r * iBlockHeight;
    *prsRect = RECT16S{static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(x + iBlockWidth - 1),
                       static_cast<int16_t>(y + iBlockHeight - 1)};
}

// ---- Statistics -----------------------------------------------------------------------------

BBOOL AE_IsOverExpose(const uint16_t* pusImg, int iWidth, RECT16S r, uint16_t usStandardMean,
                      uint16_t usOverExposeThres) {
    if (pusImg == nullptr) return 0;
    const int w = r.sXR - r.sXL + 1;
    const int h = r.sYB - r.sYT + 1;
    // The rectangle is inclusive, so one with equal ends still has one pixel; a reversed one is
    // empty and counts as not overexposed.
    if (w < 1 || h < 1) return 0;
    long count = 0;
    for (int y = r.sYT; y <= r.sYB; ++y) {
        const uint16_t* row = pusImg + static_cast<long>(y) * iWidth;
        // The comparison adds 0 or 1, and deviations in both directions count. Around 2048 with a
        // threshold of 240, the samples 1800 and 2300 are both outliers, at distances of 248 and
        // 252.
        for (int x = r.sXL; x <= r.sXR; ++x) count += std::abs(int{row[x]} - int{usStandardMean}) > usOverExposeThres;
    }
    // More than one percent of the block must deviate. A block of 20 by 20 has a limit of about 4
    // pixels, so 5 outliers report overexposure and a few stray pixels do not.
    return static_cast<float>(count) > 0.01f * static_cast<float>(w * h) ? 1 : 0;
}

void AE_CalcPhaseMeanImg(uint16_t* const* ph, uint16_t* pusPhaseMean, int iLen) {
    if (ph == nullptr || pusPhaseMean == nullptr || iLen < 1) return;
    // Sums of four 12-bit samples fit 16 bits; the 32-bit sum keeps wider samples exact as well.
    qo::lanes::ForEach(iLen, qo::TeamSize(), [&](int i) {
        // The shift divides by four and drops the fraction: 2048, 2049, 2050 and 2051 sum to 8198
        // and give 2049.
        pusPhaseMean[i] = static_cast<uint16_t>((uint32_t{ph[0][i]} + ph[1][i] + ph[2][i] + ph[3][i]) >> 2);
    });
}

// Marks only: a pixel that passes keeps its bit as it was (the depth road's saturation marks
// must survive), on every pixel alike.
void AE_UpdatAbnormalFlag(const AE_INPARAS_GRAY* in, uint16_t usStandardMean, uint16_t usContrastThres) {
    if (in == nullptr || in->pusGray == nullptr || in->pusAmp == nullptr || in->pstFlag == nullptr) return;
    const int n = in->usWidth * in->usHeight;
    qo::lanes::ForEach(n, qo::TeamSize(), [&](int i) {
        // The limit grows with the pixel's own amplitude: amplitude 10 and threshold 5 allow a
        // distance of 50, so gray 2110 against 2048, a distance of 62, gets marked. The product is
        // taken in 32 bits because two 16-bit factors can exceed 16 bits.
        const uint32_t scaled = uint32_t{in->pusAmp[i]} * usContrastThres;
        const uint32_t dist = static_cast<uint32_t>(std::abs(int{in->pusGray[i]} - int{usStandardMean}));
        // With an amplitude of 0 the limit is 0, and a pixel is marked as soon as its gray value
        // differs from the standard level.
        if (scaled < dist) in->pstFlag[i].ucFlagValue |= kSaturationBit;
    });
}

// ---- Proposal -------------------------------------------------------------------------------

int32_t AE_AdjustPhase(uint16_t t, BBOOL bOverExposed, uint16_t usOptimalAmpl, uint16_t usMaxBlockAmp) {
    // An overexposed block has no reliable level to scale by, so the time is cut by a fixed
    // factor: 1000 becomes 600.
    if (bOverExposed == 1) return static_cast<int32_t>(0.6f * static_cast<float>(t));
    const int32_t a = usMaxBlockAmp == 0 ? 1 : usMaxBlockAmp;
    // Scales the time by target over measured amplitude: 500 with a target of 200 and an amplitude
    // of 100 proposes 1000. Raising the time to the minimum first lets it grow from 0, and an
    // amplitude of 0 counts as 1 to avoid dividing by zero.
    return std::max<int32_t>(t, kIntTimeMinUS) * usOptimalAmpl / a;
}

int32_t AE_AdjustGray(uint16_t t, BBOOL bOverExposed, uint16_t usGrayDistance) {
    if (bOverExposed == 1) return static_cast<int32_t>(0.6f * static_cast<float>(t));
    const int32_t g = usGrayDistance == 0 ? 1 : usGrayDistance;
    // Same scaling as for phase, toward the fixed gray level: 500 at a distance of 800 proposes
    // 500 * 400 / 800 = 250.
    return std::max<int32_t>(t, kIntTimeMinUS) * kGrayTargetLevel / g;
}

uint16_t AE_LimitIntTimeStep(int32_t p) {
    // Clamped before the grid rounding: the step count is 16 bits wide, so a large proposal
    // would otherwise wrap to a short time.
    p = std::clamp<int32_t>(p, kIntTimeMinUS, kIntTimeMaxUS);
    // Adding a half before the cut rounds to the nearest step: 130 / 50 = 2.6 becomes 3 and yields
    // 150, while 124 yields 100.
    const auto k = static_cast<uint16_t>(static_cast<float>(p) / kIntTimeStepUS + 0.5f);
    return static_cast<uint16_t>(static_cast<float>(k) * kIntTimeStepUS);
}

uint16_t AE_LimitIntTime(int32_t p, BBOOL bLowExposureMode) {
    // Steps of 50 are coarse for short times, so the low mode keeps the exact proposal: 70 stays
    // 70 instead of becoming 50. Both paths end in the same limits.
    const int32_t v = bLowExposureMode == 1 ? p : AE_LimitIntTimeStep(p);
    return static_cast<uint16_t>(std::clamp<int32_t>(v, kIntTimeMinUS, kIntTimeMaxUS));
}

void AE_InitFilterInfo(AE_INTFILTER* f) {
    if (f == nullptr) return;
    *f = AE_INTFILTER{};
    // The filter advances the index before it writes, so -1 puts the first value into entry 0.
    f->iFilterIndex = -1;
}

uint16_t AE_FilterIntTime(AE_INTFILTER* f, uint16_t v) {
    if (f == nullptr) return v;
    // A time at the minimum bypasses the average and clears the history, so the next longer time
    // takes effect at once instead of being pulled down by old entries.
    if (v < kIntTimeMinUS + 1) {
        AE_InitFilterInfo(f);
        return kIntTimeMinUS;
    }
    // A corrupted index still lands inside the list.
    const int at = ((f->iFilterIndex + 1) % kAEFilterLen + kAEFilterLen) % kAEFilterLen;
    f->usIntTimeList[at] = v;
    f->iFilterIndex = at;
    // The clamp before the increment keeps the count between 1 and kAEFilterLen, which also bounds
    // the summing loop and rules out a division by zero.
    f->iFilterTotalFrms = std::clamp(f->iFilterTotalFrms, 0, kAEFilterLen - 1) + 1;
    if (f->iFilterTotalFrms == 1) return v;
    uint32_t sum = 0;
    // After a reset the list fills from entry 0, so the first iFilterTotalFrms entries are the
    // valid ones. Once the ring is full, their order does not matter to a mean. Times of 500 and
    // then 600 return 550.
    for (int i = 0; i < f->iFilterTotalFrms; ++i) sum += f->usIntTimeList[i];
    return static_cast<uint16_t>(sum / static_cast<uint32_t>(f->iFilterTotalFrms));
}

void AE_FinishProposal(AE_INTFILTER* pstFilter, uint16_t t, int32_t iProposalUS, BBOOL* pbUpdateIntTime,
                       uint16_t* pusNextIntTimeUS) {
    // Low mode applies when about 0.4 of the current time is below 50: a time of 100 qualifies
    // with 40, a time of 200 does not with 80.
    const BBOOL low = static_cast<float>(t) * 0.39999998f < 50.0f ? 1 : 0;
    const uint16_t filtered = AE_FilterIntTime(pstFilter, AE_LimitIntTime(iProposalUS, low));
    // Small changes are suppressed so the time does not jitter: at 500, a filtered 515 keeps 500
    // and reports no update. The value has already entered the filter by then, so the history
    // moves on even in frames without an update.
    if (std::abs(int{filtered} - int{t}) <= kDeadBandUS) {
        *pbUpdateIntTime = 0;
        *pusNextIntTimeUS = t;
        return;
    }
    *pbUpdateIntTime = 1;
    *pusNextIntTimeUS = filtered;
}

// ---- Entry points -----------------------------------------------------------------------------

uint32_t AE_AutoExposureTimeOfPhase(AE_INPARAS_PHASE* in, BBOOL* pbUpdateIntTime, uint16_t* pusNextIntTimeUS) {
    if (pbUpdateIntTime == nullptr || pusNextIntTimeUS == nullptr) return AE_FAIL_INVALID_INPARA;
    uint32_t abnormal = AE_NORMAL;
    const uint32_t checked = CheckPhase(in, &abnormal);
    // This is the result for a null input. It has to leave here because the next call reads the
    // current time from the input.
    if (checked == AE_FAIL_INVALID_INPARA) {
        *pbUpdateIntTime = 0;
        return checked;
    }
    const uint32_t status =
        InitEachFrame(in, checked, in->usCurrExposureTimeUS_Phase, pbUpdateIntTime, pusNextIntTimeUS);
    return RunVariant(in, status, [&](AE_GLB_BUFFERS& block) -> uint32_t {
        AE_GLBVAR& v = *block.pstGlbVars;
        const int w = in->usWidth, h = in->usHeight, n = w * h;
        // The averaging writes one entry per pixel, so the image must fit the length recorded at
        // allocation.
        if (block.pusPhaseMeanImg == nullptr || n > block.iPhaseMeanImgLen) return AE_FAIL_INVALID_ALLOCAT_BUFFER;
        AE_CalcPhaseMeanImg(in->pusPhases, block.pusPhaseMeanImg, n);
        // The repair works on the averaged image and has to come before the statistics, which read
        // that image next.
        if (in->pfnRepairBadPixels != nullptr) in->pfnRepairBadPixels(in->pRepairCtx, block.pusPhaseMeanImg, in);
        if (block.pusBlksMean == nullptr || block.pfBlksStd == nullptr) return AE_FAIL_INVALID_ALLOCAT_BUFFER;

        const int blocks = BlockCount(v);
        for (int k = 0; k < blocks; ++k) {
            const RECT16S r = BlockRect(v, k);
            // The two statistics use different images: the deviation comes from the averaged
            // phases and the mean from the amplitude. The first picks the block to test for
            // overexposure, the second drives the scaling of the time.
            block.pfBlksStd[k] = BlockStd(block.pusPhaseMeanImg, in->pstFlag, w, h, r);
            block.pusBlksMean[k] = static_cast<uint16_t>(BlockMean(in->pusAmp, in->pstFlag, w, h, r));
        }
        // The 16-phase mode halves the threshold, so the default of 240 becomes 120.
        const uint16_t thres = in->stSensorStatus.ePixelPhaseMode == CORR_PIXEL_PHASE_MODE_16
                                   ? static_cast<uint16_t>(v.usOverExposurePhaseThres >> 1)
                                   : v.usOverExposurePhaseThres;
        // Only the block with the largest deviation is tested, not the whole grid. It may be a
        // different block from the one with the largest amplitude used below.
        const BBOOL over = AE_IsOverExpose(block.pusPhaseMeanImg, w, BlockRect(v, ArgMaxLast(block.pfBlksStd, blocks)),
                                           kPhaseZeroLevel, thres);
        const uint16_t a = block.pusBlksMean[ArgMaxLast(block.pusBlksMean, blocks)];
        const uint16_t t = in->usCurrExposureTimeUS_Phase;
        AE_FinishProposal(&v.stIntTimeFilter_Phase, t, AE_AdjustPhase(t, over, v.usOptimalAmpl, a), pbUpdateIntTime,
                          pusNextIntTimeUS);
        return AE_SUCCESS;
    });
}

uint32_t AE_AutoExposureTimeOfGray(AE_INPARAS_GRAY* in, BBOOL* pbUpdateIntTime, uint16_t* pusNextIntTimeUS) {
    if (pbUpdateIntTime == nullptr || pusNextIntTimeUS == nullptr) return AE_FAIL_INVALID_INPARA;
    const uint32_t checked = CheckGray(in);
    if (checked == AE_FAIL_INVALID_INPARA) {
        *pbUpdateIntTime = 0;
        return checked;
    }
    const uint32_t status = InitEachFrame(in, checked, in->usCurrExposureTimeUS_Gray, pbUpdateIntTime, pusNextIntTimeUS);
    return RunVariant(in, status, [&](AE_GLB_BUFFERS& block) -> uint32_t {
        AE_GLBVAR& v = *block.pstGlbVars;
        const int w = in->usWidth, h = in->usHeight;
        // Outside the normal gray mode, levels are measured as distances from 2048 instead of from
        // 0.
        const uint16_t s = in->eGrayValueMode != CORR_PIXEL_GRAYBG_MODE_NORMAL ? kPhaseZeroLevel : 0;
        // Marking comes before the block means because those select their pixels through the same
        // flag image. It does nothing when the amplitude or flag image is absent.
        AE_UpdatAbnormalFlag(in, s, v.usContrastThres);
        if (block.pusBlksMean == nullptr) return AE_FAIL_INVALID_ALLOCAT_BUFFER;

        const int blocks = BlockCount(v);
        for (int k = 0; k < blocks; ++k)
            block.pusBlksMean[k] = static_cast<uint16_t>(BlockMean(in->pusGray, in->pstFlag, w, h, BlockRect(v, k)));
        const int brightest = ArgMaxLast(block.pusBlksMean, blocks);
        const BBOOL over = AE_IsOverExpose(in->pusGray, w, BlockRect(v, brightest), s, v.usOverExposureGrayThres);
        // The time is scaled by the distance from the standard level, not the raw mean: a mean of
        // 2848 against 2048 gives 800.
        const auto g = static_cast<uint16_t>(std::abs(int{block.pusBlksMean[brightest]} - int{s}));
        const uint16_t t = in->usCurrExposureTimeUS_Gray;
        // Gray frames have their own filter, so their times are not averaged with those of phase
        // frames.
        AE_FinishProposal(&v.stIntTimeFilter_Gray, t, AE_AdjustGray(t, over, g), pbUpdateIntTime, pusNextIntTimeUS);
        return AE_SUCCESS;
    });
}

// ---- Life cycle -------------------------------------------------------------------------------

AE_GLB_BUFFERS* AE_AllocateFixGlbBuffers() { return AllocateModuleBlock<AE_GLB_BUFFERS>(); }

void AE_ReleaseDynBuffers(void* pGlbBuffer) {
    AE_GLB_BUFFERS* block = BlockOf(pGlbBuffer);
    if (block == nullptr) return;
    // An image supplied from outside belongs to its owner; only one allocated here is freed. The
    // pointer and length are cleared in both cases.
    if (block->bAllocate_PhaseMeanImg == 1) GLB_Free(block->pusPhaseMeanImg);
    block->pusPhaseMeanImg = nullptr;
    block->bAllocate_PhaseMeanImg = 0;
    block->iPhaseMeanImgLen = 0;
    GLB_FreeAndNull(block->pusBlksMean);
    GLB_FreeAndNull(block->pfBlksStd);
    block->uiDynBufferBytes = 0;
}

void AE_AllocateDynGlbBuffers(void* pGlbBuffer, int iImgLen, uint16_t* pusPhaseMeanImgOuter) {
    AE_GLB_BUFFERS* block = BlockOf(pGlbBuffer);
    if (block == nullptr) return;
    AE_ReleaseDynBuffers(block);  // a second allocation replaces the first
    const int len = std::max(iImgLen, 0);
    if (pusPhaseMeanImgOuter != nullptr) {
        // The borrowed image must hold iImgLen entries and outlive its use here. It is not counted
        // in the byte total, which covers only memory allocated by this block.
        block->pusPhaseMeanImg = pusPhaseMeanImgOuter;
        block->iPhaseMeanImgLen = len;
    } else {
        block->bAllocate_PhaseMeanImg = 1;
        block->pusPhaseMeanImg = static_cast<uint16_t*>(GLB_Calloc(static_cast<std::size_t>(len), sizeof(uint16_t)));
        // On failure the length stays at 0 from the release above. Nothing is returned to the
        // caller; the phase adjustment later finds the null pointer and reports the missing
        // buffer.
        if (block->pusPhaseMeanImg != nullptr) {
            block->iPhaseMeanImgLen = len;
            block->uiDynBufferBytes += static_cast<uint32_t>(len * sizeof(uint16_t));
        }
    }
    // The arrays have room for kAEMaxBlocks whatever the image size, so a new grid needs no new
    // allocation; the grid set-up refuses larger block counts.
    block->pusBlksMean = static_cast<uint16_t*>(GLB_Calloc(kAEMaxBlocks, sizeof(uint16_t)));
    if (block->pusBlksMean != nullptr) block->uiDynBufferBytes += kAEMaxBlocks * sizeof(uint16_t);
    block->pfBlksStd = static_cast<float*>(GLB_Calloc(kAEMaxBlocks, sizeof(float)));
    if (block->pfBlksStd != nullptr) block->uiDynBufferBytes += kAEMaxBlocks * sizeof(float);
}

void AE_InitGlbVars(void* pGlbBuffer) {
    AE_GLB_BUFFERS* block = BlockOf(pGlbBuffer);
    if (block == nullptr || block->pstGlbVars == nullptr) return;
    AE_GLBVAR& v = *block->pstGlbVars;
    const uint16_t contrast = v.usContrastThres;  // set only by the dynamic configuration
    // This also resets the region of interest, the enable switch and the grid, so settings other
    // than the contrast threshold have to be applied after this call.
    v = AE_GLBVAR{};
    // Requests a grid on the first frame, since the previous one was just wiped.
    v.bEnableInitOnce = 1;
    v.usOverExposurePhaseThres = 240;
    v.usOverExposureGrayThres = 2000;
    v.usOptimalAmpl = 200;
    v.usContrastThres = contrast;
    AE_InitFilterInfo(&v.stIntTimeFilter_Phase);
    AE_InitFilterInfo(&v.stIntTimeFilter_Gray);
}

void AE_ReleaseGlbBuffers(void** ppGlbBuffer) {
    if (ppGlbBuffer == nullptr || *ppGlbBuffer == nullptr) return;
    AE_GLB_BUFFERS* block = BlockOf(*ppGlbBuffer);
    // The dynamic buffers are reachable only through the block, so they are released while it
    // still exists.
    AE_ReleaseDynBuffers(block);
    GLB_Free(block->pstGlbVars);
    GLB_Free(block);
    *ppGlbBuffer = nullptr;
}

}  // namespace NAMESPACE_CORR
