// Output images of the correction library: reconciling each caller descriptor with the buffer
// type declared at init, completing the depth descriptor after a frame (value type, unit,
// frequencies, lens parameters, XYZ or DEPTH16 conversion), the confidence scale, the output
// parameter line, and the depth-to-millimetre conversions.
//
// Descriptors belong to the caller; the library may rewrite their eBufferType (to NULL or INNER)
// and pcBuffer, and those changes persist between frames. Bits go into the frame's success word
// (CORR_ARTIH_SUCCESS_FLAG) and abnormal word (CORR_ARITH_ABNORMAL_FLAG); both are only ORed.
// Run-log lines are written only when ucEnableLogFile is 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "correction/correction_handle.h"

namespace NAMESPACE_CORR {

// Bytes per pixel of an output data type; 0 for RGB (never cleared) and unknown types.
int MAINC_OutImageBytesPerPixel(OUT_IMAGE_DATA_TYPE eDataType);

// The buffer of a descriptor whose type says it holds an image (USER or INNER); NULL for a
// missing descriptor, for type NULL or an unknown type, and for no buffer. A pointer left under
// any other type may be a caller's live buffer it does not want written, or an image of a
// released handle: nothing of a frame reads or writes through it.
char* MAINC_HeldOutImage(const CORR_OIMG* pstOutImg);

// Clears of output images put off to the end of a depth frame: the depth, point cloud and
// confidence, and the amplitude and flag, which the fusion of several frequencies writes whole
// before any step reads them. A frame that runs through writes them whole, and clearing them
// first only to overwrite them is a pass over memory for nothing. Whatever the frame did not
// mark written whole is cleared when the record goes out of scope, so the caller finds exactly
// what a clear at the start would have left: nothing of the frame reads such an image before
// writing it whole. A mode that writes an image piecemeal clears it at once (ClearNow).
class DeferredOutClears {
  public:
    enum Image { kDepth, kPointCloud, kAmp, kFlag, kConfidence, kImages };
    DeferredOutClears() = default;
    DeferredOutClears(const DeferredOutClears&) = delete;
    DeferredOutClears& operator=(const DeferredOutClears&) = delete;
    ~DeferredOutClears();
    void Defer(Image image, char* pcBuffer, std::size_t bytes) { pending_[image] = {pcBuffer, bytes}; }
    void Written(Image image) { pending_[image] = {}; }
    // Written, when `buffer` is the image whose clear was put off; a write elsewhere (a work
    // image standing in for it) leaves the clear pending.
    void WrittenAt(Image image, const void* buffer) {
        if (pending_[image].buffer == buffer) pending_[image] = {};
    }
    void ClearNow(Image image);

  private:
    struct Pending {
        char* buffer = nullptr;
        std::size_t bytes = 0;
    };
    Pending pending_[kImages];
};

// Reconciles every wanted output image at the start of a work mode, in the order point cloud,
// depth, amplitude, gray, backgrounds (every entry below ucBgNum, NULL ones too), confidence,
// flag, and clears those the work mode writes: a gray or background mode leaves the buffers of
// depth, amplitude, confidence, flags and point cloud as they were, a depth mode those of a
// gray or background image its burst does not carry and of a point cloud the handle does not
// compute. Missing handle or fixed variables: success 0x1; missing output record: 0x80;
// missing library output images: 0x100 and the reconciliation goes on without INNER buffers.
// With pDeferred the point cloud, depth, amplitude, confidence and flag are not cleared here but
// handed to it.
void MAINC_InitOutputImages(GLB_BUFFERS* pstGlbBuffers, CORR_OUTDATAS* pstOutDatas, unsigned int* puiSuccFlag,
                            unsigned int* puiAbnormalFlag, unsigned char ucEnableLogFile,
                            DeferredOutClears* pDeferred = nullptr);

// Reconciles one descriptor against the type declared at init. With bEnableArithFailFlag 1 a
// missing buffer is a failure (success 0x100, result 0); otherwise only abnormal. A descriptor
// the library takes back from INNER loses its pointer as well as its type. Afterwards the
// descriptor carries the name, data type and output size, and, when the frame writes the image
// (bFrameWrites), a buffer it holds under type USER or INNER has its first W x H pixels cleared
// (with pDeferred: handed to it as eDeferredImage); a buffer under type NULL is never written.
// Returns 0 for a NULL descriptor or when a failure bit was set, else 1.
unsigned char MAINC_SetOutImageBuffer(CORR_OIMG* pstOutImg, OUT_IMAGE_BUFFER_TYPE eFixParasBufferTypeSet,
                                      OUT_IMAGE_NAME eName, OUT_IMAGE_DATA_TYPE eDataType,
                                      GLB_OUTDATAS* pstOutDatasGlbBuffers, unsigned short usOutWidth,
                                      unsigned short usOutHeight, BBOOL bEnableArithFailFlag,
                                      unsigned int* puiSuccFlag, unsigned int* puiAbnormalFlag,
                                      unsigned char ucEnableLogFile, DeferredOutClears* pDeferred = nullptr,
                                      DeferredOutClears::Image eDeferredImage = DeferredOutClears::kDepth,
                                      bool bFrameWrites = true);

// An unusable gray or background output: with the fail switch 1 success 0x1000 (gray) or 0x2000
// (background); with 0 abnormal 0x200 or 0x400, but only when the descriptor exists with a
// non-NULL type (a missing or NULL descriptor is simply not wanted).
void MAINC_AbormalProcOfOutGray(CORR_OIMG* pstOutGray, BBOOL bEnableArithFailFlag, unsigned int* puiSuccFlag,
                                unsigned int* puiAbnormalFlag, unsigned char ucEnableLogFile);
void MAINC_AbormalProcOfOutBg(CORR_OIMG* pstOutBg, BBOOL bEnableArithFailFlag, unsigned int* puiSuccFlag,
                              unsigned int* puiAbnormalFlag, unsigned char ucEnableLogFile);

// Completes the depth descriptor after the frame: XYZ conversion when asked at init and the point
// cloud succeeded, unit fUnitOfOutDepth, real frequencies, lens parameters, and DEPTH16 packing
// (then unit 1 mm) when the descriptor's type is DEPTH16 and a confidence image exists. Both
// conversions write only the buffer of a descriptor that holds one (MAINC_HeldOutImage).
void MAINC_UpdateOutDepth(CORR_OIMG* pstOutDepth, GLB_BUFFERS* pstGlbBuffers, char* pcOutPointCloud,
                          BBOOL bCalcPointCloudSucc, uint8_t* pucOutConfidence, BBOOL bCalcConfidenceSucc);

// fx, fy, cx, cy, zoom of the output image. Without lens calibration: 528 divided by the work
// low-resolution steps (528 when either step is 0), halved per binned axis (quartered for 4x4),
// the centre at half the output size, zoom 1.
void MAINC_UpdateOutDepthLensParas(CORR_OIMG* pstOutDepth, GLB_BUFFERS* pstGlbBuffers);

// Depth from the point cloud's Z: Z / fUnitOfDepthMM truncated toward zero, 65535 above, and 0
// for a negative or not-a-number Z. 0 (nothing written) for a missing image, iLen < 1 or an
// unknown point-cloud type; else 1.
BBOOL MAINC_Depth_XYR_To_XYZ(uint16_t* pusImage, const char* pcPointCloud, POINTCLOUD_DATA_TYPE ePointCloudType,
                             int iLen, float fUnitOfDepthMM);

// In-place DEPTH16 packing: millimetres (value x unit, truncated, 8191 above) in the low 13 bits;
// with a confidence image and bCalcConfidenceSucc 1 the code of confidence >> 5 (7 -> 0, c -> c + 1)
// in the top 3 bits, else 0 there.
void MAINC_Depth_US16_To_DEPTH16(uint16_t* pusImage, const uint8_t* pucConfidence, float fUnitOfDepthMM, int iLen,
                                 BBOOL bCalcConfidenceSucc);

// fConfidenceInt2Float = 1/255 when the descriptor exists.
void MAINC_UpdataOutConfidence(CORR_OIMG* pstOutConfidence);

// The library's 116-byte output parameter line, beginning "CO" (the rest keeps its content);
// *pusOutParasLnBytes = 116. Without handle, fixed variables or line: NULL and size 0.
char* MAINC_WriteOutParasLn(GLB_BUFFERS* pstGlbBuffers, unsigned short* pusOutParasLnBytes);

// mm = floor(value x unit + 0.5) held to 0..65535, in parallel blocks of 4 values.
void MAINC_Depth_US16_To_MM(const unsigned short* pusDepthLSB, unsigned short* pusDepthMM, int iLen,
                            float fUnitOfDepthLSB2MM);
// mm = pixel & 0x1FFF, in parallel blocks of 8 pixels.
void MAINC_Depth_DEPTH16_To_MM(const DEPTH16* pstDepth, unsigned short* pusDepthMM, int iLen);

// A new millimetre image of the output depth (16-bit or DEPTH16 descriptors of 1 .. 307200
// pixels that hold their image); none for any other descriptor.
std::unique_ptr<uint16_t[]> MAINC_GetOutDepthMMBuffer(const CORR_OIMG* pstOutDepth);

namespace detail {
// Team-size forms of the two millimetre conversions, so tests can compare team sizes.
void DepthUS16ToMM(const unsigned short* pusDepthLSB, unsigned short* pusDepthMM, int iLen, float fUnit, int iTeam);
void DepthDEPTH16ToMM(const DEPTH16* pstDepth, unsigned short* pusDepthMM, int iLen, int iTeam);
}  // namespace detail

}  // namespace NAMESPACE_CORR
