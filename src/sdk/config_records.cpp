#include "config_records.h"

#include "base/postproc_defaults.h"
#include "logger.h"

namespace QoSdk {

namespace {

enum class KeyKind { Flag, Integer };

struct AlgoKey {
    const char* section;
    const char* key;
    KeyKind kind;
    int32_t defaultValue;
    int32_t AlgoCfgParams::* field;
};

// Read in this order; sections and keys as "ConfigAlgorithm.json" writes them.
constexpr AlgoKey kAlgoKeys[] = {
    {"OutPutParams", "OutPointCloud", KeyKind::Flag, 0, &AlgoCfgParams::outPointCloud},
    {"OutPutParams", "OutConfidence", KeyKind::Flag, 1, &AlgoCfgParams::outConfidence},
    {"OutPutParams", "OutPointCloudType", KeyKind::Integer, 0, &AlgoCfgParams::outPointCloudType},
    {"OutPutParams", "OutDepthValueType", KeyKind::Integer, 1, &AlgoCfgParams::outDepthValueType},
    {"OutPutParams", "OutDepthDataType", KeyKind::Integer, 0, &AlgoCfgParams::outDepthDataType},
    {"CorrParams", "CorrBP", KeyKind::Flag, 1, &AlgoCfgParams::corrBP},
    {"CorrParams", "CorrLens", KeyKind::Flag, 1, &AlgoCfgParams::corrLens},
    {"CorrParams", "CorrTemp", KeyKind::Flag, 1, &AlgoCfgParams::corrTemp},
    {"CorrParams", "CorrOffsetAuto", KeyKind::Flag, 0, &AlgoCfgParams::corrOffsetAuto},
    {"CorrParams", "CorrFPPN", KeyKind::Flag, 1, &AlgoCfgParams::corrFPPN},
    {"CorrParams", "CorrWig", KeyKind::Flag, 1, &AlgoCfgParams::corrWig},
    {"CorrParams", "CorrFPN", KeyKind::Flag, 0, &AlgoCfgParams::corrFPN},
    {"CorrParams", "CorrLUMA", KeyKind::Flag, 0, &AlgoCfgParams::corrLUMA},
    {"CorrParams", "CorrMask", KeyKind::Flag, 0, &AlgoCfgParams::corrMask},
    {"CorrParams", "DeMotionBlur", KeyKind::Flag, 0, &AlgoCfgParams::deMotionBlur},
    {"CorrParams", "FillInvalidPixels", KeyKind::Flag, 1, &AlgoCfgParams::fillInvalidPixels},
    {"CorrParams", "CutInvalidPixels", KeyKind::Flag, 1, &AlgoCfgParams::cutInvalidPixels},
    {"CorrParams", "CorrOffsetManual", KeyKind::Flag, 0, &AlgoCfgParams::corrOffsetManual},
    {"CorrParams", "F1CorrOffset", KeyKind::Integer, 0, &AlgoCfgParams::f1CorrOffset},
    {"CorrParams", "F2CorrOffset", KeyKind::Integer, 0, &AlgoCfgParams::f2CorrOffset},
    {"CorrParams", "F3CorrOffset", KeyKind::Integer, 0, &AlgoCfgParams::f3CorrOffset},
    {"CorrParams", "F4CorrOffset", KeyKind::Integer, 0, &AlgoCfgParams::f4CorrOffset},
    {"FusionParams", "SFDeAliasing", KeyKind::Flag, 0, &AlgoCfgParams::sfDeAliasing},
    {"FusionParams", "PresetMaxDist", KeyKind::Integer, 4000, &AlgoCfgParams::presetMaxDist},
    {"FusionParams", "DetectWB", KeyKind::Flag, 0, &AlgoCfgParams::detectWB},
    {"FusionParams", "FusErrExpMinTsh", KeyKind::Integer, 30, &AlgoCfgParams::fusErrExpMinTsh},
    {"OthersParams", "AE", KeyKind::Flag, 0, &AlgoCfgParams::ae},
    {"OthersParams", "AntiAliCorr", KeyKind::Flag, 1, &AlgoCfgParams::antiAliCorr},
    {"OthersParams", "Registration", KeyKind::Flag, 1, &AlgoCfgParams::registration},
    {"OutPutParamsPP", "OutPointCloud", KeyKind::Flag, 0, &AlgoCfgParams::ppOutPointCloud},
    {"OutPutParamsPP", "OutConfidence", KeyKind::Flag, 1, &AlgoCfgParams::ppOutConfidence},
    {"OutPutParamsPP", "OutFlag", KeyKind::Flag, 1, &AlgoCfgParams::ppOutFlag},
    {"OutPutParamsPP", "OutPointCloudType", KeyKind::Integer, 0, &AlgoCfgParams::ppOutPointCloudType},
    {"OutPutParamsPP", "OutDepthValueType", KeyKind::Integer, 1, &AlgoCfgParams::ppOutDepthValueType},
    {"OutPutParamsPP", "OutDepthDataType", KeyKind::Integer, 0, &AlgoCfgParams::ppOutDepthDataType},
    {"OutPutParamsPP", "OutGrayDataType", KeyKind::Integer, 1, &AlgoCfgParams::ppOutGrayDataType},
    {"DenoisingParams", "TDenoiseLevel_Depth", KeyKind::Integer, 3, &AlgoCfgParams::tDenoiseLevel_Depth},
    {"DenoisingParams", "SDenoiseLevel_Depth", KeyKind::Integer, qo::kDefaultSDenoiseLevelDepth,
     &AlgoCfgParams::sDenoiseLevel_Depth},
    {"DenoisingParams", "TDenoiseMethod_Depth", KeyKind::Integer, 1, &AlgoCfgParams::tDenoiseMethod_Depth},
    {"DenoisingParams", "SDenoiseMethod_Depth", KeyKind::Integer, 1, &AlgoCfgParams::sDenoiseMethod_Depth},
    {"DenoisingParams", "TDenoiseLevel_Gray", KeyKind::Integer, 1, &AlgoCfgParams::tDenoiseLevel_Gray},
    {"DenoisingParams", "SDenoiseLevel_Gray", KeyKind::Integer, 1, &AlgoCfgParams::sDenoiseLevel_Gray},
    {"DenoisingParams", "TDenoiseMethod_Gray", KeyKind::Integer, 1, &AlgoCfgParams::tDenoiseMethod_Gray},
    {"DenoisingParams", "SDenoiseMethod_Gray", KeyKind::Integer, 1, &AlgoCfgParams::sDenoiseMethod_Gray},
    {"RepairParams", "ERDOLvl", KeyKind::Integer, 3, &AlgoCfgParams::eRDOLvl},
    {"RepairParams", "DeFlyPixelStyle", KeyKind::Flag, 0, &AlgoCfgParams::deFlyPixelStyle},
    {"RepairParams", "DeHoles", KeyKind::Flag, 1, &AlgoCfgParams::deHoles},
    {"RepairParams", "ThRepairLowConfidence", KeyKind::Integer, 120, &AlgoCfgParams::thRepairLowConfidence},
    {"AntiInterferenceParams", "AntiALI", KeyKind::Flag, 0, &AlgoCfgParams::antiALI},
    {"AntiInterferenceParams", "AntiMCI", KeyKind::Flag, 0, &AlgoCfgParams::antiMCI},
    {"ConfidenceParams", "ValidDistMin", KeyKind::Integer, 0, &AlgoCfgParams::validDistMin},
    {"ConfidenceParams", "ValidDistMax", KeyKind::Integer, 7000, &AlgoCfgParams::validDistMax},
    {"AlgoOnoff", "useCorrParams", KeyKind::Integer, 1, &AlgoCfgParams::useCorrParams},
    {"AlgoOnoff", "usePostProcParams", KeyKind::Integer, 1, &AlgoCfgParams::usePostProcParams},
};
static_assert(std::size(kAlgoKeys) == 54, "one key per AlgoCfgParams field");

// Sensor frames per depth frame, by frame work mode 0 to 17. Mode 6 takes 8 frames.
constexpr std::array<uint32_t, 18> kFramesPerDepth{1, 1, 1, 1, 2, 2, 8, 1, 1, 1, 2, 2, 4, 4, 3, 3, 4, 4};

}  // namespace

void ReadTofConfig(fileHelper& reader, const std::string& section, TofConfig* cfg) {
    if (cfg == nullptr) return;
    auto read = [&](const std::string& sec, const std::string& key, int32_t defaultValue) {
        int32_t value = 0;
        reader.GetIntValueOrDefault(sec, key, &value, defaultValue);
        return value;
    };
    auto frameKey = [](const char* stem, int frame) { return stem + std::to_string(frame); };
    auto groupKey = [](int frame, const char* group) { return "Frame" + std::to_string(frame) + group; };

    cfg->workMode = static_cast<TofWorkMode>(read(section, "WorkMode", 0));
    cfg->subWorkMode = static_cast<TofFrameWorkMode>(read(section, "SubWorkMode", 0));
    for (int f = 0; f < 4; ++f) cfg->subFrameModes[f] = read(section, frameKey("SubFrameModes", f), 0);
    for (int f = 0; f < 4; ++f) cfg->specialFrameModes[f] = read(section, frameKey("SpecialFrameModes", f), 0);
    cfg->specBgMode = read(section, "SpecBgMode", 0);
    for (int f = 0; f < 4; ++f)
        cfg->frameSeqSchedule[f] = static_cast<uint8_t>(read(section, frameKey("FrameSeqSchedule", f), f));
    static constexpr const char* kGroups[3] = {"_1To4", "_5To8", "_Special"};
    for (int f = 0; f < 4; ++f) {
        const std::array<int32_t, 3> times = f == 0 ? std::array<int32_t, 3>{1000000, 0, 0} : std::array<int32_t, 3>{0, 0, 0};
        for (int g = 0; g < 3; ++g)
            cfg->integrationTimes[f][g] = read(section, groupKey(f, kGroups[g]) + "IntTime", times[g]);
    }
    for (int f = 0; f < 4; ++f) {
        const std::array<int32_t, 3> divs = f == 0 ? std::array<int32_t, 3>{4, 2, 24} : std::array<int32_t, 3>{2, 2, 24};
        for (int g = 0; g < 3; ++g)
            cfg->pllDllDivs[f][g] = read(section, groupKey(f, kGroups[g]) + "PhaseDiv", divs[g]);
    }
    for (int f = 0; f < 4; ++f)
        cfg->numSubFramePerFrame[f] = read(section, frameKey("NumSubFramePerFrame", f), f == 0 ? 1 : 0);
    cfg->mirrorMode = read(section, "MirrorMode", 0);
    cfg->phaseMode = read(section, "PhaseMode", 0);
    cfg->enableLedMod = read(section, "EnableLedMod", 1);
    cfg->seqNumPerDepthMap = read(section, "SeqNumPerDepthMap", 1);
    cfg->mipiFsFePos = read(section, "MIPI_FS_FE_Pos", 0);
    cfg->seqRepeatMode = read(section, "SeqRepeatMode", 1);
    cfg->triggerMode = read(section, "TriggerMode", 1);
    cfg->slaveTrigOnPosLevel = read(section, "SlaveTrigOnPosLevel", 0);
    cfg->tSensorMode = read(section, "TSensorMode", 1);
    cfg->performClkChanges = read(section, "performClkChanges", 0);

    cfg->freq0 = read("PLL", "freq0", 120);
    cfg->freq1 = read("PLL", "freq1", 20);
    cfg->ebdType = read("EBDType", "ebdType", 2);
}

void ReadAlgoCfgParams(fileHelper& reader, AlgoCfgParams* cfg) {
    if (cfg == nullptr) return;
    for (const AlgoKey& k : kAlgoKeys) {
        int32_t& field = cfg->*k.field;
        if (k.kind == KeyKind::Flag) {
            bool flag = field != 0;
            reader.GetBoolValueOrDefault(k.section, k.key, &flag, k.defaultValue != 0);
            field = flag ? 1 : 0;
        } else {
            reader.GetIntValueOrDefault(k.section, k.key, &field, k.defaultValue);
        }
    }
}

uint32_t CalcFrameNumPerDepth(TofWorkMode workMode, TofFrameWorkMode frameWorkMode) {
    switch (workMode) {
        case TofWorkMode::BG_OUTDOOR:
        case TofWorkMode::GRAY_ONLY:
            return 1;
        case TofWorkMode::SINGLE_FREQ:
        case TofWorkMode::DOUBLE_FREQ:
        case TofWorkMode::TRIPLE_FREQ:
        case TofWorkMode::QUAD_FREQ:
            break;
        default:
            QO_LOG_ERROR("unsupported work mode");
            return 0;
    }
    auto index = static_cast<uint32_t>(frameWorkMode);
    if (index >= kFramesPerDepth.size()) return 0;
    return kFramesPerDepth[index];
}

void printSensorCfg(const TofConfig& cfg) {
    QO_LOG_DEBUG("/************VRT7340 config parameters*/");
    QO_LOG_DEBUG("workMode:{}, subWorkMode:{}", static_cast<uint32_t>(cfg.workMode),
                 static_cast<uint32_t>(cfg.subWorkMode));
    for (int f = 0; f < 4; ++f) {
        QO_LOG_DEBUG("//////Frame {}:", f);
        QO_LOG_DEBUG("subFramePhaseMode {}", cfg.subFrameModes[f]);
        QO_LOG_DEBUG("specFrameMode {}", cfg.specialFrameModes[f]);
        QO_LOG_DEBUG("phase1To4Time {}", cfg.integrationTimes[f][0]);
        QO_LOG_DEBUG("phase5To8Time {}", cfg.integrationTimes[f][1]);
        QO_LOG_DEBUG("specialPhaseTime {}", cfg.integrationTimes[f][2]);
        QO_LOG_DEBUG("phase1To4PllDllDiv {}", cfg.pllDllDivs[f][0]);
        QO_LOG_DEBUG("phase5To8PllDllDiv {}", cfg.pllDllDivs[f][1]);
        QO_LOG_DEBUG("specPhasePllDllDiv {}", cfg.pllDllDivs[f][2]);
    }
    QO_LOG_DEBUG("seqSchedule:{}, {}, {}, {}", cfg.frameSeqSchedule[0], cfg.frameSeqSchedule[1],
                 cfg.frameSeqSchedule[2], cfg.frameSeqSchedule[3]);
    QO_LOG_DEBUG("mirrorMode:{}, phaseMode:{}, ledMode:{}, seqNumPerDepthMap:{}", cfg.mirrorMode, cfg.phaseMode,
                 cfg.enableLedMod, cfg.seqNumPerDepthMap);
    QO_LOG_DEBUG("mipiFsFePos {}", cfg.mipiFsFePos);
    QO_LOG_DEBUG("seqRepeatMode {}", cfg.seqRepeatMode);
    QO_LOG_DEBUG("triggerMode {}", cfg.triggerMode);
    QO_LOG_DEBUG("slaveTrigOnPosLevel {}", cfg.slaveTrigOnPosLevel);
    QO_LOG_DEBUG("tSensorMode {}", cfg.tSensorMode);
    QO_LOG_DEBUG("//////ROI");
    QO_LOG_DEBUG("xSize:{}, ySize:{}, xStart:{},yStart:{}, xStep:{}, yStep:{}", cfg.roi.xSize, cfg.roi.ySize,
                 cfg.roi.xStart, cfg.roi.yStart, cfg.roi.xStep, cfg.roi.yStep);
    QO_LOG_DEBUG("fps:{}, binning mode:{}", cfg.fps, cfg.binningMode);
}

}  // namespace QoSdk
