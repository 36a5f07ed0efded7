#include "correction/frequency_binding.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "base/log_file.h"
#include "correction/calibration_reader.h"
#include "correction/correction_driver.h"
#include "correction/input_burst.h"
#include "correction/modules/correction_module.h"
#include "calibration_corrections/calibration_block.h"

namespace NAMESPACE_CORR {
namespace {

// The frame's frequencies against the records they use (the temperature module reads its
// records by the frequency's own slot, the others by the slot ucEBD2CaliFreqID names), in the
// report's order of modules.
void ReportUnboundFreqs(const GLB_BUFFERS& h, unsigned int* puiAbnormalFlag, unsigned char ucEnableLogFile) {
    static const CorrModule* const kOrder[] = {&kCorrModuleT, &kCorrModuleFPPN, &kCorrModuleOFS, &kCorrModuleWIG};
    for (const CorrModule* m : kOrder) {
        if (m->unboundFreq(h))
            CRR_ReportModuleFailure(m->abnormalBit, IMAGE_TYPE_DEPTH, puiAbnormalFlag, ucEnableLogFile);
    }
}

}  // namespace

void PRE_KeepCaliParasForFrameFreqs(GLB_BUFFERS* pstGlbBuffers, const char* pcInCaliParas,
                                    unsigned int* puiInitSuccFlag, std::FILE* fpLog) {
    if (pstGlbBuffers == nullptr || pstGlbBuffers->pstGlbFixVars == nullptr || pcInCaliParas == nullptr) return;
    GLB_BUFFERS& h = *pstGlbBuffers;
    const GLB_FIXVAR& v = *h.pstGlbFixVars;
    // Only frames whose embedded data is parsed can name a frequency.
    const bool framesNameFreqs = v.eSensorType == SENSOR_TYPE_7340 && v.eIsHasEbd != CORR_NO_EBD && v.uiEbdBytes != 0;
    if (v.bLoadCaliParasSuccFlag != 1 || !framesNameFreqs) return;
    const uint32_t bytes = CaliBlockLength(pcInCaliParas);
    GLB_FreeAndNull(h.pcCaliParasCopy);
    h.pcCaliParasCopy = static_cast<char*>(GLB_Calloc(bytes, 1));
    if (h.pcCaliParasCopy == nullptr) {
        if (puiInitSuccFlag != nullptr) *puiInitSuccFlag |= CORR_INIT_FAIL_GLB_BUFFER_ALLOCATE;
        qo::StreamLog(fpLog, "\n    CORR_INIT_FAIL_GLB_BUFFER_ALLOCATE:\n");
        qo::StreamLog(fpLog, "    ------ pstGlbBuffers->pcCaliParasCopy allocated failed\n");
        return;
    }
    std::memcpy(h.pcCaliParasCopy, pcInCaliParas, bytes);
    h.uiDynBufferBytes += bytes;
}

PRE_FREQ_BINDING PRE_BindWorkFreqsToCali(GLB_BUFFERS* pstGlbBuffers, unsigned int* puiAbnormalFlag,
                                          unsigned char ucEnableLogFile) {
    PRE_FREQ_BINDING r;
    if (pstGlbBuffers == nullptr || pstGlbBuffers->pstGlbFixVars == nullptr) return r;
    GLB_BUFFERS& h = *pstGlbBuffers;
    GLB_FIXVAR& v = *h.pstGlbFixVars;
    const int freqs = std::min<int>(v.ucModFreqsNum, 4);
    if (h.pcCaliParasCopy != nullptr) {
        // usCaliModFreqsMHZ holds, per slot, the frequency its records were loaded for.
        unsigned short loaded[4];
        std::copy(std::begin(v.usCaliModFreqsMHZ), std::end(v.usCaliModFreqsMHZ), loaded);
        PRE_SaveThisFreqsInCali(&v);
        unsigned int changed = 0;
        for (int f = 0; f < freqs; ++f) {
            if (v.usCaliModFreqsMHZ[f] != loaded[f]) changed |= 1u << f;
        }
        if (changed != 0) {
            r.bReloaded = PRE_ReloadSlotsCaliParas(h.pcCaliParasCopy, &h, changed) == 1;
            // A copy that did not decode left the records as they were: so do their frequencies.
            if (!r.bReloaded) std::copy(std::begin(loaded), std::end(loaded), std::begin(v.usCaliModFreqsMHZ));
        }
    }
    PRE_GetThisFreqsInCaliId(&v);
    for (int f = 0; f < freqs; ++f) {
        if (v.ucEBD2CaliFreqID[f] != 255) continue;
        v.ucEBD2CaliFreqID[f] = static_cast<unsigned char>(f);
        r.uiFallbackSlots |= 1u << f;
    }
    if (puiAbnormalFlag != nullptr) ReportUnboundFreqs(h, puiAbnormalFlag, ucEnableLogFile);
    return r;
}

}  // namespace NAMESPACE_CORR
