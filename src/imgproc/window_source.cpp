/*
 * Chooses the planes a window filter reads and tells it how to index them: the originals when the
 * windows of the whole region fit in the image, otherwise freshly made border copies.
 */
#include "imgproc/window_source.h"

#include "imgproc/image_geometry.h"

WindowSource SelectWindowSource(uint16_t* pusImage, uint16_t* pusExpandImage, FLAG_PIXEL* pstFlag,
                                FLAG_PIXEL* pstExpandFlag, int iWidth, int iHeight, RECT16S rsROIRect,
                                int iWinW, int iWinH) {
    const int rW = iWinW >> 1;
    const int rH = iWinH >> 1;
    // In int, not in 16-bit bounds, so that a region at the edge of a large image cannot wrap.
    if (rsROIRect.sXL - rW >= 0 && rsROIRect.sYT - rH >= 0 && rsROIRect.sXR + rW <= iWidth - 1 &&
        rsROIRect.sYB + rH <= iHeight - 1)
        return {pusImage, &pstFlag->ucFlagValue, iWidth, 0, 0};
    return ExpandedWindowSource(pusImage, pusExpandImage, pstFlag, pstExpandFlag, iWidth, iHeight, iWinW, iWinH);
}

WindowSource ExpandedWindowSource(uint16_t* pusImage, uint16_t* pusExpandImage, FLAG_PIXEL* pstFlag,
                                  FLAG_PIXEL* pstExpandFlag, int iWidth, int iHeight, int iWinW, int iWinH) {
    const int rW = iWinW >> 1;
    const int rH = iWinH >> 1;
    // A window of 4 has radius 2 but adds only 3 columns: 2 before the image and 1 after it.
    const int iExpandW = iWidth + iWinW - 1;
    const int iExpandH = iHeight + iWinH - 1;
    // Both planes are expanded to the same size because one Index() result addresses image and
    // flags alike.
    IP_ExpandImageIn2Out(pusImage, iWidth, iHeight, pusExpandImage, iExpandW, iExpandH);
    IP_ExpandImageIn2Out(pstFlag, iWidth, iHeight, pstExpandFlag, iExpandW, iExpandH);
    return {pusExpandImage, &pstExpandFlag->ucFlagValue, iExpandW, rW, rH};
}
