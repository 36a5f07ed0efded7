// Pieces the correction library's fuzz targets share: a private working directory for the text
// logs, sensor bursts whose every block carries a valid record, output buffer types and dynamic
// records from the input, and an output record of caller descriptors whose buffers are exactly
// as large as the largest image a handle of the given size may write.
#pragma once

#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "burst_builder.h"
#include "fuzz_bytes.h"
#include "qo_correction.h"
#include "scoped_cost_clock.h"

namespace qo_fuzz {

// The exported calls write their logs (switch 1) into the working directory: each input runs in
// a directory of the fuzz process's own, made once, and libFuzzer gets its own back afterwards
// (it reads the corpus and writes findings by relative paths).
class PrivateWorkDir {
public:
    PrivateWorkDir() : previous_(std::filesystem::current_path()) {
        static const std::filesystem::path dir = [] {
            std::string tmpl = (std::filesystem::temp_directory_path() / "qo_fuzz_XXXXXX").string();
            if (mkdtemp(tmpl.data()) == nullptr) std::abort();
            return std::filesystem::path(tmpl);
        }();
        std::filesystem::current_path(dir);
    }
    ~PrivateWorkDir() { std::filesystem::current_path(previous_); }
    PrivateWorkDir(const PrivateWorkDir&) = delete;
    PrivateWorkDir& operator=(const PrivateWorkDir&) = delete;

private:
    std::filesystem::path previous_;
};

// The cost times of one input, read from a clock that counts its own reads from 0 instead of the
// wall clock: the times feed branches (the minimum and maximum of the cost report), and times
// that follow the machine's load would make two stretches of the same fixed runs take different
// inputs into their corpora.
class CountedCostClock {
public:
    CountedCostClock() : clock_(&Read) { reads_ = 0; }

private:
    static int64_t Read() { return ++reads_; }
    static inline int64_t reads_ = 0;
    qo_test::ScopedCostClock clock_;
};

// Keeps a value the optimiser would otherwise drop (the sums of the handed-out images).
inline volatile unsigned gKeep = 0;

// Frequency selector fields of a record: the sensor names 240, 160 or 96 MHz, or 240 / d MHz
// for a divider d; the library snaps whatever it gets to a frequency it can make.
inline void SetFrequencySelector(qo_test::EbdFields& f, uint8_t selector) {
    f.seq_mode_freq_sel = static_cast<uint8_t>(selector & 7);
    f.seq_mod_freq = static_cast<uint8_t>(selector >> 4);
}

// Writes a raw 116-byte record into block i in the burst's own form (add-info rows spread it one
// byte per 16-bit word).
inline void WriteRecord(qo_test::Burst& b, int i, const qo_test::EbdRecord& rec, bool swapped, unsigned shift) {
    char* block = b.Block(i);
    if (block == nullptr) return;
    const unsigned bytes = b.shape().ebdBytes;
    if (b.shape().placement == CORR_ADDINFO_AFTER_IMG) {
        const std::vector<uint8_t> row = qo_test::EncodeAddInfoRow(rec, bytes, swapped, shift > 8 ? 8 : shift);
        std::memcpy(block, row.data(), row.size());
    } else {
        std::memcpy(block, rec.data(), bytes < rec.size() ? bytes : rec.size());
    }
}

// The record of sub-frame i of a use case: the sensor's normal record, with the frequency of the
// slot the sub-frame belongs to (phases and background phases of slot f; gray and background
// sub-frames carry slot 0's).
inline qo_test::EbdRecord SubFrameRecord(CORR_USECASE_ID usecase, unsigned char phases, int i,
                                         const std::array<uint8_t, 4>& selectors, uint16_t frameId) {
    qo_test::EbdFields f = qo_test::SensorRecord(frameId);
    f.subframe_cnt = static_cast<uint16_t>(i);
    uint8_t selector = selectors[0];
    const auto id = static_cast<unsigned char>(usecase);
    for (int slot = 0; slot < 4; ++slot) {
        for (signed char first : {qotcorrGetUsecaseThisFreq1stPhIdx(id, phases, slot),
                                  qotcorrGetUsecaseThisFreq1stBgPhIdx(id, phases, slot)}) {
            if (first >= 0 && i >= first && i < first + phases) selector = selectors[slot];
        }
    }
    SetFrequencySelector(f, selector);
    return qo_test::EncodeEbdRecord(f);
}

// A burst whose pixels repeat `pixels` (mid-scale when empty) and whose blocks all carry their
// sub-frame's record.
inline qo_test::Burst MakeBurst(CORR_USECASE_ID usecase, unsigned char phases, const qo_test::BurstShape& shape,
                                const std::array<uint8_t, 4>& selectors, const uint8_t* pixels, std::size_t pixelBytes,
                                bool swapped = false, unsigned shift = 0) {
    qo_test::Burst b = qo_test::Burst::ForUsecase(usecase, phases, shape);
    std::size_t at = 0;
    for (int i = 0; i < b.shape().subFrames; ++i) {
        uint16_t* img = b.Image(i);
        for (int k = 0; k < b.Pixels(); ++k) {
            if (pixelBytes < 2) {
                img[k] = 2048;
                continue;
            }
            img[k] = static_cast<uint16_t>(pixels[at % pixelBytes] | pixels[(at + 1) % pixelBytes] << 8);
            at += 2;
        }
        WriteRecord(b, i, SubFrameRecord(usecase, phases, i, selectors, 7), swapped, shift);
    }
    return b;
}

// The smallest embedded-data block the placement accepts, plus `extraWords` 16-bit words.
inline unsigned EbdBytesFor(CORR_EBD_TYPE placement, unsigned extraWords) {
    switch (placement) {
        case CORR_NO_EBD: return 0;
        case CORR_ADDINFO_AFTER_IMG: return 232 + 2 * extraWords;
        default: return 116 + 2 * extraWords;
    }
}

// Images of an output record, in the fixed record's order of buffer types (the background twice).
enum OutImage { kPointCloud, kDepth, kAmp, kGray, kBg0, kBg1, kConfidence, kFlag, kOutImages };

// Bytes per pixel of the largest data type an image may be handed out as.
constexpr int kMaxBytesPerPixel[kOutImages] = {16, 2, 2, 2, 2, 2, 1, 1};

// A caller's output record: descriptors that may be missing, of any buffer type (unknown ones
// too), with or without a buffer of the caller. A caller's buffer holds the largest image a
// handle of up to `maxPixels` output pixels writes into it, and no byte more.
struct OutputRecord {
    explicit OutputRecord(int maxPixels) : maxPixels_(maxPixels) {
        for (int i = 0; i < kOutImages; ++i) {
            images[i].eBufferType = OIMG_BUFFER_INNER;
            *Slot(i) = &images[i];
        }
    }
    CORR_OIMG** Slot(int i) {
        CORR_OIMG** slots[kOutImages] = {&out.pstOutPointCloud, &out.pstOutDepth, &out.pstOutAmp,
                                         &out.pstOutGray,       &out.pstOutBg[0], &out.pstOutBg[1],
                                         &out.pstOutConfidence, &out.pstOutFlag};
        return slots[i];
    }
    // One byte per image: bit 0 drops the descriptor, bits 1..2 its type (3: the unknown 7),
    // bit 3 hands it the caller's buffer, bit 4 takes the buffer away, bits 5..7 unchanged.
    // A descriptor labelled USER holds this record's own buffer or none: the pointer a library
    // left in it (an image of a handle perhaps released since) is not the caller's to offer,
    // and labelling freed memory as one's own is a caller fault no library can see.
    void Edit(int i, uint8_t how) {
        if (how & 1) {
            *Slot(i) = nullptr;
            return;
        }
        *Slot(i) = &images[i];
        const int type = (how >> 1) & 3;
        images[i].eBufferType = static_cast<OUT_IMAGE_BUFFER_TYPE>(type == 3 ? 7 : type);
        if (how & 8) {
            if (!buffers_[i]) buffers_[i] = std::make_unique<char[]>(Bytes(i));
            images[i].pcBuffer = buffers_[i].get();
        } else if (how & 16) {
            images[i].pcBuffer = nullptr;
        }
        if (images[i].eBufferType == OIMG_BUFFER_USER && images[i].pcBuffer != buffers_[i].get())
            images[i].pcBuffer = nullptr;
    }
    std::size_t Bytes(int i) const { return static_cast<std::size_t>(maxPixels_) * kMaxBytesPerPixel[i]; }

    // Reads every byte of every image a successful frame handed out (and the parameter line),
    // so that a pointer into freed or foreign memory shows. Backgrounds the handle's use case
    // does not have are not reconciled and are skipped.
    unsigned ReadHandedOut(int backgrounds) const {
        unsigned sum = 0;
        for (int i = 0; i < kOutImages; ++i) {
            if ((i == kBg0 && backgrounds < 1) || (i == kBg1 && backgrounds < 2)) continue;
            const CORR_OIMG* img = const_cast<OutputRecord*>(this)->Slot(i)[0];
            if (img == nullptr || img->eBufferType == OIMG_BUFFER_NULL || img->pcBuffer == nullptr) continue;
            int bpp = 0;
            switch (img->eDataType) {
                case OIMG_DTYPE_UINT8:
                case OIMG_DTYPE_FLAG: bpp = 1; break;
                case OIMG_DTYPE_UINT16:
                case OIMG_DTYPE_DEPTH16: bpp = 2; break;
                case OIMG_DTYPE_PC32F: bpp = 12; break;
                case OIMG_DTYPE_DEPTH_POINT_CLOUD: bpp = 16; break;
                default: break;
            }
            const std::size_t n = static_cast<std::size_t>(img->usWidth) * img->usHeight * bpp;
            for (std::size_t k = 0; k < n; ++k) sum += static_cast<unsigned char>(img->pcBuffer[k]);
        }
        for (unsigned k = 0; out.pcOutParasLn != nullptr && k < out.usOutParasLnBytes; ++k) {
            sum += static_cast<unsigned char>(out.pcOutParasLn[k]);
        }
        return sum;
    }

    CORR_OIMG images[kOutImages]{};
    CORR_OUTDATAS out{};

private:
    int maxPixels_;
    std::unique_ptr<char[]> buffers_[kOutImages];
};

// Fixed buffer types from 2 bits per image (3: an invalid value the check replaces).
inline void SetDeclaredTypes(CORR_FIXPARA& fix, uint16_t bits) {
    OUT_IMAGE_BUFFER_TYPE* types[] = {&fix.eOutBufferType_PointCloud, &fix.eOutBufferType_Depth,
                                      &fix.eOutBufferType_Amp,        &fix.eOutBufferType_Gray,
                                      &fix.eOutBufferType_Bg,         &fix.eOutBufferType_Confidence,
                                      &fix.eOutBufferType_Flag};
    for (OUT_IMAGE_BUFFER_TYPE* t : types) {
        *t = static_cast<OUT_IMAGE_BUFFER_TYPE>(bits & 3);
        bits >>= 2;
    }
}

// A dynamic record: none, the defaults with switches from the bytes, or raw bytes.
struct DynamicChoice {
    CORR_DYNPARA record{};
    bool given = true;
};
inline DynamicChoice TakeDynamic(FuzzBytes& r) {
    DynamicChoice d;
    const uint8_t how = r.Byte();
    if (how % 3 == 0) {
        d.given = false;
    } else if (how % 3 == 1) {
        uint16_t bits = r.Take<uint16_t>();
        d.record.ucEnableCorrBP = d.record.ucEnableCorrLen = d.record.ucEnableCorrT = 1;
        d.record.ucEnableCorrOFS = d.record.ucEnableCorrFPPN = d.record.ucEnableCorrWig = 1;
        d.record.ucEnableCorrFPN = d.record.ucEnableLenFillInvalidPixels = d.record.ucEnableLenCutInalidPixels = 1;
        d.record.ucEnableCorrSingleDepth = 1;
        d.record.usAERoiXMax = 639;
        d.record.usAERoiYMax = 479;
        d.record.usAEOverExposureThres = 240;
        d.record.usAEOptAmpThres = 200;
        d.record.usAEContrast = 100;
        d.record.usPresetMaxDist = 4000;
        d.record.fFusionErrorExpandMinTsh = 0.3f;
        unsigned char* switches[] = {&d.record.ucEnableCorrBP,        &d.record.ucEnableCorrLen,
                                     &d.record.ucEnableCorrLUMA,      &d.record.ucEnableCorrMask,
                                     &d.record.ucEnableCorrOffset,    &d.record.ucEnableAE,
                                     &d.record.ucEnableDeALI,         &d.record.ucEnableDeMotionBlur,
                                     &d.record.ucEnableRegistration,  &d.record.ucEnableCorrSingleDepth,
                                     &d.record.ucEnableCorrFPPN,      &d.record.ucEnableCorrWig};
        for (unsigned char* s : switches) {
            if (bits & 1) *s = static_cast<unsigned char>(*s ^ 1);
            bits >>= 1;
        }
    } else {
        d.record = r.Take<CORR_DYNPARA>();
    }
    return d;
}

}  // namespace qo_fuzz
