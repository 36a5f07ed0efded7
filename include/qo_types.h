/* Types shared by every library of libqo4c and by its callers. */
#ifndef QO_TYPES_H
#define QO_TYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One-byte switch: 0 or 1. Enable and success fields use it everywhere. */
typedef unsigned char BBOOL;

/* Per-pixel flag byte; bits from the lowest. Bits 3 and 4 carry different meanings on the
 * correction side (negative-depth wrap count, fusion expansion) and in post-processing
 * (fly-pixel classes), so code tests them by value (0x08, 0x10). The bits read and write as
 * flag.ucIsMask in C and C++ alike; ucFlagValue is the whole byte. C11 has anonymous structs;
 * in C++ they are a compiler extension, declared with __extension__ so -pedantic stays quiet
 * while the bits stay true bit-fields. */
#if defined(__cplusplus) && defined(__GNUC__)
#define QO_ANONYMOUS_STRUCT __extension__
#else
#define QO_ANONYMOUS_STRUCT
#endif
typedef union FLAG_PIXEL {
    QO_ANONYMOUS_STRUCT struct {
        uint8_t ucIsPhSubLow31 : 1;    /* 0x01 */
        uint8_t ucIsSaturation : 1;    /* 0x02 */
        uint8_t ucIsMask : 1;          /* 0x04 */
        uint8_t ucIsCorrNegative : 1;  /* 0x08 */
        uint8_t ucIsFusionExpand : 1;  /* 0x10 */
        uint8_t ucIsFusionFail : 1;    /* 0x20 */
        uint8_t ucIsFlyPixel : 1;      /* 0x40 */
        uint8_t ucIsDepthAbnormal : 1; /* 0x80 */
    };
    uint8_t ucFlagValue;
} FLAG_PIXEL;
#undef QO_ANONYMOUS_STRUCT

/* Region of interest, bounds inclusive. */
typedef struct Rect_Short16 {
    int16_t sXL;
    int16_t sYT;
    int16_t sXR;
    int16_t sYB;
} Rect_Short16, RECT16S;

#ifdef __cplusplus
} /* extern "C" */

#include <type_traits>

/* Layouts cross library boundaries and file formats: keep them fixed. The bit positions of
 * FLAG_PIXEL are checked by the tests. */
static_assert(sizeof(BBOOL) == 1, "BBOOL is one byte");
static_assert(sizeof(FLAG_PIXEL) == 1 && alignof(FLAG_PIXEL) == 1, "FLAG_PIXEL is one byte");
static_assert(std::is_trivial<FLAG_PIXEL>::value, "FLAG_PIXEL lives in zeroed and copied planes");
static_assert(sizeof(Rect_Short16) == 8, "RECT16S is four int16_t");
static_assert(std::is_same<decltype(Rect_Short16::sXL), int16_t>::value &&
                  std::is_same<decltype(Rect_Short16::sYT), int16_t>::value &&
                  std::is_same<decltype(Rect_Short16::sXR), int16_t>::value &&
                  std::is_same<decltype(Rect_Short16::sYB), int16_t>::value,
              "RECT16S is four int16_t");
static_assert(offsetof(Rect_Short16, sXL) == 0 && offsetof(Rect_Short16, sYT) == 2 &&
                  offsetof(Rect_Short16, sXR) == 4 && offsetof(Rect_Short16, sYB) == 6,
              "RECT16S bounds in the order left, top, right, bottom");
#endif

#endif /* QO_TYPES_H */
