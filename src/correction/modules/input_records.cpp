// What the modules' drivers share: the missing-record lines and the phase images of a record.
#include "correction/modules/input_records.h"
#include "correction/modules/module_setters.h"

namespace NAMESPACE_CORR {

// Checks the pointers that correction drivers work with and reports what is missing to the run log
// and, for image planes, as bits in the caller's status word. CRR_RecordsPresent logs a missing
// input, output and handle separately, so one call can report several, and then returns one
// verdict. CRR_FillPhases looks up the phase images of one frequency and goes on past a missing
// one, so callers learn of a failure from the bits and the null entries. CRR_PhaseDiffPresent
// makes a similar check for a single phase-difference plane and returns the answer directly.
bool CRR_RecordsPresent(const char* driver, const char* inType, const void* in, const char* outType, const void* out,
                        const GLB_BUFFERS* h, unsigned char log) {
    const bool onePair = outType == nullptr;  // one in/out record
    if (in == nullptr) {
        RunLog(log, "\nError: in MAINC_SetInOutParas%s(), the Input '%s* %s' = NULL\n", driver, inType,
               onePair ? "pstInOutParas" : "pstInParas");
    }
    if (!onePair && out == nullptr) {
        RunLog(log, "\nError: in MAINC_SetInOutParas%s(), the Input '%s* pstOutParas' = NULL\n", driver, outType);
    }
    // The phase-difference driver has always named itself PDD in these two lines.
    const char* inner = onePair ? "PDD" : driver;
    if (h == nullptr) {
        RunLog(log, "\nError: in MAINC_SetInOutParas%s(), the inner 'GLB_BUFFERS* pstGlbBuffers' = NULL\n", inner);
    } else if (h->pstGlbFixVars == nullptr) {
        RunLog(log, "\nError: in MAINC_SetInOutParas%s(), the inner 'GLB_FIXVAR* pstGlbFixVars' = NULL\n", inner);
    }
    // The order matters: h is known to be non-null by the time its fixed variables are read.
    return in != nullptr && (onePair || out != nullptr) && h != nullptr && h->pstGlbFixVars != nullptr;
}

void CRR_FillPhases(uint16_t* (&pusPhases)[4], const GLB_FIXVAR& v, int f, unsigned int* puiSuccFlag,
                    unsigned char log) {
    const int first = v.cIn1stPhaseId[f];
    bool ok = true;
    for (int k = 0; k < CRR_PhaseCount(v); ++k) {
        // With a first id of 4 and four phases the ids are 4, 5, 6 and 7. With -1 each id stays
        // -1, for which CRR_SubFrame returns null.
        const int id = first < 0 ? first : first + k;
        pusPhases[k] = CRR_SubFrame(v, id);
        if (pusPhases[k] != nullptr) continue;
        ok = false;
        CRR_SetBits(puiSuccFlag, CORR_ARITH_FAIL_INVALID_PHASE_POINTER);
        RunLog(log, "\n------ CORR_ARITH_FAIL_INVALID_PHASE_POINTER: \xce\xde\xd0\xa7\xb5\xc4\xcf\xe0\xce\xbb\xcd\xbc\xd6\xb8\xd5\xeb\n");
        RunLog(log, "       Error: Input phase image == NULL of (Frequency %dth, Phase %dth)\n", f, k);
        if (id < 0) {
            RunLog(log, "              cThisPhaseId = %d (<0)\n", id);
        } else {
            RunLog(log, "              cThisPhaseId = %d, but NULL != pstGlbFixVars->pusInImgs[%d]\n", id, id);
        }
    }
    // One missing phase fails the phase difference of the whole frequency. A zero input size or a
    // frequency count of 0 sets this bit too, even when each phase pointer was found.
    if (!ok || v.usInWidth * v.usInHeight == 0 || v.ucModFreqsNum == 0) {
        CRR_SetBits(puiSuccFlag, CORR_ARITH_FAIL_INVALID_PHASE_DIFF);
        RunLog(log, "CORR_ARITH_FAIL_INVALID_PHASE_DIFF (of frequency %dth): \xcf\xe0\xce\xbb\xb2\xee\xcd\xbc\xbc\xc6\xcb\xe3\xca\xa7\xb0\xdc\n", f);
        RunLog(log, "    ------ set input or output parameters failure!\n");
    }
}

bool CRR_PhaseDiffPresent(int16_t* psPhaseDiff, int f, int id, unsigned int* puiSuccFlag, unsigned char log) {
    if (psPhaseDiff != nullptr) return true;
    CRR_SetBits(puiSuccFlag, CORR_ARITH_FAIL_INVALID_PHASE_DIFF);
    RunLog(log, "\n------ CORR_ARITH_FAIL_INVALID_PHASE_DIFF: \xce\xde\xd0\xa7\xb5\xc4\xcf\xe0\xce\xbb\xb2\xee\xcd\xbc\xd6\xb8\xd5\xeb\n");
    RunLog(log, "       Error: Input phase diff image == NULL of (Frequency %dth, Phasediff %dth)\n", f, id);
    return false;
}

}  // namespace NAMESPACE_CORR
