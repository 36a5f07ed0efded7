/*
 * Follows one output pixel through a frame and writes what was recorded as text. The control
 * (switch, position, frame window) and the record both live in the handle's debug state, which is
 * how the functions share them. DBG_CheckMonitorWindow has to run first in a frame, because it
 * clears the switch when the pixel lies outside the output and DBG_GetMonitorPoint does not repeat
 * that test. The record is then filled through the pointer DBG_GetMonitorPoint gives, the
 * near-mean update adds the neighbourhood of the output depth, and DBG_PrintMonitorPosInfo2Txt
 * formats the result last.
 */
#include "correction/monitor_point.h"

#include <algorithm>
#include <cstdio>

#include "base/log_file.h"
#include "correction/modules/correction_module.h"

namespace NAMESPACE_CORR {
namespace {

// One modulation cycle spans this many LSB, so a frequency's unit in mm times 30000 is the
// distance at which its depth wraps. A unit of 0.05 mm gives a range of 1500 mm.
constexpr int kOneCycleLSB = 30000;

DBG_GLBVAR* VarsOf(GLB_BUFFERS* h) { return DBG_GetGlbVars(h); }

// This frame's count lies in the window; a switch that is on monitors only such frames.
bool FrameInWindow(const CORRD_MONIPNT& c, const GLB_FIXVAR& v) {
    return c.uiMonitorFrameIdxMin <= v.uiArithFrmCnt && v.uiArithFrmCnt <= c.uiMonitorFrameIdxMax;
}

// A rectangle of the output, bounds inclusive; empty when a bound passes the other.
struct Span {
    int lo, hi;
};

// Bounds of the near-mean neighbourhood along one axis: it starts W/2 - 1 before the pixel,
// clamped to 0, and runs W pixels, clamped to the image.
Span NearSpan(int pos, int w, int size) {
    // For position 10 and width 4 the span starts at 10 - 2 + 1 = 9 and ends at 9 + 4 - 1 = 12; in
    // an image 12 wide the end is cut to 11. The end is counted from the clamped start, so the
    // left edge does not shorten the span. A width of 0 puts the end one before the start, which
    // is the empty span.
    const int lo = pos - w / 2 < 0 ? 0 : pos - w / 2 + 1;
    const int hi = lo + w < size ? lo + w - 1 : size - 1;
    return {lo, hi};
}

void Ints(std::FILE* fp, const char* fmt, const int (&v)[4]) { std::fprintf(fp, fmt, v[0], v[1], v[2], v[3]); }
template <class T>
void IntsOf(std::FILE* fp, const char* fmt, const T (&v)[4]) {
    const int i[4] = {v[0], v[1], v[2], v[3]};
    Ints(fp, fmt, i);
}
void Floats(std::FILE* fp, const char* fmt, const float (&v)[4]) {
    std::fprintf(fp, fmt, static_cast<double>(v[0]), static_cast<double>(v[1]), static_cast<double>(v[2]),
                 static_cast<double>(v[3]));
}

// Prints the record in processing order, from raw phases to output depth, and changes nothing in
// it. Where a stage stored its depth in LSB alone, the mm and true values are derived here from
// the frame's units; mm values that the record already holds are printed as stored.
void WriteMonitorFile(std::FILE* fp, const DBG_MONIPNTINFO& m, const CORRD_MONIPNT& c, const GLB_FIXVAR& v) {
    const int freqs = std::min<int>(v.ucModFreqsNum, 4);
    float unit[4], depthMax[4];
    for (int f = 0; f < 4; ++f) {
        unit[f] = v.fThisUnitOfDepthMM[f];
        depthMax[f] = f < freqs ? unit[f] * kOneCycleLSB : 0.0f;
    }
    // After fusion there is a single depth per pixel with its own unit, so its wrap distance is
    // the full 16-bit range: at 0.25 mm per LSB, 65535 * 0.25 = 16383.75 mm.
    const float outMax = 65535.0f * v.fUnitOfOutDepth;
    // "True" values wrap a negative distance by one cycle; frequencies not in use read 0.
    const auto truth = [&](const float (&mm)[4], float (&out)[4]) {
        // With a range of 1500 mm, a stored -20 mm reads as 1480 mm. One cycle is added once, so a
        // value below minus one cycle stays negative.
        for (int f = 0; f < 4; ++f) out[f] = f >= freqs ? 0.0f : mm[f] < 0.0f ? mm[f] + depthMax[f] : mm[f];
    };
    const auto inMM = [&](const int (&lsb)[4], float (&out)[4]) {
        for (int f = 0; f < 4; ++f) out[f] = static_cast<float>(lsb[f]) * unit[f];
    };
    // Scratch arrays shared with the code below: a depthLines call overwrites both, so a value
    // kept here must be printed before the next call.
    float mm[4], t[4];
    // A depth in LSB, the same in mm, and its true value, on three lines.
    const auto depthLines = [&](const char* lsbLine, const char* mmLine, const char* trueLine, const int (&lsb)[4]) {
        Ints(fp, lsbLine, lsb);
        inMM(lsb, mm);
        Floats(fp, mmLine, mm);
        truth(mm, t);
        Floats(fp, trueLine, t);
    };

    std::fprintf(fp, "\n\n----------------- Frame:                     %d\n", static_cast<int>(v.uiArithFrmCnt));
    std::fprintf(fp, "iMonitorX,Y:                                 %d, %d\n\n", c.usMonitorPntX, c.usMonitorPntY);
    Floats(fp, "f1, f2, f3, f4:                              %.4f, %.4f, %.4f, %.4f MHz\n", v.fModFreqsMHZ);
    Floats(fp, "fThisUnitOfDepth(f1, f2, f3, f4):            %.8f, %.8f, %.8f, %.8f mm/LSB\n", unit);
    Floats(fp, "fThisDepthMax(f1, f2, f3, f4):               %.4f, %.4f, %.4f, %.4f mm\n", depthMax);

    std::fputs("\n\xc9\xee\xb6\xc8\xbc\xc6\xcb\xe3:\n", fp);  // depth calculation
    IntsOf(fp, "usMonitor_Phase0(f1, f2, f3, f4):            %d, %d, %d, %d\n", m.usMonitor_Phase0);
    IntsOf(fp, "usMonitor_Phase1(f1, f2, f3, f4):            %d, %d, %d, %d\n", m.usMonitor_Phase1);
    IntsOf(fp, "usMonitor_Phase2(f1, f2, f3, f4):            %d, %d, %d, %d\n", m.usMonitor_Phase2);
    IntsOf(fp, "usMonitor_Phase3(f1, f2, f3, f4):            %d, %d, %d, %d\n", m.usMonitor_Phase3);
    // The labels count phases from 0 and name the other difference first, as they always have.
    IntsOf(fp, "usMonitor_PhaseDiff31(f1, f2, f3, f4):       %d, %d, %d, %d\n", m.sMonitor_PhaseDiff42);
    IntsOf(fp, "usMonitor_PhaseDiff20(f1, f2, f3, f4):       %d, %d, %d, %d\n", m.sMonitor_PhaseDiff31);
    IntsOf(fp, "usMonitor_PhaseDiff31_Filt(f1, f2, f3, f4):  %d, %d, %d, %d\n", m.sMonitor_PhaseDiff42_Filter);
    IntsOf(fp, "usMonitor_PhaseDiff20_Filt(f1, f2, f3, f4):  %d, %d, %d, %d\n", m.sMonitor_PhaseDiff31_Filter);
    IntsOf(fp, "usMonitor_Amp_Raw(f1, f2, f3, f4):           %d, %d, %d, %d\n", m.usMonitor_Amp_Raw);
    Ints(fp, "iMonitor_DepthLSB_Raw(f1, f2, f3, f4):       %d, %d, %d, %d LSB\n", m.iMonitor_DepthLSB_Raw);
    Floats(fp, "fMonitor_DepthMM_Raw(f1, f2, f3, f4):        %f, %f, %f, %f mm\n", m.fMonitor_DepthMM_Raw);
    // The raw mm values come straight from the record, so just the wrapped line has to be
    // computed, which is why depthLines is not used here.
    truth(m.fMonitor_DepthMM_Raw, t);
    Floats(fp, "fMonitor_DepthMM_Raw(f1, f2, f3, f4)_True:   %f, %f, %f, %f mm\n", t);

    std::fputs("\nWiggling\xd0\xa3\xd5\xfd:\n", fp);  // correction
    Ints(fp, "iMonitor_WIG_Err(f1, f2, f3, f4):            %d, %d, %d, %d LSB\n", m.iMonitor_WIG_Err);
    depthLines("iMonitor_DepthLSB_WIG(f1, f2, f3, f4):       %d, %d, %d, %d LSB\n",
               "fMonitor_DepthMM_WIG(f1, f2, f3, f4):        %f, %f, %f, %f mm\n",
               "fMonitor_DepthMM_WIG(f1, f2, f3, f4)_True:   %f, %f, %f, %f mm\n", m.iMonitor_DepthLSB_WIG);

    std::fputs("\nOffset\xd0\xa3\xd5\xfd:\n", fp);
    Floats(fp, "fMonitor_GlbOffset_ErrMM(f1, f2, f3, f4):    %f, %f, %f, %f mm\n", m.fMonitor_GlbOffset_ErrMM);
    Floats(fp, "fMonitor_BlkOffset_ErrMM(f1, f2, f3, f4):    %f, %f, %f, %f mm\n", m.fMonitor_BlkOffset_ErrMM);
    Floats(fp, "fMonitor_OFS_ErrMM(f1, f2, f3, f4):          %f, %f, %f, %f mm\n", m.fMonitor_OFS_ErrMM);
    Ints(fp, "iMonitor_OFS_ErrLSB(f1, f2, f3, f4):         %d, %d, %d, %d LSB\n", m.iMonitor_OFS_ErrLSB);
    Ints(fp, "iMonitor_DepthLSB_OFS(f1, f2, f3, f4):       %d, %d, %d, %d LSB\n", m.iMonitor_DepthLSB_OFS);
    Floats(fp, "fMonitor_DepthMM_OFS(f1, f2, f3, f4):        %f, %f, %f, %f mm\n", m.fMonitor_DepthMM_OFS);

    std::fputs("\nFPPN\xd0\xa3\xd5\xfd:\n", fp);
    Ints(fp, "iMonitor_FPPN_Err(f1, f2, f3, f4):           %d, %d, %d, %d LSB\n", m.iMonitor_FPPN_Err);
    depthLines("iMonitor_DepthLSB_FPPN(f1, f2, f3, f4):      %d, %d, %d, %d LSB\n",
               "fMonitor_DepthMM_FPPN(f1, f2, f3, f4):       %f, %f, %f, %f mm\n",
               "fMonitor_DepthMM_FPPN(f1, f2, f3, f4)_True:  %f, %f, %f, %f mm\n", m.iMonitor_DepthLSB_FPPN);

    std::fputs("\nT\xd0\xa3\xd5\xfd:\n", fp);
    Ints(fp, "iMonitor_T_Err_LSB(f1, f2, f3, f4):          %d, %d, %d, %d LSB\n", m.iMonitor_T_Err_LSB);
    // An error is a difference, not a position, so it is converted to mm but not wrapped: a
    // negative correction keeps its sign.
    inMM(m.iMonitor_T_Err_LSB, mm);
    Floats(fp, "fMonitor_T_Err_MM(f1, f2, f3, f4):           %f, %f, %f, %f mm\n", mm);
    depthLines("iMonitor_DepthLSB_T(f1, f2, f3, f4):         %d, %d, %d, %d LSB\n",
               "fMonitor_DepthMM_T(f1, f2, f3, f4):          %f, %f, %f, %f mm\n",
               "fMonitor_DepthMM_T(f1, f2, f3, f4)_True:     %f, %f, %f, %f mm\n", m.iMonitor_DepthLSB_T);

    std::fputs("\n\xc8\xda\xba\xcf\xba\xf3\xc9\xee\xb6\xc8\xd6\xb5:\n", fp);  // depth after fusion
    std::fprintf(fp, "iMonitor_Depth_Fusion:                       %d LSB, %f mm\n", m.iMonitor_DepthLSB_Fusion,
                 static_cast<double>(m.fMonitor_DepthMM_Fusion));
    std::fprintf(fp, "fUnitOfOutDepth:                             %f mm/LSB\n", static_cast<double>(v.fUnitOfOutDepth));
    std::fprintf(fp, "fOutDepthMax:                                %f mm\n", static_cast<double>(outMax));

    std::fputs("\nWiggling\xd0\xde\xd5\xfd\xba\xf3\xc9\xee\xb6\xc8\xd6\xb5:\n", fp);  // depth after wiggling
    std::fprintf(fp, "iMonitor_Depth_WIGSEC:                       %d LSB, %f mm\n", m.iMonitor_DepthLSB_WIGSEC,
                 static_cast<double>(m.fMonitor_DepthMM_WIGSEC));

    std::fputs("\nLens\xd0\xa3\xd5\xfd:\n", fp);
    std::fprintf(fp, "iMonitor_DepthLSB_LEN:                       %d LSB\n", m.iMonitor_DepthLSB_LEN);
    std::fprintf(fp, "fMonitor_DepthMM_LEN:                        %f mm\n", static_cast<double>(m.fMonitor_DepthMM_LEN));
    // Wraps by the output range instead of a per-frequency cycle, since this depth is a single
    // fused value: -5 mm with a range of 16383.75 mm prints as 16378.75 mm.
    const float lensTrue = m.fMonitor_DepthMM_LEN < 0.0f ? m.fMonitor_DepthMM_LEN + outMax : m.fMonitor_DepthMM_LEN;
    std::fprintf(fp, "fMonitor_DepthMM_LEN_True:                   %f mm\n", static_cast<double>(lensTrue));

    std::fputs("\n\xca\xe4\xb3\xf6\xc9\xee\xb6\xc8\xd6\xb5:\n", fp);  // output depth
    std::fprintf(fp, "iMonitor_Depth_Out:                          %d LSB, %f mm\n", m.iMonitor_DepthLSB_Out,
                 static_cast<double>(m.fMonitor_DepthMM_Out));
    std::fprintf(fp, "iMonitor_Depth_Neighboor_Mean(%d*%d):        %d LSB, %f mm\n", c.usMonitorNearWidth,
                 c.usMonitorNearHeight, m.iMonitor_DepthLSB_Out_NearMean,
                 static_cast<double>(m.fMonitor_DepthMM_Out_NearMean));
}

}  // namespace

MonitorPoint DBG_GetMonitorPoint(GLB_BUFFERS* h) {
    MonitorPoint m;
    DBG_GLBVAR* dbg = VarsOf(h);
    if (dbg == nullptr) return m;
    const CORRD_MONIPNT& c = dbg->stMonitorPntCtrl;
    // Position, index and record are filled in even when the switch comes out 0, so a set pointer
    // does not mean that the frame is monitored.
    m.bEnable = c.ucEnableMonitorPnt == 1 && FrameInWindow(c, *h->pstGlbFixVars) ? 1 : 0;
    m.iX = c.usMonitorPntX;
    m.iY = c.usMonitorPntY;
    // Row-major position in the output: width 640 with X 10 and Y 2 gives 640 * 2 + 10 = 1290. No
    // bounds are checked here.
    m.iIndex = h->pstGlbFixVars->usOutWidth * m.iY + m.iX;
    m.pstInfo = &dbg->stMonitorPntInfo;
    return m;
}

void DBG_CheckMonitorWindow(GLB_BUFFERS* h) {
    DBG_GLBVAR* dbg = VarsOf(h);
    if (dbg == nullptr || dbg->stMonitorPntCtrl.ucEnableMonitorPnt != 1) return;
    const CORRD_MONIPNT& c = dbg->stMonitorPntCtrl;
    const GLB_FIXVAR& v = *h->pstGlbFixVars;
    const bool inside = c.usMonitorPntX < v.usOutWidth && c.usMonitorPntY < v.usOutHeight;
    // A window set ahead of time waits for its first frame; only a count past its end (or an
    // output without the pixel) ends the monitoring.
    if (!inside || v.uiArithFrmCnt > c.uiMonitorFrameIdxMax) {
        // Clearing the stored switch is what makes the stop permanent: the early return at the top
        // then skips later frames until the control is set again.
        dbg->stMonitorPntCtrl.ucEnableMonitorPnt = 0;
        return;
    }
    if (!FrameInWindow(c, v)) return;
    dbg->stMonitorPntInfo.iMonitorX = c.usMonitorPntX;
    dbg->stMonitorPntInfo.iMonitorY = c.usMonitorPntY;
}

void DBG_UpdateMonitorPntInfo_OutDepthNearMean(DBG_MONIPNTINFO* m, const CORRD_MONIPNT* c, int iOutWidth,
                                               int iOutHeight, const uint16_t* pusOutDepth, float fUnitOfOutDepth) {
    if (c == nullptr || m == nullptr || pusOutDepth == nullptr) return;
    const int x = c->usMonitorPntX, y = c->usMonitorPntY;
    const int64_t index = int64_t{y} * iOutWidth + x;
    if (iOutWidth < 1 || iOutHeight < 1 || index >= int64_t{iOutWidth} * iOutHeight) return;
    const Span cols = NearSpan(x, c->usMonitorNearWidth, iOutWidth);
    const Span rows = NearSpan(y, c->usMonitorNearHeight, iOutHeight);
    // An empty neighbourhood is skipped: read as a region it would stand for the whole image.
    int64_t sum = 0, count = 0;
    for (int r = rows.lo; r <= rows.hi; ++r) {
        for (int col = cols.lo; col <= cols.hi; ++col) sum += pusOutDepth[int64_t{r} * iOutWidth + col];
        // An empty column span adds 0 here, matching the inner loop that adds nothing, so the
        // count never goes negative and the mean falls back to 0 below.
        count += cols.hi >= cols.lo ? cols.hi - cols.lo + 1 : 0;
    }
    const float mean = count > 0 ? static_cast<float>(sum) / static_cast<float>(count) : 0.0f;
    // The fraction is dropped before the conversion to mm so that both fields describe the same
    // value: pixels summing to 10 over 4 give a mean of 2.5, stored as 2 LSB, and at 0.25 mm per
    // LSB as 0.5 mm.
    m->iMonitor_DepthLSB_Out_NearMean = static_cast<int>(mean);
    m->fMonitor_DepthMM_Out_NearMean = static_cast<float>(m->iMonitor_DepthLSB_Out_NearMean) * fUnitOfOutDepth;
}

float DBG_CalcMonitorPosNearMean(const uint16_t* pusImage, int iWidth, int iHeight, int iPosX, int iPosY, int iNearW,
                                 int iNearH) {
    if (pusImage == nullptr || iWidth < 1 || iHeight < 1) return 0.0f;
    // The rectangle starts iNearW / 2 before the position, one pixel earlier than NearSpan does:
    // position 10 and width 4 cover 8 to 11 here and 9 to 12 there. Both ends are clamped
    // separately, so near an edge the rectangle shrinks and the mean is taken over fewer pixels.
    const int xs = std::clamp(iPosX - iNearW / 2, 0, iWidth - 1);
    const int xe = std::clamp(iPosX - iNearW / 2 + iNearW - 1, 0, iWidth - 1);
    const int ys = std::clamp(iPosY - iNearH / 2, 0, iHeight - 1);
    const int ye = std::clamp(iPosY - iNearH / 2 + iNearH - 1, 0, iHeight - 1);
    if (ys > ye || xs > xe) return 0.0f;
    // 64 bits: a full-size neighbourhood of 65535 would overflow a 32-bit sum.
    int64_t sum = 0;
    for (int r = ys; r <= ye; ++r)
        for (int col = xs; col <= xe; ++col) sum += pusImage[int64_t{r} * iWidth + col];
    const int64_t count = int64_t{ye - ys + 1} * (xe - xs + 1);
    return static_cast<float>(sum) / static_cast<float>(count);
}

void DBG_PrintMonitorPosInfo2Txt(DBG_GLBVAR* dbg, const GLB_FIXVAR* v, const GLB_BUFFERS* h) {
    if (dbg == nullptr || v == nullptr || h == nullptr || dbg->stMonitorPntCtrl.ucEnableMonitorPnt != 1) return;
    const CORRD_MONIPNT& c = dbg->stMonitorPntCtrl;
    const auto frame = static_cast<int32_t>(v->uiArithFrmCnt);
    if (static_cast<int32_t>(c.uiMonitorFrameIdxMin) > frame || frame > static_cast<int32_t>(c.uiMonitorFrameIdxMax)) {
        return;
    }
    char name[96];
    // The name carries the pixel and the frame, so frames of one window do not overwrite each
    // other, while a second run over the same pixel and frame replaces the earlier file because it
    // is opened with w+.
    std::snprintf(name, sizeof name, "vedazi_vuduzezuzezur_debug_log_monipnt(%d_%d)_%d.txt", c.usMonitorPntX,
                  c.usMonitorPntY, frame);
    // A file that cannot be opened is passed over, and the module dumps below still run on the
    // first frame.
    if (const qo::ScopedFile file(name, "w+"); file.get() != nullptr) WriteMonitorFile(file.get(), dbg->stMonitorPntInfo, c, *v);
    if (v->uiArithFrmCnt != c.uiMonitorFrameIdxMin) return;
    for (const CorrModule* m : CORR_Modules()) {
        if (m->printState != nullptr) m->printState(*h, *v);
    }
}

}  // namespace NAMESPACE_CORR
