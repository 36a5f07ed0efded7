// Module payloads of a calibration block: each loader fills one module's calibration record from
// its payload and reports in that module's bCaliParaLoadSucc / uiCaliParaLoadSuccFlag (per slot
// for the temperature, offset, FPPN and wiggling modules). Loaders never fail the block as a
// whole, and never read past uiTotalBytesLen: a payload that does not fit is refused with the
// module's CALI_FIRSTBYTEID bit.
#pragma once

#include <cstdint>
#include <cstdio>

#include "correction/calibration_reader.h"
#include "correction/correction_handle.h"
#include "qo_namespaces.h"
#include "qo_types.h"

namespace NAMESPACE_CORR {

// Index of each module's payload in the module table; -1 where the layout has none.
// Per-frequency modules (T, OFS, WIG) start at their index, calibration frequency j at index + j.
struct CaliModuleIndices {
    int iBP, iMASK, iFPN, iLEN, iT, iOFS, iFPPN, iWIG, iAE, iREG, iLUMA, iPhaseFPPN, iEnd;
};
constexpr CaliModuleIndices CaliModuleIndicesOf(CALI_PARAS_VERSION eVersion, int F) {
    if (eVersion == CALI_PARAS_V3) {
        return {0, -1, 3 + 3 * F, 1, 2, 2 + F, 2 + 2 * F, 3 + 2 * F, 4 + 3 * F, 5 + 3 * F, -1, -1, 6 + 3 * F};
    }
    return {0, 1, 2, 3, 4, 4 + F, 4 + 2 * F, 5 + 2 * F, -1, 5 + 3 * F, 6 + 3 * F, 7 + 3 * F, 8 + 3 * F};
}

// What a loader needs of the decoded header, the same for both layouts.
struct CaliBlockView {
    const uint8_t* pucBlock;   // the block, null when missing
    uint32_t uiTotalBytesLen;  // the only trusted byte count
    CALI_PARAS_VERSION eVersion;
    int iFreqsNum;
    int iModulesNum;
    const uint32_t* puiFirstByteId;
    const uint8_t* pucValidFlag;
    const uint16_t* pusCaliModFreqMHZ;
    uint16_t usCaliWidth, usCaliHeight;
    uint16_t usRawWidth, usRawHeight;
    uint16_t usStartX, usStartY;
    float fErrPrecisionMM;   // 3.1 only: the header's precision
    uint8_t ucIs2PhaseMode;  // 3.1 only
    // The load's count of module allocations (records, payload arrays) that failed (null: not
    // counted).
    unsigned int* puiFailedAllocations = nullptr;
};
CaliBlockView CaliBlockViewOf(const char* pcInCaliParas, const CPD3P1_COMPARA* pstCommonParas);
CaliBlockView CaliBlockViewOf(const char* pcInCaliParas, const CPD3_COMPARA* pstCommonParas);

// Loaders over the view. iFreqID is the work slot (0..3), cThisFreqsInCaliID its calibration
// id (-1: none). fpLog receives the FPPN diagnostics.
void CaliLoadBP(void* pThisGlbBuffer, const CaliBlockView& v, GLB_CALI_SENSOR_STATUS* pstCaliSensorStatus);
void CaliLoadMask(void* pThisGlbBuffer, const CaliBlockView& v, GLB_CALI_SENSOR_STATUS* pstCaliSensorStatus);
void CaliLoadLEN(void* pThisGlbBuffer, const CaliBlockView& v, GLB_CALI_SENSOR_STATUS* pstCaliSensorStatus);
void CaliLoadT(void* pThisGlbBuffer, const CaliBlockView& v, int iFreqID, signed char cThisFreqsInCaliID);
void CaliLoadOFS(void* pThisGlbBuffer, const CaliBlockView& v, GLB_CALI_SENSOR_STATUS* pstCaliSensorStatus,
                 int iFreqID, signed char cThisFreqsInCaliID);
void CaliLoadFPPN(void* pThisGlbBuffer, const CaliBlockView& v, GLB_CALI_SENSOR_STATUS* pstCaliSensorStatus,
                  int iFreqID, signed char cThisFreqsInCaliID, const char* pcInCaliParasFPPN, std::FILE* fpLog);
void CaliLoadWIG(void* pThisGlbBuffer, const CaliBlockView& v, int iFreqID, signed char cThisFreqsInCaliID);
void CaliLoadFPN(void* pThisGlbBuffer, const CaliBlockView& v, GLB_CALI_SENSOR_STATUS* pstCaliSensorStatus);
void CaliLoadLUMA(void* pThisGlbBuffer, const CaliBlockView& v, GLB_CALI_SENSOR_STATUS* pstCaliSensorStatus);
void CaliLoadPhaseFPPN(void* pThisGlbBuffer, const CaliBlockView& v, GLB_CALI_SENSOR_STATUS* pstCaliSensorStatus);
void CaliLoadREG(void* pThisGlbBuffer, const CaliBlockView& v, GLB_CALI_SENSOR_STATUS* pstCaliSensorStatus);

// The loaders under their layout's names.
void CPD3_LoadCaliParasFromIn_BP(void* pThisGlbBuffer, const char* pcInCaliParas, const CPD3_COMPARA* pstCommonParas,
                                 GLB_CALI_SENSOR_STATUS* pstCaliSensorStatus);
void CPD3P1_LoadCaliParasFromIn_BP(void* pThisGlbBuffer, const char* pcInCaliParas,
                                   const CPD3P1_COMPARA* pstCommonParas, GLB_CALI_SENSOR_STATUS* pstCaliSensorStatus);
void CPD3P1_LoadCaliParasFromIn_Mask(void* pThisGlbBuffer, const char* pcInCaliParas,
                                     const CPD3P1_COMPARA* pstCommonParas, GLB_CALI_SENSOR_STATUS* pstCaliSensorStatus);
void CPD3_LoadCaliParasFromIn_LEN(void* pThisGlbBuffer, const char* pcInCaliParas, const CPD3_COMPARA* pstCommonParas,
                                  GLB_CALI_SENSOR_STATUS* pstCaliSensorStatus);
void CPD3P1_LoadCaliParasFromIn_LEN(void* pThisGlbBuffer, const char* pcInCaliParas,
                                    const CPD3P1_COMPARA* pstCommonParas, GLB_CALI_SENSOR_STATUS* pstCaliSensorStatus);
void CPD3_LoadCaliParasFromIn_T(void* pThisGlbBuffer, const char* pcInCaliParas, const CPD3_COMPARA* pstCommonParas,
                                int iFreqID, signed char cThisFreqsInCaliID);
void CPD3P1_LoadCaliParasFromIn_T(void* pThisGlbBuffer, const char* pcInCaliParas,
                                  const CPD3P1_COMPARA* pstCommonParas, int iFreqID, signed char cThisFreqsInCaliID);
void CPD3_LoadCaliParasFromIn_OFS(void* pThisGlbBuffer, const char* pcInCaliParas, const CPD3_COMPARA* pstCommonParas,
                                  GLB_CALI_SENSOR_STATUS* pstCaliSensorStatus, int iFreqID,
                                  signed char cThisFreqsInCaliID);
void CPD3P1_LoadCaliParasFromIn_OFS(void* pThisGlbBuffer, const char* pcInCaliParas,
                                    const CPD3P1_COMPARA* pstCommonParas, GLB_CALI_SENSOR_STATUS* pstCaliSensorStatus,
                                    int iFreqID, signed char cThisFreqsInCaliID);
void CPD3_LoadCaliParasFromIn_FPPN(void* pThisGlbBuffer, const char* pcInCaliParas, const CPD3_COMPARA* pstCommonParas,
                                   GLB_CALI_SENSOR_STATUS* pstCaliSensorStatus, int iFreqID,
                                   signed char cThisFreqsInCaliID);
void CPD3P1_LoadCaliParasFromIn_FPPN(void* pThisGlbBuffer, const char* pcInCaliParas, const char* pcInCaliParasFPPN,
                                     const CPD3P1_COMPARA* pstCommonParas, GLB_CALI_SENSOR_STATUS* pstCaliSensorStatus,
                                     int iFreqID, signed char cThisFreqsInCaliID, std::FILE* fpLog);
void CPD3_LoadCaliParasFromIn_WIG(void* pThisGlbBuffer, const char* pcInCaliParas, const CPD3_COMPARA* pstCommonParas,
                                  int iFreqID, signed char cThisFreqsInCaliID);
void CPD3P1_LoadCaliParasFromIn_WIG(void* pThisGlbBuffer, const char* pcInCaliParas,
                                    const CPD3P1_COMPARA* pstCommonParas, int iFreqID, signed char cThisFreqsInCaliID);
void CPD3_LoadCaliParasFromIn_FPN(void* pThisGlbBuffer, const char* pcInCaliParas, const CPD3_COMPARA* pstCommonParas,
                                  GLB_CALI_SENSOR_STATUS* pstCaliSensorStatus);
void CPD3P1_LoadCaliParasFromIn_FPN(void* pThisGlbBuffer, const char* pcInCaliParas, const char* pcInCaliParasFPN,
                                    const CPD3P1_COMPARA* pstCommonParas, GLB_CALI_SENSOR_STATUS* pstCaliSensorStatus);
void CPD3P1_LoadCaliParasFromIn_LUMA(void* pThisGlbBuffer, const char* pcInCaliParas,
                                     const CPD3P1_COMPARA* pstCommonParas, GLB_CALI_SENSOR_STATUS* pstCaliSensorStatus);
void CPD3P1_LoadCaliParasFromIn_PhaseFPPN(void* pThisGlbBuffer, const char* pcInCaliParas,
                                          const CPD3P1_COMPARA* pstCommonParas,
                                          GLB_CALI_SENSOR_STATUS* pstCaliSensorStatus);
void CPD3_LoadCaliParasFromIn_REG(void* pThisGlbBuffer, const char* pcInCaliParas, const CPD3_COMPARA* pstCommonParas,
                                  GLB_CALI_SENSOR_STATUS* pstCaliSensorStatus);
void CPD3P1_LoadCaliParasFromIn_REG(void* pThisGlbBuffer, const char* pcInCaliParas,
                                    const CPD3P1_COMPARA* pstCommonParas, GLB_CALI_SENSOR_STATUS* pstCaliSensorStatus);

}  // namespace NAMESPACE_CORR
