/* Depth demo: a synthetic scene of known distances streamed through the runtime, as a camera
 * driver would do it, with nothing but the public headers.
 *
 * The scene: a back wall at 3000 mm, a near panel at 800 mm on the left, a box at 1400 mm in
 * the middle and a far panel at 5000 mm on the right (beyond the 120 MHz range: only the fusion
 * of both frequencies places it). Every burst is what the sensor sends at 640 x 480 in dual
 * frequency: per frequency four phase images, plus a gray and a background image, each followed
 * by its embedded-data row. The demo prints the depth it measured in each region against the
 * true distance, the frame rate of the whole chain, and writes a false-colour depth picture (PNG)
 * with its colour scale; scripts/depth_demo.py draws its picture with the same colours and scale.
 * The configuration files it starts the runtime with are the smallest that give right depth.
 *
 *   depth_demo [picture.png] [frames]      (defaults: depth_demo.png, 60) */
#define _POSIX_C_SOURCE 200809L /* mkdtemp, clock_gettime */

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "qo_correction.h"
#include "qo_sdk.h"

#define WIDTH 640
#define HEIGHT 480
#define SUBFRAMES 10 /* two raw frames of five sub-frames */
#define ROW_WORDS WIDTH
#define SUBFRAME_WORDS ((HEIGHT + 1) * ROW_WORDS)
#define PIXELS (WIDTH * HEIGHT)

/* The synthetic sensor: 960 MHz PLL, frequencies 240 / 2 = 120 MHz and 240 / 12 = 20 MHz (the
 * runtime's default camera configuration), and the lens the library assumes without calibration. */
static const double kFreqMHz[2] = {120.0, 20.0};
static const int kFreqDivider[2] = {2, 12};
static const double kFx = 528.0, kCx = 320.0, kCy = 240.0;
static const double kAmplitude = 1500.0;

typedef struct {
    const char* name;
    int x0, y0, x1, y1; /* inclusive-exclusive pixel box */
    double zMM;
} Region;

/* Later regions lie in front of earlier ones. */
static const Region kRegions[] = {
    {"back wall", 0, 0, WIDTH, HEIGHT, 3000.0},
    {"near panel", 40, 60, 200, 420, 800.0},
    {"box", 260, 160, 380, 320, 1400.0},
    {"far panel", 460, 80, 620, 400, 5000.0},
};
#define REGIONS ((int)(sizeof kRegions / sizeof kRegions[0]))

static double SceneZ(int x, int y) {
    double z = kRegions[0].zMM;
    for (int r = 1; r < REGIONS; ++r) {
        const Region* g = &kRegions[r];
        if (x >= g->x0 && x < g->x1 && y >= g->y0 && y < g->y1) z = g->zMM;
    }
    return z;
}

/* The embedded-data record of one sub-frame as the sensor writes it into its add-info row: one
 * record byte in the low byte of each 16-bit word. */
static void WriteEmbeddedRow(uint16_t* row, int subFrame, int divider, uint16_t frameCount) {
    uint8_t rec[116];
    memset(rec, 0, sizeof rec);
    rec[1] = 0x03;                                 /* PLL and DLL locked */
    rec[2] = 20;                                   /* PLL feedback divider: 960 MHz */
    rec[4] = (uint8_t)(frameCount & 0xFF);         /* depth map counter */
    rec[5] = (uint8_t)(frameCount >> 8);
    rec[10] = (uint8_t)subFrame;                   /* sub-frame counter */
    rec[19] = 0xC0;                                /* integration count 24000: 1000 us */
    rec[20] = 0x5D;
    rec[21] = (uint8_t)((3 << 4) | (divider & 0x0F)); /* frequency 240 MHz / divider */
    rec[29] = 1;                                   /* x step */
    rec[34] = 1;                                   /* y step */
    rec[36] = 0xD0;                                /* sensor temperature word 2000 */
    rec[37] = 0x07;
    rec[84] = 300 >> 8;                            /* laser driver temperature word 300 */
    rec[85] = 300 & 0xFF;
    rec[86] = (240 >> 7) & 0x0F;                   /* PLL reference reading 240 */
    rec[87] = (uint8_t)((240 & 0x7F) << 1);
    for (int k = 0; k < ROW_WORDS; ++k) row[k] = k < 116 ? rec[k] : 0;
}

/* Fills a dual-frequency burst of the scene. */
static int BuildBurst(uint16_t* burst, uint16_t frameCount) {
    const double kPi = 3.14159265358979323846;
    const unsigned char usecase = CORR_USECASE_ID_DF_GRAY_BG, phases = 4;
    if (qotcorrGetUsecaseImagesCnt(usecase, phases) != SUBFRAMES) return 0;
    for (int s = 0; s < SUBFRAMES; ++s) {
        uint16_t* img = burst + (size_t)s * SUBFRAME_WORDS;
        for (int i = 0; i < PIXELS; ++i) img[i] = 1000; /* gray level; backgrounds below */
        WriteEmbeddedRow(img + PIXELS, s, kFreqDivider[0], frameCount);
    }
    for (int b = 0; b < 2; ++b) {
        const signed char id = qotcorrGetUsecaseBackgroundIdx(usecase, phases, b);
        if (id < 0) continue;
        uint16_t* img = burst + (size_t)id * SUBFRAME_WORDS;
        for (int i = 0; i < PIXELS; ++i) img[i] = 300;
    }
    for (int f = 0; f < 2; ++f) {
        const signed char first = qotcorrGetUsecaseThisFreq1stPhIdx(usecase, phases, f);
        if (first < 0) return 0;
        const double cycleMM = 150000.0071246177 / kFreqMHz[f];
        for (int k = 0; k < 4; ++k) {
            uint16_t* img = burst + (size_t)(first + k) * SUBFRAME_WORDS;
            for (int y = 0; y < HEIGHT; ++y) {
                for (int x = 0; x < WIDTH; ++x) {
                    /* The sensor measures the distance along the pixel's ray. */
                    const double dx = x - kCx, dy = y - kCy;
                    const double radial = SceneZ(x, y) * sqrt(dx * dx + dy * dy + kFx * kFx) / kFx;
                    const double angle = 2.0 * kPi * radial / cycleMM;
                    img[y * WIDTH + x] = (uint16_t)lround(2048.0 + kAmplitude * cos(angle + k * kPi / 2.0));
                }
            }
            WriteEmbeddedRow(img + PIXELS, first + k, kFreqDivider[f], frameCount);
        }
    }
    return 1;
}

static int CompareFloat(const void* a, const void* b) {
    const float x = *(const float*)a, y = *(const float*)b;
    return (x > y) - (x < y);
}

/* Median depth of a region's inside (a margin away from its edges and any region in front). */
static float RegionMedian(const float* depth, int r, float* scratch) {
    const Region* g = &kRegions[r];
    int n = 0;
    for (int y = g->y0 + 10; y < g->y1 - 10; ++y) {
        for (int x = g->x0 + 10; x < g->x1 - 10; ++x) {
            if (SceneZ(x, y) != g->zMM) continue;
            int clear = 1; /* keep off the edges of regions in front */
            for (int q = r + 1; q < REGIONS && clear; ++q) {
                const Region* o = &kRegions[q];
                if (x >= o->x0 - 10 && x < o->x1 + 10 && y >= o->y0 - 10 && y < o->y1 + 10) clear = 0;
            }
            if (clear) scratch[n++] = depth[y * WIDTH + x];
        }
    }
    if (n == 0) return 0.0f;
    qsort(scratch, (size_t)n, sizeof *scratch, CompareFloat);
    return scratch[n / 2];
}

/* The picture's colours: near red through yellow, green and cyan to far blue over 0 .. kFarMM;
 * black where depth is 0. The scale under the picture has a tick and a label every kTickMM. */
static const float kFarMM = 6000.0f;
static const int kTickMM = 1000;
/* Rows of the scale, counted from the first row under the depth picture. */
enum { kBarTop = 4, kBarEnd = 20, kTickTop = 22, kTickEnd = 26, kLabelTop = 28, kScaleRows = 40 };
#define PICTURE_HEIGHT (HEIGHT + kScaleRows)

static void FalseColour(float mm, unsigned char rgb[3]) {
    if (mm <= 0.0f) {
        rgb[0] = rgb[1] = rgb[2] = 0;
        return;
    }
    float t = mm / kFarMM;
    if (t > 1.0f) t = 1.0f;
    const float h = t * 4.0f; /* four ramps: red-yellow-green-cyan-blue */
    float r, g, b;
    if (h < 1.0f) {
        r = 1.0f, g = h, b = 0.0f;
    } else if (h < 2.0f) {
        r = 2.0f - h, g = 1.0f, b = 0.0f;
    } else if (h < 3.0f) {
        r = 0.0f, g = 1.0f, b = h - 2.0f;
    } else {
        r = 0.0f, g = 4.0f - h, b = 1.0f;
    }
    rgb[0] = (unsigned char)(r * 255.0f + 0.5f);
    rgb[1] = (unsigned char)(g * 255.0f + 0.5f);
    rgb[2] = (unsigned char)(b * 255.0f + 0.5f);
}

/* Digits 3 x 5, drawn twice their size in white. */
static const char* const kDigitGlyphs[10][5] = {
    {"###", "#.#", "#.#", "#.#", "###"}, {".#.", "##.", ".#.", ".#.", "###"}, {"###", "..#", "###", "#..", "###"},
    {"###", "..#", "###", "..#", "###"}, {"#.#", "#.#", "###", "..#", "..#"}, {"###", "#..", "###", "..#", "###"},
    {"###", "#..", "###", "#.#", "###"}, {"###", "..#", "..#", "..#", "..#"}, {"###", "#.#", "###", "#.#", "###"},
    {"###", "#.#", "###", "..#", "###"},
};

static void DrawNumber(unsigned char* rgb, int x0, int y0, const char* digits) {
    for (int d = 0; digits[d] != '\0'; ++d) {
        const char* const* glyph = kDigitGlyphs[digits[d] - '0'];
        for (int gy = 0; gy < 10; ++gy) {
            for (int gx = 0; gx < 6; ++gx) {
                if (glyph[gy / 2][gx / 2] != '#') continue;
                memset(rgb + 3 * ((size_t)(y0 + gy) * WIDTH + (size_t)(x0 + 8 * d + gx)), 255, 3);
            }
        }
    }
}

/* The depth in false colour, and under it the scale: a bar running 0 .. kFarMM across the width,
 * ticks, and their labels in millimetres. */
static void DrawPicture(unsigned char* rgb, const float* depth) {
    memset(rgb, 0, (size_t)WIDTH * PICTURE_HEIGHT * 3);
    for (int i = 0; i < PIXELS; ++i) FalseColour(depth[i], rgb + 3 * (size_t)i);
    for (int x = 0; x < WIDTH; ++x) {
        unsigned char colour[3];
        FalseColour((x + 0.5f) * kFarMM / WIDTH, colour);
        for (int y = HEIGHT + kBarTop; y < HEIGHT + kBarEnd; ++y) {
            memcpy(rgb + 3 * ((size_t)y * WIDTH + (size_t)x), colour, 3);
        }
    }
    for (int mm = 0; mm <= (int)kFarMM; mm += kTickMM) {
        const int x = (mm * (WIDTH - 1) + (int)kFarMM / 2) / (int)kFarMM;
        for (int y = HEIGHT + kTickTop; y < HEIGHT + kTickEnd; ++y) {
            memset(rgb + 3 * ((size_t)y * WIDTH + (size_t)x), 255, 3);
        }
        char label[12];
        snprintf(label, sizeof label, "%d", mm);
        const int width = 8 * (int)strlen(label) - 2;
        int left = x - width / 2;
        if (left < 0) left = 0;
        if (left > WIDTH - width) left = WIDTH - width;
        DrawNumber(rgb, left, HEIGHT + kLabelTop, label);
    }
}

/* PNG writing of our own, small because it does not compress: the image rows go into the zlib
 * stream as stored deflate blocks. */
static uint32_t Crc32(uint32_t crc, const unsigned char* p, size_t n) {
    crc = ~crc;
    while (n--) {
        crc ^= *p++;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

static void Put32(unsigned char* p, uint32_t v) {
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)v;
}

static int WriteChunk(FILE* f, const char* type, const unsigned char* data, size_t n) {
    unsigned char head[8];
    Put32(head, (uint32_t)n);
    memcpy(head + 4, type, 4);
    uint32_t crc = Crc32(0, head + 4, 4);
    crc = Crc32(crc, data, n);
    unsigned char tail[4];
    Put32(tail, crc);
    return fwrite(head, 1, 8, f) == 8 && (n == 0 || fwrite(data, 1, n, f) == n) && fwrite(tail, 1, 4, f) == 4;
}

static int WritePicture(const char* path, const float* depth) {
    /* Rows of filter byte 0 and RGB pixels, then the zlib stream around them. */
    const size_t rowBytes = 1 + 3 * (size_t)WIDTH, rawBytes = rowBytes * PICTURE_HEIGHT;
    const size_t blocks = (rawBytes + 65534) / 65535;
    unsigned char* rgb = malloc((size_t)WIDTH * PICTURE_HEIGHT * 3);
    unsigned char* raw = malloc(rawBytes);
    unsigned char* z = malloc(2 + blocks * 5 + rawBytes + 4);
    if (rgb == NULL || raw == NULL || z == NULL) {
        free(rgb);
        free(raw);
        free(z);
        return 0;
    }
    DrawPicture(rgb, depth);
    for (int y = 0; y < PICTURE_HEIGHT; ++y) {
        unsigned char* row = raw + (size_t)y * rowBytes;
        row[0] = 0;
        memcpy(row + 1, rgb + (size_t)y * WIDTH * 3, (size_t)WIDTH * 3);
    }
    size_t n = 0;
    z[n++] = 0x78; /* deflate, 32 KiB window, no dictionary */
    z[n++] = 0x01;
    uint32_t a = 1, b = 0; /* Adler-32 of the rows */
    for (size_t at = 0; at < rawBytes; at += 65535) {
        const size_t len = rawBytes - at < 65535 ? rawBytes - at : 65535;
        z[n++] = at + len == rawBytes ? 1 : 0; /* final block flag, stored */
        z[n++] = (unsigned char)(len & 0xFF);
        z[n++] = (unsigned char)(len >> 8);
        z[n++] = (unsigned char)(~len & 0xFF);
        z[n++] = (unsigned char)((~len >> 8) & 0xFF);
        memcpy(z + n, raw + at, len);
        n += len;
        for (size_t i = 0; i < len; ++i) {
            a = (a + raw[at + i]) % 65521u;
            b = (b + a) % 65521u;
        }
    }
    Put32(z + n, (b << 16) | a);
    n += 4;

    unsigned char ihdr[13];
    Put32(ihdr, WIDTH);
    Put32(ihdr + 4, PICTURE_HEIGHT);
    ihdr[8] = 8;  /* bits per sample */
    ihdr[9] = 2;  /* RGB */
    ihdr[10] = 0; /* deflate */
    ihdr[11] = 0; /* adaptive filtering, all rows filter 0 */
    ihdr[12] = 0; /* not interlaced */
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    FILE* f = fopen(path, "wb");
    int ok = f != NULL && fwrite(kSignature, 1, 8, f) == 8 && WriteChunk(f, "IHDR", ihdr, sizeof ihdr) &&
             WriteChunk(f, "IDAT", z, n) && WriteChunk(f, "IEND", NULL, 0);
    if (f != NULL && fclose(f) != 0) ok = 0;
    free(rgb);
    free(raw);
    free(z);
    return ok;
}

static int WriteText(const char* path, const char* text) {
    FILE* f = fopen(path, "w");
    if (f == NULL) return 0;
    fputs(text, f);
    return fclose(f) == 0;
}

static double Now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
    const char* picture = argc > 1 ? argv[1] : "depth_demo.png";
    const int frames = argc > 2 ? atoi(argv[2]) : 60;
    if (frames < 1) {
        fprintf(stderr, "frames must be at least 1\n");
        return 2;
    }

    /* The two configuration files the runtime reads at start, in a directory of their own, as
     * small as they can be: the camera file names where the embedded data lies and the work mode
     * (dual frequency); the algorithm file may be empty, every key has a default. */
    char dir[] = "/tmp/qo_depth_demo_XXXXXX";
    if (mkdtemp(dir) == NULL) {
        perror("mkdtemp");
        return 1;
    }
    char cameraPath[64], algorithmPath[64];
    snprintf(cameraPath, sizeof cameraPath, "%s/ConfigCamera.json", dir);
    snprintf(algorithmPath, sizeof algorithmPath, "%s/ConfigAlgorithm.json", dir);
    const int written = WriteText(cameraPath, "[EBDType]\nebdType=4\n\n[Dual]\nWorkMode=1\nSubWorkMode=11\n") &&
                        WriteText(algorithmPath, "");

    const size_t rawSamples = (size_t)SUBFRAMES * SUBFRAME_WORDS;
    uint16_t* burst = malloc(rawSamples * sizeof *burst);
    float* depth = malloc(PIXELS * sizeof *depth);
    float* amplitude = malloc(PIXELS * sizeof *amplitude);
    float* confidence = malloc(PIXELS * sizeof *confidence);
    float* scratch = malloc(PIXELS * sizeof *scratch);
    QoSDKWrapper* sdk = NULL;
    int ok = written && burst && depth && amplitude && confidence && scratch && BuildBurst(burst, 0);
    if (!ok) fprintf(stderr, "could not prepare the scene\n");

    ok = ok && QoSDKCreate(&sdk) && QoSDKInit(sdk, WIDTH, HEIGHT) && QoSDKSetConfig(sdk, dir) && QoSDKStart(sdk);
    if (ok) {
        /* The first frame builds the libraries' tables; the rate counts the frames after it. */
        ok = QoSDKGetPhaseImage(sdk, burst, depth, amplitude, confidence);
        const double start = Now();
        for (int i = 0; ok && i < frames; ++i) ok = QoSDKGetPhaseImage(sdk, burst, depth, amplitude, confidence);
        const double seconds = Now() - start;
        if (ok) {
            float intrinsics[4];
            QoSDKGetIntrinsic(sdk, intrinsics);
            printf("intrinsics: fx %.1f fy %.1f cx %.1f cy %.1f\n", intrinsics[0], intrinsics[1], intrinsics[2],
                   intrinsics[3]);
            printf("%-12s %10s %12s %8s\n", "region", "true mm", "measured mm", "error");
            for (int r = 0; r < REGIONS; ++r) {
                const float measured = RegionMedian(depth, r, scratch);
                const double error = 100.0 * (measured - kRegions[r].zMM) / kRegions[r].zMM;
                /* Without noise or calibration errors the scene comes back to a few millimetres. */
                const int close = fabs(error) <= 1.0;
                printf("%-12s %10.0f %12.0f %7.1f%%%s\n", kRegions[r].name, kRegions[r].zMM, measured, error,
                       close ? "" : "  MISMATCH");
                ok = ok && close;
            }
            printf("chain: %d frames of %dx%d in %.2f s: %.1f frames/s\n", frames, WIDTH, HEIGHT, seconds,
                   frames / seconds);
            if (WritePicture(picture, depth)) {
                printf("depth picture: %s (near red to far blue, scale below it: 0 to %.0f mm)\n", picture,
                       kFarMM);
            } else {
                perror(picture);
                ok = 0;
            }
        } else {
            fprintf(stderr, "a frame failed\n");
        }
    } else if (written) {
        fprintf(stderr, "the runtime did not start\n");
    }
    QoSDKDestroy(&sdk);
    free(burst);
    free(depth);
    free(amplitude);
    free(confidence);
    free(scratch);
    remove(cameraPath);
    remove(algorithmPath);
    rmdir(dir);
    return ok ? 0 : 1;
}
