/*
 * Decides at the start of a frame which memory an output image uses, and after the calculation
 * turns the depth image into the form that was asked for. MAINC_InitOutputImages compares the
 * buffer type declared for the handle with the one in the descriptor through
 * MAINC_SetOutImageBuffer, which settles type, pointer and size, logs what it found and clears the
 * buffers the frame will write. Later steps reach a buffer through MAINC_HeldOutImage, so type
 * NULL hides whatever pointer is left. MAINC_UpdateOutDepth relies on the size and data type set
 * there, and MAINC_GetOutDepthMMBuffer on the unit it stores.
 */
#include "correction/output_images.h"

#include <cmath>
#include <cstring>

#include "correction/correction_driver.h"
#include "correction/modules/module_steps.h"
#include "correction/run_log.h"
#include "base/team_size.h"
#include "base/lanes.h"

namespace NAMESPACE_CORR {

namespace {

constexpr const char* kRunFailureLines =
    "\n\nTof correction algorithm run failure!\n"
    "                  inside AMNIC_06()\n";
constexpr const char* kModifiedToNull = "       Has modified: 'eBufferType' set as OIMG_BUFFER_NULL (0)\n";
constexpr const char* kInnerUnusedText = "       Notice: the inner 'pcBuffer' inside algorithm is unused!\n";
// The literal is split before words such as buffer because a hex escape takes in as many hex
// digits as follow, and the b would be read as part of the last byte. The other split texts here
// follow the same rule.
constexpr const char* kUserNoAllocateText =
    "------ CORR_ARITH_ABNORMAL_BUFFER_TYPE_USER_BUT_NO_ALLOCATE: \xd3\xa6\xd3\xc9\xd3\xc3\xbb\xa7\xb7\xd6\xc5\xe4\xb5\xc4\xca\xe4\xb3\xf6\xcd\xbc\xcf\xf1" "buffer\xce\xb4\xd4\xda\xcd\xe2\xb2\xbf\xb7\xd6\xc5\xe4\xa3\xa8\xb5\xab\xd2\xd1\xd3\xc9\xc4\xda\xb2\xbf\xb7\xd6\xc5\xe4\xa3\xa9\n";

// The library's own image of a descriptor name; none for the registered colour image.
char* OwnImage(const GLB_OUTDATAS* own, OUT_IMAGE_NAME eName) {
    if (own == nullptr) return nullptr;
    switch (eName) {
        case OIMG_NAME_POINTCLOUD: return own->pcOutPointCloud;
        case OIMG_NAME_DEPTH: return reinterpret_cast<char*>(own->pusOutDepth);
        case OIMG_NAME_AMP: return reinterpret_cast<char*>(own->pusOutAmp);
        case OIMG_NAME_GRAY: return reinterpret_cast<char*>(own->pusOutGray);
        case OIMG_NAME_BG: return reinterpret_cast<char*>(own->pusOutBg);
        case OIMG_NAME_FLAG: return reinterpret_cast<char*>(own->pucOutFlag);
        case OIMG_NAME_CONFIDENCE: return reinterpret_cast<char*>(own->pucOutConfidence);
        default: return nullptr;
    }
}

void LogBufferType(unsigned char log, const char* prefix, int eType) {
    switch (eType) {
        case OIMG_BUFFER_NULL: RunLog(log, "%sOIMG_BUFFER_NULL (0)\n", prefix); break;
        case OIMG_BUFFER_USER: RunLog(log, "%sOIMG_BUFFER_USER (1)\n", prefix); break;
        case OIMG_BUFFER_INNER: RunLog(log, "%sOIMG_BUFFER_INNER (2)\n", prefix); break;
        default: RunLog(log, "%sUNKNOWN (%d)\n", prefix, eType); break;
    }
}

void LogDifferentBufferTypeSet(unsigned char log, int eFix, int eOut) {
    RunLog(log, "------ CORR_ARITH_ABNORMAL_DIFFERENT_BUFFER_TYPE_SET: \xca\xe4\xb3\xf6\xcd\xbc\xcf\xf1\xb5\xc4" "buffer\xb7\xd6\xc5\xe4\xb7\xbd\xca\xbd\xc9\xe8\xd6\xc3\xb2\xbb\xd2\xbb\xd6\xc2\n");
    LogBufferType(log, "       in CORR_FIXPARA set as:      ", eFix);
    LogBufferType(log, "       but in CORR_OUTDATAS set as: ", eOut);
}

// Failure cases of the reconciliation: the lines under the failure header, and whether the
// descriptor was switched to NULL (its closing line).
enum FailCase { kFailUserNoBuffer, kFailNoInnerBuffer, kFailInnerNotDeclared, kFailInnerNotDeclaredWithBuffer,
                kFailUserNull, kFailInnerNull };
struct FailText {
    const char* text;  // nullptr: the header alone
    // Adds a log line and nothing more; the code that raises the case changes the descriptor
    // itself, and the two must agree.
    bool modifiedToNull;
};
// Indexed by FailCase, so the entries must stay in the order of the enum. The first has no text
// because kUserNoAllocate has already logged the details before that failure is raised.
constexpr FailText kFailTexts[] = {
    {nullptr, false},
    {"       Error: the inner buffer should allocate inner now is NULL\n", true},
    {"       Error: in CORR_OUTDATAS:     (eBufferType == OIMG_BUFFER_INNER) && (pcBuffer == NULL)\n"
     "              but in CORR_FIXPARA:  (eBufferType != OIMG_BUFFER_INNER),\n"
     "              so this buffer has not been allocated inside algorithm!\n",
     true},
    {"       Error: in CORR_OUTDATAS:     (eBufferType == OIMG_BUFFER_INNER) && (pcBuffer != NULL)\n"
     "              but in CORR_FIXPARA:  (eBufferType != OIMG_BUFFER_INNER)\n"
     "              so this buffer has not been allocated inside algorithm!\n"
     "       Notice: the outer 'pcBuffer' in CORR_OUTDATAS is unused!\n",
     true},
    {"       Error: in CORR_OUTDATAS: 'eBufferType' set as OIMG_BUFFER_USER, but 'pcBuffer' == NULL\n", false},
    {"       Error: in CORR_OUTDATAS: 'eBufferType' set as OIMG_BUFFER_INNER\n"
     "              in CORR_FIXPARA:  'eBufferType' set as OIMG_BUFFER_INNER, but inner 'pcBuffer' == NULL\n",
     true},
};

void LogInvalidOutImgBuffer(unsigned char log, FailCase c) {
    RunLog(log, "------ CORR_ARITH_FAIL_INVALID_OUT_IMG_BUFFER: \xce\xde\xd0\xa7\xb5\xc4\xcb\xe3\xb7\xa8\xca\xe4\xb3\xf6\xca\xfd\xbe\xdd" "buffer\xd6\xb8\xd5\xeb\n");
    const FailText& t = kFailTexts[c];
    // The text is handed over as the format string, so the table entries must hold no percent
    // sign.
    if (t.text != nullptr) RunLog(log, t.text);
    if (t.modifiedToNull) RunLog(log, "%s", kModifiedToNull);
}

// Findings short of failure: the abnormal bit (0 for a notice), the text, an optional line
// carrying a value, and whether the descriptor was switched to NULL (its closing line).
enum FindingId { kUnknownType, kUserNoAllocate, kInnerNoAllocate, kNullWithBuffer, kInnerUnused, kUsesInner,
                 kInvalidInner, kInitNotInner, kNullNotDeclared };
struct Finding {
    unsigned int bit;
    const char* text;
    const char* valueLine;  // printf format of one int, or nullptr
    bool modifiedToNull;
};
// Indexed by FindingId in the order of the enum. Entries with bit 0 write to the log without
// raising a flag, and a valueLine holds exactly one %d for the value given to report.
constexpr Finding kFindings[] = {
    {CORR_ARITH_ABNORMAL_BUFFER_TYPE_NULL_SET_UNKNOWN,
     "------ CORR_ARITH_ABNORMAL_BUFFER_TYPE_NULL_SET_UNKNOWN: \xce\xde\xd0\xa7\xb5\xc4\xca\xe4\xb3\xf6\xcd\xbc\xcf\xf1" "buffer\xa3\xac\xd4\xda" "CORR_OUTDATAS\xd6\xd0\xb1\xbb\xc9\xe8\xd6\xc3\xce\xaa\xd2\xec\xb3\xa3\xd6\xb5\n",
     "       Abnormal: in CORR_OUTDATAS:     'eBufferType' set as %d (an unknown value)\n", true},
    {CORR_ARITH_ABNORMAL_BUFFER_TYPE_USER_BUT_NO_ALLOCATE, kUserNoAllocateText, nullptr, false},
    {CORR_ARITH_ABNORMAL_BUFFER_TYPE_INNER_BUT_NO_ALLOCATE,
     "------ CORR_ARITH_ABNORMAL_BUFFER_TYPE_INNER_BUT_NO_ALLOCATE: \xd3\xa6\xd3\xc9\xc4\xda\xb2\xbf\xb7\xd6\xc5\xe4\xb5\xc4\xca\xe4\xb3\xf6\xcd\xbc\xcf\xf1" "buffer\xce\xb4\xd4\xda\xc4\xda\xb2\xbf\xb7\xd6\xc5\xe4\n"
     "       Abnormal: in CORR_OUTDATAS: 'eBufferType' set as OIMG_BUFFER_INNER\n"
     "                 in CORR_FIXPARA:  'eBufferType' set as OIMG_BUFFER_INNER, but inner 'pcBuffer' == NULL\n",
     nullptr, true},
    {0,
     "------ Abnormal: in CORR_OUTDATAS: 'eBufferType' set as OIMG_BUFFER_NULL, but 'pcBuffer' != NULL\n"
     "       Notice: the outer 'pcBuffer' in CORR_OUTDATAS is unused!\n",
     nullptr, false},
    {0, kInnerUnusedText, nullptr, false},
    {0, "       Has modified: 'eBufferType' set as OIMG_BUFFER_INNER (2), 'pcBuffer' use inner buffer\n", nullptr, false},
    {CORR_ARITH_ABNORMAL_INVALID_INNER_IMG_BUFFER,
     "------ CORR_ARITH_ABNORMAL_INVALID_INNER_IMG_BUFFER:\n"
     "       Abnormal: the inner buffer should allocate inner now is NULL\n",
     nullptr, true},
    {CORR_ARITH_ABNORMAL_BUFFER_TYPE_INIT_NOT_INNER,
     "------ CORR_ARITH_ABNORMAL_BUFFER_TYPE_INIT_NOT_INNER: \xb3\xf5\xca\xbc\xbb\xaf\xca\xb1\xca\xe4\xb3\xf6\xcd\xbc\xcf\xf1" "buffer\xce\xb4\xc9\xe8\xd6\xc3\xce\xaa\xd3\xc9\xc4\xda\xb2\xbf\xb7\xd6\xc5\xe4\xa3\xac\xb5\xab\xca\xb9\xd3\xc3\xca\xb1\xc9\xe8\xd6\xc3\xce\xaa\xd3\xc9\xc4\xda\xb2\xbf\xb7\xd6\xc5\xe4\n"
     "       Abnormal: in CORR_OUTDATAS:     (eBufferType == OIMG_BUFFER_INNER)\n"
     "                 but in CORR_FIXPARA:  (eBufferType != OIMG_BUFFER_INNER),\n"
     "                 so this buffer has not been allocated inside algorithm!\n",
     nullptr, true},
    {CORR_ARITH_ABNORMAL_BUFFER_TYPE_NULL_BUT_NO_INFIXPARA,
     "------ CORR_ARITH_ABNORMAL_BUFFER_TYPE_NULL_BUT_NO_INFIXPARA: \xce\xde\xd0\xa7\xb5\xc4\xca\xe4\xb3\xf6\xcd\xbc\xcf\xf1" "buffer\xa3\xac\xd4\xda" "CORR_FIXPARA\xd6\xd0\xce\xb4\xc9\xe8\xd6\xc3\xce\xaa\xce\xde\xd0\xa7\n"
     "       Abnormal: in CORR_OUTDATAS:     (eBufferType == OIMG_BUFFER_NULL)\n",
     "                 but in CORR_FIXPARA:  (eBufferType != OIMG_BUFFER_NULL), but be set as %d\n", false},
};

void LogBufferSetSuccInfo(unsigned char log, OUT_IMAGE_NAME eName, bool ok) {
    static constexpr const char* kNames[] = {"pstOutPointCloud", "pstOutDepth", "pstOutAmp", "pstOutGray",
                                             "pstOutBg", "pstOutFlag", "pstOutConfidence"};
    // The enum value picks the name, so the list follows the order of OUT_IMAGE_NAME; a value
    // outside it logs nothing instead of reading past the array.
    const int n = static_cast<int>(eName);
    if (n < 0 || n > OIMG_NAME_CONFIDENCE) return;
    RunLog(log, "\nCORR_OUTDATAS: CORR_OIMG* %s initialized %s!\n", kNames[n], ok ? "successfully" : "failure");
}

// The image-pointer lines of an unusable gray or background output.
void LogUnusableOutImage(const CORR_OIMG* img, const char* header, const char* what, const char* name, bool fail,
                         unsigned char log) {
    const char* w = fail ? "Error" : "Abnormal";
    RunLog(log, "%s", header);
    RunLog(log, "    ------ when performing processing %s image\n", what);
    if (img == nullptr) {
        RunLog(log, "    ------ %s: %s = NULL\n", w, name);
        return;
    }
    if (img->eBufferType == OIMG_BUFFER_NULL) RunLog(log, "    ------ %s: %s->eBufferType = OIMG_BUFFER_NULL\n", w, name);
    if (img->pcBuffer == nullptr) RunLog(log, "    ------ %s: %s->pcBuffer = NULL\n", w, name);
}

// Decides how serious an unusable image is. With bFail set, even a null descriptor is a failure.
// Otherwise a null descriptor or type NULL means the image was not asked for and passes in
// silence, and other images set the abnormal bit. No test of pcBuffer is made before the bits are
// set, so call it once the image is known to be unusable.
void AbnormalProcOfOut(CORR_OIMG* img, BBOOL bFail, unsigned int* puiSuccFlag, unsigned int* puiAbnormalFlag,
                       unsigned int uiFailBit, unsigned int uiAbnormalBit, const char* header, const char* what,
                       const char* name, unsigned char log) {
    if (bFail == 1) {
        if (puiSuccFlag != nullptr) *puiSuccFlag |= uiFailBit;
        LogUnusableOutImage(img, header, what, name, true, log);
        return;
    }
    if (img == nullptr || img->eBufferType == OIMG_BUFFER_NULL) return;
    if (puiAbnormalFlag != nullptr) *puiAbnormalFlag |= uiAbnormalBit;
    LogUnusableOutImage(img, header, what, name, false, log);
}

}  // namespace

int MAINC_OutImageBytesPerPixel(OUT_IMAGE_DATA_TYPE eDataType) {
    // Sizes per pixel, used for the clearing: 12 is three floats of a point and 16 is four. An
    // unknown type gives 0, so nothing would be cleared for it.
    switch (eDataType) {
        case OIMG_DTYPE_UINT8:
        case OIMG_DTYPE_FLAG: return 1;
        case OIMG_DTYPE_UINT16:
        case OIMG_DTYPE_DEPTH16: return 2;
        case OIMG_DTYPE_FLOAT32: return 4;
        case OIMG_DTYPE_PC32F: return 12;
        case OIMG_DTYPE_DEPTH_POINT_CLOUD: return 16;
        default: return 0;
    }
}

char* MAINC_HeldOutImage(const CORR_OIMG* img) {
    if (img == nullptr) return nullptr;
    // The type decides, not the pointer: a leftover address under type NULL comes back as null. A
    // USER image without a buffer gives null too, so one test by the caller covers both.
    return img->eBufferType == OIMG_BUFFER_USER || img->eBufferType == OIMG_BUFFER_INNER ? img->pcBuffer : nullptr;
}

// F is the type declared for the handle, img->eBufferType the one given with this frame. When they
// differ, a caller buffer wins, a declared own image can stand in for an absent one, and the other
// combinations end without an image. The return value is 0 for a null descriptor or a failure; a
// finding still returns 1, even when it switched the image to NULL, so ask MAINC_HeldOutImage
// whether there is a buffer.
unsigned char MAINC_SetOutImageBuffer(CORR_OIMG* img, OUT_IMAGE_BUFFER_TYPE F, OUT_IMAGE_NAME eName,
                                      OUT_IMAGE_DATA_TYPE eDataType, GLB_OUTDATAS* pstOwn, unsigned short usOutWidth,
                                      unsigned short usOutHeight, BBOOL bEnableArithFailFlag,
                                      unsigned int* puiSuccFlag, unsigned int* puiAbnormalFlag,
                                      unsigned char log, DeferredOutClears* pDeferred,
                                      DeferredOutClears::Image eDeferredImage, bool bFrameWrites) {
    if (img == nullptr) {
        RunLog(log, "\nAbnormal: the inner 'CORR_OIMG* pstOutImg' = NULL of AMNIC_07()!\n");
        return 0;
    }
    const bool fail = bEnableArithFailFlag == 1;
    unsigned char result = 1;
    // A failure when the caller wants one, else the finding; both leave the image unusable.
    const auto setFail = [&](FailCase c) {
        if (puiSuccFlag != nullptr) *puiSuccFlag |= CORR_ARITH_FAIL_INVALID_OUT_IMG_BUFFER;
        LogInvalidOutImgBuffer(log, c);
        result = 0;
    };
    const auto report = [&](FindingId id, int value = 0) {
        const Finding& f = kFindings[id];
        if (f.bit != 0 && puiAbnormalFlag != nullptr) *puiAbnormalFlag |= f.bit;
        RunLog(log, f.text);
        if (f.valueLine != nullptr) RunLog(log, f.valueLine, value);
        if (f.modifiedToNull) RunLog(log, "%s", kModifiedToNull);
    };
    const auto failOr = [&](FailCase c, FindingId id) { fail ? setFail(c) : report(id); };
    char* const own = OwnImage(pstOwn, eName);
    // Kept apart because the branches below overwrite img->eBufferType, while the log still has to
    // show what the caller gave.
    const OUT_IMAGE_BUFFER_TYPE T = img->eBufferType;
    const bool known = T == OIMG_BUFFER_NULL || T == OIMG_BUFFER_USER || T == OIMG_BUFFER_INNER;

    if (T != F) {
        if (puiAbnormalFlag != nullptr) *puiAbnormalFlag |= CORR_ARITH_ABNORMAL_DIFFERENT_BUFFER_TYPE_SET;
        LogDifferentBufferTypeSet(log, F, T);
    }
    if (!known) {
        img->eBufferType = OIMG_BUFFER_NULL;
        report(kUnknownType, static_cast<int>(T));
    } else if (T == F) {
        if (T == OIMG_BUFFER_USER && img->pcBuffer == nullptr) {
            fail ? setFail(kFailUserNull) : report(kUserNoAllocate);
        } else if (T == OIMG_BUFFER_INNER) {
            // The pointer is set anew whenever this branch runs, so an address left from an
            // earlier frame or another handle is not used.
            img->pcBuffer = own;
            if (own == nullptr) {
                img->eBufferType = OIMG_BUFFER_NULL;
                failOr(kFailInnerNull, kInnerNoAllocate);
            }
        } else if (T == OIMG_BUFFER_NULL && img->pcBuffer != nullptr) {
            // Nothing is produced, and the buffer stays untouched (see the clearing below).
            report(kNullWithBuffer);
        }
    } else if (T == OIMG_BUFFER_USER) {
        // A caller buffer is taken whatever the handle declared; an own image that then goes
        // unused earns a notice, not an abnormal bit.
        if (img->pcBuffer != nullptr) {
            if (F == OIMG_BUFFER_INNER) report(kInnerUnused);
        } else {
            report(kUserNoAllocate);
            if (F != OIMG_BUFFER_INNER) {
                // The descriptor keeps type USER with a null pointer here; MAINC_HeldOutImage then
                // returns null, so nothing is cleared below.
                if (fail) setFail(kFailUserNoBuffer);
            } else {
                // The declared own image stands in for the missing caller buffer.
                img->eBufferType = OIMG_BUFFER_INNER;
                img->pcBuffer = own;
                if (own != nullptr) {
                    report(kUsesInner);
                } else {
                    img->eBufferType = OIMG_BUFFER_NULL;
                    failOr(kFailNoInnerBuffer, kInvalidInner);
                }
            }
        }
    } else if (T == OIMG_BUFFER_INNER) {
        // Taken back from INNER: whatever pointer the descriptor holds belongs to some library
        // image (perhaps of a released or another handle), never to this frame.
        img->eBufferType = OIMG_BUFFER_NULL;
        // The old pointer chooses the text, so it is read before the next line clears it.
        failOr(img->pcBuffer == nullptr ? kFailInnerNotDeclared : kFailInnerNotDeclaredWithBuffer, kInitNotInner);
        img->pcBuffer = nullptr;
    } else {  // given NULL, declared otherwise
        report(kNullNotDeclared, static_cast<int>(F));
        if (F == OIMG_BUFFER_INNER) report(kInnerUnused);
    }

    img->eName = eName;
    img->eDataType = eDataType;
    img->usWidth = usOutWidth;
    img->usHeight = usOutHeight;
    // Only a buffer that will be written is cleared. One left under type NULL has no known size
    // or owner (a caller's leftover, or an image of a released or another handle): the library
    // never writes through it. Nor through the buffer of an image the frame does not make: it
    // stays as the caller left it.
    if (char* held = MAINC_HeldOutImage(img); bFrameWrites && held != nullptr) {
        // Converted to size_t before multiplying, so large images do not overflow an int: 640 x
        // 480 with 2 bytes per pixel clears 614400 bytes.
        const std::size_t bytes =
            static_cast<std::size_t>(usOutWidth) * usOutHeight * MAINC_OutImageBytesPerPixel(eDataType);
        if (pDeferred != nullptr)
            pDeferred->Defer(eDeferredImage, held, bytes);
        else
            std::memset(held, 0, bytes);
    }
    return result;
}

// Whatever is still pending is cleared at the latest here, so leaving a frame early does not leave
// old pixels behind. The buffers must therefore outlive this object, and results must not be
// written while their clear is pending, since it would wipe them.
DeferredOutClears::~DeferredOutClears() {
    for (const Pending& p : pending_)
        if (p.buffer != nullptr) std::memset(p.buffer, 0, p.bytes);
}

void DeferredOutClears::ClearNow(Image image) {
    if (pending_[image].buffer != nullptr) std::memset(pending_[image].buffer, 0, pending_[image].bytes);
    // Forgetting the entry keeps the destructor from clearing the buffer again after results have
    // been written to it; a second call for the same image does nothing.
    pending_[image] = {};
}

void MAINC_InitOutputImages(GLB_BUFFERS* h, CORR_OUTDATAS* out, unsigned int* puiSuccFlag,
                            unsigned int* puiAbnormalFlag, unsigned char log, DeferredOutClears* pDeferred) {
    if (h == nullptr || h->pstGlbFixVars == nullptr) {
        if (puiSuccFlag != nullptr) *puiSuccFlag |= CORR_ARITH_FAIL_INVALID_OUTER_BUFFER;
        RunLog(log, "\n    CORR_ARITH_FAIL_INVALID_OUTER_BUFFER:\n"
                    "    ------ Error: the inner GLB_FIXVAR* pstGlbFixVars == NULL\n");
        RunLog(log, kRunFailureLines);
        return;
    }
    if (out == nullptr) {
        if (puiSuccFlag != nullptr) *puiSuccFlag |= CORR_ARITH_FAIL_INVALID_OUTDATAS_POINTER;
        RunLog(log, "\n    CORR_ARITH_FAIL_INVALID_OUTDATAS_POINTER:\n"
                    "    ------ Error: the inner output images buffer 'CORR_OUTDATAS* pstOutDatas' = NULL\n");
        RunLog(log, kRunFailureLines);
        return;
    }
    // Unlike the two checks above, this one does not return: with no own images, descriptors that
    // bring a caller buffer can still be set up, and the failure bit stays set for the caller to
    // see.
    if (h->pstGlbOutDatas == nullptr) {
        if (puiSuccFlag != nullptr) *puiSuccFlag |= CORR_ARITH_FAIL_INVALID_OUT_IMG_BUFFER;
        RunLog(log, "\n    CORR_ARITH_FAIL_INVALID_OUT_IMG_BUFFER:\n"
                    "    ------ Error: the inner output images buffer 'GLB_OUTDATAS* pstOutDatasGlbBuffers' = NULL\n");
        RunLog(log, kRunFailureLines);
    }
    const GLB_FIXVAR* v = h->pstGlbFixVars;
    const ARITH_WORK_MODE mode = v->eArithWorkMode;
    // Relies on the order of ARITH_WORK_MODE: values above WORK_MODE_GRAY_BG are taken as depth
    // modes. The three fail switches say for which image a bad buffer is a failure in this mode;
    // with the switch at 0 it is a finding.
    const BBOOL depthFail = mode > WORK_MODE_GRAY_BG ? 1 : 0;
    const BBOOL grayFail = (mode == WORK_MODE_GRAY || mode == WORK_MODE_GRAY_BG) ? 1 : 0;
    const BBOOL bgFail = (mode == WORK_MODE_BG || mode == WORK_MODE_GRAY_BG) ? 1 : 0;
    // The images this frame makes: a depth mode its depth, amplitude, confidence and flags, the
    // point cloud when the handle computes one, and the gray and backgrounds its burst carries;
    // a gray or background mode only those. The buffers of the others are not touched.
    const bool depthMode = depthFail == 1;
    const bool writesGray = grayFail == 1 || (depthMode && v->ucIsHasGray == 1);
    const bool writesBg = bgFail == 1 || (depthMode && v->ucBgNum > 0);
    const bool writesPointCloud = depthMode && v->ucEnableCalcPointCloud == 1;

    GLB_OUTDATAS* const own = h->pstGlbOutDatas;
    // The result goes to the log alone; callers of this function learn of failures from the flag
    // words. Gray and background pass no deferred object, so their buffers are cleared at once.
    const auto reconcile = [&](CORR_OIMG* img, const char* field, OUT_IMAGE_BUFFER_TYPE F, OUT_IMAGE_NAME eName,
                               OUT_IMAGE_DATA_TYPE eType, BBOOL bFail, GLB_OUTDATAS* ownImages, bool written,
                               DeferredOutClears* deferred = nullptr,
                               DeferredOutClears::Image deferredImage = DeferredOutClears::kDepth) {
        RunLog(log, "\nChecking output image's setting of CORR_OIMG* %s ...\n", field);
        const unsigned char ok =
            MAINC_SetOutImageBuffer(img, F, eName, eType, ownImages, v->usOutWidth, v->usOutHeight, bFail,
                                    puiSuccFlag, puiAbnormalFlag, log, deferred, deferredImage, written);
        LogBufferSetSuccInfo(log, eName, ok == 1);
    };
    if (out->pstOutPointCloud != nullptr) {
        const OUT_IMAGE_DATA_TYPE type =
            v->eOutPointCloudType == PC_TYPE_PC32F ? OIMG_DTYPE_PC32F : OIMG_DTYPE_DEPTH_POINT_CLOUD;
        reconcile(out->pstOutPointCloud, "pstOutPointCloud", v->eOutBufferType_PointCloud, OIMG_NAME_POINTCLOUD, type,
                  0, own, writesPointCloud, pDeferred, DeferredOutClears::kPointCloud);
    }
    if (out->pstOutDepth != nullptr) {
        const OUT_IMAGE_DATA_TYPE type = v->eOutDepthType == DEPTH_TYPE_DEPTH16 ? OIMG_DTYPE_DEPTH16 : OIMG_DTYPE_UINT16;
        reconcile(out->pstOutDepth, "pstOutDepth", v->eOutBufferType_Depth, OIMG_NAME_DEPTH, type, depthFail, own,
                  depthMode, pDeferred, DeferredOutClears::kDepth);
    }
    if (out->pstOutAmp != nullptr) {
        reconcile(out->pstOutAmp, "pstOutAmp", v->eOutBufferType_Amp, OIMG_NAME_AMP, OIMG_DTYPE_UINT16, 0, own,
                  depthMode, pDeferred, DeferredOutClears::kAmp);
    }
    if (out->pstOutGray != nullptr) {
        reconcile(out->pstOutGray, "pstOutGray", v->eOutBufferType_Gray, OIMG_NAME_GRAY, OIMG_DTYPE_UINT16, grayFail,
                  own, writesGray);
    }
    // A null background descriptor is not skipped like the others: it goes to the check and is
    // logged as a failure, without a flag bit. The bound of 2 holds whatever count the handle
    // carries.
    for (int k = 0; k < v->ucBgNum && k < 2; ++k) {
        // Background k owns the k-th image of the library's background block.
        GLB_OUTDATAS ownOfK{};
        // A shallow copy with one pointer moved lets OwnImage find image k: at 640 x 480 the
        // second starts 307200 pixels in. The copy lives for one pass, which is enough because the
        // descriptor stores the image address and not that of the copy.
        if (own != nullptr) {
            ownOfK = *own;
            if (own->pusOutBg != nullptr) {
                ownOfK.pusOutBg = own->pusOutBg + static_cast<std::size_t>(k) * v->usOutWidth * v->usOutHeight;
            }
        }
        reconcile(out->pstOutBg[k], "pstOutBg", v->eOutBufferType_Bg, OIMG_NAME_BG, OIMG_DTYPE_UINT16, bgFail,
                  own != nullptr ? &ownOfK : nullptr, writesBg);
    }
    if (out->pstOutConfidence != nullptr) {
        reconcile(out->pstOutConfidence, "pstOutConfidence", v->eOutBufferType_Confidence, OIMG_NAME_CONFIDENCE,
                  OIMG_DTYPE_UINT8, 0, own, depthMode, pDeferred, DeferredOutClears::kConfidence);
    }
    if (out->pstOutFlag != nullptr) {
        reconcile(out->pstOutFlag, "pstOutFlag", v->eOutBufferType_Flag, OIMG_NAME_FLAG, OIMG_DTYPE_UINT8, 0,
                  own, depthMode, pDeferred, DeferredOutClears::kFlag);
    }
}

void MAINC_AbormalProcOfOutGray(CORR_OIMG* pstOutGray, BBOOL bEnableArithFailFlag, unsigned int* puiSuccFlag,
                                unsigned int* puiAbnormalFlag, unsigned char ucEnableLogFile) {
    AbnormalProcOfOut(pstOutGray, bEnableArithFailFlag, puiSuccFlag, puiAbnormalFlag,
                      CORR_ARITH_FAIL_INVALID_OUT_GRAY_POINTER, CORR_ARITH_ABNORMAL_INVALID_OUT_GRAY_POINTER,
                      "\n    CORR_ARITH_FAIL_INVALID_OUT_GRAY_POINTER: \xce\xde\xd0\xa7\xb5\xc4\xcb\xe3\xb7\xa8\xca\xe4\xb3\xf6\xbb\xd2\xb6\xc8\xcd\xbc" "buffer\xd6\xb8\xd5\xeb\n", "gray",
                      "pstOutGray", ucEnableLogFile);
}

void MAINC_AbormalProcOfOutBg(CORR_OIMG* pstOutBg, BBOOL bEnableArithFailFlag, unsigned int* puiSuccFlag,
                              unsigned int* puiAbnormalFlag, unsigned char ucEnableLogFile) {
    AbnormalProcOfOut(pstOutBg, bEnableArithFailFlag, puiSuccFlag, puiAbnormalFlag,
                      CORR_ARITH_FAIL_INVALID_OUT_BG_POINTER, CORR_ARITH_ABNORMAL_INVALID_OUT_BG_POINTER,
                      "\n    CORR_ARITH_FAIL_INVALID_OUT_BG_POINTER: \xce\xde\xd0\xa7\xb5\xc4\xcb\xe3\xb7\xa8\xca\xe4\xb3\xf6\xb1\xb3\xbe\xb0\xcd\xbc" "buffer\xd6\xb8\xd5\xeb\n", "background",
                      "pstOutBg", ucEnableLogFile);
}

void MAINC_UpdateOutDepthLensParas(CORR_OIMG* pstOutDepth, GLB_BUFFERS* h) {
    if (pstOutDepth == nullptr || h == nullptr || h->pstGlbFixVars == nullptr) return;
    if (CRR_CalibratedOutLens(h, pstOutDepth->stInfo.stDepthInfo.fLensParas)) return;
    float* lens = pstOutDepth->stInfo.stDepthInfo.fLensParas;
    // Without a lens calibration the nominal lens of the sensor is reported for the working geometry.
    const GLB_WORK_SENSOR_STATUS& s = h->pstGlbFixVars->stWorkSensorStatus;
    float fx = 528.0f;
    float fy = 528.0f;
    // Both steps must be non-zero, which also guards the divisions; with one at 0 neither axis is
    // scaled. A step of 2 turns 528 into 264.
    if (s.ucPixelLowResoStepX != 0 && s.ucPixelLowResoStepY != 0) {
        fx = 528.0f / s.ucPixelLowResoStepX;
        fy = 528.0f / s.ucPixelLowResoStepY;
    }
    // Binning comes on top of the step: 264 with 2x2 binning ends as 132. 2x1 changes fy and 1x2
    // changes fx; a mode not listed leaves both as they are.
    switch (s.ePixelBinningMode) {
        case CORR_PIXEL_BINNING_2x1: fy *= 0.5f; break;
        case CORR_PIXEL_BINNING_1x2: fx *= 0.5f; break;
        case CORR_PIXEL_BINNING_2x2:
            fx *= 0.5f;
            fy *= 0.5f;
            break;
        case CORR_PIXEL_BINNING_4x4:
            fx *= 0.25f;
            fy *= 0.25f;
            break;
        default: break;
    }
    lens[0] = fx;
    lens[1] = fy;
    // The centre is half the output size, so usWidth and usHeight must have been set by
    // MAINC_SetOutImageBuffer: 640 x 480 gives 320 and 240.
    lens[2] = pstOutDepth->usWidth * 0.5f;
    lens[3] = pstOutDepth->usHeight * 0.5f;
    lens[4] = 1.0f;
}

// Replaces the depth in pusImage by the Z of the point with the same index, expressed in the depth
// unit. A return of 0 means the image was not touched, and MAINC_UpdateOutDepth then keeps
// reporting it as XYR.
BBOOL MAINC_Depth_XYR_To_XYZ(uint16_t* pusImage, const char* pcPointCloud, POINTCLOUD_DATA_TYPE ePointCloudType,
                             int iLen, float fUnitOfDepthMM) {
    if (pusImage == nullptr || pcPointCloud == nullptr || iLen <= 0) return 0;
    if (ePointCloudType != PC_TYPE_PC32F && ePointCloudType != PC_TYPE_DEPTH_POINT_CLOUD) return 0;
    const int stride = ePointCloudType == PC_TYPE_PC32F ? 3 : 4;
    const float inv = 1.0f / fUnitOfDepthMM;
    for (int i = 0; i < iLen; ++i) {
        float z;
        // Z is the third float of a point in both layouts, at float index i * 3 + 2 or i * 4 + 2.
        // The bytes are copied because a char buffer need not be aligned for float.
        std::memcpy(&z, pcPointCloud + (static_cast<std::size_t>(i) * stride + 2) * sizeof(float), sizeof z);
        const float d = z * inv;
        // A negative or not-a-number Z has no 16-bit depth; converting it would be undefined.
        if (!(d >= 0.0f)) {
            pusImage[i] = 0;
        } else {
            // Truncated, not rounded: a Z of 1000.9 mm at 0.5 mm per LSB is 2001.8 and is stored
            // as 2001. The cap comes before the cast, which is undefined for values beyond 16
            // bits.
            pusImage[i] = d > 65535.0f ? 65535 : static_cast<uint16_t>(d);
        }
    }
    return 1;
}

// Packs in place: the low 13 bits take the depth in whole mm, the top 3 bits a confidence code. It
// must run once per image, since a second pass would read the packed value as a depth.
void MAINC_Depth_US16_To_DEPTH16(uint16_t* pusImage, const uint8_t* pucConfidence, float fUnitOfDepthMM, int iLen,
                                 BBOOL bCalcConfidenceSucc) {
    if (pusImage == nullptr || iLen < 1) return;
    const bool withConfidence = pucConfidence != nullptr && bCalcConfidenceSucc == 1;
    for (int i = 0; i < iLen; ++i) {
        const float m = pusImage[i] * fUnitOfDepthMM;
        unsigned int mm;
        if (m > 8191.0f) {
            mm = 8191;
        } else {
            mm = m >= 0.0f ? static_cast<unsigned int>(m) & 0x1FFFu : 0u;  // NaN or negative unit: 0
        }
        unsigned int code = 0;
        if (withConfidence) {
            // The 8-bit confidence falls into eight bands of 32, and the top one gets code 0 while
            // the others move up by one: 255 gives 0, 100 gives 3 + 1 = 4, 0 gives 1. A depth of
            // 1500 mm with confidence 100 is stored as 1500 + 4 * 8192 = 34268. Without confidence
            // the code stays 0, the same as the top band.
            const unsigned int c = pucConfidence[i] >> 5;
            code = c == 7 ? 0u : c + 1u;
        }
        pusImage[i] = static_cast<uint16_t>(mm | (code << 13));
    }
}

void MAINC_UpdataOutConfidence(CORR_OIMG* pstOutConfidence) {
    if (pstOutConfidence != nullptr) pstOutConfidence->stInfo.fConfidenceInt2Float = 1.0f / 255.0f;
}

// The steps depend on their order. The Z values are written first, as 16-bit LSB in unit u, and
// packing to DEPTH16 comes last, because it replaces the LSB that the earlier step works on. Size
// and data type are taken from the descriptor, so MAINC_InitOutputImages must have set it up.
void MAINC_UpdateOutDepth(CORR_OIMG* pstOutDepth, GLB_BUFFERS* h, char* pcOutPointCloud, BBOOL bCalcPointCloudSucc,
                          uint8_t* pucOutConfidence, BBOOL bCalcConfidenceSucc) {
    if (pstOutDepth == nullptr || h == nullptr || h->pstGlbFixVars == nullptr) return;
    const GLB_FIXVAR* v = h->pstGlbFixVars;
    _DEPTH_INFO& info = pstOutDepth->stInfo.stDepthInfo;
    const float u = v->fUnitOfOutDepth;
    const int n = pstOutDepth->usWidth * pstOutDepth->usHeight;
    auto* depth = reinterpret_cast<uint16_t*>(MAINC_HeldOutImage(pstOutDepth));

    // XYR is the starting point, and XYZ is claimed after the conversion has really happened;
    // without a point cloud the request falls back to XYR.
    info.eOutDepthValueType = DEPTH_VALUE_XYR;
    if (v->eOutDepthValueType == DEPTH_VALUE_XYZ && bCalcPointCloudSucc == 1 &&
        MAINC_Depth_XYR_To_XYZ(depth, pcOutPointCloud, v->eOutPointCloudType, n, u) == 1) {
        info.eOutDepthValueType = DEPTH_VALUE_XYZ;
    }
    info.fUnitOfDepth = u;
    for (int f = 0; f < 4; ++f) info.fModFreqMHZ[f] = f < v->ucModFreqsNum ? v->fModFreqsRealMHZ[f] : 0.0f;
    MAINC_UpdateOutDepthLensParas(pstOutDepth, h);
    if (pstOutDepth->eDataType == OIMG_DTYPE_DEPTH16 && depth != nullptr && pucOutConfidence != nullptr) {
        MAINC_Depth_US16_To_DEPTH16(depth, pucOutConfidence, u, n, bCalcConfidenceSucc);
        // Packed values are already in whole mm, so the unit changes from u to 1.
        info.fUnitOfDepth = 1.0f;
    }
}

// The line returned is the handle's own buffer, so the caller must not free it and should copy
// what has to outlast the next call. On failure the length is set to 0 as well, if there is a
// place for it.
char* MAINC_WriteOutParasLn(GLB_BUFFERS* h, unsigned short* pusOutParasLnBytes) {
    if (h == nullptr || pusOutParasLnBytes == nullptr || h->pstGlbFixVars == nullptr ||
        h->pstGlbOutDatas == nullptr || h->pstGlbOutDatas->pcOutParasLn == nullptr) {
        if (pusOutParasLnBytes != nullptr) *pusOutParasLnBytes = 0;
        return nullptr;
    }
    char* line = h->pstGlbOutDatas->pcOutParasLn;
    line[0] = 'C';
    line[1] = 'O';
    *pusOutParasLnBytes = kOutParasLnBytes;
    return line;
}

namespace detail {

// Both conversions run whole blocks over the team and then the remainder; every value is
// converted on its own, so the team size cannot matter.
template <int kBlock, class Op>
void ConvertInBlocks(int iLen, int iTeam, Op op) {
    // The first function receives the start of a block of kBlock elements, the second a single
    // index of the remainder: 10 elements in blocks of 4 are two blocks and then indices 8 and 9.
    // The inner loop has a fixed length, which helps the compiler vectorise it.
    qo::lanes::ForBlocksThenTail<kBlock>(
        iLen, iTeam, qo::lanes::LanePath::kVector,
        [&](int p) {
            for (int i = p; i < p + kBlock; ++i) op(i);
        },
        op);
}

void DepthUS16ToMM(const unsigned short* in, unsigned short* out, int iLen, float fUnit, int iTeam) {
    if (in == nullptr || out == nullptr || iLen < 1) return;
    ConvertInBlocks<4>(iLen, iTeam, [=](int i) {
        // Adding 0.5 before floor rounds to the nearest mm: 1001 at 0.25 is 250.25 and gives 250,
        // 1002 is 250.5 and gives 251. A NaN fails both comparisons and ends as 0.
        const float mm = std::floor(in[i] * fUnit + 0.5f);
        out[i] = mm >= 65535.0f ? 65535 : (mm >= 0.0f ? static_cast<unsigned short>(mm) : 0);
    });
}

void DepthDEPTH16ToMM(const DEPTH16* in, unsigned short* out, int iLen, int iTeam) {
    if (in == nullptr || out == nullptr || iLen < 1) return;
    ConvertInBlocks<8>(iLen, iTeam, [=](int i) {
        uint16_t raw;
        // Copies the two bytes so that the packed value can be masked as one number, whatever
        // members DEPTH16 declares. The mask removes the confidence code: 34268 becomes 1500.
        std::memcpy(&raw, &in[i], sizeof raw);
        out[i] = static_cast<unsigned short>(raw & 0x1FFF);
    });
}

}  // namespace detail

void MAINC_Depth_US16_To_MM(const unsigned short* pusDepthLSB, unsigned short* pusDepthMM, int iLen,
                            float fUnitOfDepthLSB2MM) {
    detail::DepthUS16ToMM(pusDepthLSB, pusDepthMM, iLen, fUnitOfDepthLSB2MM, qo::TeamSize());
}

void MAINC_Depth_DEPTH16_To_MM(const DEPTH16* pstDepth, unsigned short* pusDepthMM, int iLen) {
    detail::DepthDEPTH16ToMM(pstDepth, pusDepthMM, iLen, qo::TeamSize());
}

// The buffer is new and belongs to the caller; the image itself is not changed. Null stands for no
// held image, a size outside 1 to kMaxImagePixels or a type other than the two depth formats. Call
// it after MAINC_UpdateOutDepth, which stores the unit used here.
std::unique_ptr<uint16_t[]> MAINC_GetOutDepthMMBuffer(const CORR_OIMG* pstOutDepth) {
    const char* depth = MAINC_HeldOutImage(pstOutDepth);
    if (depth == nullptr) return nullptr;
    const int n = pstOutDepth->usWidth * pstOutDepth->usHeight;
    if (n <= 0 || n > kMaxImagePixels) return nullptr;
    if (pstOutDepth->eDataType != OIMG_DTYPE_UINT16 && pstOutDepth->eDataType != OIMG_DTYPE_DEPTH16) return nullptr;
    auto mm = std::make_unique<uint16_t[]>(static_cast<std::size_t>(n));
    if (pstOutDepth->eDataType == OIMG_DTYPE_UINT16) {
        MAINC_Depth_US16_To_MM(reinterpret_cast<const unsigned short*>(depth), mm.get(), n,
                               pstOutDepth->stInfo.stDepthInfo.fUnitOfDepth);
    } else {
        // DEPTH16 already holds mm, so the stored unit is not needed.
        MAINC_Depth_DEPTH16_To_MM(reinterpret_cast<const DEPTH16*>(depth), mm.get(), n);
    }
    return mm;
}

}  // namespace NAMESPACE_CORR
