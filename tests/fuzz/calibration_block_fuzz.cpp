// Arbitrary calibration blocks through the library's initialisation. The first byte chooses the
// work (single or dual frequency, two or four phases, 8 x 6 or 16 x 12 images, and whether the
// frame parameters come at init, 120 and 80 MHz, so that the module tables are built from the
// block there and then); the rest is the block. The library trusts the block's own length, and the caller guarantees it holds that many
// bytes: so the length field is clamped to the bytes given, and the buffer is exactly that long.
// Nothing may be read outside it, and a refused block leaves a working, uncorrected handle. A
// lens calibration the library keeps gives intrinsics that a caller can take as hundredths of a
// pixel in an int.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "burst_builder.h"
#include "correction/correction_driver.h"
#include "correction/modules/module_setters.h"
#include "correction_parameters.h"
#include "qo_correction.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t choice = data[0];
    ++data;
    --size;

    std::vector<uint8_t> block(std::max<size_t>(size, 4), 0);
    std::memcpy(block.data(), data, size);
    uint32_t declared = 0;
    std::memcpy(&declared, block.data(), 4);  // little-endian hosts
    declared = std::min<uint32_t>(declared, static_cast<uint32_t>(block.size()));
    std::memcpy(block.data(), &declared, 4);
    block.resize(std::max<uint32_t>(declared, 4));

    const qo_test::BurstShape shape{.width = (choice & 4) ? 16 : 8, .height = (choice & 4) ? 12 : 6,
                                    .placement = CORR_EBD_AFTER_IMG, .ebdBytes = 116};
    qo_test::FixedParas paras;
    qo_test::FitToBurst(paras.fix, (choice & 1) ? CORR_USECASE_ID_DF : CORR_USECASE_ID_SF,
                        (choice & 2) ? 2 : 4, shape);
    if (choice & 8) {
        paras.frame = CORR_FRMPARA_FIX{};
        paras.frame.fModFreqMHZ[0] = (choice & 1) ? 120.0f : 80.0f;
        paras.frame.fModFreqMHZ[1] = 80.0f;
        paras.frame.ucPixelLowResoStepX = paras.frame.ucPixelLowResoStepY = 1;
        paras.fix.ucEnableFixFrmPara = 1;
        paras.fix.pstFixFrmPara = &paras.frame;
    }
    paras.fix.pcInCaliParas = reinterpret_cast<char*>(block.data());
    unsigned succ = 0, abn = 0;
    void* handle = qotcorrInit(&paras.fix, &succ, &abn, 0, 0);
    if (const auto* lens =
            NAMESPACE_CORR::CRR_CalibratedLens(static_cast<NAMESPACE_CORR::GLB_BUFFERS*>(handle))) {
        for (int i = 0; i < 4; ++i) {
            if (!(std::fabs(100.0f * lens->fLenParasOut[i]) < 2147483648.0f)) __builtin_trap();
        }
    }
    qotcorrRelease(&handle, 0);
    return 0;
}
