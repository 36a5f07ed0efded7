/*
 * Turns a transported block of sensor bytes into a packed record and reads single settings out of
 * it. Decoding comes first, since the field readers use the record pointer without a null check.
 * The maximum frequency is read next, because the modulation frequency and integration time
 * readers take it as an argument. The driver temperature readers start at the same place in the
 * SPI buffer, and the chip type picks the scaling.
 */
#include "correction/embedded_data.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace NAMESPACE_CORR {

namespace {

const uint8_t* RecordBytes(const EMBEDDED_DATA_t* pstEbd) { return reinterpret_cast<const uint8_t*>(pstEbd); }

// Driver-temperature bytes: SPI_RX_BUFFER bytes 32 and 33 (record bytes 84 and 85).
unsigned DriverWord(const EMBEDDED_DATA_t* pstEbd) {
    // The first byte is the high one, unlike the little-endian record fields: bytes 0x01, 0x2C
    // give 300.
    return static_cast<unsigned>(pstEbd->SPI_RX_BUFFER[32]) * 256u + pstEbd->SPI_RX_BUFFER[33];
}

}  // namespace

void PRE_DecodeEbdBlock_7340(const char* pcThisEbdBuffer, BBOOL bIsAddInfo, unsigned char ucEnableDataSwapHighLowBits,
                             unsigned char ucDataRightShiftBits, unsigned int uiEbdBytes, EMBEDDED_DATA_t* pstRecord) {
    if (pstRecord == nullptr) return;
    // Clearing before the block pointer is tested means a null or short block still leaves defined
    // zeros.
    std::memset(pstRecord, 0, sizeof(*pstRecord));
    if (pcThisEbdBuffer == nullptr) return;
    auto* out = reinterpret_cast<uint8_t*>(pstRecord);
    const auto* in = reinterpret_cast<const uint8_t*>(pcThisEbdBuffer);
    if (bIsAddInfo != 1) {
        std::memcpy(out, in, std::min<unsigned>(uiEbdBytes, kEbdRecordBytes));
        return;
    }
    // Two block bytes make one record byte, so an odd last byte is dropped and a long row stops at
    // the record size.
    const unsigned words = std::min<unsigned>(uiEbdBytes / 2, kEbdRecordBytes);
    const bool swap = ucEnableDataSwapHighLowBits == 1;
    for (unsigned i = 0; i < words; ++i) {
        // The shift applies only together with the swap. Bytes 0x12, 0x34 read as 0x3412; swapped
        // and shifted by 4 they become 0x123, so the record gets 0x23. Without the swap it gets
        // 0x12.
        unsigned w = in[2 * i] | (static_cast<unsigned>(in[2 * i + 1]) << 8);
        // Same rule as the pixel byte swap; a shift of 16 or more leaves 0.
        if (swap) w = ucDataRightShiftBits >= 16 ? 0u : (((w << 8) | (w >> 8)) & 0xFFFFu) >> ucDataRightShiftBits;
        out[i] = static_cast<uint8_t>(w & 0xFFu);
    }
}

// Takes the even bytes as they are, with no swap or shift, so it suits only rows whose record byte
// already sits first in each word.
void PRE_ConvertAddInfoToEbd_7340(const char* pcThisEbdBuffer, unsigned char* pucAddInfoEbdBuffer) {
    if (pcThisEbdBuffer == nullptr || pucAddInfoEbdBuffer == nullptr) return;
    for (unsigned i = 0; i < kEbdRecordBytes; ++i) pucAddInfoEbdBuffer[i] = static_cast<unsigned char>(pcThisEbdBuffer[2 * i]);
}

int PRE_GetMaxFrepFromEbd_7340(const EMBEDDED_DATA_t* pstEbd) {
    const uint8_t* b = RecordBytes(pstEbd);
    // An 11-bit reading split over two bytes: 0x01 and 0x90 give 128 + 72 = 200, which is 20.0
    // MHz. With pll_prediv 0 and pll_fbdiv 24 the result is 20 / 1 * 24 * 2 = 960.
    const int iRaw = ((b[86] & 0x0F) << 7) + (b[87] >> 1);
    // Float steps in this order; the sensor's reference reading is in tenths of a MHz.
    float f = static_cast<float>(iRaw) / 10.0f;
    // The field holds the divider minus one, so the divisor runs from 1 to 4 and is never zero.
    f = f / static_cast<float>(pstEbd->anaConfig.bits.pll_prediv + 1);
    f = f * static_cast<float>(pstEbd->anaConfig.bits.pll_fbdiv);
    f = f * 2.0f;
    return static_cast<int>(std::round(f));
}

float PRE_CalcModFreqsMHzFromEbd_7340(const EMBEDDED_DATA_t* pstEbd, float fMaxFreq) {
    if (pstEbd->PhaseCtrl1.bits.seq_work_mode != 0) return 0.0f;
    const unsigned s = pstEbd->SeqCtrl2.bits.seq_mode_freq_sel;
    if (s == 3) {
        const unsigned d = pstEbd->SeqCtrl2.bits.seq_mod_freq;
        return d == 0 ? 0.0f : fMaxFreq * 0.25f / static_cast<float>(d);
    }
    // Selectors 0, 1 and 2 divide by 4, 6 and 10, so 960 MHz gives 240, 160 and 96. Selector 3 is
    // handled above with its own divisor: seq_mod_freq 2 gives 960 / 4 / 2 = 120.
    return fMaxFreq / static_cast<float>((1u << (s + 1)) + 2u);
}

unsigned short PRE_CalcIntTimeUSFromEbd_7340(const EMBEDDED_DATA_t* pstEbd, float fMaxFreq) {
    // One count lasts 40 / M microseconds. With a tiny maximum frequency (an embedded value
    // of 1 or 2 MHz) the product leaves 16 bits, so it is clamped; no frequency gives no time.
    if (!(fMaxFreq > 0.0f)) return 0;
    const unsigned duty = pstEbd->seq_int_duty[0] | (static_cast<unsigned>(pstEbd->seq_int_duty[1]) << 8);
    // Adding 0.5 makes the truncating cast round to nearest: 24000 counts at 960 MHz give 1000.5,
    // returned as 1000.
    const float t = 40.0f / fMaxFreq * 1000.0f * static_cast<float>(duty) / 1000.0f + 0.5f;
    // The negated test also catches NaN, so the cast below sees only values that fit 16 bits.
    if (!(t < 65535.0f)) return 65535;
    return static_cast<unsigned short>(t);
}

unsigned short PRE_GetPixelRoiStartXFromEbd_7340(const EMBEDDED_DATA_t* pstEbd) { return pstEbd->x_start; }
unsigned short PRE_GetPixelRoiStartYFromEbd_7340(const EMBEDDED_DATA_t* pstEbd) { return pstEbd->y_start; }
unsigned char PRE_GetPixelLowResoStepXFromEbd_7340(const EMBEDDED_DATA_t* pstEbd) { return pstEbd->x_step; }
unsigned char PRE_GetPixelLowResoStepYFromEbd_7340(const EMBEDDED_DATA_t* pstEbd) { return pstEbd->y_step; }

CORR_PIXEL_MIRROR_MODE PRE_GetPixelMirrorModFromEbd_7340(const EMBEDDED_DATA_t* pstEbd) {
    const unsigned v = pstEbd->MirrorConfig.bits.v_mirror + 2u * pstEbd->MirrorConfig.bits.h_mirror;
    switch (v) {
        case 1: return CORR_PIXEL_MIRROR_UD;
        case 2: return CORR_PIXEL_MIRROR_LR;
        case 3: return CORR_PIXEL_MIRROR_UDLR;
        default: return CORR_PIXEL_MIRROR_OFF;
    }
}

CORR_PIXEL_PHASE_MODE PRE_GetPhaseModeFromEbd_7340(const EMBEDDED_DATA_t* pstEbd) {
    // out_mode 0 to 3 gives 16, 8, 4 and 2 phases; larger values shift down to 1 or 0 and fall to
    // OFF.
    switch (16u >> pstEbd->MIXDRV_OUTMODE.bits.out_mode) {
        case 16: return CORR_PIXEL_PHASE_MODE_16;
        case 8: return CORR_PIXEL_PHASE_MODE_8;
        case 4: return CORR_PIXEL_PHASE_MODE_4;
        case 2: return CORR_PIXEL_PHASE_MODE_2;
        default: return CORR_PIXEL_PHASE_MODE_OFF;
    }
}

unsigned int PRE_GetFrameIDFromEbd_7340(const EMBEDDED_DATA_t* pstEbd) { return pstEbd->depth_map_cnt; }

float PRE_GetTSensorDEGFromEbd_7340(const EMBEDDED_DATA_t* pstEbd) {
    return static_cast<float>(pstEbd->TsensorData.bits.tsensor_data);
}

float PRE_GetTDriverDEG_GUANGZI3021(const EMBEDDED_DATA_t* pstEbd) {
    // Only the low 10 bits count: a word of 300 gives 300 * 0.1852 - 29.815, about 25.7 degrees.
    return static_cast<float>(static_cast<double>(DriverWord(pstEbd) & 0x3FFu) * 0.1852 - 29.815);
}

float PRE_GetTDriverDEG_JUYOUOPN7011(const EMBEDDED_DATA_t* pstEbd) {
    return static_cast<float>(pstEbd->SPI_RX_BUFFER[32]);
}

float PRE_GetTDriverDEG_ICHAUSTMP122(const EMBEDDED_DATA_t* pstEbd) {
    // Two's complement reading, 0.5 degree per bit 6: a first byte of 128 or more is below
    // zero and is decoded as such (arithmetic shifts of the signed word).
    const int d = static_cast<int16_t>(static_cast<uint16_t>(DriverWord(pstEbd)));
    // The shift rounds down and the half degree is added back, which also works below zero: 0x1940
    // gives 50 + 0.5, and 0xFFC0 gives -1 + 0.5 = -0.5.
    return static_cast<float>(d >> 7) + 0.5f * static_cast<float>((d >> 6) & 1);
}

float PRE_GetTDriverDEGFromEbd_7340(const EMBEDDED_DATA_t* pstEbd, BBOOL /*bIsAddInfo*/, T_DRIVER_TYPE eTDriverType) {
    switch (eTDriverType) {
        case T_DRIVER_JUYOUOPN7011: return PRE_GetTDriverDEG_JUYOUOPN7011(pstEbd);
        case T_DRIVER_ICHAUSTMP122: return PRE_GetTDriverDEG_ICHAUSTMP122(pstEbd);
        default: return PRE_GetTDriverDEG_GUANGZI3021(pstEbd);
    }
}

float PRE_CalcWorkTemperature(const int* piTemps, int iLen, int iInTempUnit) {
    if (piTemps == nullptr) return 0.0f;
    const bool positiveOnly = iInTempUnit == 2 || iInTempUnit == 3;
    long long sum = 0;
    int n = 0;
    for (int i = 0; i < iLen; ++i) {
        // For the kelvin units a reading of zero or less is left out of both sum and count, so it
        // cannot pull the mean down.
        if (positiveOnly && piTemps[i] <= 0) continue;
        sum += piTemps[i];
        ++n;
    }
    // The division is done in integers and drops the fraction. In unit 3, readings 300000, 0 and
    // 302000 average to 301000, which becomes 28 degrees.
    const float mean = n == 0 ? 0.0f : static_cast<float>(sum / n);
    switch (iInTempUnit) {
        case 1: return mean * 0.001f;
        case 2: return mean - 273.0f;
        case 3: return mean * 0.001f - 273.0f;
        default: return mean;
    }
}

}  // namespace NAMESPACE_CORR
