// Binding of the work-frequency slots to the frequencies of the calibration.
//
// The per-frequency calibration records (temperature, offset, FPPN, wiggling) are held per work
// slot: slot s holds the records of the calibration frequency equal to slot s's frequency rounded
// up to whole MHz, and ucEBD2CaliFreqID[f] names the slot whose records frequency f uses. When the
// frame layout is given at init, the calibration reader binds and loads them at init. When the
// frames name their own frequencies in their embedded data, a slot is bound by the first frame
// that names its frequency and bound again by every frame that names another: the handle keeps a
// copy of the calibration block for that, taken at init, so the caller's block is not needed
// after init, and a frame whose frequencies are those of the frame before loads nothing.
//
// A frequency that matches no calibration frequency leaves its slot without per-frequency
// calibration and is reported on every frame it comes in: each of those modules that is switched
// on sets its failure bit in the frame's abnormal word (CORR_ARITH_ABNORMAL_CORRECT_T_FAIL,
// _OFS_FAIL, _FPPN_FAIL, _WIG_FAIL), as the correction driver reports a module that cannot
// correct. So is, per module, a frequency whose records the block has but the slot could not
// load (a payload refused as malformed, a record or array that could not be allocated, also when
// a frame loads them), and one that reads a slot still holding another frequency's records (no
// kept copy to load its own from), on every road and for every frequency of the frame; and a
// frequency whose entry the block flags absent while another frequency of the frame has the
// module's records. A block without the module's entries is a calibration without it: nothing
// is reported.
#pragma once

#include <cstdio>

#include "correction/correction_handle.h"
#include "qo_namespaces.h"

namespace NAMESPACE_CORR {

// At init, once the calibration block loaded: when the frames carry embedded data (so they may
// name frequencies the init did not know), keeps a copy of the block (its own length) in the
// handle. A copy that cannot be allocated sets CORR_INIT_FAIL_GLB_BUFFER_ALLOCATE; the handle
// then keeps the binding of init, and frames at other frequencies are reported as unbound.
void PRE_KeepCaliParasForFrameFreqs(GLB_BUFFERS* pstGlbBuffers, const char* pcInCaliParas,
                                    unsigned int* puiInitSuccFlag, std::FILE* fpLog);

struct PRE_FREQ_BINDING {
    bool bReloaded = false;         // some slot loaded its records again: rebuild the module tables
    unsigned int uiFallbackSlots = 0;  // slots f whose ucEBD2CaliFreqID found no slot and took f
};

// Binds the work slots to the current frequencies (fModFreqsMHZ), at init after the calibration
// loaded and on every frame after its parse. With a kept copy of the block, each slot whose
// frequency (whole MHz, rounded up) differs from the one its records were loaded for loads them
// again for its new frequency (PRE_ReloadSlotsCaliParas). Then ucEBD2CaliFreqID of every slot:
// the first slot that holds the records of its frequency, or the slot itself when none does.
// With an abnormal word (frames), every switched-on module whose records a frequency uses but
// could not bind is reported (the file's header); with ucEnableLogFile 1 also in the run log.
PRE_FREQ_BINDING PRE_BindWorkFreqsToCali(GLB_BUFFERS* pstGlbBuffers, unsigned int* puiAbnormalFlag,
                                          unsigned char ucEnableLogFile);

}  // namespace NAMESPACE_CORR
