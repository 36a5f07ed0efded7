/*
 * Turns one captured burst into depth, gray and the other images by running the correction library
 * on it. ConfigParams builds the library handle and its dynamic settings; a worker then calls
 * ProcCaliAlgo, which pops a burst, maps its sub-frames to the library's input slots, runs the
 * correction and pushes the result frame for post-processing. Configuration and step share the
 * handle and the sizes under stepMutex_, so a reconfiguration waits for a running step. The
 * exposure times have a second lock, which lets them be read during a run. A burst that fails is
 * still pushed on, carrying its status.
 */
#include "cali_algo.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <span>
#include <string>

#include "base/algo_settings.h"
#include "calibration_memory.h"
#include "logger.h"
#include "stage_common.h"
#include "stage_readouts.h"

namespace QoSdk {

// CaliAlgo reaches the library through this table alone, which lets its constructor take another
// set of functions. The entries are positional and must follow the member order of
// CorrectionLibrary.
const CorrectionLibrary kCorrectionLibrary = {
    qotcorrInit, qotcorrSetDynamicConfig, qotcorrRunCorrection, qotcorrRelease,
    qotcorrGetVersion, qotcorrGetUsecaseImagesCnt, qotcorrdSetMonitorPoint,
};

namespace {

constexpr char kSensorId[] = "VRT7340001001001";
constexpr uint32_t kNoSlotLimit = 0xFF;  // a run that goes on to the use case's image count

// One run of input slots [firstSlot, endSlot) taken from sensor frame `frame`, sub-frames from
// `firstSub` on.
struct SlotRun {
    // The slot range is half open and sub-frames count up along with the slots. {1, 4, 8, 9}
    // therefore fills slot 8 alone, from sub-frame 4 of sensor frame 1.
    uint8_t frame, firstSub, firstSlot, endSlot;
};
struct ModeMap {
    // Number of entries of run in use. The row with 8 runs has no entries, and eight would not fit
    // run[6], so fillInputBuffers must handle that mode in its own branch before it reads the
    // table.
    uint8_t runs;
    SlotRun run[6];
};

// Sub-frame mapping by frame work mode (0..17). Modes 5, 7 and 13 keep the layout the sensor
// frames give, which does not match their use cases' frame order; they are not used by the system.
constexpr ModeMap kModeMaps[18] = {
    {1, {{0, 0, 0, kNoSlotLimit}}},                                         // 0
    {1, {{0, 0, 0, kNoSlotLimit}}},                                         // 1
    {1, {{0, 0, 0, kNoSlotLimit}}},                                         // 2
    {1, {{0, 0, 0, kNoSlotLimit}}},                                         // 3
    {2, {{0, 0, 0, 4}, {1, 0, 4, kNoSlotLimit}}},                           // 4
    {3, {{0, 0, 0, 4}, {0, 0, 4, 8}, {1, 4, 8, 9}}},                        // 5
    {8, {}},                                                                // 6: see MapMode6
    {1, {{0, 0, 0, 7}}},                                                    // 7
    {1, {{0, 0, 0, 7}}},                                                    // 8
    {1, {{0, 0, 0, 7}}},                                                    // 9
    {2, {{0, 0, 0, 4}, {1, 0, 4, kNoSlotLimit}}},                           // 10
    {2, {{0, 0, 0, 5}, {1, 0, 5, 10}}},                                     // 11
    {4, {{0, 0, 0, 4}, {1, 0, 4, 8}, {2, 0, 8, 12}, {3, 0, 12, 16}}},       // 12
    {5, {{0, 0, 0, 4}, {0, 0, 4, 8}, {1, 0, 8, 12}, {1, 4, 12, 13}, {1, 0, 13, 17}}},  // 13
    {3, {{0, 0, 0, 4}, {1, 0, 4, 8}, {2, 0, 8, 12}}},                       // 14
    {3, {{0, 0, 0, 4}, {1, 0, 4, 9}, {2, 0, 9, 14}}},                       // 15
    {4, {{0, 0, 0, 4}, {1, 0, 4, 8}, {2, 0, 8, 12}, {3, 0, 12, 16}}},       // 16
    {4, {{0, 0, 0, 4}, {1, 0, 4, 8}, {2, 0, 8, 13}, {3, 0, 13, 18}}},       // 17
};

// The correction modules behind their bits of the run's abnormal word.
constexpr struct {
    unsigned int bit;
    const char* name;
} kModuleAbnormalBits[] = {
    {CORR_ARITH_ABNORMAL_CORRECT_BP_FAIL, "bad points"},     {CORR_ARITH_ABNORMAL_CORRECT_LEN_FAIL, "lens"},
    {CORR_ARITH_ABNORMAL_CORRECT_T_FAIL, "temperature"},     {CORR_ARITH_ABNORMAL_CORRECT_FPPN_FAIL, "FPPN"},
    {CORR_ARITH_ABNORMAL_CORRECT_OFS_FAIL, "offset"},        {CORR_ARITH_ABNORMAL_CORRECT_WIG_FAIL, "wiggling"},
    {CORR_ARITH_ABNORMAL_CORRECT_FPN_FAIL, "gray FPN"},      {CORR_ARITH_ABNORMAL_CORRECT_LUMA_FAIL, "lens shading"},
    {CORR_ARITH_ABNORMAL_CORRECT_PHASE_FPPN_FAIL, "two-phase reference"},
};

// The AE region, which the stage writes by its own code: the whole image when binned 2 x 2 (mode
// 3), else the centre of the full one. The rows name exactly the fields no setting or constant fills.
constexpr const qo::AlgoSetting* kAeRegion[] = {
    &qo::CorrSetting("usAERoiXMin"), &qo::CorrSetting("usAERoiYMin"),
    &qo::CorrSetting("usAERoiXMax"), &qo::CorrSetting("usAERoiYMax"),
};
// Minimum x, minimum y, maximum x, maximum y: ConfigDynamicLocked pairs these with kAeRegion by
// index, so the three arrays have to keep one order.
constexpr int kBinnedAeRegion[] = {0, 0, 319, 239};
constexpr int kCentreAeRegion[] = {160, 120, 480, 360};
static_assert(qo::NamesEachOnce(kAeRegion,
                                [](const qo::AlgoSetting& s) {
                                    // Picks the library fields that have neither a runtime member
                                    // nor a stage value, which the table loop in
                                    // ConfigDynamicLocked leaves at zero. A new setting of that
                                    // kind stops the build until kAeRegion lists it and both
                                    // regions give it a value.
                                    return s.corr.name != nullptr && s.runtime == nullptr && s.corr.stage == qo::kUnset;
                                }),
              "the stage fills every field of the correction record");

}  // namespace

// The block begins with its own length as a little-endian 32-bit number: bytes 00 10 00 00 give
// 4096. Null data or fewer than four bytes give 0, which callers treat as a refusal.
uint32_t CaliBlockTotalBytes(const uint8_t* data, uint32_t size) {
    if (data == nullptr || size < 4) return 0;
    // The bytes are widened to unsigned before the shift; as a plain int, a top byte of 0x80 or
    // more would be shifted into the sign bit.
    return uint32_t{data[0]} | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16 | uint32_t{data[3]} << 24;
}

CaliAlgo& CaliAlgo::GetInstance() {
    // Never destroyed: a worker that nobody stopped may be inside a step while the process exits.
    static CaliAlgo& instance = *new CaliAlgo;
    return instance;
}

CaliAlgo::CaliAlgo(const CorrectionLibrary& library, ImageBufferManager& buffers, AlgoShare& share)
    : lib_(library), buffers_(buffers), share_(share) {
    Logger::GetInstance();  // constructed first, so it outlives this object's destructor
}

// Takes no lock, so no other thread may be inside a step or a configuration call by now. The
// instance from GetInstance never gets here.
CaliAlgo::~CaliAlgo() {
    ReleaseHandle();
    QO_LOG_INFO("~CaliAlgo success");
}

// Callers hold stepMutex_, apart from the destructor. Calling it again is harmless because a null
// handle is skipped. The library lets go of the handle first and the calibration block is dropped
// afterwards, since the handle may read the block until then.
void CaliAlgo::ReleaseHandle() {
    if (corrHandle_ != nullptr) lib_.release(&corrHandle_, 0);
    corrHandle_ = nullptr;
    initialized_ = false;
    handleCali_.reset();  // the block may go once no handle reads it
    modulesWithout_ = 0;  // a new handle's frames are reported afresh
    pointCloudDropped_ = false;
}

// Decides how the next ConfigParams treats changed settings: applied at once when stopped, left to
// the next step when streaming. The call waits for a step in progress.
void CaliAlgo::SetStreamingStatus(bool streaming) {
    std::lock_guard lock(stepMutex_);
    isStreaming_ = streaming;
}

// Takes a copy, so the caller may free its data on return. The block reaches the library with the
// next initial configuration; a handle that already exists keeps the block it was made with. A
// stated length below size is accepted: 100 bytes stating 80 pass, 100 bytes stating 120 are
// refused.
int32_t CaliAlgo::setCaliData(const uint8_t* data, uint32_t size) {
    if (data == nullptr) {
        QO_LOG_ERROR("data is null, size={} , please check!", size);
        return -1;
    }
    // The library trusts the block's own length; a block that claims more bytes than it was
    // given would be read past its end.
    const uint32_t total = CaliBlockTotalBytes(data, size);
    if (total == 0 || total > size) {
        QO_LOG_ERROR("calibration block of {} bytes states a length of {}; refused", size, total);
        return -1;
    }
    // Allocated and filled before the lock is taken, so a large copy does not hold up a running
    // step. The old block is replaced and never edited, because handleCali_ may still share it
    // with the live handle.
    std::shared_ptr<const std::vector<char>> copy;
    try {
        copy = std::make_shared<const std::vector<char>>(data, data + size);
    } catch (const std::bad_alloc&) {
        QO_LOG_ERROR("malloc {} bytes failed!", size);
        return -1;
    }
    std::lock_guard lock(stepMutex_);
    caliData_ = std::move(copy);
    caliFromUser_ = true;
    QO_LOG_INFO("set Cali Data success from user!");
    return 0;
}

// Names the library call that refused the last configuration and its code. ConfigParams clears it
// on entry. A configuration turned down before the library was asked, such as one with an
// unsupported binning mode, leaves it empty.
ConfigRefusal CaliAlgo::refusal() {
    std::lock_guard lock(stepMutex_);
    return refusal_;
}

// Always replaces the handle, then deals with the dynamic settings. Every failure comes back as
// STATUS_GENERIC_ERROR; refusal() tells which library call was behind it, if one was.
Status CaliAlgo::ConfigParams(TofConfig cfg, AlgoCfgParams algo) {
    std::lock_guard lock(stepMutex_);
    refusal_ = {};
    QO_LOG_INFO("ConfigParams {}", false);
    // Stored before anything is configured: ConfigDynamicLocked takes the AE region from
    // tofConfig_, and fillInputBuffers maps by the two modes kept below. They stay stored even
    // when the configuration then fails.
    tofConfig_ = cfg;
    workMode_ = static_cast<uint32_t>(cfg.workMode);
    subWorkMode_ = static_cast<uint32_t>(cfg.subWorkMode);
    char version[64] = {};
    lib_.getVersion(version);
    // Ends the text inside the array even if the library wrote all 64 bytes.
    version[sizeof version - 1] = '\0';
    QO_LOG_INFO("Using Calibration Algorithm Library version {}", version);

    if (ConfigInitalLocked(cfg, algo) != STATUS_OK) return STATUS_GENERIC_ERROR;
    // Stored with monitoring off: monitoring writes diagnostic files into the working
    // directory, which the runtime never does.
    CORRD_MONIPNT monitor{};
    monitor.ucEnableMonitorPnt = 0;
    monitor.usMonitorPntX = 320;
    monitor.usMonitorPntY = 240;
    monitor.uiMonitorFrameIdxMin = 1;
    monitor.uiMonitorFrameIdxMax = 5;
    monitor.usMonitorNearWidth = 10;
    monitor.usMonitorNearHeight = 10;
    lib_.setMonitorPoint(corrHandle_, monitor);

    // With useCorrParams 0 no dynamic record is built, and algoCfg_ keeps the settings of an
    // earlier call.
    if (algo.useCorrParams == 0) {
        QO_LOG_DEBUG("ConfigParams finish!!");
        return STATUS_OK;
    }
    QO_LOG_DEBUG("CaliAlgo configure dynamic parameters, isStreaming {}", isStreaming_);
    // When stopped, the library gets the settings here and a refusal reaches the caller; algoCfg_
    // is updated only after success. When streaming, a change is just stored and flagged: Step
    // hands it over before its next run, and a refusal there is logged instead of returned.
    if (!isStreaming_) {
        if (ConfigDynamicLocked(algo) != STATUS_OK) return STATUS_GENERIC_ERROR;
        algoCfg_ = algo;
        QO_LOG_INFO("CaliAlgo ConfigDynamicParams success");
    } else {
        // Only the settings the dynamic parameters are built from count.
        if (qo::SameSettings(algoCfg_, algo, qo::ReachesCorrection)) {
            QO_LOG_INFO("No need to update CaliAlgo parameters");
            needUpdateDynParams_ = false;
        } else {
            QO_LOG_INFO("need to update CaliAlgo parameters");
            algoCfg_ = algo;
            needUpdateDynParams_ = true;
        }
    }
    QO_LOG_DEBUG("ConfigParams finish!!");
    return STATUS_OK;
}

// The Locked variants expect stepMutex_ to be held, because ConfigParams and Step call them while
// holding it; these public forms take it themselves. cfg is not stored here: the modes and
// tofConfig_ that Step relies on come from ConfigParams.
Status CaliAlgo::ConfigInitalParams(const TofConfig& cfg, const AlgoCfgParams& algo) {
    std::lock_guard lock(stepMutex_);
    return ConfigInitalLocked(cfg, algo);
}

// Gives the settings to the current handle without storing them in algoCfg_, so a later
// ConfigParams compares against the settings it stored itself.
Status CaliAlgo::ConfigDynamicParams(const AlgoCfgParams& algo) {
    std::lock_guard lock(stepMutex_);
    return ConfigDynamicLocked(algo);
}

// Background-only and gray-only modes have one use case whatever the sub mode. The depth modes up
// to QUAD_FREQ are decided by the sub mode alone: sub mode 10 gives CORR_USECASE_ID_DF. An
// unsupported pair gives CORR_USECASE_ID_UNKNOWN, which ConfigInitalLocked passes on to the
// library.
uint32_t CaliAlgo::FillUseCase(uint32_t workMode, uint32_t subWorkMode) const {
    static constexpr CORR_USECASE_ID kBySubMode[18] = {
        CORR_USECASE_ID_SF,          CORR_USECASE_ID_SF,
        CORR_USECASE_ID_SF_GRAY,     CORR_USECASE_ID_SF_BG,
        CORR_USECASE_ID_SF_BGPH,     CORR_USECASE_ID_SF_BGPH_GRAY,
        CORR_USECASE_ID_GRAY_BG_SF_GRAY_BG, CORR_USECASE_ID_GRAY_BG_SF_GRAY_BG,
        CORR_USECASE_ID_BG_GRAY_BG_SF, CORR_USECASE_ID_BG_SF_BG_GRAY,
        CORR_USECASE_ID_DF,          CORR_USECASE_ID_DF_GRAY_BG,
        CORR_USECASE_ID_DF_BGPH,     CORR_USECASE_ID_DF_BGPH_GRAY,
        CORR_USECASE_ID_TF,          CORR_USECASE_ID_TF_GRAY_BG,
        CORR_USECASE_ID_FF,          CORR_USECASE_ID_FF_GRAY_BG,
    };
    // These two are tested before the range check and the table; otherwise they would be refused
    // or read as depth modes.
    if (workMode == static_cast<uint32_t>(TofWorkMode::BG_OUTDOOR)) return CORR_USECASE_ID_BG;
    if (workMode == static_cast<uint32_t>(TofWorkMode::GRAY_ONLY)) return CORR_USECASE_ID_GRAY;
    if (workMode > static_cast<uint32_t>(TofWorkMode::QUAD_FREQ)) {
        QO_LOG_ERROR("unsupported work mode");
        return CORR_USECASE_ID_UNKNOWN;
    }
    if (subWorkMode >= std::size(kBySubMode)) {
        QO_LOG_ERROR("unsupported sub work mode {}", subWorkMode);
        return CORR_USECASE_ID_UNKNOWN;
    }
    return kBySubMode[subWorkMode];
}

// Builds the fixed parameters and makes a new handle from them. The old handle goes first, so any
// failure leaves initialized_ false and no earlier configuration to fall back on. Expects
// stepMutex_ held.
Status CaliAlgo::ConfigInitalLocked(const TofConfig& cfg, const AlgoCfgParams& algo) {
    CORR_FIXPARA fix{};
    CORR_FRMPARA_FIX frm{};
    ReleaseHandle();
    std::memcpy(fix.cSensorID, kSensorId, sizeof kSensorId - 1);
    usecaseId_ = FillUseCase(static_cast<uint32_t>(cfg.workMode), static_cast<uint32_t>(cfg.subWorkMode));
    fix.eUsecaseID = static_cast<CORR_USECASE_ID>(usecaseId_);
    // Phases per depth measurement. The same number goes to getUsecaseImagesCnt for each burst, so
    // the library's image count matches what the handle was made for.
    depthPhaseNum_ = cfg.subWorkMode == TofFrameWorkMode::SINGLE_FREQ_2PHASE ? 2 : 4;
    fix.ucDepthPhaseNum = static_cast<unsigned char>(depthPhaseNum_);

    uint16_t w = 0;
    uint16_t h = 0;
    // h comes back with the embedded rows included and a is their number. A 640x480 region without
    // binning gives w 640, a 1 and h 481, hence an output height of 480 and 1280 embedded bytes.
    const uint16_t a = CalcSinglePhaseResolution(cfg.roi, cfg.binningMode, w, h);
    switch (cfg.binningMode) {
        case 0:
            fix.ePixelBinningMode = CORR_PIXEL_BINNING_OFF;
            frm.ucPixelLowResoStepX = static_cast<unsigned char>(cfg.roi.xStep);
            frm.ucPixelLowResoStepY = static_cast<unsigned char>(cfg.roi.yStep);
            break;
        case 1: fix.ePixelBinningMode = CORR_PIXEL_BINNING_2x1; break;
        case 2: fix.ePixelBinningMode = CORR_PIXEL_BINNING_1x2; break;
        case 3: fix.ePixelBinningMode = CORR_PIXEL_BINNING_2x2; break;
        case 4: fix.ePixelBinningMode = CORR_PIXEL_BINNING_4x4; break;
        default: QO_LOG_ERROR("unsupported binning mode"); return STATUS_INVALID_ARGUMENT;
    }
    // Only with binning off do the region's steps reach the library; the other modes state a step
    // of 1. The narrowing to a byte loses nothing for an accepted region, whose steps are 1 to 32.
    if (cfg.binningMode != 0) frm.ucPixelLowResoStepX = frm.ucPixelLowResoStepY = 1;
    if (w == 0 || h == 0 || a == 0) {
        QO_LOG_ERROR("Invalid input resolution");
        return STATUS_INVALID_ARGUMENT;
    }
    outWidth_ = fix.usInImgWidth = fix.usOutImgWidth = w;
    // Image rows only. FillSlots adds the embedded rows back when it measures a sub-frame.
    outHeight_ = fix.usInImgHeight = fix.usOutImgHeight = static_cast<uint16_t>(h - a);
    fix.eIsHasEbd = static_cast<CORR_EBD_TYPE>(cfg.ebdType);
    QO_LOG_INFO("Correction ebdType {}", cfg.ebdType);
    fix.ucEnableFixFrmPara = 1;
    fix.uiEbdBytes = uint32_t{a} * w * 2;
    // fix points at the local frm, so the fields of frm set further down still reach the library.
    // Both must stay alive until init has returned.
    fix.pstFixFrmPara = &frm;
    frm.usPixelRoiStartX = cfg.roi.xStart;
    frm.usPixelRoiStartY = cfg.roi.yStart;
    // A mirror mode outside 1 to 3 means no mirroring instead of an error.
    frm.ePixelMirrorMode = cfg.mirrorMode >= 1 && cfg.mirrorMode <= 3 ? static_cast<CORR_PIXEL_MIRROR_MODE>(cfg.mirrorMode)
                                                                      : CORR_PIXEL_MIRROR_OFF;
    frm.ePixelPhaseMode = CORR_PIXEL_PHASE_MODE_OFF;
    fix.eHDRMode = CORR_HDR_OFF;
    fix.ucEnableDataSwapHighLowBits = 0;
    fix.ucDataRightShiftBits = 0;
    fix.eOutBufferType_PointCloud = fix.eOutBufferType_Depth = fix.eOutBufferType_Amp = fix.eOutBufferType_Gray =
        fix.eOutBufferType_Bg = fix.eOutBufferType_Confidence = fix.eOutBufferType_Flag =
            fix.eOutBufferType_RegRgb = OIMG_BUFFER_USER;

    const uint32_t workMode = static_cast<uint32_t>(cfg.workMode);
    // The depth modes count from 0, so work mode 1 means two frequencies and fills both entries.
    // Modes above QUAD_FREQ give 0 and fill none; entries not filled stay 0 from the
    // initialisation of frm.
    const uint32_t freqs = workMode <= static_cast<uint32_t>(TofWorkMode::QUAD_FREQ) ? workMode + 1 : 0;
    if (freqs >= 1) frm.fModFreqMHZ[0] = static_cast<float>(cfg.freq0);
    if (freqs >= 2) frm.fModFreqMHZ[1] = static_cast<float>(cfg.freq1);
    // Kept in depthParam_, so the frequencies go out with the depth trailer of later frames
    // without being looked up again.
    std::copy_n(frm.fModFreqMHZ, 4, depthParam_.modFreqMHZ);
    QO_LOG_INFO("Correction algorithm depthParam_.modFreqMHZ {}MHz, {}MHz", depthParam_.modFreqMHZ[0],
                depthParam_.modFreqMHZ[1]);

    fix.eOutDepthValueType = static_cast<DEPTH_VALUE_TYPE>(algo.outDepthValueType);
    fix.eOutDepthType = static_cast<DEPTH_DATA_TYPE>(algo.outDepthDataType);
    fix.eOutPointCloudType = static_cast<POINTCLOUD_DATA_TYPE>(algo.outPointCloudType);
    pointCloudType_ = algo.outPointCloudType;
    fix.ePixelGrayBgMode = CORR_PIXEL_GRAYBG_MODE_2048UP;
    fix.usPixelGrayBgZeroValue = 2048;
    // A missing block is not refused here: pcInCaliParas stays null and the library decides
    // whether it can start.
    if (caliData_) {
        // setCaliData refused blocks longer than their bytes; checked again because the library
        // reads as far as the block's own length says.
        const auto* bytes = reinterpret_cast<const uint8_t*>(caliData_->data());
        const uint32_t size = static_cast<uint32_t>(caliData_->size());
        const uint32_t total = CaliBlockTotalBytes(bytes, size);
        if (total == 0 || total > size) {
            QO_LOG_ERROR("calibration block of {} bytes states a length of {}; refused", size, total);
            return STATUS_INVALID_ARGUMENT;
        }
        // The library only reads the block; its interface just lacks the const.
        fix.pcInCaliParas = const_cast<char*>(caliData_->data());
    }
    fix.pcInCaliParasFPPN = fix.pcInCaliParasFPN = fix.pcInCaliGroundTrue = nullptr;

    unsigned int succ = 0;
    unsigned int abnormal = 0;
    corrHandle_ = lib_.init(&fix, &succ, &abnormal, 0, 0);
    // Shares ownership of the block for as long as the handle lives, so setCaliData can replace
    // caliData_ without freeing memory the library reads. Set before the result is checked,
    // because a failed init may still have returned a handle.
    handleCali_ = caliData_;
    QO_LOG_INFO("Correction algorithm is initialized, succFlag {}, abnormalFlag {}", succ, abnormal);
    // The library reports success as 0. A handle returned along with a failure stays in
    // corrHandle_ and is released by the next ReleaseHandle.
    if (succ != 0) {
        QO_LOG_ERROR("failed to initailize correction algorithm, abnormalFlag:{}", abnormal);
        refusal_ = {"qotcorrInit", succ};
        return STATUS_GENERIC_ERROR;
    }
    initialized_ = true;
    return STATUS_OK;
}

// Fills the library's dynamic record from the settings table. A field takes the runtime value if
// that setting reaches the correction, else the stage's fixed value, else what is written after
// the loop; anything left over stays zero. Expects stepMutex_ held.
Status CaliAlgo::ConfigDynamicLocked(const AlgoCfgParams& algo) {
    CORR_DYNPARA d{};
    for (const qo::AlgoSetting& s : qo::kAlgoSettings) {
        const qo::CorrSide& c = s.corr;
        // Settings without a library field concern other stages.
        if (c.name == nullptr) continue;
        if (qo::ReachesCorrection(s)) {
            // A setting with its own fill function writes to the record itself; the others are
            // converted to their one field by SettingForField.
            if (c.fill != nullptr) {
                c.fill(d, algo.*s.runtime);
            } else {
                c.field.set(d, SettingForField(s, c.field, c.name, algo.*s.runtime));
            }
        } else if (c.stage != qo::kUnset) {
            // kLibDefault is a marker and not a value, so it is exchanged for the library's
            // default before it is written.
            c.field.set(d, c.stage == qo::kLibDefault ? c.libDefault : c.stage);
        }
    }
    // The AE region follows the stored configuration's binning, not `algo`.
    const int* region = tofConfig_.binningMode == 3 ? kBinnedAeRegion : kCentreAeRegion;
    for (std::size_t i = 0; i < std::size(kAeRegion); ++i) kAeRegion[i]->corr.field.set(d, region[i]);

    unsigned int succ = 0;
    unsigned int abnormal = 0;
    lib_.setDynamicConfig(corrHandle_, &d, &succ, &abnormal, 0);
    // Step compares and adopts the exposure times the library proposes only while this is set.
    enableAE_ = d.ucEnableAE != 0;
    QO_LOG_INFO("config dynamic parameter, enableAE_ {}", enableAE_);
    QO_LOG_INFO("config dynamic parameter, succFlag {}, abnormalFlag = {}", succ, abnormal);
    // Step comes through here too when it applies a deferred change, so refusal() can report a
    // failure that Step itself only logs.
    if (succ != 0) {
        QO_LOG_ERROR("qotcorrSetDynamicConfig failed!");
        refusal_ = {"qotcorrSetDynamicConfig", succ};
        return STATUS_GENERIC_ERROR;
    }
    return STATUS_OK;
}

int32_t CaliAlgo::CheckRoiBinning(const ROI& roi, BinningMode) {
    QO_LOG_INFO("xstart:{}, xstep:{},xsize:{}, ystart:{}, ystep:{}, ysize:{},", roi.xStart, roi.xStep, roi.xSize,
                roi.yStart, roi.yStep, roi.ySize);
    if (roi.xStep < 1 || roi.xStep > 32 || roi.yStep < 1 || roi.yStep > 32) {
        QO_LOG_ERROR("ROI step is out of range!");
        return -1;
    }
    // The sums are formed in 32 bits and cannot wrap at 65536. A region that ends exactly at the
    // frame limit is accepted.
    if (uint32_t{roi.xStart} + roi.xSize > kMaxFrameWidth || uint32_t{roi.yStart} + roi.ySize > kMaxFrameHeight) {
        QO_LOG_ERROR("ROI region is too large!");
        return -1;
    }
    return 0;
}

// Returns how many rows to reserve for embedded data: enough for 116 pixels, then more if the
// sub-frame's size at two bytes a pixel is no multiple of 32. Width 640 and height 480 need 1 row,
// and 481 rows make 615680 bytes, which divides evenly. Width 0 returns 0 before the division.
uint32_t CaliAlgo::CalcAddInfoLines(uint32_t width, uint32_t height) {
    if (width == 0) return 0;
    uint32_t a = (116 + width - 1) / width;
    const uint64_t bytes = (uint64_t{a} + height) * 2 * width;
    QO_LOG_WARN("addInfoLinesWithout32BytesLimit={}, phaseDataSizeWithout32BytesLimit={}", a, bytes);
    // Rounds the total row count up to a multiple of 16, which at two bytes a pixel gives a
    // multiple of 32 for any width. Width 100 and height 100 start with 2 rows and 20400 bytes;
    // the total becomes 112 rows, so a is 12.
    if (bytes % 32 != 0) a = (a + height + 15) / 16 * 16 - height;
    return a;
}

// Returns the number of embedded rows and gives height with them included. A refused region sets
// width and height to 0 and returns 0, which ConfigInitalLocked turns into an error.
uint16_t CaliAlgo::CalcSinglePhaseResolution(const ROI& roi, BinningMode binning, uint16_t& width,
                                             uint16_t& height) {
    if (CheckRoiBinning(roi, binning) != 0) {
        width = height = 0;
        return 0;
    }
    // The width is rounded down to a multiple of 4: 642 becomes 640.
    uint32_t w = roi.xSize / 4u * 4u;
    uint32_t h = roi.ySize;
    const uint32_t a = CalcAddInfoLines(w, h);
    // Only mode 4 halves the size here. The embedded rows were counted at the full size and are
    // added after the halving: 640x480 becomes 320 wide and 240 + 1 = 241 high.
    if (binning == 4) {
        w /= 2;
        h /= 2;
    }
    h += a;
    width = static_cast<uint16_t>(w);
    height = static_cast<uint16_t>(h);
    QO_LOG_INFO("calcSinglePhaseResolution: PhaseW:{}, PhaseH:{}, addInfoLines:{}", width, height, a);
    return static_cast<uint16_t>(a);
}

// Points slots [firstSlot, endSlot) at consecutive sub-frames inside the raw buffer; no pixels are
// copied, so that buffer must outlive the run. numInputFrames must not be 0, which
// fillInputBuffers has checked. On false some slots may already be set, and the caller clears
// them.
bool CaliAlgo::FillSlots(CORR_INDATAS* in, const ImageBuffer& frame, uint32_t frameIdx, uint32_t firstSub,
                         uint32_t firstSlot, uint32_t endSlot) const {
    const uint32_t w = outWidth_;
    const uint32_t a = frame.addInfoLines;
    const uint32_t h = outHeight_ + a;
    // A sub-frame is its image followed by its embedded rows. At two bytes a pixel without
    // padding, 640x480 with one such row is 615680 bytes, with the embedded data starting at
    // 614400.
    const uint64_t subBytes = CalcFrameSize({w, h}, frame.pixelFormat);
    const uint64_t imgBytes = CalcFrameSize({w, h - a}, frame.pixelFormat);
    // The burst is divided evenly among its sensor frames; bytes left over by the division belong
    // to none of them.
    const uint64_t frameBytes = frame.raw.size / frame.numInputFrames;
    const uint64_t offset = frameIdx * frameBytes;
    QO_LOG_DEBUG("num phase {} W {} H {} addinfo {}", frame.phasesNum, w, h, a);
    QO_LOG_DEBUG("frameOffset {} startPhaseIdx {} maxIdx {} minIdx {}", offset, firstSub, endSlot, firstSlot);
    if (subBytes == 0 || frameIdx >= frame.numInputFrames || endSlot > std::size(in->pcInSubframes)) return false;
    for (uint32_t i = firstSlot; i < endSlot; ++i) {
        const uint64_t start = uint64_t{firstSub + (i - firstSlot)} * subBytes;
        if (start + subBytes > frameBytes) return false;  // the sub-frame would leave its sensor frame
        char* sub = reinterpret_cast<char*>(frame.raw.data) + offset + start;
        in->pcInSubframes[i] = sub;
        // Without embedded rows the sub-frame ends at its image: a pointer past it would hand the
        // library the next sub-frame's pixels, or bytes past the burst for the last one.
        in->pcInEbds[i] = a != 0 ? sub + imgBytes : nullptr;
    }
    return true;
}

// Maps a burst to the library's input slots according to the current modes. It is all or nothing:
// when a sub-frame does not fit, every slot is cleared again, so no partial mapping is left
// behind.
Status CaliAlgo::fillInputBuffers(CORR_INDATAS* in, const ImageBuffer& frame) const {
    in->ucIsInDatasUsed = 0;
    in->pcInDepthMapBuffer = nullptr;
    std::fill(std::begin(in->pcInSubframes), std::end(in->pcInSubframes), nullptr);
    std::fill(std::begin(in->pcInEbds), std::end(in->pcInEbds), nullptr);
    in->pucInYuvImg = nullptr;
    const uint32_t n = lib_.getUsecaseImagesCnt(static_cast<unsigned char>(usecaseId_),
                                                static_cast<unsigned char>(depthPhaseNum_));
    in->ucInImagesNum = static_cast<unsigned char>(n);
    QO_LOG_DEBUG("workMode:{}, subWorkMode:{},ucInImagesNum:{},m_numInputFrames:{},frameOffset:{}", workMode_,
                 subWorkMode_, n, frame.numInputFrames,
                 frame.numInputFrames != 0 ? frame.raw.size / frame.numInputFrames : 0);
    if (frame.numInputFrames == 0 || frame.raw.data == nullptr) {
        QO_LOG_ERROR("frame without raw data cannot be mapped");
        return STATUS_UNAVAILABLE;
    }

    bool fits = true;
    // Caps a run at the image count of the use case. With a count of 8, the open run of mode 10
    // ends at slot 8, so slots 4 to 7 take sub-frames 0 to 3 of sensor frame 1.
    auto limit = [&](uint32_t end) { return end == kNoSlotLimit ? n : std::min(end, n); };
    if (workMode_ == static_cast<uint32_t>(TofWorkMode::BG_OUTDOOR) ||
        workMode_ == static_cast<uint32_t>(TofWorkMode::GRAY_ONLY)) {
        fits = FillSlots(in, frame, 0, 0, 0, n);
    } else if (workMode_ > static_cast<uint32_t>(TofWorkMode::QUAD_FREQ)) {
        QO_LOG_ERROR("unsupported work mode");
        return STATUS_UNAVAILABLE;
    } else if (subWorkMode_ >= std::size(kModeMaps)) {
        QO_LOG_ERROR("unsupported sub work mode");
        return STATUS_UNAVAILABLE;
    } else if (subWorkMode_ == static_cast<uint32_t>(TofFrameWorkMode::SINGLE_FREQ_GRAY_BG_4PHASE_GRAY_BG)) {
        // This mode takes one sub-frame from each of eight sensor frames: slot i is sub-frame 0 of
        // frame i.
        for (uint32_t i = 0; i < 8 && fits; ++i) fits = FillSlots(in, frame, i, 0, i, i + 1);
    } else {
        const ModeMap& map = kModeMaps[subWorkMode_];
        for (uint32_t r = 0; r < map.runs && fits; ++r) {
            const SlotRun& run = map.run[r];
            const uint32_t end = limit(run.endSlot);
            // A run that starts at or beyond the image count is skipped and does not count as a
            // failure.
            if (run.firstSlot < end) fits = FillSlots(in, frame, run.frame, run.firstSub, run.firstSlot, end);
        }
    }
    if (!fits) {
        std::fill(std::begin(in->pcInSubframes), std::end(in->pcInSubframes), nullptr);
        std::fill(std::begin(in->pcInEbds), std::end(in->pcInEbds), nullptr);
        QO_LOG_ERROR("sub-frames of {}x{} do not fit the raw frame of {} bytes", outWidth_, outHeight_,
                     frame.raw.size);
        return STATUS_UNAVAILABLE;
    }
    return STATUS_OK;
}

// Guards the library's writes, as the buffers are handed over without their sizes. For 640x480,
// depth needs 614400 bytes plus 56 for the trailer, gray, background and amplitude 614400 each,
// confidence and flag 307200 each. The point cloud is judged separately because a frame can do
// without it.
bool CaliAlgo::OutputSlotsFit(const ImageBuffer& frame) const {
    const uint64_t pixels = uint64_t{outWidth_} * outHeight_;
    return pixels != 0 && frame.depth.size >= pixels * 2 + kDepthParamBytes && frame.gray.size >= pixels * 2 &&
           frame.bg.size >= pixels * 2 && frame.amp.size >= pixels * 2 && frame.confidence.size >= pixels &&
           frame.flag.size >= pixels;
}

// A point takes 16 or 12 bytes depending on the type, so 640x480 needs 4915200 or 3686400. The
// warning appears once when the cloud is first dropped and is armed again as soon as a frame's
// slot fits.
bool CaliAlgo::PointCloudFits(const ImageBuffer& frame) {
    const uint64_t pixelBytes = pointCloudType_ == PC_TYPE_DEPTH_POINT_CLOUD ? 16 : 12;
    const bool fits = frame.pointCloud.data != nullptr &&
                      frame.pointCloud.size >= uint64_t{outWidth_} * outHeight_ * pixelBytes;
    if (!fits && !pointCloudDropped_) {
        QO_LOG_WARN("no point cloud requested: type {} needs {} bytes a pixel, {} bytes for {}x{}, and its frame "
                    "slot holds {}; depth and the other images are not affected",
                    pointCloudType_, pixelBytes, uint64_t{outWidth_} * outHeight_ * pixelBytes, outWidth_,
                    outHeight_, frame.pointCloud.size);
    }
    pointCloudDropped_ = !fits;
    return fits;
}

// Hands a failed burst on, so the next stage gets an answer for it instead of waiting. A refused
// push is only logged. The status is returned unchanged, which lets callers push and leave in one
// statement.
Status CaliAlgo::PushFailed(ImageBuffer& frame, const ImageBuffer& source, Status status) {
    MarkHandedOn(frame, source, status);
    if (!buffers_.WaitAndPush_cali(frame)) QO_LOG_WARN("cali data full,waiting...");
    return status;
}

// Logs only when the set of failed modules changes, not for every frame. Bits outside the table
// are ignored for that comparison but show up in the logged word. Lens and temperature failing
// together read "lens, temperature".
void CaliAlgo::NoteModulesWithout(unsigned int abnormal) {
    unsigned int bits = 0;
    for (const auto& m : kModuleAbnormalBits) bits |= abnormal & m.bit;
    if (bits == modulesWithout_) return;  // the frames of a stream allocate nothing
    modulesWithout_ = bits;
    if (bits == 0) {
        QO_LOG_INFO("every enabled correction module is applied again");
        return;
    }
    std::string names;
    for (const auto& m : kModuleAbnormalBits) {
        if ((bits & m.bit) != 0) names += names.empty() ? m.name : std::string(", ") + m.name;
    }
    QO_LOG_WARN("frames go without the correction of {}: the module failed or its calibration could not be "
                "used (abnormal flag 0x{:x})",
                names, abnormal);
}

// Waits for a burst before taking stepMutex_; holding the lock while idle would block every
// configuration call until the next burst. Coming back without a burst is a normal turn and
// returns STATUS_OK.
Status CaliAlgo::ProcCaliAlgo() {
    std::optional<ImageBuffer> raw = buffers_.WaitAndPop_raw();
    if (!raw) {
        QO_LOG_WARN("no raw data waiting...");
        return STATUS_OK;
    }
    std::lock_guard lock(stepMutex_);
    return Step(*raw);
}

// Handles one burst with stepMutex_ held. Each way out tries to push exactly one frame, and a new
// early return must do the same.
Status CaliAlgo::Step(ImageBuffer& raw) {
    std::shared_ptr<ImageBuffer> outFrame;
    // The output frame is fetched before the burst is examined, so later failures have a frame of
    // their own to report with.
    Status got = buffers_.GetOutBufsVector(BUFFER_USE_0, outFrame);
    if (got != STATUS_OK) {
        raw.inUse = 0;
        QO_LOG_INFO("ProcCaliAlgo: pp data full, waiting!");
        // No frame of its own to answer with: the burst's descriptor goes on, marked failed.
        return PushFailed(raw, raw, got);
    }
    // A burst that already failed upstream keeps its status and never reaches the library.
    if (raw.stageStatus != STATUS_OK) return PushFailed(*outFrame, raw, static_cast<Status>(raw.stageStatus));
    if (raw.raw.data == nullptr) {
        QO_LOG_ERROR("burst without raw data");
        return PushFailed(*outFrame, raw, STATUS_INVALID_ARGUMENT);
    }
    // The library reads the sub-frames straight from the capture buffer: only one frame is in
    // flight, so the frame entry copies the next burst over it only after this one's result
    // was taken.
    const uint64_t captureTime = raw.timestamp != nullptr ? *raw.timestamp : 0;
    QO_LOG_INFO("ProcCaliAlgo raw:0x{:08x}, size:{}", reinterpret_cast<uintptr_t>(raw.raw.data), raw.raw.size);

    CORR_INDATAS in{};
    CORR_OUTDATAS out{};
    const Status mapped = fillInputBuffers(&in, raw);

    // Done before the mapping result is looked at, so a pending change is applied even if this
    // burst is unusable. The flag is cleared after a refusal as well; otherwise each following
    // frame would repeat the attempt.
    if (needUpdateDynParams_) {
        if (ConfigDynamicLocked(algoCfg_) != STATUS_OK) QO_LOG_WARN("update algorithm dynamic parameter failed");
        needUpdateDynParams_ = false;
    }
    if (mapped != STATUS_OK) return PushFailed(*outFrame, raw, mapped);
    if (!OutputSlotsFit(*outFrame)) {
        QO_LOG_ERROR("output frame cannot hold {}x{} images", outWidth_, outHeight_);
        return PushFailed(*outFrame, raw, STATUS_INVALID_ARGUMENT);
    }

    // images, links and slots share one order: bit n of the enable flags belongs to index n - 1,
    // from depth at bit 1 to the point cloud at bit 7. out points into images, so the array must
    // live until the results have been read.
    CORR_OIMG images[7] = {};
    CORR_OIMG** links[7] = {&out.pstOutDepth, &out.pstOutGray, &out.pstOutBg[0], &out.pstOutAmp,
                            &out.pstOutConfidence, &out.pstOutFlag, &out.pstOutPointCloud};
    OutputImage* slots[7] = {&outFrame->depth, &outFrame->gray, &outFrame->bg, &outFrame->amp,
                             &outFrame->confidence, &outFrame->flag, &outFrame->pointCloud};
    const uint32_t requested = PointCloudFits(*outFrame) ? enableCorrFlag_ : enableCorrFlag_ & ~(1u << 7);
    // Bit 0 stands for no image here. An image not requested keeps its null link from the
    // initialisation of out; flags of 0x06 would link depth and gray only.
    for (uint32_t bit = 1; bit <= 7; ++bit) {
        if ((requested & (1u << bit)) == 0) continue;
        images[bit - 1].eBufferType = OIMG_BUFFER_USER;
        images[bit - 1].pcBuffer = reinterpret_cast<char*>(slots[bit - 1]->data);
        *links[bit - 1] = &images[bit - 1];
    }
    QO_LOG_INFO("Run qotcorrRunCorrection, enalbeCorrFlag:0x{:02x}, bufId:{}, seqId:{}, depthId:{}", requested,
                raw.bufId, raw.seqId, raw.depthId);

    const auto started = std::chrono::steady_clock::now();
    unsigned int succ = 0;
    unsigned int abnormal = 0;
    lib_.runCorrection(corrHandle_, &in, &out, &succ, &abnormal, 0);
    Status result = STATUS_OK;
    // A failed run does not return early: the frame still gets its identifiers and goes on, with
    // the failure in stageStatus.
    if (succ != 0) {
        QO_LOG_ERROR("qotcorrRunCorrection failed, failed code 0x{:x}", succ);
        result = STATUS_UNAVAILABLE;
    }
    NoteModulesWithout(abnormal);
    outFrame->bufId = raw.bufId;
    outFrame->seqId = raw.seqId;
    outFrame->depthId = raw.depthId;
    QO_LOG_INFO("---------- qotcorrRunCorrection cost:{}ms", ElapsedMs(started));

    if ((enableCorrFlag_ & 0x2u) != 0) {
        const CORR_OIMG& depth = images[0];
        const _DEPTH_INFO& info = depth.stInfo.stDepthInfo;
        QO_LOG_DEBUG("depthImg height:{},width:{}", depth.usHeight, depth.usWidth);
        depthParam_.outDepthValueType = static_cast<uint32_t>(info.eOutDepthValueType);
        depthParam_.unitOfDepth = info.fUnitOfDepth;
        std::copy_n(info.fLensParas, 5, depthParam_.lens);
        depthParam_.timestamp = captureTime;
        QO_LOG_INFO("unitOfDepth:{}, outDepthValueType:{}, lens:{},{},{},{},{}", depthParam_.unitOfDepth,
                    depthParam_.outDepthValueType, depthParam_.lens[0], depthParam_.lens[1], depthParam_.lens[2],
                    depthParam_.lens[3], depthParam_.lens[4]);
        QO_LOG_DEBUG("modFreqMHZ:{},{},{},{}", depthParam_.modFreqMHZ[0], depthParam_.modFreqMHZ[1],
                     depthParam_.modFreqMHZ[2], depthParam_.modFreqMHZ[3]);
        // Behind the stage's own output size: the descriptor's sizes are the library's and stay 0
        // when it failed early. OutputSlotsFit made room for it.
        const uint64_t trailerAt = uint64_t{outWidth_} * outHeight_ * 2;
        std::memcpy(outFrame->depth.data + trailerAt, &depthParam_, kDepthParamBytes);
        // Published before the frame is pushed, so the parameters are already there when the next
        // worker receives the frame.
        share_.SetDepthParam(depthParam_);
    }

    // Any difference among the six times counts as a change. The new ones go into tofConfig_ under
    // stepMutex_, while the copy in aeIntTime_ is written under aeMutex_ as well, so
    // getCurrIntTime need not wait for a whole correction run.
    if (enableAE_ && !std::equal(out.usAEIntTimeUS, out.usAEIntTimeUS + 6, aeIntTime_)) {
        for (uint32_t i = 0; i < 6; ++i) {
            QO_LOG_INFO("integration time different, update! new AE{} time {} old time {}", i, out.usAEIntTimeUS[i],
                        aeIntTime_[i]);
        }
        updateAEIntTime(out.usAEIntTimeUS, 6, tofConfig_);
        std::lock_guard aeLock(aeMutex_);
        std::copy_n(out.usAEIntTimeUS, 6, aeIntTime_);
    }

    QO_LOG_DEBUG("correction algorithm processing done, success flag = {}, abnormal flag = {}", succ, abnormal);
    outFrame->inUse = 1;
    outFrame->stageStatus = static_cast<uint32_t>(result);
    if (!buffers_.WaitAndPush_cali(*outFrame)) QO_LOG_WARN("cali data full,waiting...");
    return result;
}

// Spreads the library's times over the sensor frames and groups of the configuration, by the
// current sub mode. Sub mode 10 with times 500 and 800 sets integrationTimes[0][0] to 500000 and
// [1][0] to 800000. A sub mode without a case changes nothing.
void CaliAlgo::updateAEIntTime(const uint16_t* times, uint32_t count, TofConfig& cfg) const {
    for (uint32_t i = 0; i < count; ++i) QO_LOG_INFO("pIntTime{}:{}", i, times[i]);
    struct Write {
        uint8_t frame, group, k;
    };
    auto writes = [&](std::initializer_list<Write> list) {
        for (const Write& w : list) {
            // A list shorter than the index leaves that entry as it was. The largest 16-bit time,
            // 65535, gives 65535000 and fits the signed 32-bit entry.
            if (w.k < count) cfg.integrationTimes[w.frame][w.group] = int32_t{times[w.k]} * 1000;
        }
    };
    switch (static_cast<uint32_t>(tofConfig_.subWorkMode)) {
        case 0:
        case 1: writes({{0, 0, 0}}); break;
        case 2: writes({{0, 0, 0}, {0, 2, 4}}); break;
        // One time can serve several sensor frames: here times[4] goes to frames 0 and 2, and
        // times[5] to frames 1 and 3.
        case 6: writes({{0, 2, 4}, {2, 2, 4}, {1, 2, 5}, {3, 2, 5}, {2, 0, 0}}); break;
        case 7: writes({{0, 2, 4}, {2, 0, 0}, {1, 2, 5}, {2, 2, 5}}); break;
        case 8: writes({{1, 2, 4}, {0, 2, 5}, {2, 2, 5}, {3, 0, 0}}); break;
        case 9: writes({{0, 2, 5}, {1, 2, 5}, {1, 0, 0}, {2, 2, 4}}); break;
        case 10: writes({{0, 0, 0}, {1, 0, 1}}); break;
        case 11: writes({{0, 0, 0}, {0, 2, 4}, {1, 0, 1}, {1, 2, 5}}); break;
        case 18: writes({{0, 2, 5}}); break;
        case 19: writes({{0, 2, 4}}); break;
        default: break;
    }
}

void* CaliAlgo::getOpenCLBuf() const {
    if (openclBuf_ != nullptr) {
        QO_LOG_INFO("CaliAlgo run GPU!");
    } else {
        QO_LOG_INFO("CaliAlgo run CPU!");
    }
    return openclBuf_;
}

// Takes only aeMutex_, so it can answer while a step is running. A request that CopyAEIntTimes
// rejects becomes STATUS_INVALID_ARGUMENT.
Status CaliAlgo::getCurrIntTime(uint16_t* dest, uint8_t count) {
    std::lock_guard lock(aeMutex_);
    return CopyAEIntTimes(aeIntTime_, dest, count) == 0 ? STATUS_OK : STATUS_INVALID_ARGUMENT;
}

int CaliAlgo::readNvm(const char* path, uint32_t offset, uint32_t length, uint8_t* dest) const {
    return ReadNvm(path, offset, length, dest);
}

// dest carries no size, so the caller must provide kCaliBufferBytes, the limit passed on here. The
// source text comes from the configuration last given to ConfigParams.
int CaliAlgo::readFromEeprom(char* dest) const {
    return ReadFromEeprom(tofConfig_.spareText, reinterpret_cast<uint8_t*>(dest), kCaliBufferBytes, nullptr);
}

int CaliAlgo::loadBinFile(char** buffer) {
    // The fixed-size span ties binFileName_ to kCaliBinFileNameBytes: changing the length of one
    // without the other does not compile.
    return LoadBinFile(tofConfig_.spareText, buffer, nullptr, std::span<char, kCaliBinFileNameBytes>(binFileName_));
}

}  // namespace QoSdk
