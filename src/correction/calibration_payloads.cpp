/*
 * Builds one common view from either header layout and does the checks a module loader needs
 * before it reads a payload. CaliBlockViewOf fills the view, PayloadOffset turns a table index
 * into an offset or one failure bit, and BytesOf gives bounded reads in the same block. The view
 * borrows the block and the header's tables, so both must outlive it.
 */
#include "correction/calibration_payloads.h"

#include "correction/calibration_payload_steps.h"
#include "calibration_corrections/calibration_block.h"

namespace NAMESPACE_CORR {

int64_t PayloadOffset(const CaliBlockView& v, int index, int caliId, bool perSlot, const CommonBits& bits,
                      uint32_t& flag) {
    if (v.pucBlock == nullptr || v.uiTotalBytesLen == 0 || v.iFreqsNum == 0 || v.iModulesNum == 0) {
        flag |= bits.inCali;
        return -1;
    }
    if (perSlot && caliId < 0) {
        flag |= bits.freq;
        return -1;
    }
    const int F = v.iFreqsNum;
    // These bounds must hold before index touches the two tables below. With F = 3 a per-slot
    // module accepts calibration ids 0 to 2.
    if (F < 1 || F > kCaliMaxFreqs || (perSlot && caliId >= F) || index < 0 || v.iModulesNum <= index) {
        flag |= bits.modId;
        return -1;
    }
    // Only the start is checked here; whether the whole payload fits is left to the caller's
    // CaliBytes checks.
    if (v.puiFirstByteId[index] >= v.uiTotalBytesLen) {
        flag |= bits.firstByte;
        return -1;
    }
    if (v.pucValidFlag[index] == 0) {
        flag |= bits.valid;
        return -1;
    }
    // Widening to 64 bits keeps -1 distinct from every 32-bit offset.
    return v.puiFirstByteId[index];
}

CaliBytes BytesOf(const CaliBlockView& v) {
    CaliBytes b;
    b.data = v.pucBlock;
    b.len = v.uiTotalBytesLen;
    return b;
}

// The cast comes first because 65535 * 65535 would overflow a 32-bit int.
uint64_t CaliPixels(const CaliBlockView& v) { return static_cast<uint64_t>(v.usCaliWidth) * v.usCaliHeight; }

bool GeometryValid(const CaliBlockView& v, uint32_t& flag, uint32_t reso, uint32_t raw, uint32_t start) {
    if (v.usCaliWidth < 1 || v.usCaliWidth > kRawWidth || v.usCaliHeight < 1 || v.usCaliHeight > kRawHeight) {
        flag |= reso;
        return false;
    }
    if (v.usRawWidth < 1 || v.usRawWidth > kRawWidth || v.usRawHeight < 1 || v.usRawHeight > kRawHeight) {
        flag |= raw;
        return false;
    }
    // Starts count from 0: with a raw width of 640, 639 passes and 640 fails.
    if (v.usStartX >= v.usRawWidth || v.usStartY >= v.usRawHeight) {
        flag |= start;
        return false;
    }
    return true;
}

void ReadFloats(CaliBytes& b, uint64_t off, float* dst, int n) {
    // A value that does not fit becomes 0 and clears b.ok, so one test after the loop covers the
    // group.
    for (int i = 0; i < n; ++i) dst[i] = b.F32(off + 4u * static_cast<uint64_t>(i));
}

namespace {

// The fields both header records share, under the same names.
template <class Common>
CaliBlockView ViewOf(const char* pc, const Common* h, CALI_PARAS_VERSION version, int maxModules) {
    CaliBlockView v{};
    v.eVersion = version;
    // The zeroed view has a null block, which PayloadOffset answers with the inCali bit.
    if (h == nullptr) return v;
    v.pucBlock = reinterpret_cast<const uint8_t*>(pc);
    v.uiTotalBytesLen = h->uiTotalBytesLen;
    v.iFreqsNum = h->ucCaliModFreqsNum;
    v.iModulesNum = h->ucParasModulesNum;
    v.puiFirstByteId = h->uiParasFirstByteId;
    v.pucValidFlag = h->ucParasValidFlag;
    v.pusCaliModFreqMHZ = h->usCaliModFreqMHZ;
    v.usCaliWidth = h->usCaliWidth;
    v.usCaliHeight = h->usCaliHeight;
    v.usRawWidth = h->usPixelRawResoWidth;
    v.usRawHeight = h->usPixelRawResoHeight;
    v.usStartX = h->usPixelOutStartRawX;
    v.usStartY = h->usPixelOutStartRawY;
    if (v.puiFirstByteId == nullptr || v.pucValidFlag == nullptr || v.pusCaliModFreqMHZ == nullptr ||
        v.iModulesNum > maxModules || v.iFreqsNum > kCaliMaxFreqs) {
        v.pucBlock = nullptr;  // a header the decoder would have refused: nothing to load
    }
    return v;
}

}  // namespace

CaliBlockView CaliBlockViewOf(const char* pc, const CPD3P1_COMPARA* h) {
    CaliBlockView v = ViewOf(pc, h, CALI_PARAS_V3_1, kCpd3p1MaxModules);
    if (h != nullptr) {
        v.fErrPrecisionMM = h->fErrPrecisionMM;
        v.ucIs2PhaseMode = h->ucIs2PhaseMode;
    }
    return v;
}

CaliBlockView CaliBlockViewOf(const char* pc, const CPD3_COMPARA* h) {
    // The 3.1-only fields keep the zeros ViewOf gave them.
    return ViewOf(pc, h, CALI_PARAS_V3, kCpd3MaxModules);
}

}  // namespace NAMESPACE_CORR
