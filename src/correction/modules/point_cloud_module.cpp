// Point cloud in the correction handle (only when a point cloud is needed).
#include "correction/modules/module_setters.h"
#include "correction/modules/correction_module.h"
#include "correction/modules/input_records.h"
#include "correction/modules/record_check_logs.h"
#include "correction/road_trace.h"
#include "correction/run_log.h"
#include "depth/point_cloud.h"

namespace NAMESPACE_CORR {
namespace {
using Block = CPC_GLB_BUFFERS;
// Pointer to the handle's member, not to a block: h.*kBlock reads the slot of whichever handle is
// passed, so the hooks below share it without global state.
constexpr auto kBlock = &GLB_BUFFERS::pGlbBuffer_CPC;

bool PointCloud(const GLB_FIXVAR& v) { return v.ucEnableCalcPointCloud == 1; }
void* AllocateFix(const GLB_FIXVAR&) { return CPC_AllocateFixGlbBuffers(); }

// Repeats the switch test because the block belongs to the point cloud alone: with the switch at
// anything but 1 the slot is left untouched.
void InitVars(GLB_BUFFERS& h) {
    if (PointCloud(*h.pstGlbFixVars)) CPC_InitGlbVars(h.*kBlock);
}

// The block's work buffers, and the handle's ray tables of the output size.
unsigned int AllocateDyn(GLB_BUFFERS& h, std::FILE* /*fpCostTimeLog*/) {
    const GLB_FIXVAR& v = *h.pstGlbFixVars;
    // Zero bytes are reported while the point cloud is off, and the ray tables are left as they
    // are.
    if (!PointCloud(v)) return 0;
    unsigned int bytes = 0;
    if (h.*kBlock != nullptr) {
        // Widened to int before the product, for example 640 x 480 = 307200 pixels, which a 16-bit
        // value could not hold.
        const int outPixels = static_cast<int>(v.usOutWidth) * v.usOutHeight;
        bytes += CORR_GrownDynBytes(h.*kBlock, [&] { CPC_AllocateDynGlbBuffers(h.*kBlock, outPixels); });
    }
    // Freed before the new allocation so that a repeated call does not leak the old tables. Ray
    // pointers taken earlier from MAINC_PointCloudRays are dead from here on and have to be
    // fetched again.
    GLB_FreeAndNull(h.pfPointCloudRays);
    // Two tables of one float per column and two of one float per row, in a single allocation: 640
    // x 480 gives 2 * (640 + 480) = 2240 floats, or 8960 bytes. MAINC_PointCloudRays cuts the
    // buffer up by the same sizes, so both must change together.
    const std::size_t rays = 2 * (static_cast<std::size_t>(v.usOutWidth) + v.usOutHeight);
    h.pfPointCloudRays = static_cast<float*>(GLB_Calloc(rays, sizeof(float)));
    // A failed allocation adds no bytes and leaves the pointer null. The frame step then finds no
    // ray tables through MAINC_PointCloudRays.
    if (h.pfPointCloudRays != nullptr) bytes += static_cast<unsigned int>(rays * sizeof(float));
    return bytes;
}

// Point-cloud record of the once step, without images, with the intrinsics the frame road uses
// (the lens calibration's, or the nominal lens without one); the scratch ray tables are the point
// cloud's own, of the output size.
CPC_INPARAS PointCloudOnceRecord(const GLB_BUFFERS& h, PointCloudRayTables& rays) {
    // The working geometry set below has to match what MAINC_SetInOutParasCPC fills in for a
    // frame; otherwise the once step would prepare rays for another geometry than the frames use.
    const GLB_FIXVAR& v = *h.pstGlbFixVars;
    CPC_INPARAS in{};
    in.pThisGlbBuffer = h.pGlbBuffer_CPC;
    in.pfDX_Div_FX_OfWidth = rays.dxDivFx;
    in.pfDX2_Div_FX2_OfWidth = rays.dx2DivFx2;
    in.pfDY_Div_FY_OfHeight = rays.dyDivFy;
    in.pfDY2_Div_FY2_OfHeight = rays.dy2DivFy2;
    in.iWidth = v.usOutWidth;
    in.iHeight = v.usOutHeight;
    in.fUnitOfDepthMM = v.fUnitOfOutDepth;
    // The result is dropped on purpose of the flow here: false only says that the nominal lens was
    // filled in, which the once step can work with. The frame setter is the one that raises the
    // abnormal bit for it.
    MAINC_SetLensParasCPC(&in, &h);
    const GLB_WORK_SENSOR_STATUS& w = v.stWorkSensorStatus;
    in.ePixelBinningMode = w.ePixelBinningMode;
    in.usPixelRoiStartX = w.usPixelRoiStartX;
    in.usPixelRoiStartY = w.usPixelRoiStartY;
    // A step of 0 is taken as 1, as in the frame record, so an unset step means every pixel and
    // not a zero stride.
    in.ucPixelLowResoStepX = w.ucPixelLowResoStepX == 0 ? 1 : w.ucPixelLowResoStepX;
    in.ucPixelLowResoStepY = w.ucPixelLowResoStepY == 0 ? 1 : w.ucPixelLowResoStepY;
    in.bThisWorkStatusChanged = v.bThisWorkStatusChanged;
    in.eOutPCDataType = v.eOutPointCloudType;
    return in;
}

CorrPrepared Prepare(GLB_BUFFERS& h, int /*iMaxFreq*/, std::FILE* fpLog) {
    if (!PointCloud(*h.pstGlbFixVars)) return CorrPrepared::kDone;
    // Needs AllocateDyn to have run, since the tables are views into the buffer it allocates.
    PointCloudRayTables rays = MAINC_PointCloudRays(h);
    const CPC_INPARAS cloud = PointCloudOnceRecord(h, rays);
    // The status stays local and each path returns kDone, so the outcome of the once step does not
    // stop the preparation of the handle.
    unsigned int status = 0;
    CPC_InitOnce(&cloud, &status, fpLog);
    return CorrPrepared::kDone;
}

}  // namespace

// ---- Input record and frame step

namespace {

// Region limits of the point cloud: the raw sensor grid.
constexpr int kImgWidthMax = kRawWidth;
constexpr int kImgHeightMax = kRawHeight;

}  // namespace

// Cuts the handle's single ray buffer into its four tables. For 640 x 480 they start at floats 0,
// 640, 1280 and 1760 and end at 2240. The result owns nothing and is valid only until AllocateDyn
// replaces the buffer; without a buffer or fixed variables a default table set comes back.
PointCloudRayTables MAINC_PointCloudRays(const GLB_BUFFERS& h) {
    PointCloudRayTables t;
    if (h.pfPointCloudRays == nullptr || h.pstGlbFixVars == nullptr) return t;
    const std::size_t w = h.pstGlbFixVars->usOutWidth, ht = h.pstGlbFixVars->usOutHeight;
    t.dxDivFx = h.pfPointCloudRays;
    t.dx2DivFx2 = t.dxDivFx + w;
    t.dyDivFy = t.dx2DivFx2 + w;
    t.dy2DivFy2 = t.dyDivFy + ht;
    return t;
}

// Fills in the intrinsics together with the pixel geometry they were calibrated in, and tells by
// its result which source was used: true for the lens calibration, false for the nominal lens.
// False is also the answer to a null argument, and then the record is untouched.
bool MAINC_SetLensParasCPC(CPC_INPARAS* in, const GLB_BUFFERS* h) {
    if (in == nullptr || h == nullptr || h->pstGlbFixVars == nullptr) return false;
    const GLB_FIXVAR& v = *h->pstGlbFixVars;
    if (const CaliParas_LenV3* lens = CRR_CalibratedLens(h)) {
        // The order of the lens array is fx, fy, cx, cy, the order the default-parameter log in
        // MAINC_SetInOutParasCPC prints.
        in->fFocusX = lens->fLenParasOut[0];
        in->fFocusY = lens->fLenParasOut[1];
        in->fCenterX = lens->fLenParasOut[2];
        in->fCenterY = lens->fLenParasOut[3];
        in->fZoomCoef = lens->fZoomCoefOut;
        // These describe the sensor state during calibration and not the working state, which the
        // callers add separately. The two have to stay apart for the lens to be related to the
        // current binning and region.
        const GLB_CALI_SENSOR_STATUS& c = v.stCaliSensorStatus;
        in->eCaliPixelBinningMode = c.eCaliBinningMode;
        in->usCaliPixelRoiStartX = c.usCaliPixelRoiStartX;
        in->usCaliPixelRoiStartY = c.usCaliPixelRoiStartY;
        in->ucCaliPixelLowResoStepX = c.ucCaliPixelLowResoStepX;
        in->ucCaliPixelLowResoStepY = c.ucCaliPixelLowResoStepY;
        return true;
    }
    // Nominal lens: equal focal lengths and the centre in the middle of the output image, so 640 x
    // 480 gives a centre of (320, 240). The calibration geometry is set to no binning and a region
    // start of 0 to go with it.
    in->fFocusX = 528.0f;
    in->fFocusY = 528.0f;
    in->fCenterX = v.usOutWidth * 0.5f;
    in->fCenterY = v.usOutHeight * 0.5f;
    in->fZoomCoef = 1.0f;
    in->eCaliPixelBinningMode = CORR_PIXEL_BINNING_OFF;
    in->usCaliPixelRoiStartX = 0;
    in->usCaliPixelRoiStartY = 0;
    in->ucCaliPixelLowResoStepX = 0;
    in->ucCaliPixelLowResoStepY = 0;
    return false;
}

void MAINC_SetInOutParasCPC(CPC_INPARAS* in, CPC_OUTPARAS* out, GLB_BUFFERS* h, uint16_t* pusDepth,
                            uint8_t* pucConfidence, float fUnitOfDepthMM, char* pcPointCloudBuffer,
                            PointCloudRayTables* pstRays, unsigned int* puiSuccFlag, unsigned int* puiAbnormalFlag,
                            unsigned char log) {
    // On this exit neither record has been cleared or filled.
    if (!CRR_RecordsPresent("CPC", "CPC_INPARAS", in, "CPC_OUTPARAS", out, h, log)) return;
    const GLB_FIXVAR& v = *h->pstGlbFixVars;
    const GLB_WORK_SENSOR_STATUS& s = v.stWorkSensorStatus;
    *in = CPC_INPARAS{};
    *out = CPC_OUTPARAS{};
    // Both records have just been reset, so a field the caller set beforehand is lost. Settings of
    // the caller's own, such as the cost-time switch, must follow this call.
    in->pThisGlbBuffer = h->pGlbBuffer_CPC;
    if (pstRays != nullptr) {
        in->pfDX_Div_FX_OfWidth = pstRays->dxDivFx;
        in->pfDX2_Div_FX2_OfWidth = pstRays->dx2DivFx2;
        in->pfDY_Div_FY_OfHeight = pstRays->dyDivFy;
        in->pfDY2_Div_FY2_OfHeight = pstRays->dy2DivFy2;
    }
    in->pusDepth = pusDepth;
    in->pucConfidence = pucConfidence;
    in->iWidth = v.usOutWidth;
    in->iHeight = v.usOutHeight;
    in->fUnitOfDepthMM = fUnitOfDepthMM;
    // A missing lens calibration is abnormal but no failure: only the abnormal flag gets a bit,
    // and the frame continues with the nominal lens. The log reads the values back from the
    // record, so it shows what the calculation will use.
    if (!MAINC_SetLensParasCPC(in, h)) {
        CRR_SetBits(puiAbnormalFlag, CORR_ARITH_ABNORMAL_CALC_POINTCLOUD);
        RunLog(log, "\n------ CORR_ARITH_ABNORMAL_CALC_POINTCLOUD: \xb5\xe3\xd4\xc6\xbc\xc6\xcb\xe3\xd6\xb4\xd0\xd0\xd2\xec\xb3\xa3\n"
                    "       Abnormal: no effective calibration parameters!\n"
                    "       Use the following default parameters instead to calculate the point cloud:\n");
        RunLog(log, "       ------ fx:                       %.2f\n", in->fFocusX);
        RunLog(log, "              fy:                       %.2f\n", in->fFocusY);
        RunLog(log, "              cx:                       %.2f\n", in->fCenterX);
        RunLog(log, "              cy:                       %.2f\n", in->fCenterY);
        RunLog(log, "              fZoomCoef:                %.2f\n", in->fZoomCoef);
        RunLog(log, "              CaliPixelBinningMode:     %d\n", static_cast<int>(in->eCaliPixelBinningMode));
        RunLog(log, "              usCaliPixelRoiStartX:     %d\n", static_cast<int>(in->usCaliPixelRoiStartX));
        RunLog(log, "              usCaliPixelRoiStartY:     %d\n", static_cast<int>(in->usCaliPixelRoiStartY));
        RunLog(log, "              ucCaliPixelLowResoStepX:  %d\n", static_cast<int>(in->ucCaliPixelLowResoStepX));
        RunLog(log, "              ucCaliPixelLowResoStepY:  %d\n", static_cast<int>(in->ucCaliPixelLowResoStepY));
    }
    in->ePixelBinningMode = s.ePixelBinningMode;
    in->usPixelRoiStartX = s.usPixelRoiStartX;
    in->usPixelRoiStartY = s.usPixelRoiStartY;
    in->ucPixelLowResoStepX = s.ucPixelLowResoStepX == 0 ? 1 : s.ucPixelLowResoStepX;
    in->ucPixelLowResoStepY = s.ucPixelLowResoStepY == 0 ? 1 : s.ucPixelLowResoStepY;
    in->bThisWorkStatusChanged = v.bThisWorkStatusChanged;
    in->eOutPCDataType = v.eOutPointCloudType;
    out->pcOutPointCloudBuffer = pcPointCloudBuffer;

    // All conditions are gathered before the verdict, with the records already filled, so that the
    // report can print the offending values. Confidence is required only for
    // PC_TYPE_DEPTH_POINT_CLOUD. A region start must lie strictly below the raw grid limit. One
    // ray pointer stands for all four, since MAINC_PointCloudRays sets them together.
    const bool ok = pusDepth != nullptr &&
                    (pucConfidence != nullptr || v.eOutPointCloudType != PC_TYPE_DEPTH_POINT_CLOUD) &&
                    in->iWidth * in->iHeight > 0 && static_cast<int>(s.ePixelBinningMode) >= 0 &&
                    s.ePixelBinningMode <= CORR_PIXEL_BINNING_4x4 && std::fabs(fUnitOfDepthMM) > kCrrNearZero &&
                    s.usPixelRoiStartX < kImgWidthMax && s.usPixelRoiStartY < kImgHeightMax &&
                    pcPointCloudBuffer != nullptr && static_cast<int>(v.eOutPointCloudType) >= 0 &&
                    v.eOutPointCloudType <= PC_TYPE_DEPTH_POINT_CLOUD && pstRays != nullptr &&
                    pstRays->dxDivFx != nullptr;
    if (!ok) {
        // This bit is the function's only failure signal, so the caller has to test the flag
        // before it calculates.
        CRR_SetBits(puiSuccFlag, CORR_ARITH_FAIL_CALC_POINTCLOUD);
        DBG_PrintLogFail_CPC(log, in, out, v.eOutPointCloudType, kImgWidthMax, kImgHeightMax);
    }
}

// Calculates the frame's point cloud and returns 1 only when valid points were written. It runs
// only if the success flag exists and is still 0, that is, no earlier step of the frame has
// failed; a skipped run returns 0 without setting a bit.
BBOOL MAINC_RunCalculatePointCloud(GLB_BUFFERS* h, char* pcPointCloudBuffer, uint16_t* pusDepth,
                                   uint8_t* pucConfidence, BBOOL bCalcPointCloud, unsigned int* puiSuccFlag,
                                   unsigned int* puiAbnormalFlag, unsigned char log, DBG_CTIME_RUN* cost) {
    if (bCalcPointCloud != 1 || puiSuccFlag == nullptr || *puiSuccFlag != 0 || h == nullptr ||
        h->pstGlbFixVars == nullptr) {
        return 0;
    }
    const GLB_FIXVAR& v = *h->pstGlbFixVars;
    PointCloudRayTables rays = MAINC_PointCloudRays(*h);
    CPC_INPARAS in{};
    CPC_OUTPARAS out{};
    MAINC_SetInOutParasCPC(&in, &out, h, pusDepth, pucConfidence, v.fUnitOfOutDepth, pcPointCloudBuffer, &rays,
                           puiSuccFlag, puiAbnormalFlag, log);
    // The flag was 0 on entry, so a bit seen here comes from the record check just made.
    if (*puiSuccFlag != 0) return 0;
    uint32_t result;
    // Has to come after the setter, which resets the whole record.
    in.bEnableCalcCostTime = cost != nullptr ? 1 : 0;
    {
        // The inner scope ends the timer and the log stream before the failure line below is
        // written.
        CostTimer timer(cost != nullptr);
        const CRR_RunLogStream stream(log);
        MAINC_TraceRoadStep("CPC");
        result = CPC_CalculatePointCloud(&in, &out, stream.get());
        if (cost != nullptr) {
            cost->bEnableCostTime_CPC = 1;
            // The total is measured around the call here, while the two partial times are reported
            // by the calculation itself in its output record.
            cost->fCostTimeMS_CPC_Total = timer.Lap();
            cost->fCostTimeMS_CPC_InitOnce = out.fCostTimeMS_InitOnce;
            cost->fCostTimeMS_CPC_CalcPC = out.fCostTimeMS_CalcPC;
        }
    }
    // A calculation that reports success without marking its points valid wrote nothing: that
    // is no point cloud either.
    if (result != 0 || out.bIsOutPointCloudValid != 1) {
        *puiSuccFlag |= CORR_ARITH_FAIL_CALC_POINTCLOUD;
        RunLog(log, "CORR_ARITH_FAIL_CALC_POINTCLOUD: \xb5\xe3\xd4\xc6\xbc\xc6\xcb\xe3\xca\xa7\xb0\xdc\n");
        return 0;
    }
    return 1;
}

// The extern gives the const object external linkage, which a namespace-scope const would
// otherwise lack. No calibration loader is listed, because the intrinsics come from the lens
// calibration through CRR_CalibratedLens.
extern const CorrModule kCorrModuleCPC = {
    .block = kBlock,
    .name = "pGlbBuffer_CPC",
    .wanted = PointCloud,
    .allocateFix = AllocateFix,
    .release = CPC_ReleaseGlbBuffers,
    .initVars = InitVars,
    .allocateDyn = AllocateDyn,
    .prepare = Prepare,
};

}  // namespace NAMESPACE_CORR
