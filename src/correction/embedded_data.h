// Embedded data of the time-of-flight sensor: the 116-byte record that follows every sub-frame
// of a burst, its two transport forms (the raw block, or a row of 16-bit add-info words that
// carry one record byte each) and the readers of the fields the correction needs.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "correction/correction_handle.h"
#include "correction/parameter_checks.h"

// The record overlays sensor bytes; multi-byte fields are little-endian on the wire and are read
// through native fields, so the library only builds for little-endian hosts.
static_assert(std::endian::native == std::endian::little, "embedded data needs a little-endian host");

namespace NAMESPACE_CORR {

#pragma pack(push, 1)
// Fields carrying bit fields are unions of the whole value and its bits (bit 0 the least
// significant). The library reads only the PLL dividers, depth_map_cnt, seq_work_mode,
// seq_int_duty, the frequency selectors, the region start and steps, the mirror bits,
// tsensor_data, out_mode and SPI_RX_BUFFER bytes 32..35; the rest is carried for diagnostics.
typedef struct EMBEDDED_DATA_t {
    union {
        uint32_t val;
        struct {
            uint32_t dummy1 : 8;
            uint32_t Pll_locked : 1;
            uint32_t Dll_locked : 1;
            uint32_t Dll_locked_fake : 1;
            uint32_t Dll_clksel : 1;
            uint32_t Dll_lckref : 1;
            uint32_t pll_prediv : 2;
            uint32_t dummy2 : 1;
            uint32_t pll_fbdiv : 7;
            uint32_t dummy3 : 1;
            uint32_t ckcont : 1;
            uint32_t lane_mode : 1;
            uint32_t mipi_vid : 2;
            uint32_t mipi_raw : 2;
            uint32_t dummy4 : 2;
        } bits;
    } anaConfig;
    uint16_t depth_map_cnt;
    uint16_t seq_cnt;
    uint16_t frame_cnt;
    uint16_t subframe_cnt;
    uint8_t phase_cnt;
    uint8_t seq_sel;
    uint8_t seq_schedule;
    uint8_t seq_num[2];
    union {
        uint8_t val;
        struct {
            uint8_t seq_work_mode : 4;
            uint8_t frame_mode : 3;
            uint8_t seq_position : 1;
        } bits;
    } PhaseCtrl1;
    union {
        uint8_t val;
        struct {
            uint8_t frame_int_en : 1;
            uint8_t frame_int_sel : 2;
            uint8_t dummy1 : 5;
        } bits;
    } SeqCtrl1;
    uint8_t seq_int_duty[2];  // one little-endian 16-bit integration count at an odd offset
    union {
        uint8_t val;
        struct {
            uint8_t seq_mod_freq : 4;
            uint8_t seq_mode_freq_sel : 3;
            uint8_t dummy1 : 1;
        } bits;
    } SeqCtrl2;
    union {
        uint8_t val;
        struct {
            uint8_t seq_phase : 5;
            uint8_t dummy2 : 3;
        } bits;
    } SeqCtrl3;
    union {
        uint8_t val;
        struct {
            uint8_t big_packet_en : 1;
            uint8_t big_packet_cfg : 2;
            uint8_t dummy1 : 5;
        } bits;
    } SeqPacket;
    uint16_t burst_num;
    uint16_t x_start;
    uint8_t x_size;
    uint8_t x_step;
    uint16_t y_start;
    uint16_t y_size;
    uint8_t y_step;
    union {
        uint8_t val;
        struct {
            uint8_t v_mirror : 1;
            uint8_t h_mirror : 1;
            uint8_t dummy1 : 6;
        } bits;
    } MirrorConfig;
    union {
        uint16_t val;
        struct {
            uint16_t tsensor_data : 12;
            uint16_t tsensor_en : 1;
            uint16_t tsenso_oc_dis : 1;
            uint16_t dummy1 : 2;
        } bits;
    } TsensorData;
    uint16_t tsensor_oc_data;
    union {
        uint8_t val;
        struct {
            uint8_t mixdrv_dc : 5;
            uint8_t out_mode : 3;
        } bits;
    } MIXDRV_OUTMODE;
    uint8_t led_drv_dc;
    uint8_t SW_ID_LSBs[8];
    uint8_t rx_rpt_prt0;
    uint8_t rx_rpt_prt1;
    uint8_t SPI_RX_BUFFER[64];  // laser-driver bytes read back over SPI; record bytes 52..115
} EMBEDDED_DATA_t;
#pragma pack(pop)

static_assert(offsetof(EMBEDDED_DATA_t, seq_int_duty) == 19 && offsetof(EMBEDDED_DATA_t, x_start) == 26 &&
              offsetof(EMBEDDED_DATA_t, MirrorConfig) == 35 && offsetof(EMBEDDED_DATA_t, MIXDRV_OUTMODE) == 40 &&
              offsetof(EMBEDDED_DATA_t, SPI_RX_BUFFER) == 52);

static_assert(sizeof(EMBEDDED_DATA_t) == kEbdRecordBytes);
// Maximum frequency assumed when a record decodes to 0 MHz.
inline constexpr int kDefaultSensorMaxFreqMHz = 960;

// Decodes one embedded-data block into `pstRecord` without ever writing the block (the caller
// owns it, and a second read must see the same bytes). Raw form: the first 116 bytes of the
// block. Add-info form: word i (little-endian), byte-swapped and right-shifted as the image
// pixels are when `ucEnableDataSwapHighLowBits` is 1, gives record byte i in its low byte. Only
// the `uiEbdBytes` bytes of the block are read; record bytes the block does not reach are 0.
void PRE_DecodeEbdBlock_7340(const char* pcThisEbdBuffer, BBOOL bIsAddInfo, unsigned char ucEnableDataSwapHighLowBits,
                             unsigned char ucDataRightShiftBits, unsigned int uiEbdBytes, EMBEDDED_DATA_t* pstRecord);

// Add-info row to record: record byte i = low byte of little-endian word i, i = 0..115. The
// row must hold 232 bytes.
void PRE_ConvertAddInfoToEbd_7340(const char* pcThisEbdBuffer, unsigned char* pucAddInfoEbdBuffer);

// Field readers. Frequencies in MHz, times in microseconds.
int PRE_GetMaxFrepFromEbd_7340(const EMBEDDED_DATA_t* pstEbd);
float PRE_CalcModFreqsMHzFromEbd_7340(const EMBEDDED_DATA_t* pstEbd, float fMaxFreq);
unsigned short PRE_CalcIntTimeUSFromEbd_7340(const EMBEDDED_DATA_t* pstEbd, float fMaxFreq);
unsigned short PRE_GetPixelRoiStartXFromEbd_7340(const EMBEDDED_DATA_t* pstEbd);
unsigned short PRE_GetPixelRoiStartYFromEbd_7340(const EMBEDDED_DATA_t* pstEbd);
unsigned char PRE_GetPixelLowResoStepXFromEbd_7340(const EMBEDDED_DATA_t* pstEbd);
unsigned char PRE_GetPixelLowResoStepYFromEbd_7340(const EMBEDDED_DATA_t* pstEbd);
CORR_PIXEL_MIRROR_MODE PRE_GetPixelMirrorModFromEbd_7340(const EMBEDDED_DATA_t* pstEbd);
CORR_PIXEL_PHASE_MODE PRE_GetPhaseModeFromEbd_7340(const EMBEDDED_DATA_t* pstEbd);
unsigned int PRE_GetFrameIDFromEbd_7340(const EMBEDDED_DATA_t* pstEbd);
float PRE_GetTSensorDEGFromEbd_7340(const EMBEDDED_DATA_t* pstEbd);
float PRE_GetTDriverDEGFromEbd_7340(const EMBEDDED_DATA_t* pstEbd, BBOOL bIsAddInfo, T_DRIVER_TYPE eTDriverType);
float PRE_GetTDriverDEG_GUANGZI3021(const EMBEDDED_DATA_t* pstEbd);
float PRE_GetTDriverDEG_JUYOUOPN7011(const EMBEDDED_DATA_t* pstEbd);
float PRE_GetTDriverDEG_ICHAUSTMP122(const EMBEDDED_DATA_t* pstEbd);

// Mean of `iLen` temperature readings in `iInTempUnit` (1: milli-degrees, 2: kelvin, 3:
// milli-kelvin, else degrees), in degrees Celsius. Nothing in the library calls it.
float PRE_CalcWorkTemperature(const int* piTemps, int iLen, int iInTempUnit);

}  // namespace NAMESPACE_CORR
