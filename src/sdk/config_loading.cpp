#include "config_loading.h"

#include <cstring>
#include <vector>

#include "logger.h"

namespace QoSdk {

namespace {

constexpr char kCameraFile[] = "ConfigCamera.json";
constexpr char kAlgorithmFile[] = "ConfigAlgorithm.json";

const char* DirOf(const AlgoParamsCfgByUser* user) {
    return user != nullptr && user->pcConfigDir != nullptr ? user->pcConfigDir : "";
}

// The directory is copied into a text of kTofConfigTextBytes with its terminator; a longer one is
// refused rather than cut, so that a file is never looked up in a directory other than the one
// the caller named.
bool DirFits(const char* dir) {
    if (strnlen(dir, kTofConfigTextBytes) < kTofConfigTextBytes) return true;
    QO_LOG_ERROR("configuration directory longer than {} characters; refused", kTofConfigTextBytes - 1);
    return false;
}

Status LoadConfigFile(fileHelper& reader, const char* dir, const char* name) {
    const std::string first = std::string(dir) + "/" + name;
    if (reader.Load(first) == fileHelper::kOk) {
        QO_LOG_INFO("load {} success", first);
        return STATUS_OK;
    }
    QO_LOG_INFO("try again {}", first);
    if (reader.Load(name) == fileHelper::kOk) {
        QO_LOG_INFO("load {} success", name);
        return STATUS_OK;
    }
    QO_LOG_ERROR("can't load {}", name);
    return STATUS_UNAVAILABLE;
}

void ReportRefusal(const char* stage, Status status, ConfigRefusal refusal) {
    if (refusal.call != nullptr) {
        QO_LOG_ERROR("{} stage refused its configuration: {} success word 0x{:x}", stage, refusal.call, refusal.word);
    } else {
        QO_LOG_ERROR("{} stage refused its configuration: {}", stage, StatusText(status));
    }
}

}  // namespace

Status CheckWorkMode(fileHelper* reader, WorkModeConfig mode, std::string* sectionName) {
    std::vector<std::string> sections;
    reader->GetSections(&sections);
    for (const std::string& name : sections) {
        int32_t workMode = 0;
        int32_t subWorkMode = 0;
        reader->GetIntValue(name, "WorkMode", &workMode);
        reader->GetIntValue(name, "SubWorkMode", &subWorkMode);
        if (static_cast<uint32_t>(workMode) == mode.workMode && static_cast<uint32_t>(subWorkMode) == mode.subWorkMode) {
            if (sectionName != nullptr) *sectionName = name;
            QO_LOG_INFO("choose section {}", name);
            return STATUS_OK;
        }
    }
    QO_LOG_ERROR("Unable to find corresponding working mode in ConfigCamera.json file");
    return STATUS_GENERIC_ERROR;
}

Status FillCameraParas(const AlgoParamsCfgByUser* user, WorkModeConfig mode, FrameProfile profile, TofConfig* cfg) {
    const char* dir = DirOf(user);
    if (!DirFits(dir)) return STATUS_INVALID_ARGUMENT;
    fileHelper reader;
    if (LoadConfigFile(reader, dir, kCameraFile) != STATUS_OK) return STATUS_UNAVAILABLE;
    std::string section;
    if (CheckWorkMode(&reader, mode, &section) != STATUS_OK) {
        QO_LOG_ERROR("Not existed workMode {} and frameMode {} case, please check!", mode.workMode, mode.subWorkMode);
        return STATUS_UNAVAILABLE;
    }
    TofConfig filled = *cfg;
    ReadTofConfig(reader, section, &filled);
    filled.roi = profile.roi;
    filled.fps = profile.fps;
    filled.binningMode = profile.binningMode;
    *cfg = filled;
    return STATUS_OK;
}

Status FillAlgoParas(const AlgoParamsCfgByUser* user, TofConfig* tofConfig, AlgoCfgParams* algoCfg, CaliAlgo& cali,
                     PpAlgo& pp) {
    const char* dir = DirOf(user);
    if (!DirFits(dir)) return STATUS_INVALID_ARGUMENT;
    fileHelper reader;
    if (LoadConfigFile(reader, dir, kAlgorithmFile) != STATUS_OK) return STATUS_UNAVAILABLE;
    AlgoCfgParams algo = *algoCfg;  // a flag with an unknown word keeps its earlier value
    ReadAlgoCfgParams(reader, &algo);
    if (user != nullptr) {
        // No value of the caller's record stands for "unset": these always win over the file.
        algo.ae = static_cast<int32_t>(user->enableAE);
        algo.tDenoiseLevel_Depth = static_cast<int32_t>(user->eTDenoiseLvl_Depth);
        algo.sDenoiseLevel_Depth = static_cast<int32_t>(user->eSDenoiseLvl_Depth);
        algo.tDenoiseLevel_Gray = static_cast<int32_t>(user->eTDenoiseLvl_Gray);
        algo.sDenoiseLevel_Gray = static_cast<int32_t>(user->eSDenoiseLvl_Gray);
        algo.eRDOLvl = static_cast<int32_t>(user->eRDOLvl);
        algo.deFlyPixelStyle = static_cast<int32_t>(user->eDeFlyPixelStyle);
        algo.deHoles = user->ucEnableDeHoles != 0 ? 1 : 0;
        algo.validDistMin = static_cast<int32_t>(user->usValidDistMinMM);
        algo.validDistMax = static_cast<int32_t>(user->usValidDistMaxMM);
    }
    *algoCfg = algo;
    if (tofConfig->configDirText != nullptr) {
        std::memcpy(tofConfig->configDirText, dir, std::strlen(dir) + 1);  // DirFits bounded it
    }
    if (user != nullptr) {
        QO_LOG_INFO("algoUserCfg->usValidDistMaxMM:{}", user->usValidDistMaxMM);
        QO_LOG_INFO("algoUserCfg->eTDenoiseLvl_Depth {}", user->eTDenoiseLvl_Depth);
        QO_LOG_INFO("algoUserCfg->eRDOLvl:{}", user->eRDOLvl);
    }
    QO_LOG_INFO("read local config *.json File Path :{}", dir);
    // Both stages are configured, each on its own; a stage whose library refused its part makes
    // the whole configuration fail, so that a start never reports a pipeline that cannot deliver.
    const Status corr = cali.ConfigParams(*tofConfig, *algoCfg);
    if (corr != STATUS_OK) ReportRefusal("correction", corr, cali.refusal());
    const Status post = pp.ConfigParams(*tofConfig, *algoCfg);
    if (post != STATUS_OK) ReportRefusal("post-processing", post, pp.refusal());
    return corr != STATUS_OK ? corr : post;
}

}  // namespace QoSdk
