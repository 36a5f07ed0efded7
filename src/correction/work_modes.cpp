/*
 * Runs a frame in the work mode the handle names and produces the output images. MAINC_RunWorkMode
 * picks the mode. The depth modes prepare the images, run MAINC_RunSFPipeline per frequency, bring
 * the depth to 16 bits (after fusing it, with several frequencies) and end in FinishDepthFrame,
 * which calls the gray and background modes for the extra sub-frames. In those calls
 * ucIsHasInitOimg is 1: the images are already prepared and a missing one does not ask for a
 * failure. Errors gather in one success word that later steps test, so no step may reset it.
 */
#include "correction/work_modes.h"

#include <algorithm>
#include <cstring>

#include "base/lanes.h"
#include "base/team_size.h"

#include "correction/modules/correction_module.h"
#include "correction/modules/module_steps.h"
#include "correction/sf_frame_step.h"
#include "correction/output_images.h"
#include "correction/preprocess_pixels.h"
#include "correction/road_trace.h"
#include "correction/run_log.h"
#include "correction/correction_driver.h"
#include "base/cost_time.h"
#include "correction/monitor_point.h"
#include "imgproc/median_filter.h"

namespace NAMESPACE_CORR {

namespace {

// Times one stage into a field of the frame's cost record when there is one, also on early
// returns; without a record it reads no clock.
class StageTime {
public:
    // flag may be null; when given it is raised at once, so the record shows the stage as entered
    // even if it returns early.
    StageTime(DBG_CTIME_RUN* cost, float DBG_CTIME_RUN::*field, BBOOL DBG_CTIME_RUN::*flag)
        : field_(cost != nullptr ? &(cost->*field) : nullptr), timer_(cost != nullptr) {
        if (cost != nullptr && flag != nullptr) cost->*flag = 1;
    }
    ~StageTime() {
        // The lap is stored when the object's scope ends, which is why callers give it a name: an
        // unnamed temporary would stop at once. It replaces the field's value, so a stage run
        // twice in a frame keeps its last time.
        if (field_ != nullptr) *field_ = timer_.Lap();
    }
    StageTime(const StageTime&) = delete;
    StageTime& operator=(const StageTime&) = delete;

private:
    float* field_;
    CostTimer timer_;
};

// The output depth at the monitor pixel and its neighbourhood mean, with monitoring on.
void MonitorOutDepth(const MonitorPoint& mp, const GLB_FIXVAR& v, const uint16_t* depth) {
    // Both depth modes call this before FinishDepthFrame mirrors the images, so the index applies
    // to the depth as the pipeline ordered it. A depth of 4000 at 0.25 mm a step is stored as 1000
    // mm.
    if (mp.bEnable != 1 || mp.pstInfo == nullptr || depth == nullptr) return;
    const int n = v.usOutWidth * v.usOutHeight;
    if (mp.iIndex >= 0 && mp.iIndex < n) {
        mp.pstInfo->iMonitor_DepthLSB_Out = depth[mp.iIndex];
        mp.pstInfo->fMonitor_DepthMM_Out = static_cast<float>(depth[mp.iIndex]) * v.fUnitOfOutDepth;
    }
}

// Asks the same question as BufferOf, so a true here means BufferOf returns a buffer, until
// MAINC_InitOutputImages or PickDepthImages changes the descriptor.
bool Usable(const CORR_OIMG* img) { return MAINC_HeldOutImage(img) != nullptr; }

template <class T>
T* BufferOf(const CORR_OIMG* img) {
    return reinterpret_cast<T*>(MAINC_HeldOutImage(img));
}

// The caller's usable buffer, else the library's own output (when declared INNER at init and
// allocated), else the shared work image.
template <class T>
T* PickImage(const CORR_OIMG* img, OUT_IMAGE_BUFFER_TYPE eDeclared, T* own, T* temp) {
    // A library buffer that exists without an INNER declaration is passed over in favour of temp.
    // The result is null when temp is null too, and the caller has to deal with that.
    if (T* p = BufferOf<T>(img); p != nullptr) return p;
    if (eDeclared == OIMG_BUFFER_INNER && own != nullptr) return own;
    return temp;
}

// The images a depth mode writes this frame.
struct DepthImages {
    // Borrowed pointers: they lead into the caller's buffers, the library's own outputs or the
    // shared work images, so nothing here is freed. Null means there is no such image this frame.
    uint16_t* depth = nullptr;
    uint16_t* amp = nullptr;
    FLAG_PIXEL* flag = nullptr;
    uint8_t* confidence = nullptr;
    char* pointCloud = nullptr;
};

void LogInvalidOutDepth(const CORR_OIMG* img, unsigned char log) {
    RunLog(log, "\nCORR_ARITH_FAIL_INVALID_OUT_DEPTH_POINTER: \xce\xde\xd0\xa7\xb5\xc4\xcb\xe3\xb7\xa8\xca\xe4\xb3\xf6\xc9\xee\xb6\xc8\xcd\xbc" "buffer\xd6\xb8\xd5\xeb (NULL == CORR_OUTDATAS.pstOutDepth)\n");
    // A null descriptor ends the report, as the two tests below read its fields; those are
    // independent of each other, and both lines may appear.
    if (img == nullptr) {
        RunLog(log, "------ Error: in CORR_OUTDATAS:     (pstOutDatas->pstOutDepth == NULL)\n");
        return;
    }
    if (img->eBufferType == OIMG_BUFFER_NULL) {
        RunLog(log, "------ Error: in CORR_OUTDATAS:     (pstOutDatas->pstOutDepth->eBufferType == NULL)\n");
    }
    if (img->pcBuffer == nullptr) {
        RunLog(log, "------ Error: in CORR_OUTDATAS:     (pstOutDatas->pstOutDepth->pcBuffer == NULL)\n");
    }
}

// switchedOff separates two cases: true means the caller gave a usable buffer but point clouds are
// off in this handle, false that they are on but no buffer was found. Only the second looks into
// img, which may be null there. The function just reports; PickDepthImages sets the bit and
// changes the descriptor.
void LogNoPointCloud(const CORR_OIMG* img, const GLB_FIXVAR& v, bool switchedOff, unsigned char log) {
    RunLog(log, "\nCORR_ARITH_ABNORMAL_CALC_POINTCLOUD: \n");
    if (switchedOff) {
        RunLog(log, "------ Abnormal: unable to calculate point cloud!\n"
                    "------ Because: has set 'CORR_FIXPARA.eOutBufferType_PointCloud = OIMG_BUFFER_NULL' in qotcorrInit()\n"
                    "       Has modified: 'pstOutPointCloud->eBufferType' set as OIMG_BUFFER_NULL (0)\n");
        return;
    }
    RunLog(log, "------ Checking output image's setting of CORR_OIMG* pstOutPointCloud ...\n"
                "------ CORR_ARITH_ABNORMAL_BUFFER_TYPE_NULL_BUT_NO_INFIXPARA: \xce\xde\xd0\xa7\xb5\xc4\xca\xe4\xb3\xf6\xcd\xbc\xcf\xf1" "buffer\xa3\xac\xd4\xda" "CORR_FIXPARA\xd6\xd0\xce\xb4\xc9\xe8\xd6\xc3\xce\xaa\xce\xde\xd0\xa7\n");
    if (img == nullptr) {
        RunLog(log, "       Abnormal (can be ignored): in CORR_OUTDATAS:     (pstOutDatas->pstOutPointCloud == NULL)\n");
    } else {
        if (img->eBufferType == OIMG_BUFFER_NULL) {
            RunLog(log, "       Abnormal (can be ignored): in CORR_OUTDATAS:     (pstOutPointCloud->eBufferType == OIMG_BUFFER_NULL)\n");
        }
        if (img->pcBuffer == nullptr) {
            RunLog(log, "       Abnormal (can be ignored): in CORR_OUTDATAS:     (pstOutPointCloud->pcBuffer == NULL)\n");
        }
    }
    RunLog(log, "                                  but in CORR_FIXPARA:  (eBufferType != OIMG_BUFFER_NULL), but be set as %d\n",
           static_cast<int>(v.eOutBufferType_PointCloud));
    if (v.eOutBufferType_PointCloud == OIMG_BUFFER_INNER) {
        RunLog(log, "       Notice: the inner 'pcBuffer' inside algorithm is unused!\n");
    }
}

// Picks the depth-mode images after the output images were prepared.
DepthImages PickDepthImages(GLB_BUFFERS* h, CORR_OUTDATAS* out, unsigned int* puiSuccFlag,
                            unsigned int* puiAbnormalFlag, unsigned char log) {
    const GLB_FIXVAR& v = *h->pstGlbFixVars;
    // Copies of the two records, empty when the handle has none, let the choices below read plain
    // null pointers instead of testing the records each time.
    const GLB_OUTDATAS own = h->pstGlbOutDatas != nullptr ? *h->pstGlbOutDatas : GLB_OUTDATAS{};
    const GLB_DYN_BUFFERS dyn = h->pstGlbDynBuffers != nullptr ? *h->pstGlbDynBuffers : GLB_DYN_BUFFERS{};
    DepthImages img;

    // The depth has no replacement buffer. The run still goes on with a null depth, but the bit
    // set here keeps MAINC_RunSFPipeline from starting its pass.
    img.depth = BufferOf<uint16_t>(out->pstOutDepth);
    if (img.depth == nullptr) {
        *puiSuccFlag |= CORR_ARITH_FAIL_INVALID_OUT_DEPTH_POINTER;
        LogInvalidOutDepth(out->pstOutDepth, log);
    }
    // A null amplitude or flag image is not reported here; in the single-frequency mode
    // MAINC_SetInOutParasSP does it when it fills the records.
    img.amp = PickImage(out->pstOutAmp, v.eOutBufferType_Amp, own.pusOutAmp, dyn.pusAmpTemp);
    img.flag = PickImage(out->pstOutFlag, v.eOutBufferType_Flag, own.pucOutFlag, dyn.pucFlagTemp);
    img.confidence =
        PickImage(out->pstOutConfidence, v.eOutBufferType_Confidence, own.pucOutConfidence, dyn.pucConfidenceTemp);
    // Confidence needs an image even if the caller wants none, since the point cloud step is
    // handed it.
    if (img.confidence == nullptr) {
        *puiSuccFlag |= CORR_ARITH_FAIL_ALLOCATE;
        RunLog(log, "\n    CORR_ARITH_FAIL_ALLOCATE: temporary confidence image allocate failed\n");
    }

    CORR_OIMG* pc = out->pstOutPointCloud;
    if (Usable(pc)) {
        if (v.ucEnableCalcPointCloud == 1) {
            img.pointCloud = pc->pcBuffer;
        } else {
            // Point clouds are off for this handle: the descriptor is dropped for good.
            pc->eBufferType = OIMG_BUFFER_NULL;
            *puiAbnormalFlag |= CORR_ARITH_ABNORMAL_CALC_POINTCLOUD;
            LogNoPointCloud(pc, v, true, log);
        }
    } else if (v.ucEnableCalcPointCloud == 1) {
        // Unlike PickImage, this takes the library's buffer whatever type was declared. If nothing
        // is found, an output declared OIMG_BUFFER_NULL stays silent, as no cloud was asked for.
        img.pointCloud = own.pcOutPointCloud != nullptr ? own.pcOutPointCloud : dyn.pcPointCloudTemp;
        if (img.pointCloud == nullptr && v.eOutBufferType_PointCloud != OIMG_BUFFER_NULL) {
            *puiAbnormalFlag |= CORR_ARITH_ABNORMAL_CALC_POINTCLOUD;
            LogNoPointCloud(pc, v, false, log);
        }
    }
    return img;
}

// A depth mode whose shared work images are missing cannot make depth; it says so instead of
// handing out a frame that looks corrected.
void FailMissingWorkImages(unsigned int* puiSuccFlag, unsigned char log, const char* what) {
    *puiSuccFlag |= CORR_ARITH_FAIL_ALLOCATE;
    RunLog(log, "\n    CORR_ARITH_FAIL_ALLOCATE: shared work image %s missing\n", what);
}

// iMode is the digit in the logged name: 1 for gray, 2 for background, 3 for both together. id is
// the negative sub-frame index that was found.
void LogInvalidInSubFrameId(unsigned char log, int iMode, const char* field, int id) {
    RunLog(log, "\n    CORR_ARITH_FAIL_INVALID_IN_SUBFRAMES: \xce\xde\xd0\xa7\xb5\xc4\xcb\xe3\xb7\xa8\xca\xe4\xc8\xeb\xd7\xd3\xd6\xa1\xca\xfd\xbe\xdd\xd6\xb8\xd5\xeb\n");
    RunLog(log, "    ------ Error: in AMNIC_0%d()\n", iMode);
    RunLog(log, "                  pstGlbFixVars->%s = %d (<0)\n", field, id);
}

// Zero convention of a gray or background output: values become distances from the sensor's
// zero level, after which the image is reported as NORMAL.
void ConvertZeroLevel(uint16_t* image, const GLB_FIXVAR& v, CORR_PIXEL_GRAYBG_MODE& eOutMode) {
    const int n = v.usOutWidth * v.usOutHeight;
    // With a zero value of 2048, a pixel of 1500 becomes 548 in 2048DOWN mode and one of 2600
    // becomes 552 in 2048UP mode. The sensor mode in v stays as it is, so a second background of
    // the frame is converted too; in other modes the image and eOutMode are left untouched.
    if (v.ePixelGrayBgMode == CORR_PIXEL_GRAYBG_MODE_2048DOWN) {
        PRE_InvertImageValues(image, n, v.usPixelGrayBgZeroValue, 0);
        eOutMode = CORR_PIXEL_GRAYBG_MODE_NORMAL;
    } else if (v.ePixelGrayBgMode == CORR_PIXEL_GRAYBG_MODE_2048UP) {
        PRE_MinusZeroValue(image, n, v.usPixelGrayBgZeroValue, 0);
        eOutMode = CORR_PIXEL_GRAYBG_MODE_NORMAL;
    }
}

// Clears `count` flag planes of n pixels over the team. Each thread clears the same span of
// every plane, about the span it reads and writes of them in the passes that follow, so the
// cleared lines wait in its own cache rather than in another thread's.
void ClearFlagPlanes(FLAG_PIXEL* const* planes, int count, int n) {
    constexpr int kChunk = 4096;  // pixels
    // The chunk count rounds up: 10000 pixels make (10000 + 4095) / 4096 = 3 chunks, of 4096, 4096
    // and 1808 pixels. The min keeps the last one inside the plane.
    qo::lanes::ForEach(
        (n + kChunk - 1) / kChunk, qo::TeamSize(),
        [&](int c) {
            const int from = c * kChunk;
            const auto len = static_cast<std::size_t>(std::min(kChunk, n - from));
            // len counts pixels and is used as bytes, which holds only while FLAG_PIXEL is one
            // byte. No plane may be null; both callers test theirs first.
            for (int f = 0; f < count; ++f) std::memset(planes[f] + from, 0, len);
        },
        4);
}

void CopyIn2Out(const GLB_FIXVAR& v, int id, uint16_t* out, CORR_PIXEL_MIRROR_MODE eMirror) {
    PRE_ProcessImageIn2Out(v.pusInImgs[id], v.usInWidth, v.usInHeight, out, v.usOutWidth, v.usOutHeight, eMirror,
                           v.stWorkSensorStatus.ePixelBinningMode);
}

// Gray auto exposure of a gray mode. Called by a depth mode (ucIsHasInitOimg 1) it works with
// that mode's amplitude and flags; a gray-only use case has neither (no phases), so the module
// gets none rather than an empty amplitude that would mark every pixel abnormal.
void RunGrayAE(GLB_BUFFERS* h, unsigned char ucIsHasInitOimg, uint16_t* gray, CORR_OUTDATAS* out) {
    uint16_t* amp = nullptr;
    FLAG_PIXEL* flag = nullptr;
    if (ucIsHasInitOimg == 1) {
        const GLB_FIXVAR& v = *h->pstGlbFixVars;
        const GLB_OUTDATAS own = h->pstGlbOutDatas != nullptr ? *h->pstGlbOutDatas : GLB_OUTDATAS{};
        const GLB_DYN_BUFFERS dyn = h->pstGlbDynBuffers != nullptr ? *h->pstGlbDynBuffers : GLB_DYN_BUFFERS{};
        // Same choices as in PickDepthImages, so these are the images the depth mode worked on.
        // FinishDepthFrame has corrected and mirrored them by now, and the gray image has been
        // mirrored as well.
        amp = PickImage(out->pstOutAmp, v.eOutBufferType_Amp, own.pusOutAmp, dyn.pusAmpTemp);
        flag = PickImage(out->pstOutFlag, v.eOutBufferType_Flag, own.pucOutFlag, dyn.pucFlagTemp);
    }
    MAINC_RunAEOfGray(h, gray, amp, flag, out);
}

// Steps shared by both depth modes once the 16-bit depth exists: corrections, mirroring,
// confidence, gray and backgrounds, point cloud and the depth information.
// Marks the point cloud written when it was computed.
void FinishDepthFrame(GLB_BUFFERS* h, CORR_OUTDATAS* out, const DepthImages& img, uint8_t ucHasDeAliasing,
                      unsigned int* puiSuccFlag, unsigned int* puiAbnormalFlag, unsigned char log, DBG_CTIME_RUN* cost,
                      DeferredOutClears& clears) {
    GLB_FIXVAR& v = *h->pstGlbFixVars;
    const int w = v.usOutWidth;
    const int hgt = v.usOutHeight;
    const CORR_PIXEL_MIRROR_MODE mirror = v.stWorkSensorStatus.ePixelMirrorMode;

    MAINC_TraceRoadStep("CorrectAmplitude");
    {
        // The braces end the timer right after its one step; without them it would run on to the
        // end of the function.
        const StageTime t(cost, &DBG_CTIME_RUN::fCostTimeMS_CorrAmp_Total, &DBG_CTIME_RUN::bEnableCostTime_CorrAmp);
        CRR_CorrectAmplitude(h, img.amp, puiAbnormalFlag, log, cost);
    }
    {
        const StageTime t(cost, &DBG_CTIME_RUN::fCostTimeMS_CorrFlag_Total, &DBG_CTIME_RUN::bEnableCostTime_CorrFlag);
        CRR_CorrectFlag(h, img.flag, cost);
    }
    MAINC_TraceRoadStep("Mirror");
    // Mirrored after the corrections and before everything that follows: confidence and point
    // cloud are computed from these images and so need no flip of their own.
    PRE_FlipImageItself(img.depth, w, hgt, mirror);
    PRE_FlipImageItself(img.amp, w, hgt, mirror);
    PRE_FlipImageItself(reinterpret_cast<uint8_t*>(img.flag), w, hgt, mirror);

    // Finding the success word 0, the confidence step writes its whole image (computed, or 255
    // on a failure); otherwise it writes nothing and the image is cleared at the end.
    const bool confidenceRuns = *puiSuccFlag == 0;
    // confidenceRuns had to be read before this call, which can set bits in the same word.
    const BBOOL confidenceOk =
        MAIC_RunCalculateConfidence(h, img.confidence, img.depth, img.amp, img.flag, ucHasDeAliasing, 0, puiSuccFlag, log,
                                    cost);
    // The address goes along because img.confidence may be a shared work image and not the
    // caller's output.
    if (confidenceRuns) clears.WrittenAt(DeferredOutClears::kConfidence, img.confidence);
    // With both kinds present the combined mode is used, because its gray correction also takes a
    // background. The 1 tells each mode that the images are already prepared.
    if (v.ucIsHasGray == 1) {
        if (v.ucBgNum > 0) {
            MAINC_RunGrayBgWorkMode(h, 1, out, puiSuccFlag, puiAbnormalFlag, log, cost);
        } else {
            MAINC_RunGrayWorkMode(h, 1, out, puiSuccFlag, puiAbnormalFlag, log, cost);
        }
    } else if (v.ucBgNum > 0) {
        MAINC_RunBgWorkMode(h, 1, out, puiSuccFlag, puiAbnormalFlag, log, cost);
    }
    // Has to come after the confidence, which it takes as input, and before MAINC_UpdateOutDepth,
    // which is told whether the cloud succeeded.
    const BBOOL pointCloudOk = MAINC_RunCalculatePointCloud(h, img.pointCloud, img.depth, img.confidence,
                                                            v.ucEnableCalcPointCloud, puiSuccFlag, puiAbnormalFlag, log,
                                                            cost);
    if (pointCloudOk == 1) clears.Written(DeferredOutClears::kPointCloud);
    MAINC_TraceRoadStep("DepthInfo");
    MAINC_UpdateOutDepth(out->pstOutDepth, h, img.pointCloud, pointCloudOk, img.confidence, confidenceOk);
    MAINC_UpdataOutConfidence(out->pstOutConfidence);
    const bool aeOn = kCorrModuleAE.switchedOn(*h);
    // With auto exposure off, the null cost keeps its time and its flag out of the record; the
    // call below is made either way.
    const StageTime t(aeOn ? cost : nullptr, &DBG_CTIME_RUN::fCostTimeMS_AE, &DBG_CTIME_RUN::bEnableCostTime_AE);
    MAINC_RunAEOfDepthAmp(h, img.amp, img.flag, out);
}

void LogWorkModeOutcome(ARITH_WORK_MODE eMode, bool ok, unsigned char log) {
    // Indexed by the enumerator's value, so the order must follow ARITH_WORK_MODE: a value of 4
    // logs "Single frequency work mode run successfully!". Entry 0 is a filler that the range test
    // keeps from being used.
    static constexpr const char* kNames[] = {"",       "Gray",  "Bg",    "Gray_Bg", "Single frequency",
                                             "Dual frequency", "Three frequency", "Four frequency"};
    const int m = static_cast<int>(eMode);
    if (m < 1 || m > 7) return;
    RunLog(log, "\n\n%s work mode run %s!\n", kNames[m], ok ? "successfully" : "failure");
}

}  // namespace

// Copies the gray sub-frame to the output and lets CRR_CorrectGray work on it; the zero level is
// converted only if that step does not report the image as corrected. Mirroring comes next, and
// auto exposure last, so it sees the image as delivered.
void MAINC_RunGrayWorkMode(GLB_BUFFERS* h, unsigned char ucIsHasInitOimg, CORR_OUTDATAS* out,
                           unsigned int* puiSuccFlag, unsigned int* puiAbnormalFlag, unsigned char log, DBG_CTIME_RUN* cost) {
    if (h == nullptr || h->pstGlbFixVars == nullptr || out == nullptr || puiSuccFlag == nullptr) return;
    GLB_FIXVAR& v = *h->pstGlbFixVars;
    const StageTime timed(cost, &DBG_CTIME_RUN::fCostTimeMS_Gray_Total, &DBG_CTIME_RUN::bEnableCostTime_Gray);
    // The usability test comes before the output images are prepared, so a gray output declared
    // INNER but still without its buffer fails a gray-only frame.
    if (!Usable(out->pstOutGray)) {
        MAINC_AbormalProcOfOutGray(out->pstOutGray, ucIsHasInitOimg == 0 ? 1 : 0, puiSuccFlag, puiAbnormalFlag, log);
        return;
    }
    if (ucIsHasInitOimg == 0) MAINC_InitOutputImages(h, out, puiSuccFlag, puiAbnormalFlag, log);
    if (v.cInGrayId < 0) {
        *puiSuccFlag |= CORR_ARITH_FAIL_INVALID_IN_SUBFRAMES;
        LogInvalidInSubFrameId(log, 1, "cInGrayId", v.cInGrayId);
        return;
    }
    uint16_t* gray = BufferOf<uint16_t>(out->pstOutGray);  // the reconciliation may have dropped it
    if (gray == nullptr) return;
    MAINC_TraceRoadStep("Gray");
    const CORR_PIXEL_MIRROR_MODE mirror = v.stWorkSensorStatus.ePixelMirrorMode;
    CopyIn2Out(v, v.cInGrayId, gray, mirror);
    BBOOL corrected = 0;
    CRR_CorrectGray(h, gray, nullptr, puiAbnormalFlag, log, &corrected, cost);
    if (corrected != 1) ConvertZeroLevel(gray, v, v.eOutGrayValueMode);
    PRE_FlipImageItself(gray, v.usOutWidth, v.usOutHeight, mirror);
    RunGrayAE(h, ucIsHasInitOimg, gray, out);
}

void MAINC_RunBgWorkMode(GLB_BUFFERS* h, unsigned char ucIsHasInitOimg, CORR_OUTDATAS* out, unsigned int* puiSuccFlag,
                         unsigned int* puiAbnormalFlag, unsigned char log, DBG_CTIME_RUN* cost) {
    if (h == nullptr || h->pstGlbFixVars == nullptr || out == nullptr || puiSuccFlag == nullptr) return;
    GLB_FIXVAR& v = *h->pstGlbFixVars;
    const StageTime timed(cost, &DBG_CTIME_RUN::fCostTimeMS_Bg_Total, &DBG_CTIME_RUN::bEnableCostTime_Bg);
    // Capped at 2, the number of backgrounds this mode handles: a count of 3 delivers backgrounds
    // 0 and 1 only.
    const int bgNum = v.ucBgNum < 2 ? v.ucBgNum : 2;
    for (int k = 0; k < bgNum; ++k) {
        // All backgrounds are tested before any is written, so one unusable output stops the mode
        // with the others untouched.
        if (!Usable(out->pstOutBg[k])) {
            MAINC_AbormalProcOfOutBg(out->pstOutBg[k], ucIsHasInitOimg == 0 ? 1 : 0, puiSuccFlag, puiAbnormalFlag,
                                     log);
            return;
        }
    }
    if (ucIsHasInitOimg == 0) MAINC_InitOutputImages(h, out, puiSuccFlag, puiAbnormalFlag, log);
    for (int k = 0; k < bgNum; ++k) {
        // The ids are tested one by one as the loop goes: if the second is negative, the first
        // background has already been delivered.
        if (v.cInBgId[k] < 0) {
            *puiSuccFlag |= CORR_ARITH_FAIL_INVALID_IN_SUBFRAMES;
            LogInvalidInSubFrameId(log, 2, "cInBgId", v.cInBgId[k]);
            return;
        }
        uint16_t* bg = BufferOf<uint16_t>(out->pstOutBg[k]);
        if (bg == nullptr) return;
        MAINC_TraceRoadStep("Bg", k);
        // Backgrounds of this mode are delivered as the sensor saw them: never mirrored.
        CopyIn2Out(v, v.cInBgId[k], bg, CORR_PIXEL_MIRROR_OFF);
        ConvertZeroLevel(bg, v, v.eOutBgValueMode);
    }
}

void MAINC_RunGrayBgWorkMode(GLB_BUFFERS* h, unsigned char ucIsHasInitOimg, CORR_OUTDATAS* out,
                             unsigned int* puiSuccFlag, unsigned int* puiAbnormalFlag, unsigned char log, DBG_CTIME_RUN* cost) {
    if (h == nullptr || h->pstGlbFixVars == nullptr || out == nullptr || puiSuccFlag == nullptr) return;
    GLB_FIXVAR& v = *h->pstGlbFixVars;
    const StageTime timed(cost, &DBG_CTIME_RUN::fCostTimeMS_GrayBg_Total, &DBG_CTIME_RUN::bEnableCostTime_GrayBg);
    // An id of 2 or more falls back to 0 so that the indexing stays in range. Whether the gray
    // correction really gets that background is decided separately, at its call.
    const int validBg = v.ucValidBgId < 2 ? v.ucValidBgId : 0;
    if (!Usable(out->pstOutGray) && !Usable(out->pstOutBg[validBg])) {
        const BBOOL fail = ucIsHasInitOimg == 0 ? 1 : 0;
        MAINC_AbormalProcOfOutGray(out->pstOutGray, fail, puiSuccFlag, puiAbnormalFlag, log);
        MAINC_AbormalProcOfOutBg(out->pstOutBg[validBg], fail, puiSuccFlag, puiAbnormalFlag, log);
        return;
    }
    if (ucIsHasInitOimg == 0) MAINC_InitOutputImages(h, out, puiSuccFlag, puiAbnormalFlag, log);
    if (v.cInGrayId < 0) {
        *puiSuccFlag |= CORR_ARITH_FAIL_INVALID_IN_SUBFRAMES;
        LogInvalidInSubFrameId(log, 3, "cInGrayId", v.cInGrayId);
        return;
    }
    const int bgNum = v.ucBgNum < 2 ? v.ucBgNum : 2;
    for (int k = 0; k < bgNum; ++k) {
        if (v.cInBgId[k] >= 0) continue;
        *puiSuccFlag |= CORR_ARITH_FAIL_INVALID_IN_SUBFRAMES;
        LogInvalidInSubFrameId(log, 3, "cInBgId", v.cInBgId[k]);
        // A missing background sets the failure bit in either case, but ends the mode only if it
        // is the one the gray correction would use; otherwise the rest is still delivered.
        if (validBg == k) return;
    }

    uint16_t* gray = BufferOf<uint16_t>(out->pstOutGray);
    uint16_t* bg[2] = {};
    for (int k = 0; k < bgNum; ++k) {
        // A background without a sub-frame or a buffer stays null, and the copy and zero-level
        // steps skip it.
        if (v.cInBgId[k] >= 0) bg[k] = BufferOf<uint16_t>(out->pstOutBg[k]);
    }
    MAINC_TraceRoadStep("GrayBg");
    const CORR_PIXEL_MIRROR_MODE mirror = v.stWorkSensorStatus.ePixelMirrorMode;
    if (gray != nullptr) CopyIn2Out(v, v.cInGrayId, gray, mirror);
    for (int k = 0; k < bgNum; ++k) {
        if (bg[k] != nullptr) CopyIn2Out(v, v.cInBgId[k], bg[k], mirror);
    }
    BBOOL corrected = 0;
    // Runs on the copies before any zero level is converted and before the flip. The null for
    // kNoValidBgId keeps the fallback background 0 from being used as if it were valid.
    CRR_CorrectGray(h, gray, v.ucValidBgId == kNoValidBgId ? nullptr : bg[validBg], puiAbnormalFlag, log, &corrected, cost);
    if (corrected != 1 && gray != nullptr) ConvertZeroLevel(gray, v, v.eOutGrayValueMode);
    for (uint16_t* b : bg) {
        if (b != nullptr) ConvertZeroLevel(b, v, v.eOutBgValueMode);
    }
    PRE_FlipImageItself(gray, v.usOutWidth, v.usOutHeight, mirror);
    // Here the backgrounds are mirrored like the gray image, unlike in MAINC_RunBgWorkMode.
    for (uint16_t* b : bg) PRE_FlipImageItself(b, v.usOutWidth, v.usOutHeight, mirror);
    RunGrayAE(h, ucIsHasInitOimg, gray, out);
}

void MAINC_RunSingleFreqWorkMode(GLB_BUFFERS* h, CORR_OUTDATAS* out, unsigned int* puiSuccFlag,
                                 unsigned int* puiAbnormalFlag, unsigned char log, DBG_CTIME_RUN* cost) {
    if (h == nullptr || h->pstGlbFixVars == nullptr || out == nullptr || puiSuccFlag == nullptr) return;
    GLB_FIXVAR& v = *h->pstGlbFixVars;
    // Holds the clears that MAINC_InitOutputImages puts off. An image not marked as written is
    // cleared at the end of the frame, so a mark on one that was not filled would leave old pixels
    // in it.
    DeferredOutClears clears;
    MAINC_InitOutputImages(h, out, puiSuccFlag, puiAbnormalFlag, log, &clears);
    // The pipeline of one frequency writes the amplitude and flags piecemeal, so both start
    // cleared; the flag image it writes is cleared just below, once.
    clears.ClearNow(DeferredOutClears::kAmp);
    const DepthImages img = PickDepthImages(h, out, puiSuccFlag, puiAbnormalFlag, log);
    const int n = v.usOutWidth * v.usOutHeight;
    // Marking the flag image first leaves its clearing to ClearFlagPlanes, which spreads it over
    // the team; the order matters, as ClearNow would otherwise clear it as well.
    if (img.flag != nullptr) clears.WrittenAt(DeferredOutClears::kFlag, img.flag);
    clears.ClearNow(DeferredOutClears::kFlag);
    if (img.flag != nullptr) ClearFlagPlanes(&img.flag, 1, n);

    const GLB_DYN_BUFFERS* dyn = h->pstGlbDynBuffers;
    if (dyn == nullptr || dyn->piDepths[0] == nullptr) {
        FailMissingWorkImages(puiSuccFlag, log, "piDepths[0]");
        return;
    }
    if (cost != nullptr) cost->iFreqsNum = 1;
    const MonitorPoint mp = DBG_GetMonitorPoint(h);
    DBG_MONIPNTINFO* monitored = mp.bEnable == 1 ? mp.pstInfo : nullptr;
    // With one frequency there is no fusion, so amplitude and flags go straight into the final
    // images; only the depth passes through a 32-bit work image.
    MAINC_RunSFPipeline(h, dyn->piDepths[0], img.amp, img.flag, 0, puiSuccFlag, puiAbnormalFlag, log, cost, &mp);
    MAINC_TraceRoadStep("DepthToOutput");
    CRR_ConvertFusionDepth_INT2US(img.depth, dyn->piDepths[0], n);
    if (img.depth != nullptr) clears.Written(DeferredOutClears::kDepth);
    MAINC_TraceRoadStep("CorrectDepth");
    // This frame's unit, not the one the previous frame left (0 on the first): de-aliasing works
    // in it, and the lens step's monitor value is given in it.
    v.fUnitOfOutDepth = v.fThisUnitOfDepthMM[0];
    CRR_CorrectDepthAfterFusion_BPLens(h, img.depth, puiAbnormalFlag, log, mp.iX, mp.iY, monitored, cost);
    MAINC_RunSFDepthDeAliasing(h, img.depth, img.amp, v.fUnitOfOutDepth, puiSuccFlag, log, cost);
    if (monitored != nullptr) {
        MonitorOutDepth(mp, v, img.depth);
        DBG_UpdateMonitorPntInfo_OutDepthNearMean(monitored, &DBG_GetGlbVars(h)->stMonitorPntCtrl, v.usOutWidth,
                                                  v.usOutHeight, img.depth, v.fUnitOfOutDepth);
    }
    // The 0 is ucHasDeAliasing; the multi-frequency mode passes the fusion's success there.
    FinishDepthFrame(h, out, img, 0, puiSuccFlag, puiAbnormalFlag, log, cost, clears);
}

// Each frequency gets depth, amplitude and flag work images of its own, and the fusion merges them
// into piDepthFusion and the final amplitude and flags. The output amplitude therefore needs no
// clearing up front, unlike in the single-frequency mode.
void MAINC_RunMultiFreqsWorkMode(GLB_BUFFERS* h, int iFreqsNum, CORR_OUTDATAS* out, unsigned int* puiSuccFlag,
                                 unsigned int* puiAbnormalFlag, unsigned char log, DBG_CTIME_RUN* cost) {
    if (h == nullptr || h->pstGlbFixVars == nullptr || out == nullptr || puiSuccFlag == nullptr) return;
    GLB_FIXVAR& v = *h->pstGlbFixVars;
    if (iFreqsNum < 2 || iFreqsNum > 4) {
        *puiSuccFlag |= CORR_ARITH_FAIL_MULTI_FREQS_INVALID_INPUT_FREQS_NUM;
        RunLog(log, "\n    CORR_ARITH_FAIL_MULTI_FREQS_INVALID_INPUT_FREQS_NUM: \xb6\xe0\xc6\xb5\xb9\xa4\xd7\xf7\xc4\xa3\xca\xbd\xcf\xc2\xca\xe4\xc8\xeb\xb5\xc4\xb5\xf7\xd6\xc6\xc6\xb5\xc2\xca\xb8\xf6\xca\xfd\xce\xde\xd0\xa7\n");
        if (iFreqsNum < 2) RunLog(log, "\n    ------: the input iFreqsNum = %d (< 2)\n", iFreqsNum);
        if (iFreqsNum > 4) RunLog(log, "\n    ------: the input iFreqsNum = %d (> %d)\n", iFreqsNum, 4);
        return;
    }
    DeferredOutClears clears;
    MAINC_InitOutputImages(h, out, puiSuccFlag, puiAbnormalFlag, log, &clears);
    const DepthImages img = PickDepthImages(h, out, puiSuccFlag, puiAbnormalFlag, log);
    const int n = v.usOutWidth * v.usOutHeight;

    const GLB_DYN_BUFFERS* dyn = h->pstGlbDynBuffers;
    if (dyn == nullptr) {
        FailMissingWorkImages(puiSuccFlag, log, "buffers");
        return;
    }
    for (int f = 0; f < iFreqsNum; ++f) {
        // The planes of all frequencies are checked before the first is cleared, since
        // ClearFlagPlanes writes to them without a test.
        if (dyn->piDepths[f] == nullptr || dyn->pusAmps[f] == nullptr || dyn->pucFlags[f] == nullptr) {
            FailMissingWorkImages(puiSuccFlag, log, "of a frequency");
            return;
        }
    }
    ClearFlagPlanes(dyn->pucFlags, iFreqsNum, n);
    if (dyn->piDepthFusion == nullptr) {
        FailMissingWorkImages(puiSuccFlag, log, "piDepthFusion");
        return;
    }

    if (cost != nullptr) cost->iFreqsNum = iFreqsNum;
    const MonitorPoint mp = DBG_GetMonitorPoint(h);
    DBG_MONIPNTINFO* monitored = mp.bEnable == 1 ? mp.pstInfo : nullptr;
    // If one frequency fails, the success word keeps the later ones from their pass; the loop
    // still runs to its end, and the fusion is called with that word.
    for (int f = 0; f < iFreqsNum; ++f) {
        MAINC_RunSFPipeline(h, dyn->piDepths[f], dyn->pusAmps[f], dyn->pucFlags[f], f, puiSuccFlag, puiAbnormalFlag,
                            log, cost, &mp);
    }
    // Five-point median of the lowest frequency's depth, which decides the fusion's cycle search.
    const int lowest = v.iSortedModFreqsIDArray[0];
    if (lowest >= 0 && lowest < iFreqsNum) {
        MAINC_TraceRoadStep("Median");
        // The corners are inclusive: an image of 320 x 240 gives 319 and 239.
        const RECT16S whole{0, 0, static_cast<int16_t>(v.usOutWidth - 1), static_cast<int16_t>(v.usOutHeight - 1)};
        IF_ImageMedianFilter_INT3X3(dyn->piDepths[lowest], v.usOutWidth, v.usOutHeight, whole);
    }
    // Starts as all zeros, so neither image counts as valid unless the fusion says so.
    FusionOutcome fusion{};
    MAINC_RunMutliFreqsFusion(h, dyn->piDepths, dyn->pusAmps, dyn->pucFlags, dyn->piDepthFusion, img.amp, img.flag,
                              &fusion, iFreqsNum, puiSuccFlag, log, cost);
    // An image the fusion did not fill stays unmarked and is cleared at the end, so no pixels of
    // an earlier frame remain in it.
    if (fusion.bIsAmpValid == 1) clears.WrittenAt(DeferredOutClears::kAmp, img.amp);
    if (fusion.bIsFlagValid == 1) clears.WrittenAt(DeferredOutClears::kFlag, img.flag);
    if (monitored != nullptr && mp.iIndex >= 0 && mp.iIndex < n) {
        monitored->iMonitor_DepthLSB_Fusion = dyn->piDepthFusion[mp.iIndex];
        monitored->fMonitor_DepthMM_Fusion =
            static_cast<float>(dyn->piDepthFusion[mp.iIndex]) * fusion.fFusionDepthUnitMM;
    }
    // On an error the frame ends here: the output depth is not written, and no gray, background or
    // point cloud is made.
    if (*puiSuccFlag != 0) return;

    v.fUnitOfOutDepth = fusion.fFusionDepthUnitMM;
    // Works on the 32-bit fused depth, so it must come before the narrowing to 16 bits.
    CRR_CorrectDepthAfterFusion_SecWig(h, dyn->piDepthFusion, v.ucFusionBaseFreqID, fusion.bIsMultiDepthFusionSucc,
                                       mp.iIndex, monitored);
    MAINC_TraceRoadStep("DepthToOutput");
    CRR_ConvertFusionDepth_INT2US(img.depth, dyn->piDepthFusion, n);
    if (img.depth != nullptr) clears.Written(DeferredOutClears::kDepth);
    MAINC_TraceRoadStep("CorrectDepth");
    CRR_CorrectDepthAfterFusion_BPLens(h, img.depth, puiAbnormalFlag, log, mp.iX, mp.iY, monitored, cost);
    if (monitored != nullptr) {
        MonitorOutDepth(mp, v, img.depth);
        DBG_UpdateMonitorPntInfo_OutDepthNearMean(monitored, &DBG_GetGlbVars(h)->stMonitorPntCtrl, v.usOutWidth,
                                                  v.usOutHeight, img.depth, v.fUnitOfOutDepth);
    }
    FinishDepthFrame(h, out, img, fusion.bIsMultiDepthFusionSucc, puiSuccFlag, puiAbnormalFlag, log, cost, clears);
}

void MAINC_RunWorkMode(GLB_BUFFERS* h, CORR_OUTDATAS* out, unsigned int* puiSuccFlag, unsigned int* puiAbnormalFlag,
                       unsigned char log, DBG_CTIME_RUN* cost) {
    if (h == nullptr || h->pstGlbFixVars == nullptr || puiSuccFlag == nullptr) return;
    const GLB_FIXVAR& v = *h->pstGlbFixVars;
    const ARITH_WORK_MODE mode = v.eArithWorkMode;
    switch (mode) {
        case WORK_MODE_GRAY: MAINC_RunGrayWorkMode(h, 0, out, puiSuccFlag, puiAbnormalFlag, log, cost); break;
        case WORK_MODE_BG: MAINC_RunBgWorkMode(h, 0, out, puiSuccFlag, puiAbnormalFlag, log, cost); break;
        case WORK_MODE_GRAY_BG: MAINC_RunGrayBgWorkMode(h, 0, out, puiSuccFlag, puiAbnormalFlag, log, cost); break;
        case WORK_MODE_SFREQ: MAINC_RunSingleFreqWorkMode(h, out, puiSuccFlag, puiAbnormalFlag, log, cost); break;
        case WORK_MODE_DFREQ:
        case WORK_MODE_TFREQ:
        case WORK_MODE_FFREQ: {
            // Relies on the three enumerators being consecutive: WORK_MODE_DFREQ needs 2
            // frequencies, WORK_MODE_TFREQ 3 and WORK_MODE_FFREQ 4.
            const int needed = mode - WORK_MODE_DFREQ + 2;
            if (v.ucModFreqsNum < needed) {
                *puiSuccFlag |= CORR_ARITH_FAIL_MULTI_FREQS_INVALID_INPUT_FREQS_NUM;
                RunLog(log, "\n    CORR_ARITH_FAIL_MULTI_FREQS_INVALID_INPUT_FREQS_NUM:\n"
                            "\n    ------: the input iFreqsNum = %d (< %d)\n"
                            "\n\n%d frequency work mode run failure!\n",
                       v.ucModFreqsNum, needed, needed);
                break;
            }
            // Passes the number of frequencies present, not needed: a dual mode with 3 of them
            // fuses 3. More than 4 are refused inside.
            MAINC_RunMultiFreqsWorkMode(h, v.ucModFreqsNum, out, puiSuccFlag, puiAbnormalFlag, log, cost);
            break;
        }
        default: break;
    }
    // The word is not reset in this function, so a bit set before the call also logs as a failure.
    LogWorkModeOutcome(mode, *puiSuccFlag == 0, log);
}

}  // namespace NAMESPACE_CORR
