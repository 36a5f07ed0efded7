// Loading of the two configuration files into the camera and algorithm records, and the hand-over
// of both records to the two stages. The pipeline owner calls these on the thread that configures
// the runtime; the stages receive copies.
//
// File location, for "ConfigCamera.json" and "ConfigAlgorithm.json" alike: first the caller's
// configuration directory followed by "/" and the name (an empty directory gives the name at the
// root of the file system), then the bare name in the working directory.
#pragma once

#include <string>

#include "cali_algo.h"
#include "config_records.h"
#include "file_helper.h"
#include "pp_algo.h"
#include "runtime_records.h"

namespace QoSdk {

// Picks the first section, in file order with the unnamed one first, whose "WorkMode" and
// "SubWorkMode" (0 when missing) equal `mode`. STATUS_OK with its name, or STATUS_GENERIC_ERROR.
Status CheckWorkMode(fileHelper* reader, WorkModeConfig mode, std::string* sectionName);

// Fills `cfg` from "ConfigCamera.json" (section chosen by `mode`, "PLL" and "EBDType") and the
// frame profile. STATUS_UNAVAILABLE (`cfg` unchanged) when no file could be read or no section
// matches; STATUS_INVALID_ARGUMENT when the configuration directory does not fit the record's
// 200-byte text. Only the directory of `user` is read.
Status FillCameraParas(const AlgoParamsCfgByUser* user, WorkModeConfig mode, FrameProfile profile, TofConfig* cfg);

// Fills `algoCfg` from "ConfigAlgorithm.json", replaces ten of its fields by the caller's
// settings, copies the configuration directory into the camera record's text and configures the
// correction stage, then the post-processing stage, with both records. STATUS_UNAVAILABLE when no
// file could be read and STATUS_INVALID_ARGUMENT when the directory does not fit its 200 bytes:
// both records and both stages are then left as they were. A stage that refuses its configuration
// (its library refused the parameters) gives that stage's status, with an error line naming the
// stage, the library call and its success word; the other stage is configured all the same.
Status FillAlgoParas(const AlgoParamsCfgByUser* user, TofConfig* tofConfig, AlgoCfgParams* algoCfg, CaliAlgo& cali,
                     PpAlgo& pp);

}  // namespace QoSdk
