// Reader of the calibration block ("CALI0300" and "CALI0301" layouts).
//
// The block is the library's main untrusted input. The library receives a pointer only, so the
// one byte count it can trust is the block's own uiTotalBytesLen (the caller checks that against
// the bytes it holds). Every read here and in the payload loaders is checked against it: a header
// that does not fit is refused, a payload that does not fit is refused and its module left
// without calibration. Multi-byte fields are little-endian and packed.
//
// A missing block, a bad header or a bad geometry make the result false; a bad module payload
// only leaves its module without calibration (bCaliParaLoadSucc 0 and its failure bits).
#pragma once

#include <cstdint>
#include <cstdio>

#include "correction/correction_handle.h"
#include "qo_namespaces.h"
#include "qo_types.h"

namespace NAMESPACE_CORR {

// Header error word; both layouts use the same values.
enum CPD3_CALIPARAS_SUCCESS_FLAG : uint32_t {
    CPD3_CALIPARAS_SUCCESS = 0,
    CPD3_CALIPARAS_FAIL_INVALID_CALIPARA_POINTER = 1,
    CPD3_CALIPARAS_FAIL_INVALID_INCALIPARA = 2,
    CPD3_CALIPARAS_FAIL_INVALID_CALI_MODID = 4,
    CPD3_CALIPARAS_FAIL_INVALID_CALI_FILELEN = 8,    // length 0, or shorter than the header
    CPD3_CALIPARAS_FAIL_INVALID_CALI_FREQNUM = 16,   // F = 0, or above 4
    CPD3_CALIPARAS_FAIL_INVALID_CALI_MODULENUM = 32, // M = 0, or above the layout's module count
    CPD3_CALIPARAS_FAIL_INVALID_CALI_FIRSTBYTEID = 64,
};
enum CPD3P1_CALIPARAS_SUCCESS_FLAG : uint32_t {
    CPD3P1_CALIPARAS_SUCCESS = CPD3_CALIPARAS_SUCCESS,
    CPD3P1_CALIPARAS_FAIL_INVALID_CALIPARA_POINTER = CPD3_CALIPARAS_FAIL_INVALID_CALIPARA_POINTER,
    CPD3P1_CALIPARAS_FAIL_INVALID_INCALIPARA = CPD3_CALIPARAS_FAIL_INVALID_INCALIPARA,
    CPD3P1_CALIPARAS_FAIL_INVALID_CALI_MODID = CPD3_CALIPARAS_FAIL_INVALID_CALI_MODID,
    CPD3P1_CALIPARAS_FAIL_INVALID_CALI_FILELEN = CPD3_CALIPARAS_FAIL_INVALID_CALI_FILELEN,
    CPD3P1_CALIPARAS_FAIL_INVALID_CALI_FREQNUM = CPD3_CALIPARAS_FAIL_INVALID_CALI_FREQNUM,
    CPD3P1_CALIPARAS_FAIL_INVALID_CALI_MODULENUM = CPD3_CALIPARAS_FAIL_INVALID_CALI_MODULENUM,
    CPD3P1_CALIPARAS_FAIL_INVALID_CALI_FIRSTBYTEID = CPD3_CALIPARAS_FAIL_INVALID_CALI_FIRSTBYTEID,
};

// Module counts the layouts hold (the full table with four calibration frequencies).
inline constexpr int kCpd3MaxModules = 18;
inline constexpr int kCpd3p1MaxModules = 20;
inline constexpr int kCaliMaxFreqs = 4;

// The block's own length (its first four bytes, little-endian); 0 for no block.
uint32_t CaliBlockLength(const char* pcInCaliParas);
// Bytes the version test reads ("CALI0300 V" at offset 4).
inline constexpr uint32_t kCaliVersionEnd = 14;

// Decoded version 3.1 header. The four arrays point at storage the caller provides: room for
// kCpd3p1MaxModules module entries and kCaliMaxFreqs frequencies.
typedef struct CPD3P1_CaliParas_CommonParas {
    uint32_t uiTotalBytesLen;
    char cVersion[9 + 1];  // texts keep a terminating zero after their bytes
    char cCaliArithVersion[16 + 1];
    char cSensorID[24 + 1];
    uint8_t ucCaliModFreqsNum;
    uint8_t ucParasModulesNum;
    uint32_t* uiParasFirstByteId;
    uint8_t* ucParasValidFlag;
    uint16_t* usCaliModFreqMHZ;
    uint16_t* usCaliExpoTimeUS;
    uint16_t usCaliWidth;
    uint16_t usCaliHeight;
    uint16_t usPixelRawResoWidth;
    uint16_t usPixelRawResoHeight;
    uint16_t usPixelOutStartRawX;
    uint16_t usPixelOutStartRawY;
    uint8_t ucCaliFlipMode;
    uint8_t ucCaliBinningType;
    uint8_t ucPixelLowResoStepX;
    uint8_t ucPixelLowResoStepY;
    uint8_t ucPixelPhaseMode;
    float fErrPrecisionMM;
    float fMaxFreqMHz;
    uint8_t ucCaliWigType;
    uint8_t ucIsPluseMode;
    uint8_t ucIs2PhaseMode;
} CPD3P1_CaliParas_CommonParas, CPD3P1_COMPARA;

// Decoded version 3 header; arrays as above with room for kCpd3MaxModules module entries.
typedef struct CPD3_CaliParas_CommonParas {
    uint32_t uiTotalBytesLen;
    char cVersion[9 + 1];  // texts keep a terminating zero after their bytes
    char cSensorID[24 + 1];
    uint8_t ucCaliModFreqsNum;
    uint8_t ucParasModulesNum;
    uint32_t* uiParasFirstByteId;
    uint8_t* ucParasValidFlag;
    uint8_t ucIsLenCaliFirst;
    uint8_t ucIsTCaliFirst;
    uint8_t ucOrderOfsWigFppn;
    uint16_t* usCaliModFreqMHZ;
    uint16_t* usCaliExpoTimeUS;
    uint16_t usCaliWidth;
    uint16_t usCaliHeight;
    uint16_t usPixelRawResoWidth;
    uint16_t usPixelRawResoHeight;
    uint16_t usPixelOutStartRawX;
    uint16_t usPixelOutStartRawY;
    uint8_t ucCaliFlipMode;
    uint8_t ucCaliBinningType;
    uint8_t ucPixelLowResoStepX;
    uint8_t ucPixelLowResoStepY;
} CPD3_CaliParas_CommonParas, CPD3_COMPARA;

// A header record together with the arrays it points at.
template <class Common, int kModules>
struct CaliHeaderWithArrays {
    uint32_t uiParasFirstByteId[kModules] = {};
    uint8_t ucParasValidFlag[kModules] = {};
    uint16_t usCaliModFreqMHZ[kCaliMaxFreqs] = {};
    uint16_t usCaliExpoTimeUS[kCaliMaxFreqs] = {};
    Common c{};
    CaliHeaderWithArrays() {
        c.uiParasFirstByteId = uiParasFirstByteId;
        c.ucParasValidFlag = ucParasValidFlag;
        c.usCaliModFreqMHZ = usCaliModFreqMHZ;
        c.usCaliExpoTimeUS = usCaliExpoTimeUS;
    }
    CaliHeaderWithArrays(const CaliHeaderWithArrays&) = delete;
    CaliHeaderWithArrays& operator=(const CaliHeaderWithArrays&) = delete;
};
using CPD3P1_HEADER = CaliHeaderWithArrays<CPD3P1_COMPARA, kCpd3p1MaxModules>;
using CPD3_HEADER = CaliHeaderWithArrays<CPD3_COMPARA, kCpd3MaxModules>;

// Header decoders: fill the record (zeroed first, arrays included) and OR failure bits into
// *puiSuccFlag. A header that declares more modules or frequencies than the arrays hold, or that
// does not fit in uiTotalBytesLen, is refused before its arrays are read.
void CPD3P1_LoadCaliParasFromIn_Common(const char* pcInCaliParas, CPD3P1_COMPARA* pstCommonParas, std::FILE* fpLog,
                                       uint32_t* puiSuccFlag);
void CPD3_LoadCaliParasFromIn_Common(const char* pcInCaliParas, CPD3_COMPARA* pstCommonParas, std::FILE* fpLog,
                                     uint32_t* puiSuccFlag);

// Geometry of the header into the handle's calibration sensor status.
void CPD3P1_GetCaliSensorStatus(const CPD3P1_COMPARA* pstCommonParas, GLB_CALI_SENSOR_STATUS* pstCaliSensorStatus);
void CPD3_GetCaliSensorStatus(const CPD3_COMPARA* pstCommonParas, GLB_CALI_SENSOR_STATUS* pstCaliSensorStatus);

// Whole-block readers: header, maximum frequency (3.1), binding of the work-frequency slots,
// geometry checks, then every module payload in load order. The side blocks of 3.1 are never
// read: the FPPN one only chooses a diagnostic line, the FPN one is ignored. A module's record or
// payload array that cannot be allocated sets CORR_INIT_FAIL_GLB_BUFFER_ALLOCATE in
// *puiInitSuccFlag (may be null) and leaves that module's calibration unloaded.
BBOOL CPD3P1_LoadCaliParasFromIn(const char* pcInCaliParas, const char* pcInCaliParasFPPN,
                                 const char* pcInCaliParasFPN, GLB_BUFFERS* pstGlbBuffers, GLB_FIXVAR* pstGlbFixVars,
                                 unsigned int* puiInitSuccFlag, std::FILE* fpLog);
BBOOL CPD3_LoadCaliParasFromIn(const char* pcInCaliParas, GLB_BUFFERS* pstGlbBuffers, GLB_FIXVAR* pstGlbFixVars,
                               unsigned int* puiInitSuccFlag, std::FILE* fpLog);

// Calibration id of each work-frequency slot: the first calibration frequency (whole MHz) equal
// to the slot's frequency rounded up; 255 when none (or the frequency is not a finite value in
// 0..65535).
void CPD3_BindWorkSlotsToCaliFreqs(const float* pfModFreqsMHZ, const uint16_t* pusCaliModFreqMHZ, int iCaliFreqsNum,
                                   uint8_t* pucCaliIdOfSlot);

// Loads the per-frequency records (T, OFS, FPPN, WIG) of the work slots in uiSlots (slot s is
// bit s) again from the block, for the calibration frequencies that the slots' frequencies
// (fModFreqsMHZ) bind to now, in the reader's load order; the block must be the one the handle
// was initialised with (its layout is eCaliParasVersion). Each of those slots first forgets what
// it held: record values, load results and built tables, with its once steps armed again. A
// slot whose frequency matches no calibration frequency ends without calibration and with each
// module's invalid-frequency bit. False, with nothing changed, when the header does not decode.
BBOOL PRE_ReloadSlotsCaliParas(const char* pcInCaliParas, GLB_BUFFERS* pstGlbBuffers, unsigned int uiSlots);

// Every calibrated module marked as having no calibration: bCaliParaLoadSucc 0 and its
// invalid-calibration bit (per-frequency modules for each slot below the frequency count).
// The phase FPPN is not marked.
void PRE_MarkNoCaliParas(GLB_BUFFERS* pstGlbBuffers);

}  // namespace NAMESPACE_CORR
