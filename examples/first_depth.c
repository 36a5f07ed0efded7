/* First depth: one synthetic single-frequency burst through the correction library, with
 * nothing but the public header. A flat wall at 1234 mm is sampled the way the sensor samples
 * it (four phase images at 80 MHz), corrected without calibration, and the centre pixel's depth
 * is printed in millimetres. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "qo_correction.h"

#define WIDTH 64
#define HEIGHT 48
#define PHASES 4

int main(void) {
    const double kPi = 3.14159265358979323846;
    const double wallMM = 1234.0;
    const float freqMHz = 80.0f;

    /* Frame layout given at init: no embedded data in this burst. */
    CORR_FRMPARA_FIX frame;
    memset(&frame, 0, sizeof frame);
    frame.fModFreqMHZ[0] = freqMHz;
    frame.ucPixelLowResoStepX = 1;
    frame.ucPixelLowResoStepY = 1;

    CORR_FIXPARA fix;
    memset(&fix, 0, sizeof fix);
    strcpy(fix.cSensorID, "VRT7340");
    fix.eUsecaseID = CORR_USECASE_ID_SF; /* one frequency, four phase images */
    fix.ucDepthPhaseNum = PHASES;
    fix.usInImgWidth = fix.usOutImgWidth = WIDTH;
    fix.usInImgHeight = fix.usOutImgHeight = HEIGHT;
    fix.eIsHasEbd = CORR_NO_EBD;
    fix.ucEnableFixFrmPara = 1;
    fix.pstFixFrmPara = &frame;
    fix.eOutBufferType_Depth = OIMG_BUFFER_USER; /* every other image: not wanted */
    fix.pcInCaliParas = NULL;                    /* no calibration */

    unsigned int succ = 0, abn = 0;
    void* handle = qotcorrInit(&fix, &succ, &abn, 0, 0);
    if (handle == NULL || succ != 0) {
        fprintf(stderr, "init failed: success word 0x%x\n", succ);
        if (handle != NULL) qotcorrRelease(&handle, 0);
        return 1;
    }
    qotcorrSetDynamicConfig(handle, NULL, &succ, &abn, 0); /* the defaults */

    /* Phase image k of a pixel at distance d: 2048 + A cos(2 pi d / L + k pi / 2), where
     * L = c / (2 f) is the distance of one phase cycle: 150000 / f mm for f in MHz. */
    static uint16_t burst[PHASES][HEIGHT * WIDTH];
    const double cycleMM = 150000.0 / freqMHz;
    const double angle = 2.0 * kPi * wallMM / cycleMM;
    for (int k = 0; k < PHASES; ++k) {
        const uint16_t sample = (uint16_t)lround(2048.0 + 1500.0 * cos(angle + k * kPi / 2.0));
        for (int i = 0; i < WIDTH * HEIGHT; ++i) burst[k][i] = sample;
    }
    CORR_INDATAS in;
    memset(&in, 0, sizeof in);
    in.ucIsInDatasUsed = 1;
    in.pcInDepthMapBuffer = (char*)burst;

    static uint16_t depth[HEIGHT * WIDTH];
    CORR_OIMG depthImage;
    memset(&depthImage, 0, sizeof depthImage);
    depthImage.eBufferType = OIMG_BUFFER_USER;
    depthImage.pcBuffer = (char*)depth;
    CORR_OUTDATAS out;
    memset(&out, 0, sizeof out);
    out.pstOutDepth = &depthImage;

    qotcorrRunCorrection(handle, &in, &out, &succ, &abn, 0);
    if (succ != 0) {
        fprintf(stderr, "correction failed: success word 0x%x\n", succ);
        qotcorrRelease(&handle, 0);
        return 1;
    }
    const float unit = depthImage.stInfo.stDepthInfo.fUnitOfDepth; /* millimetres per value */
    const uint16_t centre = depth[(HEIGHT / 2) * WIDTH + WIDTH / 2];
    printf("centre depth: %.0f mm (abnormal word 0x%x)\n", centre * unit, abn);
    qotcorrRelease(&handle, 0);
    return 0;
}
