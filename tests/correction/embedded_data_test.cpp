/*
 * Checks how 116-byte embedded data records are decoded and how physical values are computed from
 * them. Test builders pack chosen field values into bytes, the decoder turns those bytes into an
 * EMBEDDED_DATA_t, and getters derive frequencies, times, geometry, modes and temperatures from
 * it. Most tests go through Decode, which reads a plain record; the row tests call the decoder
 * directly to vary layout, byte swapping, shift and length. Expected numbers are written out by
 * hand, so packer and library are held to the tables here and not just to each other. The last
 * test covers a temperature mean that needs no record.
 */
#include "correction/embedded_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "burst_builder.h"

using namespace NAMESPACE_CORR;
using qo_test::EbdFields;

namespace {

// Packs the fields and decodes them as a plain record. The second argument 0 selects that form
// (the row tests pass 1), and the next two, swap flag and shift, matter to rows and stay 0. 116 is
// the size of a full record, so every byte of rec comes from the packed bytes.
EMBEDDED_DATA_t Decode(const EbdFields& f) {
    const auto bytes = qo_test::EncodeEbdRecord(f);
    EMBEDDED_DATA_t rec;
    PRE_DecodeEbdBlock_7340(reinterpret_cast<const char*>(bytes.data()), 0, 0, 0, 116, &rec);
    return rec;
}

}  // namespace

// Every field written by the packer (which knows nothing of the library's record) reads back
// through the record's fields and bit fields.
TEST(EmbeddedData, RecordLayoutMatchesTheSensorBytes) {
    EbdFields f;
    // Neighbouring one-bit flags alternate 1, 0, 1, 0, 1 so that a layout off by one bit gives a
    // different pattern. The 16-bit values further down have two different bytes, such as 0xBEEF
    // and 0x1234, so a wrong byte order also shows.
    f.ana_dummy1 = 0x5A, f.Pll_locked = 1, f.Dll_locked = 0, f.Dll_locked_fake = 1, f.Dll_clksel = 0, f.Dll_lckref = 1;
    f.pll_prediv = 2, f.ana_dummy2 = 1, f.pll_fbdiv = 0x55, f.ana_dummy3 = 0, f.ckcont = 1, f.lane_mode = 0;
    f.mipi_vid = 2, f.mipi_raw = 1, f.ana_dummy4 = 3;
    f.depth_map_cnt = 0xBEEF, f.seq_cnt = 0x1234, f.frame_cnt = 0x4321, f.subframe_cnt = 7;
    f.phase_cnt = 3, f.seq_sel = 4, f.seq_schedule = 5, f.seq_num = 0xA1B2;
    f.seq_work_mode = 9, f.frame_mode = 5, f.seq_position = 1;
    f.frame_int_en = 1, f.frame_int_sel = 2, f.seqctrl1_dummy1 = 0x15;
    f.seq_int_duty = 0xC0DE;
    f.seq_mod_freq = 0xB, f.seq_mode_freq_sel = 6, f.seqctrl2_dummy1 = 1;
    f.seq_phase = 0x13, f.seqctrl3_dummy2 = 5;
    f.big_packet_en = 1, f.big_packet_cfg = 3, f.seqpacket_dummy1 = 0x11;
    f.burst_num = 0x0102, f.x_start = 0x0203, f.x_size = 0x44, f.x_step = 0x45;
    f.y_start = 0x0304, f.y_size = 0x0405, f.y_step = 0x46;
    f.v_mirror = 1, f.h_mirror = 0, f.mirror_dummy1 = 0x2A;
    f.tsensor_data = 0xABC, f.tsensor_en = 1, f.tsenso_oc_dis = 0, f.tsensor_dummy1 = 2;
    f.tsensor_oc_data = 0x7788, f.mixdrv_dc = 0x1D, f.out_mode = 6, f.led_drv_dc = 0x99;
    for (int i = 0; i < 8; ++i) f.SW_ID_LSBs[i] = static_cast<uint8_t>(0x10 + i);
    f.rx_rpt_prt0 = 0x61, f.rx_rpt_prt1 = 0x62;
    for (int i = 0; i < 64; ++i) f.SPI_RX_BUFFER[i] = static_cast<uint8_t>(0x80 + i);

    const EMBEDDED_DATA_t r = Decode(f);
    const auto& a = r.anaConfig.bits;
    EXPECT_EQ(a.dummy1, 0x5Au);
    // Weights each flag by its own power of two, so one comparison checks all five: 1 + 0 + 4 + 0
    // + 16 = 21.
    EXPECT_EQ(a.Pll_locked + 2 * a.Dll_locked + 4 * a.Dll_locked_fake + 8 * a.Dll_clksel + 16 * a.Dll_lckref, 21u);
    EXPECT_EQ(a.pll_prediv, 2u);
    EXPECT_EQ(a.dummy2, 1u);
    EXPECT_EQ(a.pll_fbdiv, 0x55u);
    // Only ckcont is set among these three flags, and its weight is 2.
    EXPECT_EQ(a.dummy3 + 2 * a.ckcont + 4 * a.lane_mode, 2u);
    EXPECT_EQ(a.mipi_vid, 2u);
    EXPECT_EQ(a.mipi_raw, 1u);
    EXPECT_EQ(a.dummy4, 3u);
    EXPECT_EQ(r.depth_map_cnt, 0xBEEF);
    EXPECT_EQ(r.seq_cnt, 0x1234);
    EXPECT_EQ(r.frame_cnt, 0x4321);
    EXPECT_EQ(r.subframe_cnt, 7);
    EXPECT_EQ(r.phase_cnt, 3);
    EXPECT_EQ(r.seq_sel, 4);
    EXPECT_EQ(r.seq_schedule, 5);
    // seq_num is held as two bytes, low byte first: 0xB2 | 0xA1 << 8 gives 0xA1B2. seq_int_duty
    // below is put together the same way.
    EXPECT_EQ(r.seq_num[0] | r.seq_num[1] << 8, 0xA1B2);
    EXPECT_EQ(r.PhaseCtrl1.bits.seq_work_mode, 9);
    EXPECT_EQ(r.PhaseCtrl1.bits.frame_mode, 5);
    EXPECT_EQ(r.PhaseCtrl1.bits.seq_position, 1);
    EXPECT_EQ(r.SeqCtrl1.bits.frame_int_en, 1);
    EXPECT_EQ(r.SeqCtrl1.bits.frame_int_sel, 2);
    EXPECT_EQ(r.SeqCtrl1.bits.dummy1, 0x15);
    EXPECT_EQ(r.seq_int_duty[0] | r.seq_int_duty[1] << 8, 0xC0DE);
    EXPECT_EQ(r.SeqCtrl2.bits.seq_mod_freq, 0xB);
    EXPECT_EQ(r.SeqCtrl2.bits.seq_mode_freq_sel, 6);
    EXPECT_EQ(r.SeqCtrl2.bits.dummy1, 1);
    EXPECT_EQ(r.SeqCtrl3.bits.seq_phase, 0x13);
    EXPECT_EQ(r.SeqCtrl3.bits.dummy2, 5);
    EXPECT_EQ(r.SeqPacket.bits.big_packet_en, 1);
    EXPECT_EQ(r.SeqPacket.bits.big_packet_cfg, 3);
    EXPECT_EQ(r.SeqPacket.bits.dummy1, 0x11);
    EXPECT_EQ(r.burst_num, 0x0102);
    EXPECT_EQ(r.x_start, 0x0203);
    EXPECT_EQ(r.x_size, 0x44);
    EXPECT_EQ(r.x_step, 0x45);
    EXPECT_EQ(r.y_start, 0x0304);
    EXPECT_EQ(r.y_size, 0x0405);
    EXPECT_EQ(r.y_step, 0x46);
    EXPECT_EQ(r.MirrorConfig.bits.v_mirror, 1);
    EXPECT_EQ(r.MirrorConfig.bits.h_mirror, 0);
    EXPECT_EQ(r.MirrorConfig.bits.dummy1, 0x2A);
    EXPECT_EQ(r.TsensorData.bits.tsensor_data, 0xABC);
    EXPECT_EQ(r.TsensorData.bits.tsensor_en, 1);
    EXPECT_EQ(r.TsensorData.bits.tsenso_oc_dis, 0);
    EXPECT_EQ(r.TsensorData.bits.dummy1, 2);
    EXPECT_EQ(r.tsensor_oc_data, 0x7788);
    EXPECT_EQ(r.MIXDRV_OUTMODE.bits.mixdrv_dc, 0x1D);
    EXPECT_EQ(r.MIXDRV_OUTMODE.bits.out_mode, 6);
    EXPECT_EQ(r.led_drv_dc, 0x99);
    EXPECT_EQ(r.SW_ID_LSBs[7], 0x17);
    EXPECT_EQ(r.rx_rpt_prt0, 0x61);
    EXPECT_EQ(r.rx_rpt_prt1, 0x62);
    EXPECT_EQ(r.SPI_RX_BUFFER[0], 0x80);
    // The last element proves the array's full extent: 0x80 + 63 = 0xBF.
    EXPECT_EQ(r.SPI_RX_BUFFER[63], 0xBF);
}

// The expected values follow reading * fbdiv / (5 * (prediv + 1)), rounded to the nearest integer:
// 240 * 20 / 5 = 960, and prediv 1 halves it to 480. The largest case, 2047 * 127 / 5 = 51993.8,
// gives 51994, which would not fit a signed 16-bit result.
TEST(EmbeddedData, MaximumFrequencyDecoding) {
    struct Case {
        unsigned reading, prediv, fbdiv;
        int mhz;
    } cases[] = {
        {240, 0, 20, 960},  // bytes 86 = 0x01, 87 = 0xE0
        {240, 1, 20, 480},
        {0, 0, 20, 0},
        {50, 3, 1, 3},  // 2.5 rounds away from zero
        {2047, 0, 127, 51994},
    };
    for (const auto& c : cases) {
        EbdFields f;
        f.SetPll(c.reading, c.prediv, c.fbdiv);
        const auto rec = Decode(f);
        EXPECT_EQ(PRE_GetMaxFrepFromEbd_7340(&rec), c.mhz) << c.reading << "/" << c.prediv;
    }
    // Pins the packer's own bytes, since an error shared by packer and decoder would cancel out in
    // the loop above. The reading 240 is stored doubled, as 480 = 0x01E0, with the high byte
    // first.
    EbdFields f;
    f.SetPll(240, 0, 20);
    const auto bytes = qo_test::EncodeEbdRecord(f);
    EXPECT_EQ(bytes[86], 0x01);
    EXPECT_EQ(bytes[87], 0xE0);
}

// The modulation frequency is max_freq over a divisor chosen by sel. The expected values fit
// 2^(sel + 1) + 2, so sel 0, 1, 2, 4 and 7 divide by 4, 6, 10, 34 and 258 and ignore div. With sel
// 3 the divisor is 4 * div: div 15 gives 960 / 60 = 16, and div 0 must yield 0 instead of a
// division by zero. Work mode 1 also yields 0.
TEST(EmbeddedData, FrequencyAndIntegrationTimeDecoding) {
    struct Case {
        int work_mode, sel, div;
        float max_freq, mhz;
    } freqs[] = {
        {0, 0, 0, 960, 240}, {0, 1, 0, 960, 160}, {0, 2, 0, 960, 96}, {0, 3, 1, 960, 240}, {0, 3, 15, 960, 16},
        {0, 3, 0, 960, 0},   {0, 4, 0, 960, 960.f / 34}, {0, 7, 9, 960, 960.f / 258}, {1, 0, 0, 960, 0}, {0, 1, 0, 600, 100},
    };
    for (const auto& c : freqs) {
        EbdFields f;
        f.seq_work_mode = c.work_mode, f.seq_mode_freq_sel = c.sel, f.seq_mod_freq = c.div;
        const auto rec = Decode(f);
        EXPECT_FLOAT_EQ(PRE_CalcModFreqsMHzFromEbd_7340(&rec, c.max_freq), c.mhz) << c.work_mode << c.sel << c.div;
    }
    // The expected time is duty * 40 / max_freq in microseconds, rounded by adding 0.5 and
    // truncating: 24000 * 40 / 960 = 1000, while 13 gives 0.54 and so 1. Results stop at 65535:
    // 4000 * 40 / 2 = 80000 would wrap to 14464 in 16 bits. A max_freq of 0 returns 0.
    struct TimeCase {
        unsigned duty;
        float max_freq;
        unsigned us;
    } times[] = {
        {24000, 960, 1000}, {0, 960, 0},         {11, 960, 0},  // 0.458 + 0.5 truncates to 0
        {13, 960, 1},       {1000, 2, 20000},     {65535, 1, 65535},  // a tiny PLL clamps instead of wrapping
        {4000, 2, 65535},   {65535, 40, 65535}, {100, 0, 0},
    };
    for (const auto& c : times) {
        EbdFields f;
        f.seq_int_duty = static_cast<uint16_t>(c.duty);
        const auto rec = Decode(f);
        EXPECT_EQ(PRE_CalcIntTimeUSFromEbd_7340(&rec, c.max_freq), c.us) << c.duty << " @ " << c.max_freq;
    }
}

// Getters must hand back the stored values unchanged, including a step of 0 and a count near the
// 16-bit limit. The sensor temperature is the plain 12-bit reading, 0xABC = 2748; the enable and
// dummy bits are set beside it to show that they are masked off.
TEST(EmbeddedData, GeometryModesAndIdsDecoding) {
    EbdFields f;
    f.x_start = 320, f.y_start = 241, f.x_step = 0, f.y_step = 2, f.depth_map_cnt = 0xFFFE;
    f.tsensor_data = 0xABC, f.tsensor_en = 1, f.tsensor_dummy1 = 3;
    auto rec = Decode(f);
    EXPECT_EQ(PRE_GetPixelRoiStartXFromEbd_7340(&rec), 320);
    EXPECT_EQ(PRE_GetPixelRoiStartYFromEbd_7340(&rec), 241);
    EXPECT_EQ(PRE_GetPixelLowResoStepXFromEbd_7340(&rec), 0);
    EXPECT_EQ(PRE_GetPixelLowResoStepYFromEbd_7340(&rec), 2);
    EXPECT_EQ(PRE_GetFrameIDFromEbd_7340(&rec), 0xFFFEu);
    EXPECT_FLOAT_EQ(PRE_GetTSensorDEGFromEbd_7340(&rec), 2748.0f);

    const CORR_PIXEL_MIRROR_MODE mirrors[] = {CORR_PIXEL_MIRROR_OFF, CORR_PIXEL_MIRROR_UD, CORR_PIXEL_MIRROR_LR,
                                              CORR_PIXEL_MIRROR_UDLR};
    for (int v = 0; v < 2; ++v) {
        for (int h = 0; h < 2; ++h) {
            // Setting all the dummy bits shows that only the two mirror bits pick the mode. The
            // table index is v + 2 * h, so v alone selects UD and h alone LR.
            f.v_mirror = v, f.h_mirror = h, f.mirror_dummy1 = 0x3F;
            rec = Decode(f);
            EXPECT_EQ(PRE_GetPixelMirrorModFromEbd_7340(&rec), mirrors[v + 2 * h]);
        }
    }
    const CORR_PIXEL_PHASE_MODE phases[] = {CORR_PIXEL_PHASE_MODE_16, CORR_PIXEL_PHASE_MODE_8, CORR_PIXEL_PHASE_MODE_4,
                                            CORR_PIXEL_PHASE_MODE_2,  CORR_PIXEL_PHASE_MODE_OFF, CORR_PIXEL_PHASE_MODE_OFF,
                                            CORR_PIXEL_PHASE_MODE_OFF, CORR_PIXEL_PHASE_MODE_OFF};
    for (int m = 0; m < 8; ++m) {
        // mixdrv_dc shares a bit-field group with out_mode, so filling it with ones would expose a
        // decoder that lets it leak in. Values 4 to 7 of out_mode all map to OFF.
        f.out_mode = m, f.mixdrv_dc = 0x1F;
        rec = Decode(f);
        EXPECT_EQ(PRE_GetPhaseModeFromEbd_7340(&rec), phases[m]) << m;
    }
}

// The driver type decides how the same 16-bit word is read. The expected values 25.745 at 300 and
// -29.815 at 0 fit 0.1852 * word - 29.815, and an unknown or unlisted type, such as 9, uses that
// conversion too. Another type takes whole degrees from the high byte, so 0x2AFF is 0x2A = 42. The
// last one counts signed steps of 1/128 degree: 0xFFC0 is -64, hence -0.5.
TEST(EmbeddedData, DriverTemperatureDecoding) {
    struct Case {
        T_DRIVER_TYPE type;
        uint16_t word;
        float deg;
    } cases[] = {
        {T_DRIVER_GUANGZI3021, 300, 25.745f},
        {T_DRIVER_GUANGZI3021, 0xFC00 | 300, 25.745f},  // only the low 10 bits count
        {T_DRIVER_UNKNOWN, 300, 25.745f},
        {static_cast<T_DRIVER_TYPE>(9), 0, -29.815f},
        {T_DRIVER_JUYOUOPN7011, 0x2AFF, 42.0f},
        {T_DRIVER_ICHAUSTMP122, 25 * 128, 25.0f},
        {T_DRIVER_ICHAUSTMP122, 25 * 128 + 64, 25.5f},
        {T_DRIVER_ICHAUSTMP122, 0xFF80, -1.0f},  // below zero: two's complement
        {T_DRIVER_ICHAUSTMP122, 0xFFC0, -0.5f},
    };
    for (const auto& c : cases) {
        EbdFields f;
        f.SetDriverWord(c.word);
        const auto rec = Decode(f);
        EXPECT_NEAR(PRE_GetTDriverDEGFromEbd_7340(&rec, 1, c.type), c.deg, 1e-4) << c.type << " " << c.word;
    }
}

TEST(EmbeddedData, AddInfoRowDecodesWithoutTouchingTheCallersBlock) {
    EbdFields f = qo_test::SensorRecord(77);
    f.x_start = 0x1FF, f.v_mirror = 1;
    const auto want = qo_test::EncodeEbdRecord(f);
    for (unsigned shift : {0u, 4u, 8u}) {
        for (bool swapped : {false, true}) {
            // Shifts are tried only together with swapping, which leaves four combinations:
            // unswapped with shift 0, and swapped with 0, 4 and 8.
            if (!swapped && shift != 0) continue;
            SCOPED_TRACE(testing::Message() << "swapped " << swapped << " shift " << shift);
            const auto row = qo_test::EncodeAddInfoRow(want, 240, swapped, shift);
            // The decoder works on this copy while row stays as the reference. Swapping bytes in
            // place would make the second pass decode wrongly and the final comparison fail.
            auto block = row;
            // Reading the same block twice gives the same record, and the block is unchanged.
            for (int pass = 0; pass < 2; ++pass) {
                EMBEDDED_DATA_t rec;
                PRE_DecodeEbdBlock_7340(reinterpret_cast<const char*>(block.data()), 1, swapped ? 1 : 0,
                                        static_cast<unsigned char>(shift), 240, &rec);
                EXPECT_EQ(std::memcmp(&rec, want.data(), 116), 0) << "pass " << pass;
            }
            EXPECT_EQ(block, row);
        }
    }
    // The converter takes no lengths, so the caller must supply both sizes: a row uses two bytes
    // per record byte, 232 in and 116 out.
    std::vector<unsigned char> converted(116);
    const auto plain = qo_test::EncodeAddInfoRow(want, 232);
    PRE_ConvertAddInfoToEbd_7340(reinterpret_cast<const char*>(plain.data()), converted.data());
    EXPECT_TRUE(std::equal(converted.begin(), converted.end(), want.begin()));
}

TEST(EmbeddedData, ShortBlocksAreReadOnlyAsFarAsTheyGo) {
    const auto want = qo_test::EncodeEbdRecord(qo_test::SensorRecord(5));
    // Exact-size heap blocks: reading past them would trip the address sanitizer.
    std::vector<char> raw(want.begin(), want.begin() + 40);
    EMBEDDED_DATA_t rec;
    PRE_DecodeEbdBlock_7340(raw.data(), 0, 0, 0, 40, &rec);
    EXPECT_EQ(std::memcmp(&rec, want.data(), 40), 0);
    // rec starts uninitialized, so this zero has to come from the decoder, which clears what a
    // short block does not supply.
    EXPECT_EQ(rec.SPI_RX_BUFFER[35], 0);

    const auto row = qo_test::EncodeAddInfoRow(want, 232);
    std::vector<char> short_row(row.begin(), row.begin() + 100);
    PRE_DecodeEbdBlock_7340(short_row.data(), 1, 0, 0, 100, &rec);
    // 100 row bytes carry 50 record bytes, so only that many can match.
    EXPECT_EQ(std::memcmp(&rec, want.data(), 50), 0);
    EXPECT_EQ(rec.x_start, 0);
}

// The third argument names the unit of the inputs: 1 is thousandths of a degree, 2 is kelvin and 0
// is whole degrees. In the kelvin case two entries count, (300 + 302) / 2 = 301, and subtracting
// 273, not 273.15, gives 28. A null array returns 0 even with a count of 2.
TEST(EmbeddedData, WorkTemperatureMean) {
    const int milli[] = {25000, 27000};
    EXPECT_FLOAT_EQ(PRE_CalcWorkTemperature(milli, 2, 1), 26.0f);
    const int kelvin[] = {300, 0, -4, 302};
    EXPECT_FLOAT_EQ(PRE_CalcWorkTemperature(kelvin, 4, 2), 28.0f);  // entries <= 0 ignored
    const int deg[] = {3, 4};
    EXPECT_FLOAT_EQ(PRE_CalcWorkTemperature(deg, 2, 0), 3.0f);  // integer mean
    EXPECT_FLOAT_EQ(PRE_CalcWorkTemperature(nullptr, 2, 0), 0.0f);
}
