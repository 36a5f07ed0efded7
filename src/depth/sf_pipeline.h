// Single-frequency depth pipeline (SP_): the two phase-difference planes of one modulation
// frequency become depth in distance steps (with the wiggling, fixed-pattern phase,
// temperature and manual offsets subtracted and negative depths wrapped by whole cycles),
// amplitude and flags, all of the output size.
#pragma once

#include <cstdint>

#include "qo_namespaces.h"
#include "qo_types.h"

namespace NAMESPACE_CORR {

struct Global_Buffer_Pointer;
struct Debug_CostTimesInfo_RunCorrection;
struct Debug_MonitorPointInfo;

typedef struct SFreqPipelineInputParas {
    Global_Buffer_Pointer* pstGlbBuffers;
    int16_t* psPhaseDiff[2];  // x ("31") and y ("42"), usInWidth x usInHeight
    uint16_t usInWidth;
    uint16_t usInHeight;
    uint16_t usOutWidth;
    uint16_t usOutHeight;
    BBOOL bSkipInvalidDigitalBinningCols;  // 1: output pixel p reads input element 2p
    uint8_t ucFreqID;                      // frequency f of the frame, 0 .. 3
    float fUnitOfDepth;                    // millimetres per distance step of f
    // Diagnostics records of the correction library (opaque here): the frame step stores the
    // monitored pixel's values into pstMonitorPntInfo while bEnableMonitorPnt is 1; the cost
    // record is filled by the caller around the whole step.
    Debug_CostTimesInfo_RunCorrection* pstCostTimeRun;
    BBOOL bEnableMonitorPnt;
    int32_t iMonitorPnt;
    Debug_MonitorPointInfo* pstMonitorPntInfo;
    // When all four are given, the phase differences are formed here from the planes (A, B, C, D)
    // of the phase-difference step (x = A - B, y = C - D, saturated as that step does) and
    // psPhaseDiff is not read; the planes have the input size.
    const uint16_t* pusDiffTerms[4];
} SP_INPARAS;

// The caller's planes of N = usOutWidth x usOutHeight pixels. Flags arrive initialised; only
// bit 0 (weak signal, in the variants that mark it) and the wrap count in bits 3 and 4 change.
typedef struct SFreqPipelineOutputParas {
    int32_t* piOutDepth;
    uint16_t* pusOutAmp;
    FLAG_PIXEL* pcOutFlag;
} SP_OUTPARAS;

// What one variant needs besides the two records, resolved by the frame step. Tables are
// read-only during the pass; every image is indexed by the output pixel.
typedef struct SFreqPipelineFrameParas {
    const int32_t* piAtan2LUT;  // 4096 entries
    int32_t iThPhSubLow31;      // |x| below it marks a weak signal
    int32_t iTOffsetLSB;
    // Wiggling error per whole millimetre of raw distance; null when there is no correction,
    // which subtracts nothing and reads no table (the base-frequency error image gets zeros).
    const int32_t* piLUTErrLSB;
    int32_t iLUTErrLSBLen;       // at least 1 with a table
    int32_t iLUTDistLSB_Start;   // millimetre of entry 0
    int32_t* piWigCorrErrImageLSB;             // base-frequency variants: wiggling error per pixel
    int32_t* piBaseFreqDepthLSBBeforeWigCorr;  // base-frequency variants: phase per pixel
    // Without a table: 1 when the base-frequency images already hold what the pass would leave
    // there that matters (zero errors; the raw phase only ever indexes the table, all zeros),
    // so the pass may skip both. Mirrored binning frames write them regardless.
    BBOOL bBaseFreqImagesHeld;
    const int32_t* piFPPNErrImageLSB;          // N entries; null: nothing subtracted, nothing read
    int32_t iManualOffsetLSB;
    const int32_t* piOut2PhaseCoorMap;  // mirror variants: phase-difference element of each pixel
    int iTeamSize;                      // threads per parallel region; below 1 counts as 1
    // With a wiggling table, for the variants without the base-frequency outputs: the phase
    // less its wiggling error for every phase the arctangent can give (SP_BuildWigCorrPhaseLUT
    // from this record), read instead of the two tables. Null: the two tables are read.
    const int32_t* piWigCorrPhaseLUT;
} SP_FRMPARAS;

// Entries of the corrected-phase table: one row of kAtan2LutLen per eighth of a turn.
inline constexpr int kWigCorrPhaseLUTLen = 8 * 4096;

// Fills `piOut` (kWigCorrPhaseLUTLen entries) from the arctangent and wiggling tables, the
// unit and the table start and length of `pstFrm`: entry 4096k + i, i < 4095, is the phase
// 3750k + atan[i] less the wiggling error the pass would subtract from it (wrapping), and entry
// 4096k + 4095 the same for the phase 3750k itself (k = 0 and 4 are the phases of y = 0).
// Runs on pstFrm->iTeamSize threads.
void SP_BuildWigCorrPhaseLUT(const SP_FRMPARAS* pstFrm, float fUnitOfDepth, int32_t* piOut);

// One variant: mirror (inputs through the coordinate map, scalar only), digital binning
// (inputs at 2p; vector prefix of N rounded down to 16) or plain (vector prefix of N rounded
// down to 4), with or without the base-frequency outputs. The scalar remainder sets or clears
// the weak-signal bit in the plain mirror, binning mirror and binning variants only (the binning
// base-frequency mirror variant leaves it, as it always has).
template <bool kMirror, bool kBinning, bool kBase>
void SP_PipelineVariant(const SP_INPARAS* pstInParas, const SP_OUTPARAS* pstOutParas, const SP_FRMPARAS* pstFrm);

// The vector prefix alone; returns the number of output pixels it did (iOutLenSimd).
template <bool kBinning, bool kBase>
int SP_PipelineVector(const SP_INPARAS* pstInParas, const SP_OUTPARAS* pstOutParas, const SP_FRMPARAS* pstFrm);

inline constexpr auto SP_Pipeline = &SP_PipelineVariant<false, false, false>;
inline constexpr auto SP_Pipeline_Mirror = &SP_PipelineVariant<true, false, false>;
inline constexpr auto SP_Pipeline_DBinning = &SP_PipelineVariant<false, true, false>;
inline constexpr auto SP_Pipeline_DBinning_Mirror = &SP_PipelineVariant<true, true, false>;
inline constexpr auto SP_Pipeline_BaseFreq = &SP_PipelineVariant<false, false, true>;
inline constexpr auto SP_Pipeline_BaseFreq_Mirror = &SP_PipelineVariant<true, false, true>;
inline constexpr auto SP_Pipeline_DBinning_BaseFreq = &SP_PipelineVariant<false, true, true>;
inline constexpr auto SP_Pipeline_DBinning_BaseFreq_Mirror = &SP_PipelineVariant<true, true, true>;

inline constexpr auto SP_Pipeline_SIMD = &SP_PipelineVector<false, false>;
inline constexpr auto SP_Pipeline_BaseFreq_SIMD = &SP_PipelineVector<false, true>;
inline constexpr auto SP_Pipeline_DBinning_SIMD = &SP_PipelineVector<true, false>;
inline constexpr auto SP_Pipeline_DBinning_BaseFreq_SIMD = &SP_PipelineVector<true, true>;

// Output pixel p (below N) by the one-lane rule, its phase differences read where the variant
// reads them (the coordinate map, element 2p under binning, else p; from the planes or the four
// terms): the raw table phase and the wiggling error the pass subtracts from it (0 without a
// table). Reads only; for the monitored pixel.
struct SP_PIXELTRACE {
    int32_t iPhaseLSB;
    int32_t iWigErrLSB;
};
SP_PIXELTRACE SP_TracePixel(const SP_INPARAS* pstInParas, const SP_FRMPARAS* pstFrm, int p);

// The variant the frame parameters and the input record call for: mirror when the coordinate
// map is given, binning when bSkipInvalidDigitalBinningCols is 1, base frequency when both
// base-frequency images are given. The records are used as they are (the frame step checks them).
void SP_RunPipelineVariant(const SP_INPARAS* pstInParas, const SP_OUTPARAS* pstOutParas, const SP_FRMPARAS* pstFrm);

}  // namespace NAMESPACE_CORR
