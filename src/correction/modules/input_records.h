// What the modules' input-record setters and frame steps share: the handle test, the frequency
// slot, the per-frequency fields, the cost-time slot of an image kind and the one-frequency step.
#pragma once

#include <algorithm>
#include <cstdint>

#include "calibration_corrections/module_shape.h"
#include "correction/correction_driver.h"
#include "correction/correction_handle.h"
#include "correction/debug_state.h"
#include "correction/input_burst.h"
#include "correction/modules/module_steps.h"
#include "correction/run_log.h"
#include "base/log_file.h"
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

// The gray-image step of the FPN or LUMA module: its record, its correction (which may change the
// frame's gray zero level convention), on failure its bit and line; with the frame's cost record
// its times into the module's cost fields (the module marked timed). 1 when it succeeded.
template <class In, class Set, class Correct>
BBOOL CRR_RunGrayStep(GLB_BUFFERS* h, uint16_t* pusGray, unsigned int uiModuleBit, unsigned int* puiAbnormalFlag,
                      unsigned char ucEnableLogFile, DBG_CTIME_RUN* cost, Set set, Correct correct,
                      BBOOL DBG_CTIME_RUN::* timed, float DBG_CTIME_RUN::* total,
                      float DBG_CTIME_RUN::* initOnce, float DBG_CTIME_RUN::* preCalculate,
                      float DBG_CTIME_RUN::* correctTime) {
    if (!CRR_HasFixVars(h)) return 0;
    In in{};
    set(h, &in, cost != nullptr ? 1 : 0);
    ModuleCostTimes info{};
    const bool ok = correct(pusGray, &in, &h->pstGlbFixVars->eOutGrayValueMode, &info) == 0;
    if (!ok) CRR_ReportModuleFailure(uiModuleBit, IMAGE_TYPE_GRAY, puiAbnormalFlag, ucEnableLogFile);
    if (cost != nullptr) {
        cost->*timed = 1;
        cost->*total = info.fCostTimeMS_Total;
        cost->*initOnce = info.fCostTimeMS_InitOnce;
        cost->*preCalculate = info.fCostTimeMS_PreCalculate;
        cost->*correctTime = info.fCostTimeMS_Correct;
    }
    return ok ? 1 : 0;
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

// ---- What the depth-side drivers share

inline constexpr float kCrrNearZero = 1e-6f;

// The run log lent as a stream to a depth step; closed when the holder goes.
class CRR_RunLogStream : public qo::ScopedFile {
public:
    explicit CRR_RunLogStream(unsigned char ucEnableLogFile)
        : ScopedFile(ucEnableLogFile == 1 ? kRunLogFile : nullptr, "a") {}
};

// The diagnostics switches of a de-motion-blur or phase-difference record: its own timing with
// the frame's cost record, the monitor pixel while monitoring is on.
template <class Record>
void CRR_ArmDiagnostics(Record& r, const DBG_CTIME_RUN* cost, const DBG_MONIPNTINFO* info, int iMonitorPnt) {
    r.bEnableCalcCostTime = cost != nullptr ? 1 : 0;
    if (info == nullptr) return;
    r.bEnableMonitorPnt = 1;
    r.iMonitorPnt = iMonitorPnt;
}

// The missing-record lines of a fill driver; true when handle, records and fixed variables exist.
// Without outType the driver has one in/out record.
bool CRR_RecordsPresent(const char* driver, const char* inType, const void* in, const char* outType, const void* out,
                        const GLB_BUFFERS* h, unsigned char log);

inline void CRR_SetBits(unsigned int* puiWord, unsigned int uiBits) {
    if (puiWord != nullptr) *puiWord |= uiBits;
}

// The sub-frame of an index, or none for a negative or out-of-range index.
inline uint16_t* CRR_SubFrame(const GLB_FIXVAR& v, int id) {
    return id >= 0 && id < kMaxSubFrames ? v.pusInImgs[id] : nullptr;
}

inline int CRR_PhaseCount(const GLB_FIXVAR& v) { return std::min<int>(v.ucDepthPhaseNum, 4); }

// Phase images of frequency f into pusPhases; the phase-pointer checks of DMB and PDP. A missing
// first id misses every phase of the frequency (it never reaches into another frequency's
// sub-frames by adding k to -1).
void CRR_FillPhases(uint16_t* (&pusPhases)[4], const GLB_FIXVAR& v, int f, unsigned int* puiSuccFlag,
                    unsigned char log);

// A phase-difference plane of frequency f; its missing-plane bit and lines when it is null.
bool CRR_PhaseDiffPresent(int16_t* psPhaseDiff, int f, int id, unsigned int* puiSuccFlag, unsigned char log);

// The fields the de-motion-blur and phase-difference records share: frequency f's phases at
// the input size.
template <class Record>
void CRR_FillPhaseRecord(Record* p, void* pThisGlbBuffer, const GLB_FIXVAR& v, int f, unsigned int* puiSuccFlag,
                         unsigned char log) {
    *p = Record{};
    p->pThisGlbBuffer = pThisGlbBuffer;
    CRR_FillPhases(p->pusPhases, v, f, puiSuccFlag, log);
    p->usWidth = v.usInWidth;
    p->usHeight = v.usInHeight;
    p->ucFreqID = static_cast<uint8_t>(f);
    p->ucModFreqsNum = v.ucModFreqsNum;
    p->ucDepthPhaseNum = static_cast<uint8_t>(CRR_PhaseCount(v));
    p->bThisWorkStatusChanged = v.bThisWorkStatusChanged;
    p->iMonitorPnt = -1;
}

}  // namespace NAMESPACE_CORR
