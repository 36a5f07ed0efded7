#include "correction/calibration_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "correction/calibration_bytes.h"
#include "correction/calibration_payloads.h"
#include "correction/frame_layout.h"
#include "correction/modules/correction_module.h"
#include "base/log_file.h"

namespace NAMESPACE_CORR {
namespace {

void Message(std::FILE* fpLog, const char* text) { qo::StreamLog(fpLog, "\n%s\n", text); }

// Layout facts the two header decoders differ in.
struct HeaderLayout {
    uint64_t countsAt;      // offset of F (M follows)
    int maxModules;
    uint64_t orderBytes;    // bytes between the valid flags and the frequencies
    uint64_t geometryTail;  // bytes of the fixed fields from q on
};
constexpr HeaderLayout kLayoutV3{37, kCpd3MaxModules, 3, 14};
constexpr HeaderLayout kLayoutV31{53, kCpd3p1MaxModules, 0, 21};

// Steps shared by both decoders: length, counts, tables and geometry. Returns q (the offset of
// the geometry) or 0 after ORing the failure bits.
template <class Common>
uint64_t DecodeTables(CaliBytes& b, const HeaderLayout& layout, Common& h, std::FILE* fpLog, uint32_t& flag) {
    h.uiTotalBytesLen = b.U32(0);
    b.len = h.uiTotalBytesLen;
    if (h.uiTotalBytesLen == 0) {
        flag |= CPD3_CALIPARAS_FAIL_INVALID_CALI_FILELEN;
        Message(fpLog, "Calibration file load failed: uiTotalBytesLen = 0");
        return 0;  // nothing more can be read inside the block
    }
    h.ucCaliModFreqsNum = b.U8(layout.countsAt);
    h.ucParasModulesNum = b.U8(layout.countsAt + 1);
    if (!b.ok) {
        flag |= CPD3_CALIPARAS_FAIL_INVALID_CALI_FILELEN;
        qo::StreamLog(fpLog, "\nCalibration file load failed: uiTotalBytesLen = %u shorter than the header\n",
                      h.uiTotalBytesLen);
        return 0;
    }
    const int F = h.ucCaliModFreqsNum;
    const int M = h.ucParasModulesNum;
    if (F == 0) {
        flag |= CPD3_CALIPARAS_FAIL_INVALID_CALI_FREQNUM;
        Message(fpLog, "Calibration file load failed: ucCaliModFreqsNum = 0");
        return 0;
    }
    if (F > kCaliMaxFreqs) {
        flag |= CPD3_CALIPARAS_FAIL_INVALID_CALI_FREQNUM;
        qo::StreamLog(fpLog, "\nCalibration file load failed: ucCaliModFreqsNum = %d (> %d)\n", F, kCaliMaxFreqs);
        return 0;
    }
    if (M == 0) {
        flag |= CPD3_CALIPARAS_FAIL_INVALID_CALI_MODULENUM;
        Message(fpLog, "Calibration file load failed: ucParasModulesNum = 0");
        return 0;
    }
    if (M > layout.maxModules) {
        flag |= CPD3_CALIPARAS_FAIL_INVALID_CALI_MODULENUM;
        qo::StreamLog(fpLog, "\nCalibration file load failed: ucParasModulesNum = %d (> %d)\n", M, layout.maxModules);
        return 0;
    }
    const uint64_t ids = layout.countsAt + 2;
    const uint64_t valid = ids + 4ull * M;
    const uint64_t freqs = valid + M + layout.orderBytes;
    const uint64_t q = freqs + 4ull * F;
    if (!b.Fits(0, q + layout.geometryTail)) {
        flag |= CPD3_CALIPARAS_FAIL_INVALID_CALI_FILELEN;
        qo::StreamLog(fpLog, "\nCalibration file load failed: uiTotalBytesLen = %u shorter than the header\n",
                      h.uiTotalBytesLen);
        return 0;
    }
    for (int i = 0; i < M; ++i) h.uiParasFirstByteId[i] = b.U32(ids + 4ull * i);
    for (int i = 0; i < M; ++i) h.ucParasValidFlag[i] = b.U8(valid + i);
    for (int j = 0; j < F; ++j) h.usCaliModFreqMHZ[j] = b.U16(freqs + 2ull * j);
    for (int j = 0; j < F; ++j) h.usCaliExpoTimeUS[j] = b.U16(freqs + 2ull * F + 2ull * j);
    h.usCaliWidth = b.U16(q);
    h.usCaliHeight = b.U16(q + 2);
    h.usPixelRawResoWidth = b.U16(q + 4);
    h.usPixelRawResoHeight = b.U16(q + 6);
    h.usPixelOutStartRawX = b.U16(q + 8);
    h.usPixelOutStartRawY = b.U16(q + 10);
    h.ucCaliFlipMode = b.U8(q + 12);
    h.ucCaliBinningType = b.U8(q + 13);
    if (h.usCaliWidth != 0 && h.usCaliHeight != 0) {
        GLB_CheckAndCorrectCaliBinningType(&h.ucCaliBinningType, h.usPixelRawResoWidth, h.usPixelRawResoHeight,
                                           h.usCaliWidth, h.usCaliHeight, fpLog);
    }
    h.ucPixelLowResoStepX = 1;
    h.ucPixelLowResoStepY = 1;
    return q;
}

template <class Common>
void ResetCommon(Common& h) {
    uint32_t* ids = h.uiParasFirstByteId;
    uint8_t* valid = h.ucParasValidFlag;
    uint16_t* freqs = h.usCaliModFreqMHZ;
    uint16_t* expo = h.usCaliExpoTimeUS;
    h = Common{};
    h.uiParasFirstByteId = ids;
    h.ucParasValidFlag = valid;
    h.usCaliModFreqMHZ = freqs;
    h.usCaliExpoTimeUS = expo;
}

template <class Common>
bool HasArrays(const Common* h) {
    return h != nullptr && h->uiParasFirstByteId != nullptr && h->ucParasValidFlag != nullptr &&
           h->usCaliModFreqMHZ != nullptr && h->usCaliExpoTimeUS != nullptr;
}

template <class Common>
void CopyGeometry(const Common& h, GLB_CALI_SENSOR_STATUS& s) {
    s.usCaliWidth = h.usCaliWidth;
    s.usCaliHeight = h.usCaliHeight;
    s.usCaliPixelRawResoWidth = h.usPixelRawResoWidth;
    s.usCaliPixelRawResoHeight = h.usPixelRawResoHeight;
    s.usCaliPixelRoiStartX = h.usPixelOutStartRawX;
    s.usCaliPixelRoiStartY = h.usPixelOutStartRawY;
    s.ucCaliFlipMode = h.ucCaliFlipMode;
    s.eCaliBinningMode = static_cast<CORR_PIXEL_BINNING_MODE>(h.ucCaliBinningType);
    s.ucCaliPixelLowResoStepX = 1;
    s.ucCaliPixelLowResoStepY = 1;
}

// A maximum frequency is taken when it is a positive value that fits the 16-bit status field;
// anything else (0, negative, NaN, huge) counts as absent.
bool UsableMaxFreq(float f) { return f > 1e-6f && f < 65536.0f; }

bool GeometryChecks(const GLB_CALI_SENSOR_STATUS& s, std::FILE* fpLog) {
    if (s.usCaliWidth < 1 || s.usCaliWidth > kRawWidth || s.usCaliHeight < 1 || s.usCaliHeight > kRawHeight) {
        Message(fpLog, "Calibration file load failed: usCaliWidth or usCaliHeight invalid");
        return false;
    }
    if (s.usCaliPixelRawResoWidth < 1 || s.usCaliPixelRawResoWidth > kRawWidth || s.usCaliPixelRawResoHeight < 1 ||
        s.usCaliPixelRawResoHeight > kRawHeight) {
        Message(fpLog, "Calibration file load failed: usCaliPixelRawResoWidth or usCaliPixelRawResoHeight invalid");
        return false;
    }
    if (s.usCaliPixelRoiStartX >= s.usCaliPixelRawResoWidth || s.usCaliPixelRoiStartY >= s.usCaliPixelRawResoHeight) {
        Message(fpLog, "Calibration file load failed: usCaliPixelRoiStartX or usCaliPixelRoiStartY invalid");
        return false;
    }
    return true;
}

// The work slots of the handle as a set of bits (slot s is bit s).
unsigned AllWorkSlots(const GLB_FIXVAR& v) { return (1u << std::min<int>(v.ucModFreqsNum, 4)) - 1u; }

// The per-frequency records of the work slots in `slots` (T, FPPN, WIG, OFS), then what the
// handle takes from them (the driver type, which follows slot 0's temperature record); ids[s] is
// slot s's calibration id (-1: none).
void LoadSlotModules(const CaliBlockView& view, const char* pcFPPN, GLB_BUFFERS& h, GLB_FIXVAR& v, const int8_t* ids,
                     unsigned slots, std::FILE* fpLog) {
    for (const CorrModule* m : CORR_Modules()) {
        if (m->loadCaliSlot == nullptr) continue;
        for (int s = 0; s < 4; ++s)
            if ((slots >> s) & 1u) m->loadCaliSlot(h, view, v, s, ids[s], pcFPPN, fpLog);
    }
    for (const CorrModule* m : CORR_Modules()) {
        if (m->slotsLoaded != nullptr) m->slotsLoaded(h, v);
    }
}

// The modules with one record (each knows the layouts that carry it), then the per-slot ones.
void LoadModules(const CaliBlockView& view, const char* pcFPPN, GLB_BUFFERS& h, GLB_FIXVAR& v, const int8_t* ids,
                 std::FILE* fpLog) {
    for (const CorrModule* m : CORR_Modules()) {
        if (m->loadCali != nullptr) m->loadCali(h, view, v);
    }
    LoadSlotModules(view, pcFPPN, h, v, ids, AllWorkSlots(v), fpLog);
}

// Calibration id of each work slot for the slots' current frequencies; 255 arrives as -1.
template <class Common>
void SlotCaliIds(const GLB_FIXVAR& v, const Common& header, int8_t* ids) {
    uint8_t caliIds[4];
    CPD3_BindWorkSlotsToCaliFreqs(v.fModFreqsMHZ, header.usCaliModFreqMHZ, header.ucCaliModFreqsNum, caliIds);
    for (int s = 0; s < 4; ++s) ids[s] = static_cast<int8_t>(caliIds[s]);
}

// Binding, geometry and modules, once the header decoded. A module's record or payload array that
// could not be allocated leaves that module's calibration unloaded and sets
// CORR_INIT_FAIL_GLB_BUFFER_ALLOCATE in *puiInitSuccFlag (may be null); the other modules keep theirs.
template <class Common>
BBOOL LoadAfterHeader(const char* pc, const char* pcFPPN, const Common& header, GLB_BUFFERS& h, GLB_FIXVAR& v,
                      unsigned int* puiInitSuccFlag, std::FILE* fpLog) {
    int8_t ids[4];
    SlotCaliIds(v, header, ids);
    CopyGeometry(header, v.stCaliSensorStatus);
    if (!GeometryChecks(v.stCaliSensorStatus, fpLog)) return 0;
    unsigned int failed = 0;
    CaliBlockView view = CaliBlockViewOf(pc, &header);
    view.puiFailedAllocations = &failed;
    LoadModules(view, pcFPPN, h, v, ids, fpLog);
    if (failed != 0) {
        if (puiInitSuccFlag != nullptr) *puiInitSuccFlag |= CORR_INIT_FAIL_GLB_BUFFER_ALLOCATE;
        qo::StreamLog(fpLog, "\n    CORR_INIT_FAIL_GLB_BUFFER_ALLOCATE:\n");
        qo::StreamLog(fpLog, "    ------ %u calibration record(s) or payload array(s) allocated failed\n", failed);
    }
    return 1;
}

// Work slot s forgets the calibration frequency it held: the values of its per-slot records
// (the records stay allocated for the next load), its load results and its built tables, and its
// once steps are armed again, so that the next pass of module tables starts the slot afresh and
// no frame reads the old frequency's tables meanwhile.
void ForgetSlot(GLB_BUFFERS& h, int s) {
    for (const CorrModule* m : CORR_Modules()) {
        if (m->forgetSlot != nullptr) m->forgetSlot(h, s);
    }
}

// The per-slot records of `slots` again from a block whose header decodes.
template <class Header, class Decode>
BBOOL ReloadSlots(const char* pc, GLB_BUFFERS& h, GLB_FIXVAR& v, unsigned slots, Decode&& decode) {
    Header stored;
    uint32_t flag = 0;
    decode(pc, &stored.c, nullptr, &flag);
    if (flag != 0) return 0;
    int8_t ids[4];
    SlotCaliIds(v, stored.c, ids);
    for (int s = 0; s < 4; ++s)
        if ((slots >> s) & 1u) ForgetSlot(h, s);
    LoadSlotModules(CaliBlockViewOf(pc, &stored.c), nullptr, h, v, ids, slots, nullptr);
    return 1;
}

}  // namespace

uint32_t CaliBlockLength(const char* pcInCaliParas) {
    if (pcInCaliParas == nullptr) return 0;
    CaliBytes b;
    b.data = reinterpret_cast<const uint8_t*>(pcInCaliParas);
    b.len = 4;
    return b.U32(0);
}

namespace {

// Zeroes the record and its arrays, then decodes what both layouts share; `rest` reads the
// layout's own fields once the tables fit. Failure bits go to *puiSuccFlag.
template <class Common, class Rest>
void DecodeCommon(const char* pc, Common* h, const HeaderLayout& layout, std::FILE* fpLog, uint32_t* puiSuccFlag,
                  Rest&& rest) {
    if (h == nullptr || !HasArrays(h)) return;
    ResetCommon(*h);
    std::memset(h->uiParasFirstByteId, 0, sizeof(uint32_t) * layout.maxModules);
    std::memset(h->ucParasValidFlag, 0, layout.maxModules);
    std::memset(h->usCaliModFreqMHZ, 0, sizeof(uint16_t) * kCaliMaxFreqs);
    std::memset(h->usCaliExpoTimeUS, 0, sizeof(uint16_t) * kCaliMaxFreqs);
    uint32_t flag = 0;
    if (pc == nullptr) {
        flag |= CPD3_CALIPARAS_FAIL_INVALID_CALIPARA_POINTER;
        Message(fpLog, "Calibration file load failed: pcInCaliParas = NULL");
    } else {
        CaliBytes b;
        b.data = reinterpret_cast<const uint8_t*>(pc);
        b.len = 4;  // only the length itself until it is known
        const uint64_t q = DecodeTables(b, layout, *h, fpLog, flag);
        if (q != 0) rest(b, q);
    }
    if (puiSuccFlag != nullptr) *puiSuccFlag |= flag;
}

}  // namespace

void CPD3P1_LoadCaliParasFromIn_Common(const char* pcInCaliParas, CPD3P1_COMPARA* h, std::FILE* fpLog,
                                       uint32_t* puiSuccFlag) {
    DecodeCommon(pcInCaliParas, h, kLayoutV31, fpLog, puiSuccFlag, [h](CaliBytes& b, uint64_t q) {
        b.Bytes(4, h->cVersion, sizeof(h->cVersion) - 1);
        b.Bytes(13, h->cCaliArithVersion, sizeof(h->cCaliArithVersion) - 1);
        b.Bytes(29, h->cSensorID, sizeof(h->cSensorID) - 1);
        h->ucPixelPhaseMode = b.U8(q + 16);
        h->fErrPrecisionMM = b.F32(q + 17);
        // The optional fields follow while the read position is before module 0's payload.
        const uint64_t end = std::min<uint64_t>(h->uiParasFirstByteId[0], h->uiTotalBytesLen);
        uint64_t at = q + 21;
        if (at + 4 <= end) h->fMaxFreqMHz = b.F32(at), at += 4;
        if (at + 1 <= end) h->ucCaliWigType = b.U8(at), at += 1;
        if (at + 1 <= end) h->ucIsPluseMode = b.U8(at), at += 1;
        if (at + 1 <= end) h->ucIs2PhaseMode = b.U8(at);
    });
}

void CPD3_LoadCaliParasFromIn_Common(const char* pcInCaliParas, CPD3_COMPARA* h, std::FILE* fpLog,
                                     uint32_t* puiSuccFlag) {
    DecodeCommon(pcInCaliParas, h, kLayoutV3, fpLog, puiSuccFlag, [h](CaliBytes& b, uint64_t) {
        b.Bytes(4, h->cVersion, sizeof(h->cVersion) - 1);
        b.Bytes(13, h->cSensorID, sizeof(h->cSensorID) - 1);
        const uint64_t order = 39 + 5ull * h->ucParasModulesNum;
        h->ucIsLenCaliFirst = b.U8(order);
        h->ucIsTCaliFirst = b.U8(order + 1);
        h->ucOrderOfsWigFppn = b.U8(order + 2);
    });
}

void CPD3P1_GetCaliSensorStatus(const CPD3P1_COMPARA* h, GLB_CALI_SENSOR_STATUS* s) {
    if (h == nullptr || s == nullptr) return;
    CopyGeometry(*h, *s);
    s->usCaliMaxFreq = UsableMaxFreq(h->fMaxFreqMHz) ? static_cast<uint16_t>(h->fMaxFreqMHz) : 0;
    s->eCaliPhaseMode = static_cast<CORR_PIXEL_PHASE_MODE>(h->ucPixelPhaseMode);
}

void CPD3_GetCaliSensorStatus(const CPD3_COMPARA* h, GLB_CALI_SENSOR_STATUS* s) {
    if (h == nullptr || s == nullptr) return;
    CopyGeometry(*h, *s);
}

void CPD3_BindWorkSlotsToCaliFreqs(const float* pfModFreqsMHZ, const uint16_t* pusCaliModFreqMHZ, int iCaliFreqsNum,
                                   uint8_t* pucCaliIdOfSlot) {
    if (pucCaliIdOfSlot == nullptr) return;
    for (int s = 0; s < 4; ++s) {
        pucCaliIdOfSlot[s] = 255;
        if (pfModFreqsMHZ == nullptr || pusCaliModFreqMHZ == nullptr) continue;
        const float up = std::ceil(pfModFreqsMHZ[s]);
        if (!(up >= 0.0f && up <= 65535.0f)) continue;
        const auto mhz = static_cast<uint16_t>(up);
        for (int j = 0; j < std::min(iCaliFreqsNum, kCaliMaxFreqs); ++j) {
            if (pusCaliModFreqMHZ[j] != mhz) continue;
            pucCaliIdOfSlot[s] = static_cast<uint8_t>(j);
            break;
        }
    }
}

BBOOL CPD3P1_LoadCaliParasFromIn(const char* pc, const char* pcFPPN, const char* /*pcFPN*/, GLB_BUFFERS* pstGlbBuffers,
                                 GLB_FIXVAR* pstGlbFixVars, unsigned int* puiInitSuccFlag, std::FILE* fpLog) {
    if (pc == nullptr || pstGlbBuffers == nullptr || pstGlbFixVars == nullptr) return 0;
    CPD3P1_HEADER stored;
    CPD3P1_COMPARA& header = stored.c;
    uint32_t flag = 0;
    CPD3P1_LoadCaliParasFromIn_Common(pc, &header, fpLog, &flag);
    if (flag != 0) return 0;
    GLB_FIXVAR& v = *pstGlbFixVars;
    if (UsableMaxFreq(header.fMaxFreqMHz)) {
        v.bMaxFreqLoadFromCaliParas = 1;
        v.iMaxFreqFromCali = static_cast<int>(header.fMaxFreqMHz);
    }
    CPD3P1_GetCaliSensorStatus(&header, &v.stCaliSensorStatus);
    return LoadAfterHeader(pc, pcFPPN, header, *pstGlbBuffers, v, puiInitSuccFlag, fpLog);
}

BBOOL CPD3_LoadCaliParasFromIn(const char* pc, GLB_BUFFERS* pstGlbBuffers, GLB_FIXVAR* pstGlbFixVars,
                               unsigned int* puiInitSuccFlag, std::FILE* fpLog) {
    if (pc == nullptr || pstGlbBuffers == nullptr || pstGlbFixVars == nullptr) return 0;
    CPD3_HEADER stored;
    CPD3_COMPARA& header = stored.c;
    uint32_t flag = 0;
    CPD3_LoadCaliParasFromIn_Common(pc, &header, fpLog, &flag);
    if (flag != 0) return 0;
    CPD3_GetCaliSensorStatus(&header, &pstGlbFixVars->stCaliSensorStatus);
    return LoadAfterHeader(pc, nullptr, header, *pstGlbBuffers, *pstGlbFixVars, puiInitSuccFlag, fpLog);
}

BBOOL PRE_ReloadSlotsCaliParas(const char* pcInCaliParas, GLB_BUFFERS* pstGlbBuffers, unsigned int uiSlots) {
    if (pcInCaliParas == nullptr || pstGlbBuffers == nullptr || pstGlbBuffers->pstGlbFixVars == nullptr) return 0;
    GLB_FIXVAR& v = *pstGlbBuffers->pstGlbFixVars;
    const unsigned slots = uiSlots & AllWorkSlots(v);
    switch (v.eCaliParasVersion) {
        case CALI_PARAS_V3:
            return ReloadSlots<CPD3_HEADER>(pcInCaliParas, *pstGlbBuffers, v, slots, CPD3_LoadCaliParasFromIn_Common);
        case CALI_PARAS_V3_1:
            return ReloadSlots<CPD3P1_HEADER>(pcInCaliParas, *pstGlbBuffers, v, slots,
                                              CPD3P1_LoadCaliParasFromIn_Common);
        default:
            return 0;
    }
}

void PRE_MarkNoCaliParas(GLB_BUFFERS* pstGlbBuffers) {
    if (pstGlbBuffers == nullptr) return;
    const GLB_FIXVAR* v = pstGlbBuffers->pstGlbFixVars;
    const int slots = v != nullptr ? std::min<int>(v->ucModFreqsNum, 4) : 0;
    for (const CorrModule* m : CORR_Modules()) {
        if (m->markNoCali != nullptr) m->markNoCali(*pstGlbBuffers, slots);
    }
}

}  // namespace NAMESPACE_CORR
