// The diagnostics of the fixed-record check and of the output-image reconciliation pinned by
// hash over every finding: their texts are read by people and scripts, so a rework of either
// must write them byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "correction/input_burst.h"
#include "correction/output_images.h"
#include "correction/parameter_checks.h"
#include "correction_parameters.h"
#include "temp_log.h"
#include "temp_workdir.h"

using namespace NAMESPACE_CORR;

namespace {

// 64-bit FNV-1a: each byte is XORed in before the multiply, and the product wraps modulo 2^64.
// Swapping the two steps gives another hash and invalidates both pinned text values. An empty
// string returns the starting constant.
uint64_t Fnv1a(const std::string& s) {
    uint64_t h = 0xcbf29ce484222325ULL;
    // Taken as unsigned char so that a byte above 0x7F changes only the low eight bits; a signed
    // char would extend its sign into the upper ones.
    for (unsigned char c : s) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

// Every edit is checked on its own record, but all of them write to one log, so the pinned values
// depend on the order of the list as well as its content. Inserting, removing or moving an edit
// changes them.
TEST(LogTexts, FixedRecordCheck) {
    using Edit = std::function<void(qo_test::FixedParas&)>;
    // The first edit leaves the record as built, which pins what the check writes for an unaltered
    // one. Where two assignments are joined by a comma, both belong to a single case.
    const std::vector<Edit> edits = {
        [](auto&) {},
        [](auto& p) { p.fix.cSensorID[0] = 'X'; },
        [](auto& p) { p.fix.eUsecaseID = static_cast<CORR_USECASE_ID>(0); },
        [](auto& p) { p.fix.eUsecaseID = static_cast<CORR_USECASE_ID>(-3); },
        [](auto& p) { p.fix.usInImgWidth = 0; },
        [](auto& p) { p.fix.usInImgWidth = 641; },
        [](auto& p) { p.fix.usInImgHeight = 0; },
        [](auto& p) { p.fix.usInImgHeight = 481; },
        [](auto& p) { p.fix.eIsHasEbd = static_cast<CORR_EBD_TYPE>(5); },
        [](auto& p) { p.fix.uiEbdBytes = 10; },
        [](auto& p) { p.fix.uiEbdBytes = 117; },
        [](auto& p) { p.fix.pstFixFrmPara = nullptr; },
        [](auto& p) { p.fix.ucEnableFixFrmPara = 0, p.fix.eIsHasEbd = CORR_NO_EBD; },
        [](auto& p) { p.frame.fModFreqMHZ[1] = 0.0f; },
        [](auto& p) { p.frame.fModFreqMHZ[0] = 400.0f, p.fix.cSensorID[1] = 'Q'; },
        [](auto& p) { p.frame.usPixelRoiStartX = 640; },
        [](auto& p) { p.frame.usPixelRoiStartY = 480; },
        [](auto& p) { p.frame.ePixelMirrorMode = static_cast<CORR_PIXEL_MIRROR_MODE>(4); },
        [](auto& p) { p.frame.ePixelPhaseMode = static_cast<CORR_PIXEL_PHASE_MODE>(-1); },
        [](auto& p) { p.fix.ePixelBinningMode = static_cast<CORR_PIXEL_BINNING_MODE>(5); },
        [](auto& p) { p.fix.ucDepthPhaseNum = 3; },
        [](auto& p) { p.fix.ePixelGrayBgMode = static_cast<CORR_PIXEL_GRAYBG_MODE>(3); },
        [](auto& p) { p.fix.usPixelGrayBgZeroValue = 4097; },
        [](auto& p) { p.fix.eHDRMode = static_cast<CORR_HDE_MODE>(4); },
        [](auto& p) { p.fix.ucEnableDataSwapHighLowBits = 2; },
        [](auto& p) { p.fix.ucDataRightShiftBits = 17; },
        [](auto& p) { p.fix.usOutImgWidth = 320; },
        [](auto& p) { p.fix.ePixelBinningMode = CORR_PIXEL_BINNING_1x2, p.fix.usOutImgWidth = 320; },
        [](auto& p) { p.fix.usOutImgHeight = 240; },
        [](auto& p) { p.fix.eOutBufferType_Gray = static_cast<OUT_IMAGE_BUFFER_TYPE>(9); },
        [](auto& p) { p.fix.eOutBufferType_Flag = static_cast<OUT_IMAGE_BUFFER_TYPE>(-1); },
        [](auto& p) { p.fix.eOutDepthValueType = static_cast<DEPTH_VALUE_TYPE>(2); },
        [](auto& p) { p.fix.eOutDepthType = static_cast<DEPTH_DATA_TYPE>(2); },
        [](auto& p) { p.fix.eOutPointCloudType = static_cast<POINTCLOUD_DATA_TYPE>(2); },
        [](auto& p) { p.fix.pcInCaliParas = nullptr; },
        // Everything at once, in one log.
        [](auto& p) {
            // All-ones bytes push every field to an extreme at once: usInImgWidth reads 65535 and
            // a float reads NaN.
            std::memset(&p.fix, 0xFF, sizeof p.fix);
            // Ends the sensor ID, so it can still be read as a C string after the fill.
            p.fix.cSensorID[31] = '\0';
            // The fill also overwrote this pointer and the enable switch; both are restored so
            // that the frame record, filled next, stays reachable.
            p.fix.pstFixFrmPara = &p.frame;
            p.fix.ucEnableFixFrmPara = 1;
            std::memset(&p.frame, 0xFF, sizeof p.frame);
        },
    };
    qo_test::TempLog log;
    unsigned bits = 0;
    for (const Edit& edit : edits) {
        qo_test::FixedParas p;
        edit(p);
        unsigned succ = 0, abn = 0;
        PRE_CheckFixedParas(&p.fix, &succ, &abn, log.File());
        // The multiplier makes the sum depend on position, wrapping modulo 2^32. From 0, succ 1
        // and abn 2 give 9, and a following case with both words zero gives 279.
        bits = bits * 31 + succ * 7 + abn;
    }
    // With no words to return, this call adds nothing to bits; only its log text is pinned.
    PRE_CheckFixedParas(nullptr, nullptr, nullptr, log.File());
    const std::string text = log.Text();
    // Tells a missing or cut-off log apart from a changed wording, which the hash alone cannot.
    EXPECT_GT(text.size(), 4000u);
    EXPECT_EQ(Fnv1a(text), 0x30764b4041b8eecaULL) << std::hex << Fnv1a(text);
    EXPECT_EQ(bits, 0x91c92848u);
}

// Runs 4 x 4 x 2 x 2 x 2 = 128 combinations of declared type, given type, existing buffers and
// fail flag. Their nesting order is part of both pinned values.
TEST(LogTexts, OutputImageReconciliation) {
    qo_test::TempWorkDir dir;
    constexpr unsigned short kW = 4, kH = 2;
    std::vector<uint16_t> own(kW * kH), user(kW * kH);
    unsigned bits = 0;
    // The last value, 7, is none of the named buffer types.
    const int types[] = {OIMG_BUFFER_NULL, OIMG_BUFFER_USER, OIMG_BUFFER_INNER, 7};
    for (int declared : types)
        for (int given : types)
            for (bool ownExists : {false, true})
                for (bool userBuffer : {false, true})
                    for (unsigned char fail : {0, 1}) {
                        GLB_OUTDATAS outs{};
                        outs.pusOutDepth = ownExists ? own.data() : nullptr;
                        CORR_OIMG img{};
                        img.eBufferType = static_cast<OUT_IMAGE_BUFFER_TYPE>(given);
                        img.pcBuffer = userBuffer ? reinterpret_cast<char*>(user.data()) : nullptr;
                        unsigned succ = 0, abn = 0;
                        const unsigned ok = MAINC_SetOutImageBuffer(
                            &img, static_cast<OUT_IMAGE_BUFFER_TYPE>(declared), OIMG_NAME_DEPTH, OIMG_DTYPE_UINT16,
                            &outs, kW, kH, fail, &succ, &abn, 1);
                        // The buffer pointer enters as 0 for null, 1 for own and 2 for anything
                        // else, since raw addresses differ between runs. From 0, succ 0, abn 1, ok
                        // 1, type 2 and the own buffer give 3 + 1 + 10 + 1 = 15.
                        bits = bits * 31 + succ * 7 + abn * 3 + ok + static_cast<unsigned>(img.eBufferType) * 5 +
                               (img.pcBuffer == nullptr ? 0 : img.pcBuffer == reinterpret_cast<char*>(own.data()) ? 1 : 2);
                    }
    MAINC_SetOutImageBuffer(nullptr, OIMG_BUFFER_USER, OIMG_NAME_DEPTH, OIMG_DTYPE_UINT16, nullptr, kW, kH, 1, nullptr,
                            nullptr, 1);
    // Read only after the last call, and while dir still exists, so the null call's text is
    // included.
    const std::string text = dir.Read(kRunLogFile);
    EXPECT_GT(text.size(), 4000u);
    EXPECT_EQ(Fnv1a(text), 0x0b9e77623517947cULL) << std::hex << Fnv1a(text);
    // Pinned apart from the text, so a changed result word or buffer choice shows even when the
    // log is the same.
    EXPECT_EQ(bits, 0x99cd273bu);
}

}  // namespace
