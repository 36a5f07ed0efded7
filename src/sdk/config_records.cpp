/*
 * Turns the text of the two loaded configuration files into numeric records through fileHelper,
 * works out how many sensor frames make one depth frame, and logs the camera record. Camera keys
 * are spelled out one by one, while the algorithm keys come from the table kAlgoSettings, so that
 * reader is driven by the table's rows. The caller has to load the file, and for the camera record
 * pick a section, before calling a reader. The readers return no status: a missing key shows up as
 * its default.
 */
#include "config_records.h"

#include "logger.h"

namespace QoSdk {

namespace {

// Sensor frames per depth frame, by frame work mode 0 to 17. Mode 6 takes 8 frames.
constexpr std::array<uint32_t, 18> kFramesPerDepth{1, 1, 1, 1, 2, 2, 8, 1, 1, 1, 2, 2, 4, 4, 3, 3, 4, 4};

}  // namespace

void ReadTofConfig(fileHelper& reader, const std::string& section, TofConfig* cfg) {
    if (cfg == nullptr) return;
    auto read = [&](const std::string& sec, const std::string& key, int32_t defaultValue) {
        int32_t value = 0;
        // The default applies when the look-up fails, whether the key or the whole section is
        // absent, so a wrong section name yields default values instead of an error.
        reader.GetIntValueOrDefault(sec, key, &value, defaultValue);
        return value;
    };
    // Keys are assembled per frame: frameKey("SubFrameModes", 2) gives "SubFrameModes2", and
    // groupKey(1, "_5To8") with "IntTime" appended gives "Frame1_5To8IntTime".
    auto frameKey = [](const char* stem, int frame) { return stem + std::to_string(frame); };
    auto groupKey = [](int frame, const char* group) { return "Frame" + std::to_string(frame) + group; };

    cfg->workMode = static_cast<TofWorkMode>(read(section, "WorkMode", 0));
    cfg->subWorkMode = static_cast<TofFrameWorkMode>(read(section, "SubWorkMode", 0));
    for (int f = 0; f < 4; ++f) cfg->subFrameModes[f] = read(section, frameKey("SubFrameModes", f), 0);
    for (int f = 0; f < 4; ++f) cfg->specialFrameModes[f] = read(section, frameKey("SpecialFrameModes", f), 0);
    cfg->specBgMode = read(section, "SpecBgMode", 0);
    // The default is the frame's own index, so without these keys the schedule is 0, 1, 2, 3. The
    // cast wraps larger values: 257 is stored as 1.
    for (int f = 0; f < 4; ++f)
        cfg->frameSeqSchedule[f] = static_cast<uint8_t>(read(section, frameKey("FrameSeqSchedule", f), f));
    static constexpr const char* kGroups[3] = {"_1To4", "_5To8", "_Special"};
    for (int f = 0; f < 4; ++f) {
        // With no keys in the file, just phases 1-4 of frame 0 get a nonzero time; the other
        // eleven entries are 0.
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

    // These three come from fixed sections, so they are shared by all the work-mode sections of
    // the file.
    cfg->freq0 = read("PLL", "freq0", 120);
    cfg->freq1 = read("PLL", "freq1", 20);
    cfg->ebdType = read("EBDType", "ebdType", 2);
}

void ReadAlgoCfgParams(fileHelper& reader, AlgoCfgParams* cfg) {
    if (cfg == nullptr) return;
    for (const qo::AlgoSetting& s : qo::kAlgoSettings) {
        // A row without a key has no entry in the file; its field keeps the value the caller
        // passed in.
        if (s.key == nullptr) continue;
        int32_t& field = cfg->*s.runtime;
        if (s.kind == qo::KeyKind::Flag) {
            // Seeded from the field because GetBoolValue reports success for an unknown word
            // without writing the flag, so no default is applied either. A nonzero field is stored
            // back as 1.
            bool flag = field != 0;
            reader.GetBoolValueOrDefault(s.section, s.key, &flag, qo::KeyDefault(s) != 0);
            field = flag ? 1 : 0;
        } else {
            reader.GetIntValueOrDefault(s.section, s.key, &field, qo::KeyDefault(s));
        }
    }
}

uint32_t CalcFrameNumPerDepth(TofWorkMode workMode, TofFrameWorkMode frameWorkMode) {
    switch (workMode) {
        // These modes return before the table is consulted: frame work mode 6 gives 1 here, but 8
        // under SINGLE_FREQ.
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
    // As an unsigned number, a negative mode would become a huge index, so the single comparison
    // below bounds both ends. Index 18 already returns 0.
    auto index = static_cast<uint32_t>(frameWorkMode);
    if (index >= kFramesPerDepth.size()) return 0;
    return kFramesPerDepth[index];
}

// Does not log specBgMode, numSubFramePerFrame, performClkChanges, the PLL frequencies, ebdType or
// the text pointers. The ROI, fps and binning mode are not set by ReadTofConfig, so the caller
// fills them before logging.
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
