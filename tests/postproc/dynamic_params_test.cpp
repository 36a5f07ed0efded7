// Defaults and the check-and-correct rules of the dynamic parameters.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "handle.h"
#include "temp_workdir.h"

using namespace NAMESPACE_PP;

namespace {

// Valid corners therefore run from 0 to 63 across and 0 to 47 down.
constexpr int kW = 64, kH = 48;

// A parameter set that raises no bit. The defaults do not fill in the region, and an all-zero one
// would be corrected and add bit 0x2 to each case, so the corners are set to the whole frame.
PP_DYNPARA Valid() {
    PP_DYNPARA p{};
    PRE_SetDefaultDynamicParas(&p);
    p.sXL = 0;
    p.sYT = 0;
    p.sXR = kW - 1;
    p.sYB = kH - 1;
    return p;
}

// Compares raw bytes, so a change to a field the test does not name is caught as well. This suits
// a struct and its direct copy, as any padding is compared too.
bool SameBytes(const PP_DYNPARA& a, const PP_DYNPARA& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

TEST(DynamicParas, DefaultsLeaveRegionAndPointCloudAlone) {
    PP_DYNPARA p;
    // Fills the struct with a known pattern so that fields the call leaves alone can be
    // recognised: 0x5A in one byte, 0x5A5A in two.
    std::memset(&p, 0x5A, sizeof p);
    PRE_SetDefaultDynamicParas(&p);
    EXPECT_EQ(p.eTDenoiseLvl_Depth, 3);
    EXPECT_EQ(p.eSDenoiseLvl_Depth, 3);
    EXPECT_EQ(p.eTDenoiseMethod_Depth, PP_TDENOISE_METHOD_FIR);
    EXPECT_EQ(p.eSDenoiseMethod_Depth, PP_SDENOISE_METHOD_BF);
    EXPECT_EQ(p.eTDenoiseLvl_Gray, 1);
    EXPECT_EQ(p.eSDenoiseLvl_Gray, 1);
    EXPECT_EQ(p.eTDenoiseMethod_Gray, PP_TDENOISE_METHOD_FIR);
    EXPECT_EQ(p.eSDenoiseMethod_Gray, PP_SDENOISE_METHOD_BF);
    EXPECT_EQ(p.eRDOLvl, 3);
    // Adds the fields so that one comparison covers six of them; as none should be negative, a sum
    // of 0 means each is 0.
    EXPECT_EQ(p.ucEnableDeFlyPixelStyle + p.ucEnableDeHoles + p.ucThRepairLowConfidence +
                  p.ucEnableAntiALI + p.ucEnableAntiMCI + p.usValidDistMinMM,
              0);
    EXPECT_EQ(p.usValidDistMaxMM, 10000);
    EXPECT_EQ(p.sXL, 0x5A5A);
    EXPECT_EQ(p.sYB, 0x5A5A);
    EXPECT_EQ(p.ucEnableOutPointCloud, 0x5A);
}

// Every rule: one value just out of range, what it becomes and its bit; one value on the limit
// that must stay.
TEST(DynamicParas, CorrectionTable) {
    struct Case {
        const char* name;
        // Breaks one rule in an otherwise valid set.
        std::function<void(PP_DYNPARA&)> set;
        std::function<bool(const PP_DYNPARA&)> corrected;
        // The whole mask must equal this, so a case also fails if a second rule fires. Depth and
        // gray variants share a bit, which therefore does not tell which of the two was corrected.
        unsigned int bit;
    };
    using P = PP_DYNPARA;
    const Case cases[] = {
        {"TLvl depth 6", [](P& p) { p.eTDenoiseLvl_Depth = PP_DENOISE_LEVEL(6); },
         [](const P& p) { return p.eTDenoiseLvl_Depth == 3; }, 0x4},
        {"TLvl gray 7 -> 3, not the gray default",
         [](P& p) { p.eTDenoiseLvl_Gray = PP_DENOISE_LEVEL(7); },
         [](const P& p) { return p.eTDenoiseLvl_Gray == 3; }, 0x4},
        {"SLvl depth 6", [](P& p) { p.eSDenoiseLvl_Depth = PP_DENOISE_LEVEL(6); },
         [](const P& p) { return p.eSDenoiseLvl_Depth == 3; }, 0x8},
        {"SLvl gray 100", [](P& p) { p.eSDenoiseLvl_Gray = PP_DENOISE_LEVEL(100); },
         [](const P& p) { return p.eSDenoiseLvl_Gray == 3; }, 0x8},
        {"TMethod depth 2", [](P& p) { p.eTDenoiseMethod_Depth = PP_TDENOISE_METHOD(2); },
         [](const P& p) { return p.eTDenoiseMethod_Depth == 1; }, 0x10},
        {"TMethod gray 2", [](P& p) { p.eTDenoiseMethod_Gray = PP_TDENOISE_METHOD(2); },
         [](const P& p) { return p.eTDenoiseMethod_Gray == 1; }, 0x10},
        {"SMethod depth 3", [](P& p) { p.eSDenoiseMethod_Depth = PP_SDENOISE_METHOD(3); },
         [](const P& p) { return p.eSDenoiseMethod_Depth == 1; }, 0x20},
        {"SMethod gray 3", [](P& p) { p.eSDenoiseMethod_Gray = PP_SDENOISE_METHOD(3); },
         [](const P& p) { return p.eSDenoiseMethod_Gray == 1; }, 0x20},
        {"RDO 6", [](P& p) { p.eRDOLvl = PP_DENOISE_LEVEL(6); },
         [](const P& p) { return p.eRDOLvl == 3; }, 0x40},
        {"fly style 2", [](P& p) { p.ucEnableDeFlyPixelStyle = 2; },
         [](const P& p) { return p.ucEnableDeFlyPixelStyle == 0; }, 0x80},
        {"holes 255", [](P& p) { p.ucEnableDeHoles = 255; },
         [](const P& p) { return p.ucEnableDeHoles == 0; }, 0x100},
        {"anti ALI 2", [](P& p) { p.ucEnableAntiALI = 2; },
         [](const P& p) { return p.ucEnableAntiALI == 0; }, 0x400},
        {"anti MCI 2", [](P& p) { p.ucEnableAntiMCI = 2; },
         [](const P& p) { return p.ucEnableAntiMCI == 0; }, 0x800},
        {"min above max",
         [](P& p) {
             // One above the maximum is enough. Both limits are replaced, by 0 and 10000, not just
             // the offending one.
             p.usValidDistMinMM = 4001;
             p.usValidDistMaxMM = 4000;
         },
         [](const P& p) { return p.usValidDistMinMM == 0 && p.usValidDistMaxMM == 10000; }, 0x1000},
        {"region all zero", [](P& p) { p.sXL = p.sYT = p.sXR = p.sYB = 0; },
         [](const P& p) { return p.sXL == 0 && p.sYT == 0 && p.sXR == kW - 1 && p.sYB == kH - 1; },
         0x2},
        {"region right of the image", [](P& p) { p.sXR = kW; },
         [](const P& p) { return p.sXR == kW - 1 && p.sYB == kH - 1; }, 0x2},
        {"region negative", [](P& p) { p.sYT = -1; },
         [](const P& p) { return p.sYT == 0 && p.sYB == kH - 1; }, 0x2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts afresh for each case, so an earlier correction cannot hide or cause a later one.
        PP_DYNPARA p = Valid();
        c.set(p);
        unsigned int abnormal = 0;
        PRE_CheckDynamicParasAndCorrect(&p, kW, kH, &abnormal, nullptr);
        EXPECT_EQ(abnormal, c.bit);
        EXPECT_TRUE(c.corrected(p));
    }
}

TEST(DynamicParas, ValuesOnTheLimitsAndBelowAreKept) {
    PP_DYNPARA p = Valid();
    p.eTDenoiseLvl_Depth = PP_DENOISE_LEVEL_5;
    p.eSDenoiseLvl_Gray = PP_DENOISE_LEVEL(-2);  // negative: kept, switches the step off
    // Negative methods are kept just like negative levels; the check looks at the upper limit
    // alone.
    p.eTDenoiseMethod_Gray = PP_TDENOISE_METHOD(-1);
    p.eSDenoiseMethod_Depth = PP_SDENOISE_METHOD_NLM;
    p.eRDOLvl = PP_DENOISE_LEVEL_5;
    p.ucEnableDeFlyPixelStyle = 1;
    p.ucThRepairLowConfidence = 255;  // every threshold accepted: bit 512 never appears
    // Equal limits are accepted, as the rule fires only when the minimum is above the maximum.
    p.usValidDistMinMM = p.usValidDistMaxMM = 1234;
    p.sXL = 40;  // corners reversed inside the frame: accepted unchanged
    p.sXR = 3;
    p.sYT = 47;
    p.sYB = 1;
    // Taken after all the settings, so the comparison below covers exactly what the check was
    // given.
    const PP_DYNPARA before = p;
    unsigned int abnormal = 0;
    PRE_CheckDynamicParasAndCorrect(&p, kW, kH, &abnormal, nullptr);
    EXPECT_EQ(abnormal, 0u);
    EXPECT_TRUE(SameBytes(p, before));
}

TEST(DynamicParas, EveryBitAtOnceAndTheLogNamesThem) {
    // Created first, so that the relative name check.txt ends up in the temporary directory.
    qo_test::TempWorkDir dir;
    // Zero initialisation leaves the region all zero, which raises bit 0x2 without setting a
    // corner.
    PP_DYNPARA p{};
    p.eTDenoiseLvl_Depth = PP_DENOISE_LEVEL(9);
    p.eSDenoiseLvl_Depth = PP_DENOISE_LEVEL(9);
    p.eTDenoiseMethod_Depth = PP_TDENOISE_METHOD(9);
    p.eSDenoiseMethod_Depth = PP_SDENOISE_METHOD(9);
    p.eRDOLvl = PP_DENOISE_LEVEL(9);
    p.ucEnableDeFlyPixelStyle = p.ucEnableDeHoles = p.ucEnableAntiALI = p.ucEnableAntiMCI = 9;
    // A minimum of 2 above a maximum of 1 raises 0x1000.
    p.usValidDistMinMM = 2;
    p.usValidDistMaxMM = 1;
    unsigned int abnormal = 0;
    PRE_CheckDynamicParasAndCorrect(&p, kW, kH, &abnormal, "check.txt");
    // The bits add up to 0x1DFE; 0x200 is absent because no low-confidence threshold is rejected.
    // The gray fields stay at 0, so the depth fields alone raise the shared bits.
    EXPECT_EQ(abnormal,
              0x2u | 0x4 | 0x8 | 0x10 | 0x20 | 0x40 | 0x80 | 0x100 | 0x400 | 0x800 | 0x1000);
    const std::string log = dir.Read("check.txt");
    // The log gives the rejected value with its limit first, then the value that replaced it.
    EXPECT_NE(log.find("-eTDenoiseLvl_Depth (9) (> 5)\n"), std::string::npos);
    EXPECT_NE(log.find("    ------ eTDenoiseLvl_Depth has been set to default value: "
                       "PP_DENOISE_LEVEL_3 (3)\n"),
              std::string::npos);
    EXPECT_NE(log.find("    ------ ROI has been set to default value\n"), std::string::npos);
    EXPECT_NE(log.find("           usValidDistMaxMM has been set to default value: 10000\n"),
              std::string::npos);
}

TEST(DynamicParas, UniformAndAllZeroImages) {
    const uint16_t same[] = {7, 7, 7}, zeros[] = {0, 0}, mixed[] = {0, 1};
    // A missing image counts as uniform, and so does one of length 0, even though the array passed
    // next holds differing values.
    EXPECT_TRUE(PRE_IsImgUniform(nullptr, 3));
    EXPECT_TRUE(PRE_IsImgUniform(mixed, 0));
    EXPECT_TRUE(PRE_IsImgUniform(same, 3));
    EXPECT_FALSE(PRE_IsImgUniform(mixed, 2));
    EXPECT_TRUE(PRE_IsImgAllZeros(zeros, 2));
    // Uniform is not enough here: three sevens pass the first check but fail this one.
    EXPECT_FALSE(PRE_IsImgAllZeros(same, 3));
    EXPECT_FALSE(PRE_IsImgAllZeros(mixed, 2));
}
