/*
 * Follows a burst of sub-frames from the caller's buffers to usable values. The split finds the
 * image and the embedded block of each sub-frame, parsing reads those blocks into the fixed
 * variables, and preprocessing then changes the images in place. Preprocessing receives only the
 * fixed variables, so parsing must have run first to put the image pointers there. The last test
 * covers how measured frequencies are matched to those of a calibration.
 */
#include "correction/input_burst.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "burst_builder.h"
#include "correction/embedded_data.h"
#include "temp_workdir.h"

using namespace NAMESPACE_CORR;
using qo_test::Burst;
using qo_test::BurstShape;
using qo_test::EbdFields;

namespace {

// Holds the output of one split: an image and a block pointer for each possible sub-frame, and the
// status word.
struct Split {
    uint16_t* imgs[kMaxSubFrames];
    char* ebds[kMaxSubFrames];
    unsigned succ = 0;

    Split() {
        // Garbage that the split must clear.
        std::fill(std::begin(imgs), std::end(imgs), reinterpret_cast<uint16_t*>(0x10));
        std::fill(std::begin(ebds), std::end(ebds), reinterpret_cast<char*>(0x10));
    }
    void Run(Burst& b, unsigned char log = 0) {
        // Sizes and placement come from the burst itself, so the call cannot disagree with the
        // layout that was built.
        const BurstShape& s = b.shape();
        PRE_GetInImgsAndEbdsBuffer(b.InDatas(), s.subFrames, s.width, s.height, s.placement, s.ebdBytes, imgs, ebds,
                                   &succ, log);
    }
};

// Reads back the counter that the test stored in a block, which proves that a pointer leads to the
// block of the right sub-frame and not merely to some valid memory. The size of 240 matches the
// blocks of the split test below.
uint16_t SubFrameOf(const char* block, bool addInfo) {
    EMBEDDED_DATA_t rec;
    PRE_DecodeEbdBlock_7340(block, addInfo ? 1 : 0, 0, 0, 240, &rec);
    return rec.subframe_cnt;
}

}  // namespace

TEST(InputBurst, SplitFindsEveryImageAndBlockInEveryPlacement) {
    // The last entry is a value outside the named placements; the split has to treat it like a
    // burst without blocks.
    const CORR_EBD_TYPE placements[] = {CORR_NO_EBD, CORR_EBD_BEFORE_IMG, CORR_EBD_AFTER_IMG, CORR_EBD_INDEPENDENT,
                                        CORR_ADDINFO_AFTER_IMG, static_cast<CORR_EBD_TYPE>(7)};
    for (const CORR_EBD_TYPE placement : placements) {
        for (const bool one : {true, false}) {
            SCOPED_TRACE(testing::Message() << "placement " << placement << " one buffer " << one);
            // Relies on the order of the enumerators: the placements that carry blocks form one
            // unbroken range.
            const bool blocks = placement >= CORR_EBD_BEFORE_IMG && placement <= CORR_ADDINFO_AFTER_IMG;
            // 5 * 3 gives 15 pixels, hence index 14 for the last one in the checks below. Both
            // buffer forms, one block of memory or one per sub-frame, have to give the same
            // result.
            Burst b({.width = 5, .height = 3, .subFrames = 4, .placement = placement, .ebdBytes = 240, .oneBuffer = one});
            for (int i = 0; i < 4; ++i) {
                b.FillImage(i, static_cast<uint16_t>(100 + i));
                // The lambda is called on the spot to build a record that differs from the default
                // only in its counter.
                if (blocks) b.SetRecord(i, [&] { EbdFields f; f.subframe_cnt = static_cast<uint16_t>(i); return f; }());
            }
            Split s;
            s.Run(b);
            EXPECT_EQ(s.succ, 0u);
            for (int i = 0; i < 4; ++i) {
                ASSERT_NE(s.imgs[i], nullptr);
                // Whole image inside sub-frame i: first and last pixel carry its value.
                EXPECT_EQ(s.imgs[i][0], 100 + i);
                EXPECT_EQ(s.imgs[i][14], 100 + i);
                if (blocks) {
                    ASSERT_NE(s.ebds[i], nullptr);
                    EXPECT_EQ(SubFrameOf(s.ebds[i], placement == CORR_ADDINFO_AFTER_IMG), i);
                } else {
                    EXPECT_EQ(s.ebds[i], nullptr);
                }
            }
            // The entries past the fourth sub-frame must be null as well, which replaces the
            // garbage put there by the constructor.
            for (int i = 4; i < kMaxSubFrames; ++i) {
                EXPECT_EQ(s.imgs[i], nullptr);
                EXPECT_EQ(s.ebds[i], nullptr);
            }
        }
    }
}

// Removes one piece of input at a time and checks three things: the status bit, the pointers that
// remain, and the exact text in the log. The log is written in the temporary directory, and it is
// deleted between the parts so that each comparison sees only its own message.
TEST(InputBurst, SplitReportsMissingBuffersAndKeepsTheRest) {
    qo_test::TempWorkDir dir;
    {
        Burst b({.width = 4, .height = 2, .subFrames = 3, .placement = CORR_EBD_AFTER_IMG, .ebdBytes = 116});
        b.DropWholeBuffer();
        Split s;
        s.Run(b, 1);
        EXPECT_EQ(s.succ, static_cast<unsigned>(CORR_ARITH_FAIL_INVALID_IN_DEPTHMAP));
        EXPECT_EQ(s.imgs[0], nullptr);
        EXPECT_EQ(dir.Read(kRunLogFile),
                  "\n    CORR_ARITH_FAIL_INVALID_IN_DEPTHMAP: "
                  "\xce\xde\xd0\xa7\xb5\xc4\xcb\xe3\xb7\xa8\xca\xe4\xc8\xeb\xb5\xa5\xb8\xf6\xb4\xf3\xd6\xa1"
                  "\xca\xfd\xbe\xdd\xd6\xb8\xd5\xeb (NULL == pstInDatas->pcInDepthMapBuffer)\n");
    }
    std::remove(kRunLogFile);
    {
        Burst b({.width = 4, .height = 2, .subFrames = 5, .placement = CORR_EBD_BEFORE_IMG, .ebdBytes = 116,
                 .oneBuffer = false});
        // With separate buffers and the block stored in front of the image, losing the sub-frame
        // loses both, so both pointers are null.
        b.DropSubframe(3);
        Split s;
        s.Run(b, 1);
        EXPECT_EQ(s.succ, static_cast<unsigned>(CORR_ARITH_FAIL_INVALID_IN_SUBFRAMES));
        EXPECT_EQ(s.imgs[3], nullptr);
        EXPECT_EQ(s.ebds[3], nullptr);
        // Sub-frame 4 lies behind the gap, so it shows that the split carries on after a missing
        // buffer instead of stopping there.
        for (int i : {0, 1, 2, 4}) {
            EXPECT_EQ(s.imgs[i], b.Image(i));
            EXPECT_EQ(s.ebds[i], b.Block(i));
        }
        EXPECT_EQ(dir.Read(kRunLogFile),
                  "\n    CORR_ARITH_FAIL_INVALID_IN_SUBFRAMES:\n"
                  "    ------ qotcorrRunCorrection() -> CORR_INDATAS* pstInDatas -> pcInSubframes[3]: = NULL\n"
                  "           but pstInDatas->ucInImagesNum == 5\n");
    }
    std::remove(kRunLogFile);
    {
        Burst b({.width = 4, .height = 2, .subFrames = 3, .placement = CORR_EBD_INDEPENDENT, .ebdBytes = 116});
        b.DropBlock(1);
        Split s;
        s.Run(b, 1);
        EXPECT_EQ(s.succ, static_cast<unsigned>(CORR_ARITH_FAIL_INVALID_IN_EBDS));
        EXPECT_EQ(s.ebds[1], nullptr);
        // Independent blocks live in buffers of their own, so a missing block leaves all three
        // images available.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(s.imgs[i], b.Image(i));
        EXPECT_EQ(s.ebds[2], b.Block(2));
        EXPECT_EQ(dir.Read(kRunLogFile),
                  "\n    CORR_ARITH_FAIL_INVALID_IN_EBDS:\n"
                  "    ------ qotcorrRunCorrection() -> CORR_INDATAS* pstInDatas -> pcInEbds[1]: = NULL\n"
                  "           but pstGlbFixVars->eIsHasEbd == CORR_EBD_INDEPENDENT (3)\n"
                  "               && pstInDatas->ucInImagesNum == 3\n");
    }
    // Without the log switch nothing is written.
    std::remove(kRunLogFile);
    Burst b({.width = 4, .height = 2, .subFrames = 3, .placement = CORR_NO_EBD});
    b.DropWholeBuffer();
    Split s;
    // The same missing buffer as in the first part, now with logging off, so the missing file is
    // due to the switch alone.
    s.Run(b, 0);
    EXPECT_FALSE(dir.Exists(kRunLogFile));
}

namespace {

// Fixed variables of a dual-frequency burst with four phases (sub-frames 0..3 and 4..7), a
// gray image at 8 and a background at 9, as the use-case table would set them.
GLB_FIXVAR DualFreqVars(CORR_EBD_TYPE placement, unsigned ebdBytes) {
    GLB_FIXVAR v{};
    v.eSensorType = SENSOR_TYPE_7340;
    v.ucInSubFrmsNum = 10;
    v.ucModFreqsNum = 2;
    v.ucDepthPhaseNum = 4;
    // An index of -1 marks a slot as unused; 0 cannot serve for that because it is a valid
    // sub-frame.
    v.cIn1stPhaseId[0] = 0, v.cIn1stPhaseId[1] = 4, v.cIn1stPhaseId[2] = -1, v.cIn1stPhaseId[3] = -1;
    std::fill(std::begin(v.cIn1stBgPhaseId), std::end(v.cIn1stBgPhaseId), static_cast<signed char>(-1));
    v.cInGrayId = 8;
    v.ucBgNum = 1;
    v.cInBgId[0] = 9, v.cInBgId[1] = -1;
    v.usInWidth = 3, v.usInHeight = 2;
    v.eIsHasEbd = placement;
    v.uiEbdBytes = ebdBytes;
    return v;
}

// Parses a burst that is expected to be complete. From here on the plain name Split means this
// function and hides the struct above, which would need to be written as struct Split. Tests with
// missing input call the parser directly, since this helper demands a status of 0.
void Split(Burst& b, GLB_FIXVAR& v) {
    unsigned succ = 0, abn = 0;
    PRE_ParseInputData(b.InDatas(), &v, &succ, &abn, 0);
    ASSERT_EQ(succ, 0u);
}

}  // namespace

TEST(InputBurst, ParseTakesEachSlotFromItsFirstPhaseBlock) {
    Burst b({.width = 3, .height = 2, .subFrames = 10, .placement = CORR_EBD_AFTER_IMG, .ebdBytes = 116});
    EbdFields f = qo_test::SensorRecord(11);
    for (int i = 0; i < 10; ++i) {
        EbdFields g = f;
        // Gives the sub-frames 100, 200 and so on up to 1000, so that a mean reveals which blocks
        // went into it.
        g.tsensor_data = static_cast<uint16_t>(100 * (i + 1));
        g.SetDriverWord(static_cast<uint16_t>(300 + 10 * i));
        // Only sub-frame 4 is changed; 5 to 7 keep the common record. The values expected for slot
        // 1 can therefore come from its first phase block alone.
        if (i == 4) {  // first phase of slot 1: 160 MHz, 2000 us, another region, frame 12
            g.seq_mode_freq_sel = 1, g.seq_int_duty = 48000;
            g.x_start = 7, g.y_start = 9, g.x_step = 0, g.y_step = 2, g.h_mirror = 1, g.out_mode = 1;
            g.depth_map_cnt = 12;
        }
        // The durations use 24 counts per microsecond: 2400 / 24 = 100, and likewise 48000 / 24 =
        // 2000 for slot 1.
        if (i == 8) g.seq_int_duty = 2400;  // gray: 100 us
        if (i == 9) g.seq_int_duty = 240;   // background: 10 us
        b.SetRecord(i, g);
    }
    GLB_FIXVAR v = DualFreqVars(CORR_EBD_AFTER_IMG, 116);
    // Has to be set before parsing, because the parser applies the binning to the row step it
    // reads: 2 becomes 1.
    v.stWorkSensorStatus.ePixelBinningMode = CORR_PIXEL_BINNING_2x2;
    Split(b, v);
    EXPECT_EQ(v.iMaxFreqFromEBD, 960);
    EXPECT_FLOAT_EQ(v.fModFreqsMHZ[0], 240.0f);
    EXPECT_FLOAT_EQ(v.fModFreqsMHZ[1], 160.0f);
    EXPECT_EQ(v.usPhIntTimeUS[0], 1000);
    EXPECT_EQ(v.usPhIntTimeUS[1], 2000);
    EXPECT_EQ(v.usGrayIntTimeUS, 100);
    EXPECT_EQ(v.usBgIntTimeUS[0], 10);
    // The last parsed slot's geometry and id stand; step 0 is 32, the row step halves under 2x2.
    const auto& ws = v.stWorkSensorStatus;
    // Slot 0 is parsed first and slot 1 then overwrites the shared geometry, so the start column
    // is the 7 of sub-frame 4.
    EXPECT_EQ(ws.usPixelRoiStartX, 7);
    EXPECT_EQ(ws.usPixelRoiStartY, 9);
    EXPECT_EQ(ws.ucPixelLowResoStepX, 32);
    EXPECT_EQ(ws.ucPixelLowResoStepY, 1);
    EXPECT_EQ(ws.ePixelMirrorMode, CORR_PIXEL_MIRROR_LR);
    EXPECT_EQ(ws.ePixelPhaseMode, CORR_PIXEL_PHASE_MODE_8);
    EXPECT_EQ(v.uiFrameID, 12u);
    // Temperatures: mean over each slot's four phase blocks.
    EXPECT_FLOAT_EQ(v.fTSensorDEG[0], 250.0f);
    // Slot 0 averages 100 to 400, which is 250, and slot 1 averages 500 to 800, which is 650. The
    // driver words average 315 and 355 in the same way and are then converted to about 28.5 and
    // 35.9 degrees.
    EXPECT_FLOAT_EQ(v.fTSensorDEG[1], 650.0f);
    EXPECT_NEAR(v.fTDriverDEG[0], (315 * 0.1852 - 29.815), 1e-3);
    EXPECT_NEAR(v.fTDriverDEG[1], (355 * 0.1852 - 29.815), 1e-3);
}

TEST(InputBurst, ParseDefaultsAndKeepsValuesOfMissingBlocks) {
    Burst b({.width = 3, .height = 2, .subFrames = 10, .placement = CORR_EBD_INDEPENDENT, .ebdBytes = 116});
    b.SetAllRecords(EbdFields{});  // all zero: PLL gives 0 MHz, so 960 is assumed
    // Takes away the first two phase blocks of slot 1 and leaves 6 and 7 in place.
    b.DropBlock(4);
    b.DropBlock(5);
    GLB_FIXVAR v = DualFreqVars(CORR_EBD_INDEPENDENT, 116);
    // Recognisable old values, to show whether slot 1 is left alone or overwritten.
    v.fModFreqsMHZ[1] = 42.0f;
    v.fTSensorDEG[1] = 7.0f;
    unsigned succ = 0, abn = 0;
    PRE_ParseInputData(b.InDatas(), &v, &succ, &abn, 0);
    EXPECT_EQ(succ, static_cast<unsigned>(CORR_ARITH_FAIL_INVALID_IN_EBDS));
    EXPECT_EQ(v.iMaxFreqFromEBD, 960);
    // Comes from the assumed maximum: 960 / 4 = 240 for a frequency selection of 0.
    EXPECT_FLOAT_EQ(v.fModFreqsMHZ[0], 240.0f);
    EXPECT_EQ(v.usPhIntTimeUS[0], 0);
    EXPECT_FLOAT_EQ(v.fModFreqsMHZ[1], 42.0f);
    // Blocks 6 and 7 are present and hold zeros, yet the old temperature stays. Without its first
    // block the slot is skipped as a whole, so no partial mean is taken.
    EXPECT_FLOAT_EQ(v.fTSensorDEG[1], 7.0f);

    // No embedded data at all: nothing is read.
    GLB_FIXVAR none = DualFreqVars(CORR_NO_EBD, 116);
    // A marker that any parsing would replace. This record has a block size but no placement, and
    // the one below has a placement but a size of 0; either of the two is enough to stop the
    // parser.
    none.iMaxFreqFromEBD = 5;
    PRE_ParseEbdsInfo_7340(&none, 0);
    EXPECT_EQ(none.iMaxFreqFromEBD, 5);
    GLB_FIXVAR empty = DualFreqVars(CORR_EBD_AFTER_IMG, 0);
    empty.iMaxFreqFromEBD = 5;
    PRE_ParseEbdsInfo_7340(&empty, 0);
    EXPECT_EQ(empty.iMaxFreqFromEBD, 5);
}

// The add-info blocks are read, never rewritten: parsing the same burst twice gives the same
// values and leaves the caller's bytes as they were, also with the byte swap on.
TEST(InputBurst, ParseOfSwappedAddInfoBlocksIsRepeatable) {
    Burst b({.width = 3, .height = 2, .subFrames = 10, .placement = CORR_ADDINFO_AFTER_IMG, .ebdBytes = 232});
    EbdFields f = qo_test::SensorRecord(3);
    f.x_start = 33;
    b.SetAllRecords(f, /*swapped=*/true, /*shift=*/4);
    // A copy of the first block, taken before parsing, to compare with at the end.
    std::vector<char> before(b.Block(0), b.Block(0) + 232);
    GLB_FIXVAR v = DualFreqVars(CORR_ADDINFO_AFTER_IMG, 232);
    // The swap and the shift must match the way the records were written above, or the decoded
    // fields would be wrong.
    v.ucEnableDataSwapHighLowBits = 1;
    v.ucDataRightShiftBits = 4;
    for (int pass = 0; pass < 2; ++pass) {
        // A parser that swapped the bytes in place would still pass the first round and then read
        // them reversed in the second.
        Split(b, v);
        EXPECT_EQ(v.stWorkSensorStatus.usPixelRoiStartX, 33) << pass;
        EXPECT_EQ(v.uiFrameID, 3u) << pass;
        EXPECT_EQ(v.usPhIntTimeUS[1], 1000) << pass;
    }
    EXPECT_TRUE(std::equal(before.begin(), before.end(), b.Block(0)));
}

TEST(InputBurst, TwoPhaseSlotsAverageOnlyTheirOwnPhases) {
    // Dual frequency, two phases: slots at 0 and 2, gray at 4.
    Burst b({.width = 3, .height = 2, .subFrames = 5, .placement = CORR_EBD_BEFORE_IMG, .ebdBytes = 116});
    for (int i = 0; i < 5; ++i) {
        EbdFields g = qo_test::SensorRecord();
        g.tsensor_data = static_cast<uint16_t>(1000 * (i + 1));
        b.SetRecord(i, g);
    }
    GLB_FIXVAR v = DualFreqVars(CORR_EBD_BEFORE_IMG, 116);
    v.ucInSubFrmsNum = 5, v.ucDepthPhaseNum = 2;
    // Moves slot 1 to sub-frame 2 and the gray image to 4, and removes the background, to fit the
    // shorter burst.
    v.cIn1stPhaseId[1] = 2, v.cInGrayId = 4, v.ucBgNum = 0, v.cInBgId[0] = -1;
    Split(b, v);
    // Slot 0 averages 1000 and 2000. A fixed count of four phases would give 2500 here, and slot 1
    // would take in the gray block at sub-frame 4.
    EXPECT_FLOAT_EQ(v.fTSensorDEG[0], 1500.0f);
    EXPECT_FLOAT_EQ(v.fTSensorDEG[1], 3500.0f);
}

TEST(InputBurst, BackgroundPhasesAreSubtractedOnlyOverThePhaseCount) {
    // One frequency, two phases (0, 1), background phases (2, 3), gray at 4: subtracting four
    // phases would take the gray image for a background phase.
    Burst b({.width = 3, .height = 3, .subFrames = 5, .placement = CORR_NO_EBD});
    // The values are far enough apart that each result shows which two images were combined.
    const uint16_t values[] = {5000, 6000, 1000, 2000, 700};
    for (int i = 0; i < 5; ++i) b.FillImage(i, values[i]);
    GLB_FIXVAR v{};
    v.ucInSubFrmsNum = 5, v.ucModFreqsNum = 1, v.ucDepthPhaseNum = 2, v.ucIsHasBgPhase = 1;
    v.cIn1stPhaseId[0] = 0, v.cIn1stBgPhaseId[0] = 2, v.cInGrayId = 4;
    for (int f = 1; f < 4; ++f) v.cIn1stPhaseId[f] = v.cIn1stBgPhaseId[f] = -1;
    v.usInWidth = 3, v.usInHeight = 3;
    v.ucEnableSubBgPhase = 1;
    Split(b, v);
    // Starting values of 9 show that the call writes all four outputs, including those of the swap
    // step that is switched off.
    float swapMs = 9, subMs = 9;
    BBOOL swapMark = 9, subMark = 9;
    PRE_PreprocessData(&v, 1, &swapMs, &subMs, &swapMark, &subMark);
    // Each pixel becomes 2055 + phase - background, so this one is 6055. Index 8 is the last of
    // the 3 * 3 pixels, which shows that an odd pixel count is covered to the end.
    EXPECT_EQ(b.Image(0)[8], 2055 + 5000 - 1000);
    EXPECT_EQ(b.Image(1)[8], 2055 + 6000 - 2000);
    // With four phases, image 2 would have become 2055 + 1000 - 700 = 2355; it has to stay at
    // 1000.
    for (int i = 2; i < 5; ++i) EXPECT_EQ(b.Image(i)[0], values[i]) << i;
    EXPECT_EQ(swapMark, 0);
    EXPECT_EQ(swapMs, 0.0f);
    EXPECT_EQ(subMark, 1);

    // Switched off (de-aliasing off): nothing changes.
    v.ucEnableSubBgPhase = 0;
    // The timing and marker outputs may be null. A second subtraction would have turned 6055 into
    // 7110, so the unchanged value proves that the step was skipped.
    PRE_PreprocessData(&v, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(b.Image(0)[0], 2055 + 5000 - 1000);
}

TEST(InputBurst, ByteSwapCoversEveryPresentSubFrame) {
    Burst b({.width = 5, .height = 3, .subFrames = 3, .placement = CORR_NO_EBD, .oneBuffer = false});
    for (int i = 0; i < 3; ++i) b.FillImage(i, 0x3412);
    // Only the pointer given to the parser goes missing; the memory stays readable, so the test
    // can check below that it was not touched.
    b.DropSubframe(1);
    GLB_FIXVAR v{};
    v.ucInSubFrmsNum = 3, v.usInWidth = 5, v.usInHeight = 3;
    v.ucEnableDataSwapHighLowBits = 1, v.ucDataRightShiftBits = 4;
    unsigned succ = 0, abn = 0;
    // Called directly because the missing sub-frame sets the status word, which the Split helper
    // would reject.
    PRE_ParseInputData(b.InDatas(), &v, &succ, &abn, 0);
    PRE_PreprocessData(&v, 0, nullptr, nullptr, nullptr, nullptr);
    // The stored 0x3412 is swapped to 0x1234 and then shifted right by 4 bits, which gives 0x123.
    // The swap has to come first: shifting first would give another number.
    EXPECT_EQ(b.Image(0)[14], 0x123);
    EXPECT_EQ(b.Image(1)[14], 0x3412);
    EXPECT_EQ(b.Image(2)[0], 0x123);
}

TEST(InputBurst, CalibrationFrequencyBinding) {
    GLB_FIXVAR v{};
    v.ucModFreqsNum = 3;
    v.fModFreqsMHZ[0] = 80.2f, v.fModFreqsMHZ[1] = 100.0f, v.fModFreqsMHZ[2] = 60.0f;
    PRE_SaveThisFreqsInCali(&v);
    // Frequencies are rounded up to whole MHz when saved, so 80.2 becomes 81 while 100.0 stays
    // 100.
    EXPECT_EQ(v.usCaliModFreqsMHZ[0], 81);
    EXPECT_EQ(v.usCaliModFreqsMHZ[1], 100);
    v.fModFreqsMHZ[0] = 99.5f, v.fModFreqsMHZ[1] = 80.9f, v.fModFreqsMHZ[2] = 61.0f;
    PRE_GetThisFreqsInCaliId(&v);
    // The lookup rounds up as well: 99.5 becomes 100 and finds entry 1, and 80.9 becomes 81 and
    // finds entry 0. So the order of the slots may differ from that of the calibration.
    EXPECT_EQ(v.ucEBD2CaliFreqID[0], 1);
    EXPECT_EQ(v.ucEBD2CaliFreqID[1], 0);
    // 61 is not among the saved 81, 100 and 60, and 255 stands for no match. Slot 3 lies beyond
    // the three frequencies in use and gets the same mark.
    EXPECT_EQ(v.ucEBD2CaliFreqID[2], 255);
    EXPECT_EQ(v.ucEBD2CaliFreqID[3], 255);
}
