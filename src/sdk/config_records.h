// What the two configuration files fill: the work modes, the camera record TofConfig
// ("ConfigCamera.json") and the algorithm record AlgoCfgParams ("ConfigAlgorithm.json"), each
// with its keys and built-in defaults, and the frames-per-depth table.
#pragma once

#include "base/algo_settings.h"
#include "file_helper.h"
#include "runtime_records.h"
#include "tof_work_modes.h"

#include <array>
#include <cstdint>
#include <string>

namespace QoSdk {

// The runtime's two work-mode pairs.
inline constexpr WorkModeConfig kDualFreqWorkMode{static_cast<uint32_t>(TofWorkMode::DOUBLE_FREQ),
                                                  static_cast<uint32_t>(TofFrameWorkMode::DOUBLE_FREQ_4PHASE_GRAY_4PHASE_BG)};
inline constexpr WorkModeConfig kSingleFreqWorkMode{static_cast<uint32_t>(TofWorkMode::SINGLE_FREQ),
                                                    static_cast<uint32_t>(TofFrameWorkMode::SINGLE_FREQ_4PHASE_GRAY)};

// Size of each of the two text buffers the pipeline owner creates for a TofConfig.
inline constexpr size_t kTofConfigTextBytes = 200;

// Camera record. Arrays of four are indexed by frame 0 to 3; the groups of three are
// phases 1-4, phases 5-8 and the special sub-frame.
struct TofConfig {
    TofWorkMode workMode;
    TofFrameWorkMode subWorkMode;
    std::array<int32_t, 4> subFrameModes;
    std::array<int32_t, 4> specialFrameModes;
    int32_t specBgMode;
    std::array<uint8_t, 4> frameSeqSchedule;  // low 8 bits of the values read
    std::array<std::array<int32_t, 3>, 4> integrationTimes;
    std::array<std::array<int32_t, 3>, 4> pllDllDivs;
    std::array<int32_t, 4> numSubFramePerFrame;
    int32_t mirrorMode;
    int32_t phaseMode;
    int32_t enableLedMod;
    int32_t seqNumPerDepthMap;
    int32_t mipiFsFePos;
    int32_t seqRepeatMode;
    int32_t triggerMode;
    int32_t slaveTrigOnPosLevel;
    int32_t tSensorMode;
    int32_t performClkChanges;
    ROI roi;              // from the frame profile
    uint32_t fps;         // from the frame profile
    uint32_t binningMode; // from the frame profile
    char* spareText;      // kTofConfigTextBytes, owned by the pipeline owner; unused by the configuration
    char* configDirText;  // kTofConfigTextBytes, owned by the pipeline owner
    int32_t freq0;        // MHz, section "PLL"
    int32_t freq1;        // MHz, section "PLL"
    int32_t ebdType;      // embedded-data placement, section "EBDType"
};

// The algorithm record AlgoCfgParams and its keys are the rows of base/algo_settings.h.


// Reads every camera key from `section` of a loaded "ConfigCamera.json", then "freq0" and
// "freq1" from "PLL" and "ebdType" from "EBDType"; a missing key takes its built-in default, a
// present non-numeric one reads 0. roi, fps, binningMode and the two text pointers are left alone.
void ReadTofConfig(fileHelper& reader, const std::string& section, TofConfig* cfg);

// Reads every key of a loaded "ConfigAlgorithm.json" with its built-in default; a flag whose
// word is not true/1/false/0 leaves its field as it was.
void ReadAlgoCfgParams(fileHelper& reader, AlgoCfgParams* cfg);

// Sensor frames that make one depth frame; 0 for unsupported combinations, logged as an error
// only for an unsupported work mode. The count follows the frame work mode alone.
uint32_t CalcFrameNumPerDepth(TofWorkMode workMode, TofFrameWorkMode frameWorkMode);

// Writes the camera record to the log at debug level, one line per group.
void printSensorCfg(const TofConfig& cfg);

}  // namespace QoSdk
