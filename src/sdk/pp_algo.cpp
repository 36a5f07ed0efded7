#include "pp_algo.h"

#include <chrono>
#include <cstring>

#include "base/algo_settings.h"
#include "base/team_size.h"
#include "cali_algo.h"
#include "logger.h"
#include "stage_common.h"

namespace QoSdk {

const PostProcLibrary kPostProcLibrary = {
    qotppInit, qotppSetDynamicConfig, qotppRunPostProcess, qotppRelease, qotppGetVersion,
};

namespace {

// The bytes of a slot behind its first `pixelBytes` (the depth's trailer, the padding to 128).
void CopyTail(const OutputImage& from, const OutputImage& to, uint64_t pixelBytes) {
    if (to.size > pixelBytes) std::memcpy(to.data + pixelBytes, from.data + pixelBytes, to.size - pixelBytes);
}

}  // namespace

PpAlgo& PpAlgo::GetInstance() {
    // Never destroyed: a worker that nobody stopped may be inside a step while the process exits.
    static PpAlgo& instance = *new PpAlgo;
    return instance;
}

PpAlgo::PpAlgo(const PostProcLibrary& library, ImageBufferManager& buffers, AlgoShare& share)
    : lib_(library), buffers_(buffers), share_(share) {
    Logger::GetInstance();  // constructed first, so it outlives this object's destructor
}

PpAlgo::~PpAlgo() {
    if (ppHandle_ != nullptr) lib_.release(&ppHandle_, 0);
    QO_LOG_INFO("~PpAlgo success");
}

void PpAlgo::SetStreamingStatus(bool streaming) {
    std::lock_guard lock(stepMutex_);
    isStreaming_ = streaming;
}

Status PpAlgo::ConfigInitalParams(const TofConfig& cfg, const AlgoCfgParams&) {
    std::lock_guard lock(stepMutex_);
    return ConfigInitalLocked(cfg);
}

Status PpAlgo::ConfigInitalLocked(const TofConfig& cfg) {
    uint16_t w = 0;
    uint16_t h = 0;
    const uint16_t a = CaliAlgo::CalcSinglePhaseResolution(cfg.roi, cfg.binningMode, w, h);
    ppWidth_ = w;
    ppHeight_ = static_cast<uint16_t>(h - a);
    roiStartX_ = cfg.roi.xStart;
    roiStartY_ = cfg.roi.yStart;
    if (ppHandle_ != nullptr) lib_.release(&ppHandle_, 0);
    unsigned int succ = 0;
    ppHandle_ = lib_.init(&succ, ppWidth_, ppHeight_, 0, 0);
    initialized_ = true;
    QO_LOG_INFO("PostProc algorithm initialization done, succ flag = {}", succ);
    if (succ == 0) return STATUS_OK;
    refusal_ = {"qotppInit", succ};
    return STATUS_GENERIC_ERROR;
}

ConfigRefusal PpAlgo::refusal() {
    std::lock_guard lock(stepMutex_);
    return refusal_;
}

Status PpAlgo::ConfigParams(TofConfig cfg, AlgoCfgParams algo) {
    std::lock_guard lock(stepMutex_);
    refusal_ = {};
    char version[64] = {};
    lib_.getVersion(version);
    version[sizeof version - 1] = '\0';
    QO_LOG_INFO("Using PostProc Algorithm Library version {}", version);
    const Status init = ConfigInitalLocked(cfg);
    if (init != STATUS_OK) return init;
    tofConfig_ = cfg;
    if (algo.usePostProcParams == 0) {
        QO_LOG_DEBUG("PpAlgo ConfigParams finish!!");
        return STATUS_OK;
    }
    QO_LOG_DEBUG("PpAlgo configure dynamic parameters, isStreaming {}", isStreaming_);
    if (!isStreaming_) {
        if (ConfigDynamicLocked(algo) != STATUS_OK) {
            QO_LOG_ERROR("update ppalgo algorithn dynamic parameter failed");
            return STATUS_GENERIC_ERROR;
        }
        algoCfg_ = algo;
        QO_LOG_INFO("PpAlgo ConfigDynamicParams success");
    } else {
        // Only the settings the dynamic parameters are built from count.
        if (qo::SameSettings(algoCfg_, algo, qo::ReachesPostProc)) {
            QO_LOG_INFO("No need to update PpAlgo parameters");
            needUpdateDynParams_ = false;
        } else {
            QO_LOG_INFO("need to update PpAlgo parameters");
            algoCfg_ = algo;
            needUpdateDynParams_ = true;
        }
    }
    QO_LOG_DEBUG("PpAlgo ConfigParams finish!!");
    return STATUS_OK;
}

Status PpAlgo::ConfigDynamicParams(const AlgoCfgParams& algo) {
    std::lock_guard lock(stepMutex_);
    return ConfigDynamicLocked(algo);
}

Status PpAlgo::ConfigDynamicLocked(const AlgoCfgParams& algo) {
    PP_DYNPARA d{};
    d.sXL = static_cast<int16_t>(roiStartX_);
    d.sYT = static_cast<int16_t>(roiStartY_);
    d.sXR = static_cast<int16_t>(ppWidth_ - 1);
    d.sYB = static_cast<int16_t>(ppHeight_ - 1);
    for (const qo::AlgoSetting& s : qo::kAlgoSettings) {
        if (qo::ReachesPostProc(s)) s.field.set(d, SettingForField(s, s.field, s.name, algo.*s.runtime));
    }
    unsigned int succ = 0;
    unsigned int abnormal = 0;
    lib_.setDynamicConfig(ppHandle_, &d, ppWidth_, ppHeight_, &succ, &abnormal, 0);
    QO_LOG_INFO("post proc algorithm dynamic parameter configuration done, succ flag = {}, abnormal flag = {}", succ,
                abnormal);
    if (succ == 0) return STATUS_OK;
    refusal_ = {"qotppSetDynamicConfig", succ};
    return STATUS_GENERIC_ERROR;
}

Status PpAlgo::ProcPpAlgo() {
    std::optional<ImageBuffer> corrected = buffers_.WaitAndPop_cali();
    if (!corrected) {
        QO_LOG_WARN("no cali data waiting...");
        return STATUS_OK;
    }
    std::lock_guard lock(stepMutex_);
    return Step(*corrected);
}

Status PpAlgo::PushFailed(ImageBuffer& result, const ImageBuffer& source, Status status) {
    MarkHandedOn(result, source, status);
    if (!buffers_.WaitAndPush_ppOut(result)) QO_LOG_WARN("pp output data full,waiting...");
    return status;
}

bool PpAlgo::SlotsFit(const ImageBuffer& c, const ImageBuffer& result) const {
    const uint64_t pixels = uint64_t{ppWidth_} * ppHeight_;
    const auto within = [](const OutputImage& to, const OutputImage& from) { return to.size <= from.size; };
    // Both frames hold the planes (the depth also its trailer); the result's slots are no larger
    // than the corrected frame's, whose tails they take.
    const auto holds = [&](const ImageBuffer& f) {
        return f.depth.size >= pixels * 2 + kDepthParamBytes && f.gray.size >= pixels * 2 && f.bg.size >= pixels * 2 &&
               f.amp.size >= pixels * 2 && f.flag.size >= pixels;
    };
    return pixels != 0 && holds(c) && holds(result) && result.confidence.size >= pixels &&
           within(result.depth, c.depth) && within(result.gray, c.gray) && within(result.bg, c.bg) &&
           within(result.amp, c.amp) && within(result.flag, c.flag);
}

// The images of one step as the library takes them: the descriptors and the frame record that
// points at them (so it is filled in place, never copied).
struct PpAlgo::LibraryFrame {
    PP_IMG images[7] = {};
    PP_DATAS io{};
};

Status PpAlgo::Step(ImageBuffer& c) {
    ApplyDeferredParams();
    std::shared_ptr<ImageBuffer> result;
    const Status got = buffers_.PpGetOutBufs(BUFFER_USE_0, result);
    if (got != STATUS_OK) return PushFailed(c, c, got);  // no frame of its own: pass the input on
    if (c.stageStatus != STATUS_OK) return PushFailed(*result, c, static_cast<Status>(c.stageStatus));
    if (!SlotsFit(c, *result)) {
        QO_LOG_ERROR("frame slots cannot hold {}x{} post-processing images", ppWidth_, ppHeight_);
        return PushFailed(*result, c, STATUS_INVALID_ARGUMENT);
    }

    DepthParam shared{};
    share_.GetDepthParam(shared);
    LibraryFrame frame;
    DescribeImages(c, *result, shared, frame);
    QO_LOG_INFO("Run qotppRunPostProcess, enalbePpFmtFlag:0x{:02x}, bufId:{}, seqId:{}, depthId:{}",
                enablePpFmtFlag_, c.bufId, c.seqId, c.depthId);
    const auto started = std::chrono::steady_clock::now();
    unsigned int succ = 0;
    unsigned int abnormal = 0;
    lib_.run(ppHandle_, &frame.io, &succ, &abnormal, 0);
    if (succ != 0) {
        QO_LOG_WARN("runSuccFlag:0x{:x},runAbnormalFlag:0x{:x}", succ, abnormal);
        return PushFailed(*result, c, STATUS_GENERIC_ERROR);
    }
    QO_LOG_INFO("---------- qotppRunPostProcess cost:{}ms", ElapsedMs(started));
    DeliverResult(c, *result, frame.images[0].stInfo.stDepthInfo, shared);
    return STATUS_OK;
}

void PpAlgo::ApplyDeferredParams() {
    if (!needUpdateDynParams_) return;
    if (ConfigDynamicLocked(algoCfg_) != STATUS_OK) {
        QO_LOG_WARN("update ProcPpAlgo algorithm dynamic parameter failed");
    }
    needUpdateDynParams_ = false;
}

void PpAlgo::DescribeImages(ImageBuffer& c, ImageBuffer& result, const DepthParam& shared,
                            LibraryFrame& frame) const {
    PP_DATAS& io = frame.io;
    PP_IMG** links[7] = {&io.pstDepth, &io.pstGray, &io.pstBg[0], &io.pstAmp,
                         &io.pstConfidence, &io.pstFlag, &io.pstPointCloud};
    // The library works in place on the corrected frame: only one frame is in flight, so the
    // correction stage writes that buffer again only after this result was taken.
    const OutputImage* slots[7] = {&c.depth, &c.gray, &c.bg, &c.amp, &result.confidence, &c.flag,
                                   &result.pointCloud};
    static constexpr OUT_IMAGE_NAME kNames[7] = {OIMG_NAME_DEPTH, OIMG_NAME_GRAY, OIMG_NAME_BG, OIMG_NAME_AMP,
                                                 OIMG_NAME_CONFIDENCE, OIMG_NAME_FLAG, OIMG_NAME_POINTCLOUD};
    static constexpr OUT_IMAGE_DATA_TYPE kTypes[7] = {OIMG_DTYPE_UINT16, OIMG_DTYPE_UINT16, OIMG_DTYPE_UINT16,
                                                      OIMG_DTYPE_UINT16, OIMG_DTYPE_UINT8,  OIMG_DTYPE_UINT8,
                                                      OIMG_DTYPE_PC32F};
    for (uint32_t bit = 0; bit < 7; ++bit) {
        if ((enablePpFmtFlag_ & (1u << bit)) == 0) continue;
        PP_IMG& img = frame.images[bit];
        img.eName = kNames[bit];
        img.pcBuffer = reinterpret_cast<char*>(slots[bit]->data);
        img.usWidth = ppWidth_;
        img.usHeight = ppHeight_;
        img.eInDataType = img.eOutDataType = kTypes[bit];
        if (bit == 0) {
            PostProc_DepthInfo& info = img.stInfo.stDepthInfo;
            info.eInDepthValueType = static_cast<DEPTH_VALUE_TYPE>(shared.outDepthValueType);
            info.eOutDepthValueType = DEPTH_VALUE_XYZ;
            info.fUnitOfDepthMM = shared.unitOfDepth;
            std::memcpy(info.fModFreqMHZ, shared.modFreqMHZ, sizeof info.fModFreqMHZ);
            std::memcpy(info.fLensParas, shared.lens, sizeof info.fLensParas);
        }
        *links[bit] = &img;
    }
}

void PpAlgo::DeliverResult(ImageBuffer& c, ImageBuffer& result, const PostProc_DepthInfo& info,
                           const DepthParam& shared) {
    const auto started = std::chrono::steady_clock::now();
    const uint64_t pixels = uint64_t{ppWidth_} * ppHeight_;
    const bool depthOn = (enablePpFmtFlag_ & 0x1u) != 0;
    const bool grayOn = (enablePpFmtFlag_ & 0x2u) != 0;
    const bool bgOn = (enablePpFmtFlag_ & 0x4u) != 0;
    // One pass over the planes, split over the worker's team: depth to millimetres into the
    // result, the other planes copied, and the caller's float planes when the frame exit lent
    // them. The corrected frame keeps its counts.
    const auto u16 = [](const OutputImage& slot) { return reinterpret_cast<uint16_t*>(slot.data); };
    ExitPlanes planes{};
    if (depthOn) {
        planes.depth = u16(c.depth);
        planes.depthOut = u16(result.depth);
    }
    if (grayOn) {
        planes.gray = u16(c.gray);
        planes.grayOut = u16(result.gray);
    }
    if (bgOn) {
        planes.bg = u16(c.bg);
        planes.bgOut = u16(result.bg);
    }
    planes.amp = u16(c.amp);
    planes.ampOut = u16(result.amp);
    planes.flag = c.flag.data;
    planes.flagOut = result.flag.data;
    planes.conf = result.confidence.data;
    // The result's depth trailer, behind the stage's own depth size: the pixels are now
    // millimetres while the trailer keeps the unit of the counts the correction stage delivered.
    // Made before the pass, so that the caller's planes and their trailer are delivered together.
    DepthParam trailer{};
    if (depthOn) {
        DepthParam corrected;
        std::memcpy(&corrected, c.depth.data + pixels * 2, kDepthParamBytes);
        std::memcpy(trailer.modFreqMHZ, info.fModFreqMHZ, sizeof trailer.modFreqMHZ);
        trailer.outDepthValueType = static_cast<uint32_t>(info.eOutDepthValueType);
        trailer.unitOfDepth = info.fUnitOfDepthMM;
        std::memcpy(trailer.lens, info.fLensParas, sizeof trailer.lens);
        trailer.reserved = shared.reserved;
        trailer.timestamp = corrected.timestamp;
    }
    const int32_t team = qo::TeamSize();
    const bool filled =
        depthOn && buffers_.floatExit().FillIfOpen(c.seqId, pixels, trailer, [&](const FloatPlanes& floats) {
            FinishPlanes(planes, pixels, info.fUnitOfDepthMM, &floats, team);
        });
    if (!filled) FinishPlanes(planes, pixels, info.fUnitOfDepthMM, nullptr, team);
    // The rest of each slot as the corrected frame has it: the padding, and the depth's trailer,
    // which is then replaced by the result's.
    if (depthOn) CopyTail(c.depth, result.depth, pixels * 2);
    if (grayOn) CopyTail(c.gray, result.gray, pixels * 2);
    if (bgOn) CopyTail(c.bg, result.bg, pixels * 2);
    CopyTail(c.amp, result.amp, pixels * 2);
    CopyTail(c.flag, result.flag, pixels);
    if (depthOn) std::memcpy(result.depth.data + pixels * 2, &trailer, kDepthParamBytes);

    result.bufId = c.bufId;
    result.seqId = c.seqId;
    result.depthId = c.depthId;
    result.floatsFilled = filled ? 1 : 0;
    // Confidence and point cloud were written straight into the result frame by the library.
    result.inUse = 1;
    result.stageStatus = STATUS_OK;
    if (!buffers_.WaitAndPush_ppOut(result)) QO_LOG_WARN("pp output data full,waiting...");
    QO_LOG_DEBUG("---------- pp copy cost:{}ms", ElapsedMs(started));
}

}  // namespace QoSdk
