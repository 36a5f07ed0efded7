/*
 * Describes how the sub-frames of a burst are ordered for each use case, and classifies the work
 * mode and calibration data that go with them. A constant table stores positions as formulas in
 * the phase count P, so one row serves every phase setting; the lookup turns them into indices and
 * counts the sub-frames. The remaining functions hold no state: they derive the work mode,
 * recognise the calibration version, repair a binning type that contradicts the image sizes, and
 * decide whether calibration and work geometry fit together.
 */
#include "correction/frame_layout.h"

#include <array>
#include <cstring>

#include "base/log_file.h"

namespace NAMESPACE_CORR {
namespace {

// A sub-frame position k * P + c for the phase count P, or none.
struct Pos {
    // Counts whole phase groups that come before this position; c then adds the single images in
    // front of it.
    signed char k = 0;
    signed char c = -1;  // with k == 0: -1 means none
    constexpr int At(int p) const { return k * p + c; }
};
// Relies on the member defaults k = 0 and c = -1, so changing those defaults would turn every
// empty table entry into a real position.
constexpr Pos kNone{};
constexpr Pos At(int k, int c) { return Pos{static_cast<signed char>(k), static_cast<signed char>(c)}; }

// One use case: how many frequencies it has, whether each has background phases, and where each
// group or single image starts. Unused array entries hold kNone, and entry f belongs to frequency
// f.
struct UsecaseRow {
    unsigned char ucModFreqsNum;
    unsigned char ucIsHasBgPhase;
    unsigned char ucBgNum;
    std::array<Pos, 4> firstPhase;
    std::array<Pos, 4> firstBgPhase;
    std::array<Pos, 2> bg;
    Pos gray;
};

// Position 0 is a real place, the first sub-frame, and differs from kNone only through c.
constexpr Pos P0 = At(0, 0);
constexpr std::array<Pos, 4> kNo4{kNone, kNone, kNone, kNone};
constexpr std::array<Pos, 2> kNo2{kNone, kNone};

// Rows 1..32; row 0 stands for every unknown id.
constexpr std::array<UsecaseRow, 33> kUsecases{{
    {0, 0, 0, kNo4, kNo4, kNo2, kNone},
    /* 1 GRAY */ {0, 0, 0, kNo4, kNo4, kNo2, P0},
    /* 2 BG */ {0, 0, 1, kNo4, kNo4, {P0, kNone}, kNone},
    /* 3 GRAY_BG */ {0, 0, 1, kNo4, kNo4, {At(0, 1), kNone}, P0},
    /* 4 BG_GRAY */ {0, 0, 1, kNo4, kNo4, {P0, kNone}, At(0, 1)},
    /* 5 SF */ {1, 0, 0, {P0, kNone, kNone, kNone}, kNo4, kNo2, kNone},
    /* 6 SF_GRAY */ {1, 0, 0, {P0, kNone, kNone, kNone}, kNo4, kNo2, At(1, 0)},
    /* 7 SF_BG */ {1, 0, 1, {P0, kNone, kNone, kNone}, kNo4, {At(1, 0), kNone}, kNone},
    /* 8 SF_GRAY_BG */ {1, 0, 1, {P0, kNone, kNone, kNone}, kNo4, {At(1, 1), kNone}, At(1, 0)},
    /* 9 SF_BG_GRAY */ {1, 0, 1, {P0, kNone, kNone, kNone}, kNo4, {At(1, 0), kNone}, At(1, 1)},
    /* 10 BG_GRAY_BG_SF */ {1, 0, 2, {At(0, 3), kNone, kNone, kNone}, kNo4, {P0, At(0, 2)}, At(0, 1)},
    /* 11 BG_SF_BG_GRAY */ {1, 0, 2, {At(0, 1), kNone, kNone, kNone}, kNo4, {P0, At(1, 1)}, At(1, 2)},
    // 12 also carries a second gray at P + 2, counted in the sub-frames but not used.
    /* 12 GRAY_BG_SF_GRAY_BG */ {1, 0, 2, {At(0, 2), kNone, kNone, kNone}, kNo4, {At(0, 1), At(1, 3)}, P0},
    /* 13 SF_BGPH */ {1, 1, 0, {P0, kNone, kNone, kNone}, {At(1, 0), kNone, kNone, kNone}, kNo2, kNone},
    /* 14 SF_BGPH_GRAY */ {1, 1, 0, {P0, kNone, kNone, kNone}, {At(1, 0), kNone, kNone, kNone}, kNo2, At(2, 0)},
    /* 15 DF */ {2, 0, 0, {P0, At(1, 0), kNone, kNone}, kNo4, kNo2, kNone},
    /* 16 DF_GRAY */ {2, 0, 0, {P0, At(1, 0), kNone, kNone}, kNo4, kNo2, At(2, 0)},
    /* 17 DF_BG */ {2, 0, 1, {P0, At(1, 0), kNone, kNone}, kNo4, {At(2, 0), kNone}, kNone},
    /* 18 DF_GRAY_BG */ {2, 0, 1, {P0, At(1, 1), kNone, kNone}, kNo4, {At(2, 1), kNone}, At(1, 0)},
    /* 19 DF_BG_GRAY */ {2, 0, 1, {P0, At(1, 1), kNone, kNone}, kNo4, {At(1, 0), kNone}, At(2, 1)},
    /* 20 DF_BGPH */ {2, 1, 0, {P0, At(2, 0), kNone, kNone}, {At(1, 0), At(3, 0), kNone, kNone}, kNo2, kNone},
    /* 21 DF_BGPH_GRAY */
    {2, 1, 0, {P0, At(2, 0), kNone, kNone}, {At(1, 0), At(3, 1), kNone, kNone}, kNo2, At(3, 0)},
    /* 22 DF_BGPH_BG_GRAY */
    {2, 1, 1, {P0, At(2, 1), kNone, kNone}, {At(1, 1), At(3, 2), kNone, kNone}, {At(3, 1), kNone}, At(1, 0)},
    /* 23 TF */ {3, 0, 0, {P0, At(1, 0), At(2, 0), kNone}, kNo4, kNo2, kNone},
    /* 24 TF_GRAY */ {3, 0, 0, {P0, At(1, 0), At(2, 0), kNone}, kNo4, kNo2, At(3, 0)},
    /* 25 TF_BG */ {3, 0, 1, {P0, At(1, 0), At(2, 0), kNone}, kNo4, {At(3, 0), kNone}, kNone},
    /* 26 TF_GRAY_BG */ {3, 0, 1, {P0, At(1, 0), At(2, 1), kNone}, kNo4, {At(3, 1), kNone}, At(2, 0)},
    /* 27 TF_BG_GRAY */ {3, 0, 1, {P0, At(1, 0), At(2, 1), kNone}, kNo4, {At(2, 0), kNone}, At(3, 1)},
    /* 28 FF */ {4, 0, 0, {P0, At(1, 0), At(2, 0), At(3, 0)}, kNo4, kNo2, kNone},
    /* 29 FF_GRAY */ {4, 0, 0, {P0, At(1, 0), At(2, 0), At(3, 0)}, kNo4, kNo2, At(4, 0)},
    /* 30 FF_BG */ {4, 0, 1, {P0, At(1, 0), At(2, 0), At(3, 0)}, kNo4, {At(4, 0), kNone}, kNone},
    /* 31 FF_GRAY_BG */ {4, 0, 1, {P0, At(1, 0), At(2, 0), At(3, 1)}, kNo4, {At(4, 1), kNone}, At(3, 0)},
    /* 32 FF_BG_GRAY */ {4, 0, 1, {P0, At(1, 0), At(2, 0), At(3, 1)}, kNo4, {At(3, 0), kNone}, At(4, 1)},
}};

// A negative c marks an empty entry only when k is 0, which is why both members are tested.
constexpr bool IsSet(Pos pos) { return !(pos.k == 0 && pos.c < 0); }
// Positions are returned as signed char so that -1 can mean absent. The largest formula in the
// table is 4 * P + 1, so P may go up to 31 before an index passes 127.
signed char Resolve(Pos pos, int p) { return IsSet(pos) ? static_cast<signed char>(pos.At(p)) : -1; }

}  // namespace

// Looks up the row for the use case and evaluates it for the phase count found in
// pucDepthPhaseNum, which is an input although it is passed by pointer. For use case 22 with P = 4
// the phases start at 0 and 9, the background phases at 5 and 14, the gray is at 4 and the
// background at 13, in 18 sub-frames.
void GLB_GetThisUsecaseFrameMode(unsigned char ucUsecaseID, unsigned char* pucSubFrmsNum,
                                 unsigned char* pucModFreqsNum, unsigned char* pucDepthPhaseNum,
                                 unsigned char* pucIsHasBgPhases, unsigned char* pucBgNum,
                                 signed char* c1stPhaseIdx, signed char* c1stBgPhaseIdx,
                                 signed char* pcBgIdx, signed char* pcGrayIdx) {
    // pucBgNum is left out of this test because it is optional. If a required pointer is null, no
    // output is written at all.
    if (pucSubFrmsNum == nullptr || pucModFreqsNum == nullptr || pucDepthPhaseNum == nullptr ||
        pucIsHasBgPhases == nullptr || c1stPhaseIdx == nullptr || c1stBgPhaseIdx == nullptr ||
        pcBgIdx == nullptr || pcGrayIdx == nullptr) {
        return;
    }
    *pucSubFrmsNum = 0;
    *pucModFreqsNum = 0;
    *pucIsHasBgPhases = 0;
    if (pucBgNum != nullptr) *pucBgNum = 0;
    // Filling with -1 sets every byte to 0xFF, which reads back as -1 in each signed char. The
    // lengths 4 and 2 are the array sizes the caller must supply.
    std::memset(c1stPhaseIdx, -1, 4);
    std::memset(c1stBgPhaseIdx, -1, 4);
    std::memset(pcBgIdx, -1, 2);
    *pcGrayIdx = -1;
    // An unknown id returns here with the defaults just written, zero counts and -1 indices, so
    // callers can tell it by a sub-frame count of 0.
    if (ucUsecaseID < 1 || ucUsecaseID > 32) return;

    const UsecaseRow& row = kUsecases[ucUsecaseID];
    const int p = *pucDepthPhaseNum;
    for (int f = 0; f < 4; ++f) {
        c1stPhaseIdx[f] = Resolve(row.firstPhase[f], p);
        c1stBgPhaseIdx[f] = Resolve(row.firstBgPhase[f], p);
    }
    pcBgIdx[0] = Resolve(row.bg[0], p);
    pcBgIdx[1] = Resolve(row.bg[1], p);
    *pcGrayIdx = Resolve(row.gray, p);

    // P per frequency, doubled with background phases, one each for the gray and the first
    // background; use cases 10 and 11 add their second background, 12 a second gray and a
    // second background.
    int subFrames = p * row.ucModFreqsNum * (row.ucIsHasBgPhase ? 2 : 1);
    // Only the first background is counted from the table, and the branches below add the rest.
    // Use case 12 with P = 4 gives 4 + 1 + 1 + 2 = 8, which matches its second background at P + 3
    // = 7, the last index.
    subFrames += IsSet(row.gray) ? 1 : 0;
    subFrames += IsSet(row.bg[0]) ? 1 : 0;
    if (ucUsecaseID == CORR_USECASE_ID_BG_GRAY_BG_SF || ucUsecaseID == CORR_USECASE_ID_BG_SF_BG_GRAY) {
        subFrames += 1;
    } else if (ucUsecaseID == CORR_USECASE_ID_GRAY_BG_SF_GRAY_BG) {
        subFrames += 2;
    }
    *pucSubFrmsNum = static_cast<unsigned char>(subFrames);
    *pucModFreqsNum = row.ucModFreqsNum;
    *pucIsHasBgPhases = row.ucIsHasBgPhase;
    if (pucBgNum != nullptr) *pucBgNum = row.ucBgNum;
}

// Runs the full lookup and keeps only the sub-frame count, so the count has a single definition.
// The by-value phase count is a local copy whose address can serve as the input pointer. Returns 0
// for an unknown use case.
unsigned char GLB_GetThisUsecaseImagesNum(unsigned char ucUsecaseID, unsigned char ucDepthPhaseNum) {
    unsigned char subFrames = 0, freqs = 0, bgPhases = 0, bgNum = 0;
    signed char phase[4], bgPhase[4], bg[2], gray = -1;
    GLB_GetThisUsecaseFrameMode(ucUsecaseID, &subFrames, &freqs, &ucDepthPhaseNum, &bgPhases, &bgNum,
                                phase, bgPhase, bg, &gray);
    return subFrames;
}

// Returns 0 both for unknown ids and for use cases with only gray or background images, so 0 alone
// does not mean the id is invalid.
unsigned char GLB_GetThisUsecaseModFreqsNum(unsigned char ucUsecaseID) {
    return (ucUsecaseID >= 1 && ucUsecaseID <= 32) ? kUsecases[ucUsecaseID].ucModFreqsNum : 0;
}

ARITH_WORK_MODE GLB_SetArithWorkMode(unsigned char ucModFreqsNum, unsigned char ucIsHasGray,
                                     unsigned char ucBgNum) {
    // Gray and background matter only when there are no modulation frequencies; from one frequency
    // on, the count alone decides the mode.
    switch (ucModFreqsNum) {
    case 0:
        if (ucIsHasGray == 1) return ucBgNum >= 1 ? WORK_MODE_GRAY_BG : WORK_MODE_GRAY;
        return ucBgNum >= 1 ? WORK_MODE_BG : WORK_MODE_UNKNOWN;
    case 1: return WORK_MODE_SFREQ;
    case 2: return WORK_MODE_DFREQ;
    case 3: return WORK_MODE_TFREQ;
    case 4: return WORK_MODE_FFREQ;
    default: return WORK_MODE_UNKNOWN;
    }
}

// Recognises the layout by a text tag that starts 4 bytes into the block. There is no length
// argument, so the caller must provide at least 14 readable bytes, the offset plus the longest tag
// compared.
CALI_PARAS_VERSION GLB_GetCaliParasVersion(const char* pcCaliParas) {
    if (pcCaliParas == nullptr) return CALI_PARAS_UNKNOWN;
    const char* text = pcCaliParas + 4;
    // "CALI0300 V" is the newer layout although it begins like the older one.
    if (std::memcmp(text, "CALI0300 V", 10) == 0) return CALI_PARAS_V3_1;
    if (std::memcmp(text, "CALI0301", 8) == 0) return CALI_PARAS_V3_1;
    // Must stay after the 10-character test, since this shorter prefix matches the newer tag as
    // well.
    if (std::memcmp(text, "CALI0300", 8) == 0) return CALI_PARAS_V3;
    return CALI_PARAS_UNKNOWN;
}

// Derives the binning type from the ratio of raw to calibrated size and overwrites the stored type
// when the two disagree. A raw size of 640 x 480 with a calibrated size of 320 x 240 gives ratios
// 2 and 2, hence 2x2.
void GLB_CheckAndCorrectCaliBinningType(unsigned char* pucCaliBinningType,
                                        unsigned short usCaliPixelRawResoWidth,
                                        unsigned short usCaliPixelRawResoHeight,
                                        unsigned short usCaliWidth, unsigned short usCaliHeight,
                                        std::FILE* fpLog) {
    // Zero sizes are turned away here because both are divisors below.
    if (pucCaliBinningType == nullptr || usCaliWidth == 0 || usCaliHeight == 0) return;
    const int rx = usCaliPixelRawResoWidth / usCaliWidth;
    const int ry = usCaliPixelRawResoHeight / usCaliHeight;
    // OFF stands for ratios 1 and 1 and for every pair not listed below, such as 3 and 3. The
    // integer division drops remainders, so sizes that do not divide evenly can still match a
    // listed pair.
    CORR_PIXEL_BINNING_MODE implied = CORR_PIXEL_BINNING_OFF;
    if (rx == 2 && ry == 1) implied = CORR_PIXEL_BINNING_1x2;
    else if (rx == 1 && ry == 2) implied = CORR_PIXEL_BINNING_2x1;
    else if (rx == 2 && ry == 2) implied = CORR_PIXEL_BINNING_2x2;
    else if (rx == 4 && ry == 4) implied = CORR_PIXEL_BINNING_4x4;
    if (*pucCaliBinningType == implied) return;
    // The old value is logged before the overwrite and the new one after it, so the order of these
    // steps matters.
    qo::StreamLog(fpLog, "\nAbnormal in calibration file:\n");
    qo::StreamLog(fpLog, "------ eCaliBinningMode = %d\n", *pucCaliBinningType);
    qo::StreamLog(fpLog, "       but usCaliHeight = %d, usCaliWidth = %d\n", usCaliHeight, usCaliWidth);
    *pucCaliBinningType = static_cast<unsigned char>(implied);
    qo::StreamLog(fpLog, "------ Notice: eCaliBinningMode has been corrected as %d\n", *pucCaliBinningType);
}

namespace {

bool IsBinningOn(CORR_PIXEL_BINNING_MODE mode) { return mode >= 1 && mode <= 4; }
// A step of 0 counts the same as 1, meaning no pixels are skipped; a start away from the origin is
// enough to make the image reduced.
bool IsReduced(unsigned short startX, unsigned short startY, unsigned char stepX, unsigned char stepY) {
    return startX != 0 || startY != 0 || stepX >= 2 || stepY >= 2;
}

}  // namespace

// Sorts the pair by what the calibration looks like first: binned, reduced, or full size. Only a
// full-size calibration accepts every work geometry; the other two demand the same setting on the
// work side.
CALI_CORR_PIXEL_MODE GLB_IsCaliAndCorrPixelModeMatch(const GLB_CALI_SENSOR_STATUS* pstCali,
                                                     const GLB_WORK_SENSOR_STATUS* pstWork,
                                                     unsigned short usOutWidth,
                                                     unsigned short usOutHeight) {
    if (pstCali == nullptr || pstWork == nullptr) return CALI_CORR_DISMATCH;
    const bool caliReduced = IsReduced(pstCali->usCaliPixelRoiStartX, pstCali->usCaliPixelRoiStartY,
                                       pstCali->ucCaliPixelLowResoStepX, pstCali->ucCaliPixelLowResoStepY);
    const bool workReduced = IsReduced(pstWork->usPixelRoiStartX, pstWork->usPixelRoiStartY,
                                       pstWork->ucPixelLowResoStepX, pstWork->ucPixelLowResoStepY);
    const bool caliBinning = IsBinningOn(pstCali->eCaliBinningMode);
    const bool workBinning = IsBinningOn(pstWork->ePixelBinningMode);

    // Binning and a reduced region are not combined here: either side being reduced is a mismatch,
    // even when the binning modes agree. The output size is not compared in this branch.
    if (caliBinning) {
        if (caliReduced) return CALI_CORR_DISMATCH;
        return (pstCali->eCaliBinningMode == pstWork->ePixelBinningMode && workBinning && !workReduced)
                   ? CALI_CORR_BINNING_ONLY
                   : CALI_CORR_DISMATCH;
    }
    if (caliReduced) {
        // Start and step must be equal on both axes, and the calibrated image must cover the
        // output. With equal starts and steps, a 320 x 240 calibration serves a 320 x 200 output
        // but not a 640 x 480 one.
        const bool same = !workBinning && workReduced &&
                          pstWork->usPixelRoiStartX == pstCali->usCaliPixelRoiStartX &&
                          pstWork->usPixelRoiStartY == pstCali->usCaliPixelRoiStartY &&
                          pstWork->ucPixelLowResoStepX == pstCali->ucCaliPixelLowResoStepX &&
                          pstWork->ucPixelLowResoStepY == pstCali->ucCaliPixelLowResoStepY &&
                          pstCali->usCaliWidth >= usOutWidth && pstCali->usCaliHeight >= usOutHeight;
        return same ? CALI_CORR_RR_ONLY : CALI_CORR_DISMATCH;
    }
    // The calibration is full size and unbinned here, so the work side decides: a column step of
    // 2, for example, gives CALI_FULL_OFF_ONLY.
    return (!workReduced && !workBinning) ? CALI_CORR_FULL_OFF : CALI_FULL_OFF_ONLY;
}

}  // namespace NAMESPACE_CORR
