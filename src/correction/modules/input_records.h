// What the modules' input-record setters and frame steps share: the handle test, the frequency
// slot, the per-frequency fields, the cost-time slot of an image kind and the one-frequency step.
#pragma once

#include <cstdint>

#include "correction/correction_driver.h"
#include "correction/correction_handle.h"
#include "qo_namespaces.h"

namespace NAMESPACE_CORR {

inline bool CRR_HasFixVars(const GLB_BUFFERS* g) { return g != nullptr && g->pstGlbFixVars != nullptr; }

// Frequency slot for the per-frequency setters: 4 or more falls back to 0.
inline int CRR_SlotOf(uint8_t ucFreqID) { return ucFreqID < 4 ? ucFreqID : 0; }

// Modulation frequency in whole MHz (truncated); values a u16 cannot hold are clamped.
inline uint16_t CRR_TruncMHz(float f) {
    if (!(f > 0.0f)) return 0;
    if (f >= 65535.0f) return 65535;
    return static_cast<uint16_t>(f);
}

// Fields every per-frequency record shares: output size and the frequency's unit, id and MHz.
template <class Rec>
void CRR_SetFrequencyFields(const GLB_FIXVAR& v, Rec* r, int f) {
    r->usWidth = v.usOutWidth;
    r->usHeight = v.usOutHeight;
    r->fUnitOfDepth = v.fThisUnitOfDepthMM[f];
    r->ucFreqID = static_cast<uint8_t>(f);
    r->usModFreqMHZ = CRR_TruncMHz(v.fModFreqsMHZ[f]);
}

// FPN and LUMA records have the same fields.
template <class Rec>
void CRR_SetGrayModuleRecord(GLB_BUFFERS* g, Rec* r, void* block, BBOOL bEnableCalcCostTime) {
    const GLB_FIXVAR& v = *g->pstGlbFixVars;
    r->pThisGlbBuffer = block;
    r->usWidth = v.usOutWidth;
    r->usHeight = v.usOutHeight;
    r->bThisWorkStatusChanged = v.bThisWorkStatusChanged;
    r->ePixelGrayBgMode = v.ePixelGrayBgMode;
    r->bEnableCalcCostTime = bEnableCalcCostTime;
}

// Cost-time slot of an image kind: depth 0, amplitude 1, gray 2, background 3; -1 for others.
inline int CRR_CostSlotOf(IMAGE_TYPE eImageType) {
    switch (eImageType) {
        case IMAGE_TYPE_DEPTH: return 0;
        case IMAGE_TYPE_AMP: return 1;
        case IMAGE_TYPE_GRAY: return 2;
        case IMAGE_TYPE_BG: return 3;
        default: return -1;
    }
}

// One per-frequency module step: the module's record of the frequency, its whole correction with
// a zeroed timing record, and on a non-zero word the module's bit and run-log line.
template <class In, class Info, class Fill, class Correct>
void CRR_RunDepthStep(GLB_BUFFERS* h, int32_t* piDepth, unsigned int uiModuleBit, unsigned int* puiAbnormalFlag,
                      unsigned char ucEnableLogFile, Fill fill, Correct correct) {
    if (!CRR_HasFixVars(h)) return;
    In in{};
    fill(&in);
    Info info{};
    if (correct(piDepth, &in, &info) != 0)
        CRR_ReportModuleFailure(uiModuleBit, IMAGE_TYPE_DEPTH, puiAbnormalFlag, ucEnableLogFile);
}

}  // namespace NAMESPACE_CORR
