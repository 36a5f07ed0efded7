// Valid-area mask, gray fixed-pattern noise and lens shading: builders, corrections and their
// failures, with small hand-made calibrations.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "calibration_corrections/gray_fpn.h"
#include "calibration_corrections/lens_shading.h"
#include "calibration_corrections/mask.h"

namespace qc = NAMESPACE_CORR;

namespace {

qc::COOR_MAP IdentityMap(int W, int H, int times = 1, int step = 1) {
    qc::COOR_MAP m{};
    m.iRoiXMapUnitLen = W;
    m.iRoiYMapUnitLen = H;
    m.iRoiXMapTimes = times;
    m.iRoiYMapTimes = times;
    // Entry i belongs to output i % W and repeat i / W. With W = 2, times = 2 and step = 2 the
    // list starts 0, 2, 1, 3: output 0 takes columns 0 and 1, output 1 takes 2 and 3. W and H must
    // not be zero.
    for (int i = 0; i < qc::kRawWidth; ++i) m.iRoiXMapLUT[i] = (i % W) * step + (i / W);
    for (int i = 0; i < qc::kRawHeight; ++i) m.iRoiYMapLUT[i] = (i % H) * step + (i / H);
    return m;
}

template <class Block, class Release>
struct Owned {
    // Holds a module's block and its release function, so the block is freed however the test
    // ends. Copying an Owned would release the block twice.
    Block* b;
    Release release;
    ~Owned() {
        void* p = b;
        release(&p);
        // The release function must also null the pointer it is given, and this is checked at the
        // end of every module's life.
        EXPECT_EQ(p, nullptr);
    }
};

// ---- Mask ------------------------------------------------------------------------------------

struct MaskModule {
    qc::CorrectMASK_Global_Buffer_Pointer* block = qc::MASK_AllocateFixGlbBuffers();
    // Must stay below block, because members are initialised in order of declaration and this one
    // takes block's value.
    Owned<qc::CorrectMASK_Global_Buffer_Pointer, void (*)(void**)> own{block, qc::MASK_ReleaseGlbBuffers};
    qc::GLB_CALI_SENSOR_STATUS cali{};
    qc::COOR_MAP map{};
    qc::MaskCorrectInputParas in{};
    MaskModule(int W, int H, int caliW, int caliH) {
        qc::MASK_InitGlbVars(block);
        EXPECT_EQ(qc::MASK_AllocateDynGlbBuffers_CaliParasPointer(block), 1);
        EXPECT_EQ(qc::MASK_AllocateDynGlbBuffers(block, W * H), 1);
        cali.usCaliWidth = static_cast<uint16_t>(caliW);
        cali.usCaliHeight = static_cast<uint16_t>(caliH);
        // The record points into this object, so the module has to stay where it was built.
        block->pstCaliParas->pstCaliSensorStatus = &cali;
        block->pstGlbVars->bCaliParaLoadSucc = 1;
        // Starts in the direct mode, where output and calibration share one grid. Tests of the
        // mapped path change the mode and set the map pointer.
        block->pstGlbVars->eCaliCorrPixelMode = qc::CALI_CORR_RR_ONLY;
        in = {block, W, H, 0};
    }
    void Rows(std::vector<uint16_t> xmin, std::vector<uint16_t> xmax) {
        block->pstCaliParas->eMaskCaliFileType = qc::MASK_CALI_FILE_TYPE_ROWS;
        // The length comes from xmin alone, so xmax must have the same number of rows or the
        // second copy would not match its list.
        ASSERT_EQ(qc::MASK_AllocateDynGlbBuffers_MaskValidCoorXLists(block, static_cast<int>(xmin.size())), 1);
        std::copy(xmin.begin(), xmin.end(), block->pstCaliParas->pusMaskValidCoorXMinList);
        std::copy(xmax.begin(), xmax.end(), block->pstCaliParas->pusMaskValidCoorXMaxList);
    }
};

// Gives every pixel the same starting flag byte, so any bit the correction sets, clears or leaves
// alone can be seen.
std::vector<FLAG_PIXEL> Flags(int n, uint8_t v) {
    std::vector<FLAG_PIXEL> f(n);
    for (FLAG_PIXEL& p : f) p.ucFlagValue = v;
    return f;
}

TEST(Mask, RowsDirectAndMappedOnlyTouchTheMaskBit) {
    const int W = 6, H = 3;
    MaskModule m(W, H, W, H);
    m.Rows({0, 2, 9}, {5, 3, 9});  // whole row valid; columns 2..3; xmin beyond the width
    // With the mask bit clear at the start, the ones expected below must have been written by the
    // correction.
    std::vector<FLAG_PIXEL> f = Flags(W * H, 0xFB);  // every bit but the mask bit
    qc::MASK_CorrectMaskInvalidPixels(f.data(), &m.in);
    // 1 marks an invalid pixel. Both limits are inclusive, so row 1 keeps columns 2 and 3. Row 2
    // starts at 9, past the last column 5, and has no valid pixel.
    const int want[H][W] = {{0, 0, 0, 0, 0, 0}, {1, 1, 0, 0, 1, 1}, {1, 1, 1, 1, 1, 1}};
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            EXPECT_EQ(f[y * W + x].ucIsMask, want[y][x]) << x << "," << y;
            // The other seven bits belong to other users of the flag byte and must survive.
            EXPECT_EQ(f[y * W + x].ucFlagValue & ~0x04, 0xFB);
        }

    // Through the map: output pixel (x, y) is calibration (2x, 2y) of a 12 x 6 calibration.
    MaskModule mm(W, H, 12, 6);
    // Only calibration row 2 is restricted, to columns 4..7. Output row 1 reads that row, so a
    // mask that ignored the map would mark a different row.
    mm.Rows({0, 0, 4, 0, 0, 0}, {11, 11, 7, 11, 11, 11});
    mm.map = IdentityMap(W, H, 1, 2);
    mm.block->pstGlbVars->eCaliCorrPixelMode = qc::CALI_FULL_OFF_ONLY;
    mm.block->pstGlbVars->pstCoorMap = &mm.map;
    // Here the mask bit starts set, so the zeros expected below prove that valid pixels are
    // cleared, not just left alone.
    std::vector<FLAG_PIXEL> g = Flags(W * H, 0x04);
    qc::MASK_CorrectMaskInvalidPixels(g.data(), &mm.in);
    for (int x = 0; x < W; ++x) {
        EXPECT_EQ(g[x].ucIsMask, 0);
        // Outputs 2 and 3 read columns 4 and 6 and are valid. Output 1 reads column 2 and output 4
        // reads column 8, both outside.
        EXPECT_EQ(g[W + x].ucIsMask, (2 * x < 4 || 2 * x > 7) ? 1 : 0) << x;  // calibration row 2
    }
}

TEST(Mask, ImageFormAndFailures) {
    const int W = 4, H = 2;
    MaskModule m(W, H, W, H);
    m.block->pstCaliParas->eMaskCaliFileType = qc::MASK_CALI_FILE_TYPE_IMG;
    ASSERT_EQ(qc::MASK_AllocateDynGlbBuffers_CaliMaskImg(m.block, W * H), 1);
    // 128 marks an invalid pixel and 0 a valid one.
    const uint8_t img[] = {128, 0, 0, 128, 0, 0, 128, 0};
    std::copy(img, img + 8, m.block->pstCaliParas->pucCaliMaskImg);
    std::vector<FLAG_PIXEL> f = Flags(W * H, 0x01);
    qc::MASK_CorrectMaskInvalidPixels(f.data(), &m.in);
    // The mask bit 0x04 joins the 0x01 already there to make 0x05.
    for (int i = 0; i < W * H; ++i) EXPECT_EQ(f[i].ucFlagValue, img[i] == 128 ? 0x05 : 0x01) << i;

    // Calibration without mask data: nothing is written.
    MaskModule none(W, H, W, H);
    none.block->pstGlbVars->bCaliParaLoadSucc = 0;
    // The bit starts set, so a mask of valid pixels written by mistake would clear it and be
    // noticed.
    std::vector<FLAG_PIXEL> g = Flags(W * H, 0x04);
    qc::MASK_CorrectMaskInvalidPixels(g.data(), &none.in);
    for (const FLAG_PIXEL p : g) EXPECT_EQ(p.ucFlagValue, 0x04);
    // An output taller than the calibration's row lists builds no mask (no read past the lists).
    MaskModule tall(W, 5, W, 2);
    // Two rows of limits for an output of five rows. Both rows are fully valid, so a mask built
    // even in part would clear bits.
    tall.Rows({0, 0}, {3, 3});
    std::vector<FLAG_PIXEL> t = Flags(W * 5, 0x04);
    qc::MASK_CorrectMaskInvalidPixels(t.data(), &tall.in);
    for (const FLAG_PIXEL p : t) EXPECT_EQ(p.ucFlagValue, 0x04);
}

// ---- FPN -------------------------------------------------------------------------------------

struct FPNModule {
    qc::CorrectFPN_Global_Buffer_Pointer* block = qc::FPN_AllocateFixGlbBuffers();
    Owned<qc::CorrectFPN_Global_Buffer_Pointer, void (*)(void**)> own{block, qc::FPN_ReleaseGlbBuffers};
    qc::GLB_CALI_SENSOR_STATUS cali{};
    qc::COOR_MAP map{};
    qc::FPNCorrectInputParas in{};
    // Starts with a value other than NORMAL, so a test can tell whether the correction wrote the
    // mode or kept it.
    CORR_PIXEL_GRAYBG_MODE outMode = CORR_PIXEL_GRAYBG_MODE_2048UP;
    FPNModule(int W, int H, uint8_t type, const std::vector<int16_t>& errors, int caliW, int caliH) {
        qc::FPN_InitGlbVars(block);
        EXPECT_EQ(qc::FPN_AllocateDynGlbBuffers_CaliParasPointer(block), 1);
        EXPECT_EQ(qc::FPN_AllocateDynGlbBuffers(block, W * H), 1);
        // The error buffer is sized by the list passed in: one value per column for the column
        // form, one per pixel for the image form.
        EXPECT_EQ(qc::FPN_AllocateDynGlbBuffers_CaliErrImg(block, static_cast<int>(errors.size())), 1);
        std::copy(errors.begin(), errors.end(), block->pstCaliParas->psCaliFPNErr);
        block->pstCaliParas->ucCaliFileType = type;
        cali.usCaliWidth = static_cast<uint16_t>(caliW);
        cali.usCaliHeight = static_cast<uint16_t>(caliH);
        block->pstCaliParas->pstCaliSensorStatus = &cali;
        block->pstGlbVars->bCaliParaLoadSucc = 1;
        block->pstGlbVars->eCaliCorrPixelMode = qc::CALI_CORR_RR_ONLY;
        in = {block, static_cast<uint16_t>(W), static_cast<uint16_t>(H), 0, CORR_PIXEL_GRAYBG_MODE_NORMAL, 0};
    }
    uint32_t Correct(std::vector<uint16_t>& img) {
        // The image must hold W * H pixels, since only its data pointer is passed on. The null
        // last argument shows that this output is optional.
        return qc::FPN_CorrectFixedPatternNoise(img.data(), &in, &outMode, nullptr);
    }
};

TEST(FPN, ColumnsImageAndMappedForms) {
    FPNModule cols(3, 2, qc::FPN_CALI_ERR_TYPE_COLS, {5, -3, 10}, 3, 2);
    std::vector<uint16_t> img = {4, 4, 4, 4, 4, 65535};
    ASSERT_EQ(cols.Correct(img), 0u);
    // Each column's error is subtracted in both rows. 4 - 5 is held at 0, 4 - (-3) = 7, and 65535
    // - 10 = 65525.
    EXPECT_EQ(img, (std::vector<uint16_t>{0, 7, 0, 0, 7, 65525}));
    EXPECT_EQ(cols.outMode, CORR_PIXEL_GRAYBG_MODE_2048UP);  // mean below 1024: mode kept

    // Errors carrying the zero level (mean 2048), in the 2048-down coding.
    FPNModule level(2, 1, qc::FPN_CALI_ERR_TYPE_IMG, {2048, 2048}, 2, 1);
    // In this coding the pixel is subtracted from the error level instead of the other way round.
    level.in.ePixelGrayBgMode = CORR_PIXEL_GRAYBG_MODE_2048DOWN;
    std::vector<uint16_t> g = {2000, 2100};
    ASSERT_EQ(level.Correct(g), 0u);
    // 2048 - 2000 = 48, while 2048 - 2100 is negative and held at 0.
    EXPECT_EQ(g, (std::vector<uint16_t>{48, 0}));
    // The subtraction has removed the zero level of 2048, so the image now counts as normally
    // coded.
    EXPECT_EQ(level.outMode, CORR_PIXEL_GRAYBG_MODE_NORMAL);

    // Columns through the map: output column x averages calibration columns 2x and 2x + 1.
    FPNModule mapped(2, 2, qc::FPN_CALI_ERR_TYPE_COLS, {10, 20, -7, 0}, 4, 4);
    // The x list becomes 0, 2, 1, 3, which pairs calibration columns 0 and 1 for the first output
    // and 2 and 3 for the second.
    mapped.map = IdentityMap(2, 2, 2, 2);
    mapped.block->pstGlbVars->eCaliCorrPixelMode = qc::CALI_FULL_OFF_ONLY;
    mapped.block->pstGlbVars->pstCoorMap = &mapped.map;
    std::vector<uint16_t> m = {100, 100, 100, 100};
    ASSERT_EQ(mapped.Correct(m), 0u);
    // (10 + 20) / 2 = 15 gives 85, and an error of -3 gives 103.
    EXPECT_EQ(m, (std::vector<uint16_t>{85, 103, 85, 103}));  // -7 / 2 truncates to -3
    mapped.block->pstGlbVars->pstCoorMap = nullptr;
    // An error image already exists from the call above. The changed flag asks for a new build,
    // which then meets the missing map.
    mapped.in.bThisWorkStatusChanged = 1;
    EXPECT_EQ(mapped.Correct(m), uint32_t{qc::FPN_FAIL_INVALID_CORR_MAP_POINTER});
}

TEST(FPN, UnknownTypeSubtractsTheZeroedImageAndNoCalibrationFails) {
    FPNModule none(2, 1, qc::FPN_CALI_ERR_TYPE_UNKNOWN, {40, 40}, 2, 1);
    std::vector<uint16_t> img = {9, 10};
    // An unknown type is not an error for the caller. The correction runs with an error image of
    // zeros and leaves the pixels as they are.
    EXPECT_EQ(none.Correct(img), 0u);
    EXPECT_EQ(img, (std::vector<uint16_t>{9, 10}));
    // Columns fewer than the output width: nothing is read past them.
    FPNModule narrow(4, 1, qc::FPN_CALI_ERR_TYPE_COLS, {1, 1}, 2, 1);
    std::vector<uint16_t> n = {9, 9, 9, 9};
    EXPECT_EQ(narrow.Correct(n), 0u);
    // The two columns that do exist are not applied either: the correction is left out for the
    // whole row, not just for the uncovered part.
    EXPECT_EQ(n, (std::vector<uint16_t>{9, 9, 9, 9}));
    // Calibration not loaded: the reader's bits on every call.
    FPNModule failed(2, 1, qc::FPN_CALI_ERR_TYPE_COLS, {1, 1}, 2, 1);
    failed.block->pstGlbVars->bCaliParaLoadSucc = 0;
    failed.block->pstGlbVars->uiCaliParaLoadSuccFlag = qc::FPN_FAIL_INVALID_INCALIPARA;
    EXPECT_EQ(failed.Correct(img), uint32_t{qc::FPN_FAIL_INVALID_INCALIPARA});
    // The second call must fail the same way, so the failure is not reported just once and then
    // forgotten.
    EXPECT_EQ(failed.Correct(img), uint32_t{qc::FPN_FAIL_INVALID_INCALIPARA});
    EXPECT_EQ(qc::FPN_CorrectFixedPatternNoise(img.data(), nullptr, nullptr, nullptr), uint32_t{qc::FPN_FAIL_INVALID_INPARA});
}

// ---- Lens shading ----------------------------------------------------------------------------

struct LumaModule {
    qc::CorrectLUMA_Global_Buffer_Pointer* block = qc::LUMA_AllocateFixGlbBuffers();
    Owned<qc::CorrectLUMA_Global_Buffer_Pointer, void (*)(void**)> own{block, qc::LUMA_ReleaseGlbBuffers};
    qc::GLB_CALI_SENSOR_STATUS cali{};
    qc::LumaCorrectInputParas in{};
    // The gains hold one value per block, row by row, and bx and by are the block size in pixels.
    // Block sizes are stored in eight bits, so they must not exceed 255.
    LumaModule(int W, int H, int bx, int by, const std::vector<float>& gains, int caliW, int caliH) {
        qc::LUMA_InitGlbVars(block);
        EXPECT_EQ(qc::LUMA_AllocateDynGlbBuffers_CaliParasPointer(block), 1);
        EXPECT_EQ(qc::LUMA_AllocateDynGlbBuffers(block, W * H), 1);
        EXPECT_EQ(qc::LUMA_AllocateDynGlbBuffers_CaliPara(block, static_cast<int>(gains.size())), 1);
        std::copy(gains.begin(), gains.end(), block->pstCaliParas->fLumaFitParas);
        block->pstCaliParas->ucCaliFileType = qc::LUMA_CALI_ERR_TYPE_BLOCK;
        block->pstCaliParas->ucBlockXpixel = static_cast<uint8_t>(bx);
        block->pstCaliParas->ucBlockYpixel = static_cast<uint8_t>(by);
        cali.usCaliWidth = static_cast<uint16_t>(caliW);
        cali.usCaliHeight = static_cast<uint16_t>(caliH);
        block->pstCaliParas->pstCaliSensorStatus = &cali;
        block->pstGlbVars->bCaliParaLoadSucc = 1;
        block->pstGlbVars->eCaliCorrPixelMode = qc::CALI_CORR_RR_ONLY;
        in = {block, static_cast<uint16_t>(W), static_cast<uint16_t>(H), 0, CORR_PIXEL_GRAYBG_MODE_NORMAL, 0};
    }
    uint32_t Correct(std::vector<uint16_t>& img) {
        return qc::LUMA_CorrectLensShadingNoise(img.data(), &in, nullptr, nullptr);
    }
    // Reads the gain image, which has meaning only after Correct has built it.
    float Gain(int x, int y) const { return block->pfLumaErrImg[y * in.usWidth + x]; }
};

TEST(Luma, GainsBetweenBlockCentresAndLinearBorders) {
    // 4 x 4 blocks on 16 x 12: centres at 1.5, 5.5, ...; gains vary linearly with the block index.
    const int W = 16, H = 12;
    std::vector<float> gains;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 4; ++i) gains.push_back(1.0f + 0.1f * i + 0.2f * j);
    LumaModule m(W, H, 4, 4, gains, W, H);
    std::vector<uint16_t> img(W * H, 1000);
    // Pixels outside the outermost block centres are extrapolated, so gains may leave the range of
    // the block values. Pixel (0, 0) gets 1 - 0.0375 - 0.075 = 0.8875, although the smallest block
    // gain is 1.
    ASSERT_EQ(m.Correct(img), 0u);
    // A gain plane linear in the block centre: g(x, y) = 1 + 0.1 (x - 1.5) / 4 + 0.2 (y - 1.5) / 4,
    // which both the interpolation and the border extrapolation reproduce.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            EXPECT_NEAR(m.Gain(x, y), 1.0f + 0.025f * (x - 1.5f) + 0.05f * (y - 1.5f), 1e-5) << x << "," << y;
    // (3, 3) interpolates the first four blocks with weights 0.625.
    EXPECT_NEAR(m.Gain(3, 3), 0.625f * 0.625f * 1.0f + 0.625f * 0.375f * 1.1f + 0.375f * 0.625f * 1.2f +
                                  0.375f * 0.375f * 1.3f, 1e-6);
    // The product is cut, not rounded. The expected value uses the gain the module computed
    // itself, because 1000 * 1.1125 lies so close to 1112.5 that only the same float gives a fair
    // comparison.
    EXPECT_EQ(img[3 * W + 3], static_cast<uint16_t>(1000.0f * m.Gain(3, 3)));
}

TEST(Luma, UnitGainsHalfGainsAndOddBlocks) {
    LumaModule unit(16, 12, 4, 4, std::vector<float>(12, 1.0f), 16, 12);
    std::vector<uint16_t> img(16 * 12);
    // The largest value is 191 * 311 = 59401, which still fits 16 bits, so nothing wraps.
    for (std::size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint16_t>(i * 311);
    const std::vector<uint16_t> before = img;
    ASSERT_EQ(unit.Correct(img), 0u);
    EXPECT_EQ(img, before);
    // Compared exactly: the weights must not bring in any rounding error, or the cut to whole
    // numbers would lower pixels by one.
    for (int i = 0; i < 16 * 12; ++i) EXPECT_EQ(unit.block->pfLumaErrImg[i], 1.0f);

    LumaModule half(8, 8, 4, 4, std::vector<float>(4, 0.5f), 8, 8);
    std::vector<uint16_t> three(64, 3);
    ASSERT_EQ(half.Correct(three), 0u);
    // 3 * 0.5 = 1.5 is cut to 1. Index 27 is pixel (3, 3), between the block centres.
    EXPECT_EQ(three[27], 1);

    // Regression: odd and non-dividing block sizes read block i0 + 1 past the grid.
    for (int W : {15, 17, 23}) {
        // Only whole blocks have a gain: 3 x 3 for widths 15 and 17, and 4 x 3 for 23. The last
        // two of the 11 rows, and two or three columns at widths 17 and 23, lie beyond the last
        // whole block.
        LumaModule odd(W, 11, 5, 3, std::vector<float>((W / 5) * (11 / 3), 2.0f), W, 11);
        std::vector<uint16_t> v(W * 11, 10);
        ASSERT_EQ(odd.Correct(v), 0u) << W;
        // Interpolating equal gains can land just below 2, and 19.99 is cut to 19, so both values
        // are accepted.
        for (uint16_t p : v) EXPECT_TRUE(p == 19 || p == 20) << W << " " << p;
    }
}

TEST(Luma, PixelModeFourTypeZeroAndTooSmallCalibration) {
    // Regression: pixel mode 4 changed nothing and reported success.
    LumaModule four(8, 8, 4, 4, std::vector<float>(4, 2.0f), 8, 8);
    // Lens shading has no path through a coordinate map, so this mode has to be refused.
    four.block->pstGlbVars->eCaliCorrPixelMode = qc::CALI_FULL_OFF_ONLY;
    std::vector<uint16_t> img(64, 7);
    EXPECT_EQ(four.Correct(img), uint32_t{qc::LUMA_FAIL_INVALID_CALI_CORR_PIXEL_MODE});
    // A gain of 2 would have made these 14, so the refusal must come before any pixel is changed.
    EXPECT_EQ(img, std::vector<uint16_t>(64, 7));

    LumaModule type0(8, 8, 4, 4, std::vector<float>(4, 2.0f), 8, 8);
    type0.block->pstCaliParas->ucCaliFileType = qc::LUMA_CALI_ERR_TYPE_UNKNOWN;
    EXPECT_EQ(type0.Correct(img), 0u);
    // A call that returns 0 does not prove that gains were applied. Only this flag tells whether a
    // gain image exists.
    EXPECT_EQ(type0.block->pstGlbVars->bHasLumaErrImgCreated, 0);
    EXPECT_EQ(img, std::vector<uint16_t>(64, 7));

    // Regression: the output grid needing more blocks than the calibration holds read past the gains.
    LumaModule small(16, 16, 4, 4, std::vector<float>(4, 2.0f), 8, 8);
    std::vector<uint16_t> large(256, 7);
    // An output of 16 x 16 with 4 x 4 blocks needs 16 gains, and the 8 x 8 calibration has 4.
    EXPECT_EQ(small.Correct(large), uint32_t{qc::LUMA_FAIL_INVALID_CALI_LUMA_PARAS});
    EXPECT_EQ(large, std::vector<uint16_t>(256, 7));
}

}  // namespace
