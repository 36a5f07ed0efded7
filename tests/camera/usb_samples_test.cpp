// Sample conversions of the USB back-end at widths around the vector sizes, on buffers of odd
// alignment, against a short reference.
#include "usb_samples.h"

#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace Velmora {
namespace {

constexpr uint8_t kSentinel = 0xA5;

// Brings a sample of the given width to 12 bits by shifting alone: 10-bit 0x03FF becomes 0x0FFC,
// 16-bit 0xFFFF becomes 0x0FFF. Nothing is masked, so stray bits above the width stay in the
// result: 0xFFFF taken as 10-bit gives 0xFFFC after the cut to 16 bits.
uint16_t Reference(uint16_t v, int bits) {
    if (bits == 8) return static_cast<uint16_t>(v << 4);
    if (bits >= 12) return static_cast<uint16_t>(v >> (bits - 12));
    return static_cast<uint16_t>(v << (12 - bits));
}

TEST(UsbSamples, ConvertibleFormats) {
    for (int bits = 0; bits <= 32; ++bits) {
        EXPECT_EQ(UsbSamplesConvertible(bits, 1), bits == 8) << bits;
        EXPECT_EQ(UsbSamplesConvertible(bits, 2), bits >= 9 && bits <= 16) << bits;
        EXPECT_FALSE(UsbSamplesConvertible(bits, 0));
        EXPECT_FALSE(UsbSamplesConvertible(bits, 3));
    }
}

TEST(UsbSamples, EveryWidthMatchesTheReferenceAndStaysInside) {
    // The fixed seed makes a failing sample come up again on the next run.
    std::mt19937 rng(11);
    for (const int bits : {8, 9, 10, 11, 12, 13, 14, 16}) {
        const int bpp = bits > 8 ? 2 : 1;
        for (int n = 1; n <= 70; ++n) {
            for (const size_t shift : {0, 1}) {  // odd addresses for both buffers
                std::vector<uint16_t> in(n);
                for (auto& v : in) v = static_cast<uint16_t>(rng());  // bits above the width too
                // The source has no spare bytes at its end, so a read past the last sample leaves
                // the vector's contents.
                std::vector<uint8_t> src(n * bpp + shift);
                for (int i = 0; i < n; ++i) {
                    if (bpp == 1)
                        src[shift + i] = static_cast<uint8_t>(in[i]);
                    else
                        std::memcpy(&src[shift + 2 * i], &in[i], 2);
                }
                const std::vector<uint8_t> before = src;
                // The 16 extra bytes keep the sentinel unless a store runs past the 2 * n bytes of
                // output.
                std::vector<uint8_t> dst(2 * n + shift + 16, kSentinel);
                ConvertUsbSamples(src.data() + shift, dst.data() + shift, n, bits, bpp);
                for (int i = 0; i < n; ++i) {
                    uint16_t got;
                    // With shift 1 the sample sits at an odd offset, so it is copied out rather
                    // than read through a uint16_t pointer.
                    std::memcpy(&got, &dst[shift + 2 * i], 2);
                    // A one-byte source kept only the low half of the random value, so the
                    // reference must start from that half as well.
                    const uint16_t v = bpp == 1 ? static_cast<uint8_t>(in[i]) : in[i];
                    ASSERT_EQ(got, Reference(v, bits)) << bits << "-bit, n " << n << ", sample " << i;
                }
                for (size_t i = 0; i < shift; ++i) ASSERT_EQ(dst[i], kSentinel);
                for (size_t i = shift + 2 * n; i < dst.size(); ++i)
                    ASSERT_EQ(dst[i], kSentinel) << "overrun";
                ASSERT_EQ(src, before) << "source changed";
            }
        }
    }
}

TEST(UsbSamples, TwoByteSamplesConvertInPlace) {
    for (const int bits : {10, 12, 16}) {
        for (const int n : {1, 7, 8, 9, 33}) {
            std::vector<uint16_t> buf(n), in(n);
            // The product wraps modulo 65536 from the fourteenth sample on: 0x1357 * 14 is 69314
            // and is stored as 3778.
            for (int i = 0; i < n; ++i) buf[i] = in[i] = static_cast<uint16_t>(0x1357 * (i + 1));
            auto* bytes = reinterpret_cast<uint8_t*>(buf.data());
            // Source and destination are the same here. That can work for two-byte samples because
            // each result fills just the bytes its input came from; one-byte samples double in
            // size and would overwrite input not yet read.
            ConvertUsbSamples(bytes, bytes, n, bits, 2);
            for (int i = 0; i < n; ++i) ASSERT_EQ(buf[i], Reference(in[i], bits)) << bits << " " << i;
        }
    }
}

}  // namespace
}  // namespace Velmora
