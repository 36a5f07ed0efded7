/*
 * Runs the depth road, the gray road and the gray mapping of one frame, each working on the
 * caller's image. The depth road first resolves its planes into MAINP_DepthBuffers, taking shared
 * planes of the handle where the caller gave none. It then filters the depth, rates its
 * confidence, limits it to the valid distances, computes the point cloud and converts the depth to
 * the wanted coordinates and format. That order matters, because later steps read the confidence
 * and the cloud that earlier ones wrote. Problems are ORed as bits into *succ and *abn, and a step
 * that fails mostly leaves the rest of the road running. The gray road reuses the shared depth
 * plane as a guide, so it has to run after the depth road.
 */
#include "frame_road.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/lanes.h"
#include "base/simd128.h"
#include "denoise_dispatch.h"
#include "filters/gray_mapping.h"
#include "filters/imgproc_calls.h"
#include "filters/local_base.h"
#include "filters/outlier_removal.h"
#include "filters/pp_confidence.h"
#include "imgproc/repair_filter.h"
#include "pp_modules.h"

using namespace NAMESPACE_PP;

namespace {

// "confidence calculation failed", "point cloud calculation failed", "gray mapping failed"
constexpr const char kGbkConfidenceFailed[] = "\xd6\xc3\xd0\xc5\xb6\xc8\xbc\xc6\xcb\xe3\xca\xa7\xb0\xdc";
constexpr const char kGbkPointCloudFailed[] = "\xb5\xe3\xd4\xc6\xbc\xc6\xcb\xe3\xca\xa7\xb0\xdc";
constexpr const char kGbkGrayMappingFailed[] = "\xbb\xd2\xb6\xc8\xd3\xb3\xc9\xe4\xca\xa7\xb0\xdc";

// Depth units of smaller magnitude count as 0: the confidence and point-cloud steps refuse them,
// since a unit that small cannot scale a distance.
constexpr float kTinyUnit = 1e-6f;

// Below this many pixels a loop is not worth waking a team for.
constexpr int kParallelMinPixels = 4096;

// Static bands over the team; a team of one, or a short loop, runs inline.
template <class Body>
void ForPixels(int len, Body&& body) {
    // The body runs concurrently for different indices, so it may write only what belongs to its
    // own index. The threshold compares len as passed: a caller that counts blocks of 16 pixels
    // reaches 4096 at 65536 pixels.
    qo::lanes::ForEach(len, PP_TeamSize(), body, kParallelMinPixels);
}

// Cost-time marks of one road: nothing is measured without the diagnostics records.
struct RoadClock {
    // Null without diagnostics records. Every lap is then a no-op, and the steps test this pointer
    // before they copy a module's own times.
    Debug_CostTimesInfo_RunCorrection* run;
    CalcCostTime mark{};
    // The first mark is taken here, so the first lap also covers the acceptance check that follows
    // construction.
    explicit RoadClock(GLB_BUFFERS* glb) {
        Debug_Global_Variables_Dynamic* d = DBG_CostTimeRecords(glb);
        run = d != nullptr ? &d->stCostTimeRun : nullptr;
        if (run != nullptr) DBG_StartMark(&mark);
    }
    // Adds the milliseconds since the last lap to the field.
    void Lap(float Debug_CostTimesInfo_RunCorrection::*field) {
        // Adds instead of assigning, because one field can take several laps: the outlier removal
        // and the fly-pixel repair both end up in the RDO row.
        if (run != nullptr) run->*field += DBG_MarkMS(&mark, true);
    }
    // The same into the module's row of the report.
    void Lap(const PpModule& m) { Lap(m.costRow.field); }
};

// An unchecked view of the image's byte buffer. The image must have passed a validity check, and T
// must match the pixel type the buffer really holds.
template <class T>
T* Plane(const PP_IMG* img) {
    return reinterpret_cast<T*>(img->pcBuffer);
}

// Shared plane of at least `bytes`, or null.
template <class T>
T* SharedPlane(T* plane, std::size_t have, std::size_t bytes) {
    // Both sizes are in bytes, so a 16-bit plane asks for 2 * n: 640 x 480 pixels need 614400. A
    // plane that is too small is treated like a missing one, and the caller sees null in both
    // cases.
    return plane != nullptr && have >= bytes ? plane : nullptr;
}

// The stored region with its corners ordered, held inside the frame.
RECT16S FrameRegion(const PP_DYNPARA& p, int w, int h) {
    // Both corners are inclusive. With w = 640, a stored sXL = 700 and sXR = -5 become 0 and 639.
    // A region wholly outside, such as 700 to 800, collapses to the border column 639 instead of
    // becoming empty.
    const auto clampTo = [](int v, int hi) { return static_cast<int16_t>(std::clamp(v, 0, hi)); };
    return RECT16S{clampTo(std::min(p.sXL, p.sXR), w - 1), clampTo(std::min(p.sYT, p.sYB), h - 1),
                   clampTo(std::max(p.sXL, p.sXR), w - 1), clampTo(std::max(p.sYT, p.sYB), h - 1)};
}

// Counts the entries whose magnitude exceeds 1e-6, so unused zero slots do not count and neither
// does a NaN. The confidence step receives the result.
int ModulationFrequencies(const PostProc_DepthInfo& info) {
    int n = 0;
    for (float f : info.fModFreqMHZ) n += std::fabs(f) > 1e-6f ? 1 : 0;
    return n;
}

// Radius of the fly-pixel repair: the outlier module's window radius of the level (level 1 for
// levels 0 and 1), 0 without the module.
int FlyRepairRadius(const GLB_BUFFERS& glb, PP_DENOISE_LEVEL eRDOLvl) {
    const auto* b = static_cast<const RDO_GLB_BUFFERS*>(GLB_ModuleBlock(glb, kPpModuleRDO));
    if (b == nullptr || b->pstGlbVars == nullptr) return 0;
    // Level 3 reads entry 2, and level 7 is held to 5 and reads entry 4. Level 0 still gets a
    // radius, because the fly-pixel repair does not depend on the outlier removal being switched
    // on.
    const int i = eRDOLvl > 1 ? std::min<int>(eRDOLvl, 5) - 1 : 0;
    return b->pstGlbVars->usThFPDepthBoxRadius[i];
}

// An image larger than the handle's planes cannot be worked on.
bool WithinHandle(const PP_IMG& img, const GLB_FIXVAR& fix) {
    // Each side is compared on its own, not the pixel count: 800 x 400 is refused by a handle made
    // for 640 x 640 although it has fewer pixels.
    return img.usWidth <= fix.usWidth && img.usHeight <= fix.usHeight;
}

// Whether a step of the road may touch the depth or gray image. A refused image gets its kind's
// abnormal bit (and 0x10000 when it is larger than the handle) and a log line, and every step
// leaves it exactly as the caller gave it.
bool AcceptedByRoad(const PP_IMG* img, const GLB_FIXVAR& fix, bool isDepth, unsigned int* abn, const char* log) {
    const unsigned int kindBit =
        isDepth ? PP_ARITH_ABNORMAL_INVALID_INOUTDATAS_DEPTH : PP_ARITH_ABNORMAL_INVALID_INOUTDATAS_GRAY;
    // This test has to come first, because the size test below dereferences img. A null image, a
    // null buffer or a zero side ends here with the kind bit alone.
    if (MAINP_IsInOutImageValid(img) != 1) {
        *abn |= kindBit;
        if (isDepth) {
            DBG_PrintLogAbnormal_InvalidDepth(log, img);
        } else {
            DBG_PrintLogAbnormal_InvalidGray(log, img);
        }
        return false;
    }
    // Both sides are nonzero from here on, so a failure can only mean that the image is larger
    // than the handle, and the second bit tells this case from the first.
    if (!WithinHandle(*img, fix)) {
        *abn |= kindBit | PP_ARITH_ABNORMAL_INOUTDATAS_WIDTH_HEIGHT;
        DBG_Append(log,
                   "\n    PP_ARITH_ABNORMAL_INOUTDATAS_WIDTH_HEIGHT: %s-%s (%d, %d), buffers made for (%d, %d)\n",
                   kGbkInvalidSize, isDepth ? "pstDepth" : "pstGray", img->usWidth, img->usHeight, fix.usWidth,
                   fix.usHeight);
        return false;
    }
    return true;
}

// Outlier removal, when its level is above 0. Returns whether it repaired outliers.
BBOOL RunOutlierRemoval(GLB_BUFFERS& glb, const MAINP_DepthBuffers& buf, int w, int h, RECT16S roi, float unit,
                        const RoadClock& clock, unsigned char ucLog) {
    const PP_DYNPARA& p = glb.pstGlbFixVars->stDynParas;
    // Level 0 reports that nothing was repaired, and the confidence step is told the same.
    if (p.eRDOLvl <= 0) return 0;
    RDO_INPARAS in{GLB_ModuleBlock(glb, kPpModuleRDO), glb.pstGlbDynBuffers, p.ucEnableDeFlyPixelStyle};
    // Zeroed first, so the flag returned below reads as no repair unless the module sets it.
    RDO_OUTPARAS out{};
    RDO_RemoveDepthOutliers(buf.pusDepth, buf.pucFlag, &in, w, h, roi, unit, p.eRDOLvl,
                            glb.pstGlbFixVars->stDynParasLastFrm.eRDOLvl, clock.run != nullptr ? 1 : 0, &out, ucLog,
                            PP_TeamSize(), RDO_RUNS_VECTOR);
    return out.bRepairDepthOutlierSucc;
}

// Fly-pixel repair by the maximum filter, unless the fly-pixel style skips it.
void RunFlyPixelRepair(GLB_BUFFERS& glb, const MAINP_DepthBuffers& buf, int w, int h, RECT16S roi) {
    const PP_DYNPARA& p = glb.pstGlbFixVars->stDynParas;
    // The style is the only parameter that switches this repair off. With an outlier level of 0 it
    // still runs, using the radius of level 1.
    if (p.ucEnableDeFlyPixelStyle != 0 || glb.pstGlbDynBuffers == nullptr) return;
    GLB_DYN_BUFFERS& d = *glb.pstGlbDynBuffers;
    const int r = FlyRepairRadius(glb, p.eRDOLvl);
    // Lends three shared planes to the filter as scratch. pusTemp is viewed as int, so it holds
    // half as many elements as it does 16-bit values. The radius r serves both directions.
    IF_ImageMaxFilter16US_RepairFlyPoint(buf.pusDepth, d.pusExpandImgTemp, buf.pucFlag, d.pucExpandFlagTemp,
                                         reinterpret_cast<int*>(d.pusTemp), w, h, roi, r, r, PP_TeamSize());
}

// Confidence step. Returns whether the confidence module computed this frame's confidence.
bool RunConfidence(GLB_BUFFERS& glb, const MAINP_DepthBuffers& buf, int w, int h, int freqs,
                   BBOOL hasRepairOutliers, float unit, unsigned int* abn, const char* log, RoadClock& clock,
                   unsigned char ucLog) {
    const PP_DYNPARA& p = glb.pstGlbFixVars->stDynParas;
    // What the module cannot do without; the amplitude is not in the list and may be null. A NaN
    // unit fails too, because a comparison with NaN is false.
    const bool setUp = buf.pusDepth != nullptr && buf.pucFlag != nullptr && w >= 1 && h >= 1 &&
                       std::fabs(unit) >= kTinyUnit && buf.pucConfidence != nullptr &&
                       CC_IsReady(GLB_ModuleBlock(glb, kPpModuleCC));
    // The frame goes on after a failure, with every pixel at 255. A DEPTH16 output then carries
    // code 0, the same code a computed confidence of 255 gets (255 >> 5 = 7, which maps to 0).
    if (!setUp) {
        *abn |= PP_ARITH_ABNORMAL_CALC_CONFIDENCE;
        DBG_Append(log, "\n------ PP_ARITH_ABNORMAL_CALC_CONFIDENCE: %s\n", kGbkConfidenceFailed);
        if (buf.pusDepth == nullptr) DBG_Append(log, "       Error: externally incoming pstInParas->pusDepth == NULL\n");
        if (w < 1 || h < 1)
            DBG_Append(log, "       Error: pstInParas->iWidth    = %d\n              pstInParas->iHeight   = %d\n", w, h);
        if (std::fabs(unit) < kTinyUnit) DBG_Append(log, "       Error: pstInParas->fUnitOfDepthMM = %f\n", unit);
        // Fully confident, as far as there is a plane to write: a confidence plane that could
        // not be had is not written through.
        if (buf.pucConfidence != nullptr)
            std::memset(buf.pucConfidence, 255, static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
        return false;
    }
    // Value-initialised, so fields that are not assigned below reach the module as 0.
    CC_INPARAS in{};
    CC_OUTPARAS out{};
    in.pThisGlbBuffer = GLB_ModuleBlock(glb, kPpModuleCC);
    in.pGlbDynBuffers = glb.pstGlbDynBuffers;
    in.pusDepth = buf.pusDepth;
    in.pusAmp = buf.pusAmp;
    in.pucFlag = buf.pucFlag;
    in.iWidth = w;
    in.iHeight = h;
    in.ucModFreqsNum = static_cast<uint8_t>(freqs);
    in.ucHasDeAliasing = 0;
    // Carries the outcome of the outlier removal over, so that step has to run before this one.
    in.ucHasRepairOutliers = hasRepairOutliers;
    in.uceRDOLvl = static_cast<uint8_t>(p.eRDOLvl);
    in.bEnableDeFlyPixelStyle = p.ucEnableDeFlyPixelStyle;
    in.fUnitOfDepthMM = unit;
    in.bEnableCalcCostTime = 0;
    out.pucConfidence = buf.pucConfidence;
    CC_CalculateConfidence(&in, &out, ucLog, PP_TeamSize());
    if (clock.run != nullptr) {
        Debug_CostTimesInfo_RunCorrection& r = *clock.run;
        r.bEnableCostTime_CC_ConfidTF = out.bEnableCostTime_ConfidTF;
        r.bEnableCostTime_CC_ConfidSF = out.bEnableCostTime_ConfidSF;
        r.bEnableCostTime_CC_RepairLowConfidDepth = out.bEnableCostTime_RepairLowConfidDepth;
        r.fCostTimeMS_CC_CalcParas = out.fCostTimeMS_CalcParas;
        r.fCostTimeMS_CC_CalcConfid = out.fCostTimeMS_CalcConfid;
        r.fCostTimeMS_CC_ModifyAbnorDepthConfid = out.fCostTimeMS_ModifyAbnorDepthConfid;
        r.fCostTimeMS_CC_ConfidTF = out.fCostTimeMS_ConfidTF;
        r.fCostTimeMS_CC_ConfidSF = out.fCostTimeMS_ConfidSF;
        r.fCostTimeMS_CC_RepairLowConfidDepth = out.fCostTimeMS_RepairLowConfidDepth;
        r.fCostTimeMS_FlyPointProcess = out.fCostTimeMS_FlyPointProcess;
    }
    return true;
}

// Point-cloud step. Returns whether a point cloud was computed.
bool RunPointCloud(GLB_BUFFERS& glb, const MAINP_DepthBuffers& buf, const PP_IMG& depthImg, int w, int h,
                   float unit, unsigned int* succ, const char* log, RoadClock& clock, unsigned char ucLog) {
    const PostProc_DepthInfo& info = depthImg.stInfo.stDepthInfo;
    const PP_DYNPARA& p = glb.pstGlbFixVars->stDynParas;
    bool setUp = true;
    // Records a failed check without returning, so the log lists every problem in one pass. The
    // headline is written at the first failure only, while setUp is still true.
    const auto fail = [&](const char* line) {
        if (setUp) DBG_Append(log, "\n------ PP_ARITH_FAIL_CALC_POINTCLOUD: %s\n", kGbkPointCloudFailed);
        setUp = false;
        DBG_Append(log, "%s", line);
    };
    if (buf.pusDepth == nullptr) fail("       Error: externally incoming pstInParas->pusDepth == NULL\n");
    // Only the depth point cloud record needs the confidence; a PC32F cloud is computed without
    // it.
    if (buf.ePointCloudType == PC_TYPE_DEPTH_POINT_CLOUD && buf.pucConfidence == nullptr)
        fail("       Error: externally incoming pstInParas->pucConfidence == NULL\n");
    if (w < 1 || h < 1) fail("       Error: pstInParas->iWidth or iHeight < 1\n");
    if (std::fabs(unit) < kTinyUnit) fail("       Error: pstInParas->fUnitOfDepthMM is 0\n");
    if (buf.ePointCloudType > PC_TYPE_DEPTH_POINT_CLOUD)
        fail("       Error: pstInParas->eOutPCDataType > PC_TYPE_DEPTH_POINT_CLOUD\n");
    if (buf.pcPointCloud == nullptr)
        fail("       Error: externally incoming pstOutParas->pcOutPointCloudBuffer == NULL\n");
    // Goes into *succ, where the confidence step reports into *abn: the caller asked for a cloud
    // and does not get one.
    if (!setUp) {
        *succ |= PP_ARITH_FAIL_CALC_POINTCLOUD;
        DBG_Append(log, "\n    PP_ARITH_FAIL_CALC_POINTCLOUD: %s\n    ------ set input or output parameters failure!\n",
                   kGbkPointCloudFailed);
        return false;
    }
    CPC_INPARAS in{};
    CPC_OUTPARAS out{};
    in.pThisGlbBuffer = GLB_ModuleBlock(glb, kPpModuleCPC);
    in.pusDepth = buf.pusDepth;
    in.pucConfidence = buf.pucConfidence;
    in.iWidth = w;
    in.iHeight = h;
    in.eInDepthValueType = buf.eInDepthValueType;
    // Corrects the module's input only. buf keeps the value as given, and the coordinate swap
    // later treats everything except DEPTH_VALUE_XYZ as DEPTH_VALUE_XYR, so the two agree.
    if (in.eInDepthValueType > DEPTH_VALUE_XYZ || in.eInDepthValueType < DEPTH_VALUE_XYR) {
        DBG_Append(log, "       Note: eInDepthValueType %d taken as DEPTH_VALUE_XYR\n", in.eInDepthValueType);
        in.eInDepthValueType = DEPTH_VALUE_XYR;
    }
    in.fUnitOfDepthMM = unit;
    // fLensParas is positional: focus x and y, centre x and y, then the zoom coefficient.
    in.fFocusX = info.fLensParas[0];
    in.fFocusY = info.fLensParas[1];
    in.fCenterX = info.fLensParas[2];
    in.fCenterY = info.fLensParas[3];
    in.fZoomCoef = info.fLensParas[4];
    in.ucThRepairLowConfidence = p.ucThRepairLowConfidence;
    in.eOutPCDataType = buf.ePointCloudType;
    in.bEnableCalcCostTime = clock.run != nullptr ? 1 : 0;
    out.pcOutPointCloudBuffer = buf.pcPointCloud;
    const unsigned int rc = CPC_CalculatePointCloud(&in, &out, ucLog);
    // Recorded before the result is tested, so a failed calculation shows its time as well.
    if (clock.run != nullptr) {
        clock.run->bEnableCostTime_CPC = 1;
        clock.run->fCostTimeMS_CPC_InitOnce = out.fCostTimeMS_InitOnce;
        clock.run->fCostTimeMS_CPC_CalcPC = out.fCostTimeMS_CalcPC;
        clock.run->fCostTimeMS_CPC_Total = out.fCostTimeMS_InitOnce + out.fCostTimeMS_CalcPC;
    }
    // Returning false keeps the coordinate swap from reading depths out of a cloud that was not
    // completed.
    if (rc != 0) {
        *succ |= PP_ARITH_FAIL_CALC_POINTCLOUD;
        DBG_Append(log, "\n    PP_ARITH_FAIL_CALC_POINTCLOUD: %s\n", kGbkPointCloudFailed);
        return false;
    }
    return true;
}

}  // namespace

// The base test of all image checks here. The null test comes first, so callers may pass an image
// that was not given.
BBOOL MAINP_IsInOutImageValid(const PP_IMG* img) {
    return img != nullptr && img->pcBuffer != nullptr && img->usWidth != 0 && img->usHeight != 0;
}

// The validity test has to come first, since WithinHandle dereferences the image.
BBOOL MAINP_IsImageWithinHandle(const PP_IMG* img, const GLB_FIXVAR& fix) {
    return MAINP_IsInOutImageValid(img) == 1 && WithinHandle(*img, fix) ? 1 : 0;
}

// Compares pixel counts, not shapes: a 480 x 640 image is accepted for 640 x 480 because its
// buffer holds enough pixels. The products are 64-bit since 65535 x 65535 = 4294836225 does not
// fit an int.
BBOOL MAINP_IsOtherImageValid(const PP_IMG* img, int w, int h) {
    return MAINP_IsInOutImageValid(img) == 1 &&
           static_cast<long long>(img->usWidth) * img->usHeight >= static_cast<long long>(w) * h;
}

// Chooses the plane each later step works on. It returns false only when a DEPTH16 input finds no
// shared plane to be unpacked into; another missing plane stays null in *buf and is handled by the
// step that needs it. The depth image must be valid already, since it is dereferenced at once.
bool MAINP_DEPTH_BufferProcess(GLB_DYN_BUFFERS* shared, PP_IMG* depth, PP_IMG* amp, PP_IMG* conf, PP_IMG* flag,
                               PP_IMG* pc, int w, int h, MAINP_DepthBuffers* buf, unsigned int* abn,
                               const char* log) {
    *buf = MAINP_DepthBuffers{};
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    const PostProc_DepthInfo& info = depth->stInfo.stDepthInfo;
    buf->eInDepthDataType = depth->eInDataType == OIMG_DTYPE_DEPTH16 ? DEPTH_TYPE_DEPTH16 : DEPTH_TYPE_UINT16;
    buf->eOutDepthDataType = depth->eOutDataType == OIMG_DTYPE_DEPTH16 ? DEPTH_TYPE_DEPTH16 : DEPTH_TYPE_UINT16;
    buf->eInDepthValueType = info.eInDepthValueType;
    buf->eOutDepthValueType = info.eOutDepthValueType;

    if (buf->eInDepthDataType == DEPTH_TYPE_DEPTH16) {
        buf->pusDepth = shared != nullptr ? SharedPlane(shared->pusDepth, shared->stBytes.pusDepth, 2 * n) : nullptr;
        if (buf->pusDepth == nullptr) {
            *abn |= PP_ARITH_ABNORMAL_FAIL_MALLOC;
            DBG_Append(log, "\n    PP_ARITH_ABNORMAL_FAIL_MALLOC: pstGlbDynBuffers->pusDepth == NULL\n");
            return false;
        }
        const uint16_t* in = Plane<uint16_t>(depth);
        uint16_t* out = buf->pusDepth;
        // The filters compute with the pixel as one number, so the confidence code above the
        // distance bits has to be removed first. The caller's image stays as it was until the road
        // copies the result back.
        ForPixels(static_cast<int>(n), [&](int i) { out[i] = in[i] & kDepth16DistanceMask; });
    } else {
        // Here the caller's buffer is itself the working plane: the steps change it in place and
        // nothing is copied back at the end.
        buf->pusDepth = Plane<uint16_t>(depth);
    }

    // An image that exists but holds fewer pixels than the depth is reported and not used.
    const auto fits = [&](PP_IMG* img, void (*print)(const char*, const PP_IMG*, const PP_IMG*)) {
        if (MAINP_IsOtherImageValid(img, w, h) == 1) return true;
        // An image that is absent is optional and passes without a report.
        if (MAINP_IsInOutImageValid(img) == 1) {
            *abn |= PP_ARITH_ABNORMAL_INOUTDATAS_WIDTH_HEIGHT;
            print(log, img, depth);
        }
        return false;
    };
    // The amplitude has no shared substitute, so without a fitting image pusAmp stays null.
    if (fits(amp, DBG_PrintLogAbnormal_InvalidAmpSize)) buf->pusAmp = Plane<uint16_t>(amp);
    if (fits(conf, DBG_PrintLogAbnormal_InvalidConfidenceSize)) {
        buf->pucConfidence = Plane<uint8_t>(conf);
    } else if (shared != nullptr) {
        // Thanks to this plane the distance limit, the depth point cloud and the DEPTH16 codes
        // have a confidence to work with even when the caller gave no confidence image.
        buf->pucConfidence = SharedPlane(shared->pucConfidenceTemp, shared->stBytes.pucConfidenceTemp, n);
    }
    if (fits(flag, DBG_PrintLogAbnormal_InvalidFlagSize)) {
        buf->pucFlag = Plane<FLAG_PIXEL>(flag);
    } else if (shared != nullptr) {
        // A frame without flags starts with none: the marks the last frame left in the shared
        // plane are not this frame's.
        buf->pucFlag = SharedPlane(shared->pucFlag, shared->stBytes.pucFlag, n);
        if (buf->pucFlag != nullptr) std::memset(static_cast<void*>(buf->pucFlag), 0, n);
    }
    if (fits(pc, DBG_PrintLogAbnormal_InvalidPointCloudSize)) {
        // A null cloud pointer makes the road skip the point-cloud step altogether, so the step's
        // own null test is a second line only.
        buf->pcPointCloud = pc->pcBuffer;
        buf->ePointCloudType =
            pc->eOutDataType == OIMG_DTYPE_DEPTH_POINT_CLOUD ? PC_TYPE_DEPTH_POINT_CLOUD : PC_TYPE_PC32F;
    }
    return true;
}

// Zeroes the confidence of pixels outside the valid distances and leaves the depth itself alone.
// The bounds are converted into depth counts once, which spares a conversion to millimetres per
// pixel.
void MAINP_ValidDepthLimit(const uint16_t* depth, uint8_t* conf, const PP_DYNPARA& p, float unit, int len) {
    if (depth == nullptr || conf == nullptr || len < 1) return;
    // Integer parts of the quotients, held to the 16-bit range (a NaN counts as 0).
    const auto counts = [unit](uint16_t mm) {
        // With a unit of 0.25, 100 mm becomes 400 counts, and 20000 mm would be 80000 and is held
        // to 65535. The bounds are tested before the cast because converting a float that int
        // cannot hold is undefined.
        const float v = static_cast<float>(mm) / unit;
        if (!(v > 0.0f)) return 0;
        return v >= 65535.0f ? 65535 : static_cast<int>(v);
    };
    const uint16_t lo = static_cast<uint16_t>(counts(p.usValidDistMinMM));
    const uint16_t hi = static_cast<uint16_t>(counts(p.usValidDistMaxMM));
    // This has to be settled before the vector loop: hi - lo would wrap there and let depths
    // through.
    if (lo > hi) {  // no depth is inside
        std::memset(conf, 0, static_cast<std::size_t>(len));
        return;
    }
    // Sixteen pixels a step, then one by one. A depth is inside where d - lo (wrapping) is at
    // most hi - lo, that is where the saturating (d - lo) - (hi - lo) is 0.
    const int blocks = len / 16;
    ForPixels(blocks, [&](int b) {
        using namespace cv;
        const int i = 16 * b;
        // With lo = 400 and hi = 1000 the span is 600. Depth 500 gives 100 - 600, saturated to 0,
        // so it is inside. Depth 1000 gives exactly 0, also inside. Depth 390 wraps to 65526 and
        // leaves 64926, so it is outside.
        const v_uint16x8 from = v_setall_u16(lo), span = v_setall_u16(static_cast<uint16_t>(hi - lo));
        const auto inside = [&](const uint16_t* d) {
            return v_reinterpret_as_s16((v_sub_wrap(v_load(d), from) - span) == v_setzero_u16());
        };
        // As signed values the masks are 0 or -1, and the saturating pack keeps both. Each byte is
        // therefore 0x00 or 0xFF, and the AND either clears a confidence or leaves it unchanged.
        const v_uint8x16 keep = v_reinterpret_as_u8(v_pack(inside(depth + i), inside(depth + i + 8)));
        v_store(conf + i, v_load(conf + i) & keep);
    });
    // At most 15 pixels remain: with len = 100 six blocks cover 0 to 95 and this loop does 96 to
    // 99. It has to apply the same inclusive bounds as the blocks.
    for (int i = 16 * blocks; i < len; ++i)
        if (depth[i] < lo || depth[i] > hi) conf[i] = 0;
}

// Overwrites the depth with the third coordinate of each cloud point, converted back to counts. It
// returns 0 and leaves the depth alone when an input is missing or the record type is unknown.
BBOOL MAINP_Depth_XYR_To_XYZ(uint16_t* depth, const char* pc, POINTCLOUD_DATA_TYPE type, int len, float unit) {
    if (depth == nullptr || pc == nullptr || len < 1) return 0;
    if (type != PC_TYPE_PC32F && type != PC_TYPE_DEPTH_POINT_CLOUD) return 0;
    // Both record types are read with z as their third float, so just the step from one record to
    // the next differs. A changed record layout has to keep z at that place.
    const std::size_t stride = type == PC_TYPE_PC32F ? sizeof(PC32F) : sizeof(DEPTH_POINT_CLOUD);
    const float k = static_cast<float>(1.0 / static_cast<double>(unit));
    ForPixels(len, [&](int i) {
        float z;
        // Copied by bytes because a char buffer promises no alignment for a float.
        std::memcpy(&z, pc + static_cast<std::size_t>(i) * stride + 2 * sizeof(float), sizeof z);
        // With a unit of 0.25, z = 1500.5 becomes 6002. The argument order matters: std::min
        // returns its first argument when the comparison is false, so a NaN survives to the test
        // below and becomes 0. Swapped, it would become 65535.
        const float v = std::min(z * k, 65535.0f);
        depth[i] = v > 0.0f ? static_cast<uint16_t>(v) : 0;  // a NaN counts as 0
    });
    return 1;
}

// Packs each pixel in place as a confidence code above a distance. Afterwards the plane no longer
// holds plain depth counts, so no step that computes with the depth may follow.
void MAINP_Depth_US16_To_DEPTH16(uint16_t* depth, const uint8_t* conf, float unit, int len, BBOOL confSucc) {
    if (depth == nullptr || len < 1) return;
    // Without a computed confidence every pixel gets code 0, whatever the plane contains.
    const bool withCode = conf != nullptr && confSucc == 1;
    ForPixels(len, [&](int i) {
        const float v = static_cast<float>(depth[i]) * unit;
        // Distances above 8191 are held there, so they cannot spill into the code bits. Zero,
        // negative and NaN products give 0. A depth of 3000 with a unit of 0.5 is stored as 1500.
        const uint16_t dist = v > 8191.0f ? 8191 : v > 0.0f ? static_cast<uint16_t>(v) & kDepth16DistanceMask : 0;
        uint16_t code = 0;
        if (withCode) {
            // The top three bits sort the confidence into eight steps: 0 to 31 gives code 1, 100
            // gives 3 + 1 = 4, 192 to 223 gives 7, and 224 and above gives code 0.
            const int c = conf[i] >> 5;
            code = static_cast<uint16_t>(c == 7 ? 0 : c + 1);
        }
        depth[i] = static_cast<uint16_t>(code << kDepth16CodeShift | dist);
    });
}

void MAINP_DepthCoordinateSwap(PP_IMG* depthImg, uint16_t* depth, const char* pc, DEPTH_VALUE_TYPE wanted,
                               DEPTH_VALUE_TYPE given, POINTCLOUD_DATA_TYPE pcType, BBOOL pcSucc, float unit,
                               int len) {
    // A reference into the caller's image, so the value type reported there follows what the depth
    // really holds. The wanted type comes as a copy and is not affected by these writes.
    DEPTH_VALUE_TYPE& out = depthImg->stInfo.stDepthInfo.eOutDepthValueType;
    if (wanted == DEPTH_VALUE_XYZ && given != DEPTH_VALUE_XYZ) {
        // The cloud is the only source of the converted depth. Without a complete one the depth
        // keeps its values and is reported as DEPTH_VALUE_XYR.
        if (pcSucc == 1) {
            if (MAINP_Depth_XYR_To_XYZ(depth, pc, pcType, len, unit) == 1) out = DEPTH_VALUE_XYZ;
        } else {
            out = DEPTH_VALUE_XYR;
        }
        return;
    }
    // No conversion leads back: a depth given as DEPTH_VALUE_XYZ stays so even when
    // DEPTH_VALUE_XYR was wanted, and the image says so.
    out = given == DEPTH_VALUE_XYZ ? DEPTH_VALUE_XYZ : DEPTH_VALUE_XYR;
}

void MAINP_RunDepthPostProcess(GLB_BUFFERS* glb, PP_IMG* depthImg, PP_IMG* amp, PP_IMG* conf, PP_IMG* flag,
                               PP_IMG* pc, unsigned int* succ, unsigned int* abn, unsigned char ucLog) {
    const char* log = DBG_LogIf(ucLog, kRunLog);
    RoadClock clock(glb);
    const GLB_FIXVAR& fix = *glb->pstGlbFixVars;
    // Must precede every read of the image, including its size and unit.
    if (!AcceptedByRoad(depthImg, fix, true, abn, log)) return;
    const int w = depthImg->usWidth, h = depthImg->usHeight, n = w * h;
    const float unit = depthImg->stInfo.stDepthInfo.fUnitOfDepthMM;
    const PP_DYNPARA& p = fix.stDynParas;
    const PP_DYNPARA& last = fix.stDynParasLastFrm;

    MAINP_DepthBuffers buf{};
    const bool planes = MAINP_DEPTH_BufferProcess(glb->pstGlbDynBuffers, depthImg, amp, conf, flag, pc, w, h, &buf,
                                                  abn, log);
    clock.Lap(&Debug_CostTimesInfo_RunCorrection::fCostTimeMS_DepthProc_InitImages);
    // Nothing has been written to the caller's depth yet, so it comes back as given.
    if (!planes) return;
    const RECT16S roi = FrameRegion(p, w, h);
    // Default settings, shared by the temporal and the spatial call below. The two calls split one
    // dispatch so that the outlier removal can run between them.
    DEN_CTRLPARA ctrl{};
    DEN_SetDefalutCtrlParas(&ctrl);

    // Temporal part only (spatial levels 0).
    DEN_DeNoise_Depth(glb, buf.pusDepth, buf.pusAmp, buf.pucFlag, w, h, roi, p.eTDenoiseLvl_Depth, PP_DENOISE_LEVEL_0,
                      p.eTDenoiseMethod_Depth, p.eSDenoiseMethod_Depth, last.eTDenoiseLvl_Depth, PP_DENOISE_LEVEL_0,
                      last.eTDenoiseMethod_Depth, last.eSDenoiseMethod_Depth, unit, ctrl);
    clock.Lap(&Debug_CostTimesInfo_RunCorrection::fCostTimeMS_DepthProc_TDeNoise);

    // Works on the temporally filtered depth, before the spatial filter mixes neighbours. The
    // result is kept because the confidence step needs it.
    const BBOOL hasRepairOutliers = RunOutlierRemoval(*glb, buf, w, h, roi, unit, clock, ucLog);
    clock.Lap(kPpModuleRDO);

    // Spatial part only (temporal levels 0).
    DEN_DeNoise_Depth(glb, buf.pusDepth, buf.pusAmp, buf.pucFlag, w, h, roi, PP_DENOISE_LEVEL_0, p.eSDenoiseLvl_Depth,
                      p.eTDenoiseMethod_Depth, p.eSDenoiseMethod_Depth, PP_DENOISE_LEVEL_0, last.eSDenoiseLvl_Depth,
                      last.eTDenoiseMethod_Depth, last.eSDenoiseMethod_Depth, unit, ctrl);
    clock.Lap(&Debug_CostTimesInfo_RunCorrection::fCostTimeMS_DepthProc_SDeNoise);

    RunFlyPixelRepair(*glb, buf, w, h, roi);
    clock.Lap(kPpModuleRDO);  // timed with the outlier removal

    // Without a confidence plane the step is not entered, and the failure is reported just below
    // instead. confSucc later decides whether the DEPTH16 codes come from the plane.
    const bool confSucc = buf.pucConfidence != nullptr &&
                          RunConfidence(*glb, buf, w, h, ModulationFrequencies(depthImg->stInfo.stDepthInfo),
                                        hasRepairOutliers, unit, abn, log, clock, ucLog);
    if (buf.pucConfidence == nullptr) {
        *abn |= PP_ARITH_ABNORMAL_CALC_CONFIDENCE;
        DBG_Append(log, "\n------ PP_ARITH_ABNORMAL_CALC_CONFIDENCE: %s\n", kGbkConfidenceFailed);
    }
    clock.Lap(kPpModuleCC);
    if (clock.run != nullptr) clock.run->fCostTimeMS_CC_Total = clock.run->fCostTimeMS_DepthProc_CC;

    // Has to follow the confidence step, which would overwrite the zeros set here, and precede the
    // point cloud and the DEPTH16 packing, which read them. It does nothing without a confidence
    // plane.
    MAINP_ValidDepthLimit(buf.pusDepth, buf.pucConfidence, p, unit, n);
    clock.Lap(&Debug_CostTimesInfo_RunCorrection::fCostTimeMS_DepthProc_DistLimit);

    bool pcSucc = false;
    if (buf.pcPointCloud != nullptr) pcSucc = RunPointCloud(*glb, buf, *depthImg, w, h, unit, succ, log, clock, ucLog);
    clock.Lap(kPpModuleCPC);

    // Comes after the confidence and the cloud because it may replace the depth values both were
    // computed from.
    MAINP_DepthCoordinateSwap(depthImg, buf.pusDepth, buf.pcPointCloud, buf.eOutDepthValueType,
                              buf.eInDepthValueType, buf.ePointCloudType, pcSucc ? 1 : 0, unit, n);
    if (clock.run != nullptr) {
        clock.run->bEnableCostTime_DepthToXYZ = 1;
        clock.run->fCostTimeMS_DepthToXYZ = DBG_MarkMS(&clock.mark, true);
    }

    // The packing comes last since it ends the use of the depth as plain counts. Without a
    // confidence plane it is left out, and the depth keeps its counts and its unit.
    if (buf.eOutDepthDataType == DEPTH_TYPE_DEPTH16 && buf.pucConfidence != nullptr) {
        MAINP_Depth_US16_To_DEPTH16(buf.pusDepth, buf.pucConfidence, unit, n, confSucc ? 1 : 0);
        // The packing multiplied by the unit, so the stored distances are in millimetres. With the
        // old unit left in place a reader would scale them twice.
        depthImg->stInfo.stDepthInfo.fUnitOfDepthMM = 1.0f;
        if (clock.run != nullptr) {
            clock.run->bEnableCostTime_DepthToDEPTH16 = 1;
            clock.run->fCostTimeMS_DepthToDEPTH16 = DBG_MarkMS(&clock.mark, true);
        }
    }
    // A DEPTH16 input was worked in the shared plane: the result goes back into the caller's
    // image, which would otherwise keep the unprocessed frame.
    if (buf.eInDepthDataType == DEPTH_TYPE_DEPTH16)
        std::memcpy(depthImg->pcBuffer, buf.pusDepth, sizeof(uint16_t) * static_cast<std::size_t>(n));
    // Tells the reader how to turn the stored bytes into 0 to 1: 255 becomes 1.0.
    if (conf != nullptr) conf->stInfo.stConfidInfo.fConfidenceInt2Float = 1.0f / 255.0f;
    clock.Lap(&Debug_CostTimesInfo_RunCorrection::fCostTimeMS_DepthProc_FreeTempMemory);
}

void MAINP_RunGrayPostProcess(GLB_BUFFERS* glb, PP_IMG* gray, PP_IMG* depth, unsigned int* /*succ*/,
                              unsigned int* abn, unsigned char ucLog) {
    const char* log = DBG_LogIf(ucLog, kRunLog);
    RoadClock clock(glb);
    const GLB_FIXVAR& fix = *glb->pstGlbFixVars;
    if (!AcceptedByRoad(gray, fix, false, abn, log)) return;
    const int w = gray->usWidth, h = gray->usHeight;
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    // The depth guides the gray filter when it covers the gray image. A DEPTH16 depth is
    // guided by its distances, copied into the shared depth plane (the depth road is done
    // with it), so no frame allocates.
    uint16_t* guide = nullptr;
    // Enough pixels suffice here as well, and a missing or smaller depth just leaves the gray
    // filter without a guide.
    if (MAINP_IsOtherImageValid(depth, w, h) == 1) {
        // The output type is what counts, because the depth road has already left the image in
        // that format.
        if (depth->eOutDataType == OIMG_DTYPE_DEPTH16) {
            GLB_DYN_BUFFERS* d = glb->pstGlbDynBuffers;
            // Null when the plane is missing or too small. The gray image is then filtered without
            // a guide, and no abnormal bit is set.
            guide = d != nullptr ? SharedPlane(d->pusDepth, d->stBytes.pusDepth, 2 * n) : nullptr;
            if (guide != nullptr) {
                const uint16_t* in = Plane<uint16_t>(depth);
                ForPixels(static_cast<int>(n), [&](int i) { guide[i] = in[i] & kDepth16DistanceMask; });
            }
        } else {
            guide = Plane<uint16_t>(depth);
        }
    }
    DEN_CTRLPARA ctrl{};
    DEN_SetDefalutCtrlParas(&ctrl);
    clock.Lap(&Debug_CostTimesInfo_RunCorrection::fCostTimeMS_GrayProc_InitImages);
    const PP_DYNPARA& p = fix.stDynParas;
    const PP_DYNPARA& last = fix.stDynParasLastFrm;
    // Unlike the depth road, one call does both the temporal and the spatial part, since no step
    // has to run between them. It also takes no region.
    DEN_DeNoise_Gray(glb, Plane<uint16_t>(gray), guide, w, h, p.eTDenoiseLvl_Gray, p.eSDenoiseLvl_Gray,
                     p.eTDenoiseMethod_Gray, p.eSDenoiseMethod_Gray, last.eTDenoiseLvl_Gray, last.eSDenoiseLvl_Gray,
                     last.eTDenoiseMethod_Gray, last.eSDenoiseMethod_Gray, ctrl);
    clock.Lap(&Debug_CostTimesInfo_RunCorrection::fCostTimeMS_GrayProc_DeNoise);
    clock.Lap(&Debug_CostTimesInfo_RunCorrection::fCostTimeMS_GrayProc_FreeTempMemory);
}

void MAINC_RunGrayMapping(GLB_BUFFERS* glb, PP_IMG* gray, unsigned int* succ, unsigned int* abn,
                          unsigned char ucLog) {
    const char* log = DBG_LogIf(ucLog, kRunLog);
    // The gray road refused what it could not work on; mapping such an image would break the
    // promise that a refused image comes back as given.
    if (!AcceptedByRoad(gray, *glb->pstGlbFixVars, false, abn, log)) return;
    if (gray->eOutDataType != OIMG_DTYPE_UINT8) return;  // the gray stays 16-bit
    Debug_Global_Variables_Dynamic* cost = DBG_CostTimeRecords(glb);
    GM_INPARAS in{};
    GM_OUTPARAS out{};
    in.pThisGlbBuffer = GLB_ModuleBlock(*glb, kPpModuleGM);
    // Input and output share one buffer. Output pixel i lies at byte i and input pixel i at byte
    // 2i, so writing output pixel 10 overwrites part of input pixel 5. The mapping must have read
    // an input pixel before it writes over it.
    in.pusInGray = Plane<uint16_t>(gray);
    in.usWidth = gray->usWidth;  // the image's own size: the module checks it against its buffers
    in.usHeight = gray->usHeight;
    in.bEnableCalcCostTime = cost != nullptr ? 1 : 0;
    out.pucOutGray = Plane<uint8_t>(gray);
    // A failure is only reported: eOutDataType stays as the caller set it, so the bit in *succ is
    // what tells the caller that the mapping did not succeed.
    if (GM_GrayMapping(&in, &out, log, PP_TeamSize()) != GM_SUCCESS) {
        *succ |= PP_ARITH_FAIL_INVALID_GRAY_MAPPING;
        DBG_Append(log, "\n------ PP_ARITH_FAIL_INVALID_GRAY_MAPPING: %s\n", kGbkGrayMappingFailed);
        DBG_Append(log, "\nFail to run Gray Process!\n");
    }
    // Copied after a failure too, in which case the fields the module did not set are 0.
    if (cost != nullptr) {
        cost->stCostTimeRun.bEnableCostTime_GM = 1;
        cost->stCostTimeRun.fCostTimeMS_GM_InitOnce = out.fCostTimeMS_InitOnce;
        cost->stCostTimeRun.fCostTimeMS_GM_InitEachFrame = out.fCostTimeMS_InitEachFrame;
        cost->stCostTimeRun.fCostTimeMS_GM_GrayGammaTrans = out.fCostTimeMS_GrayGammaTrans;
    }
}
