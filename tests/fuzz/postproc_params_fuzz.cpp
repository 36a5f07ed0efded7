// Post-processing calls with arbitrary parameter records, configuration sizes and frame
// descriptors. Every buffer a descriptor names is exactly as large as it claims, so any read or
// write past the claims is the library's. An image larger than the handle is refused, and a
// refused image must come back exactly as it was given: pixels and descriptor.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_bytes.h"
#include "qo_postproc.h"

namespace {

using Reader = qo_fuzz::FuzzBytes;

PP_IMG Image(Reader& r, std::vector<uint16_t>& pixels) {
    PP_IMG img;
    std::memset(&img, 0, sizeof img);
    img.usWidth = r.Take<uint8_t>() % 80;
    img.usHeight = r.Take<uint8_t>() % 80;
    img.eInDataType = static_cast<OUT_IMAGE_DATA_TYPE>(r.Take<uint8_t>() % 9);
    img.eOutDataType = static_cast<OUT_IMAGE_DATA_TYPE>(r.Take<uint8_t>() % 9);
    img.stInfo.stDepthInfo.fUnitOfDepthMM = r.Take<float>();
    pixels.assign(std::size_t(img.usWidth) * img.usHeight, 0);
    img.pcBuffer = pixels.empty() ? nullptr : reinterpret_cast<char*>(pixels.data());
    return img;
}

// An image and what it held before the call.
struct Kept {
    const PP_IMG& img;
    const std::vector<uint16_t>& pixels;
    PP_IMG imgBefore;
    std::vector<uint16_t> pixelsBefore;
    Kept(const PP_IMG& i, const std::vector<uint16_t>& p) : img(i), pixels(p), imgBefore(i), pixelsBefore(p) {}
    void UnchangedWhenLargerThan(int w, int h) const {
        if (img.usWidth <= w && img.usHeight <= h) return;
        if (std::memcmp(&img, &imgBefore, sizeof img) != 0 || pixels != pixelsBefore) std::abort();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Reader r{data, size};
    const int w = 1 + r.Take<uint8_t>() % 64, h = 1 + r.Take<uint8_t>() % 64;
    unsigned int init = 0, succ = 0, abnormal = 0;
    void* handle = qotppInit(&init, w, h, 0, 0);
    if (handle == nullptr) return 0;
    PP_DYNPARA paras = r.Take<PP_DYNPARA>();
    const int cw = r.Take<int16_t>(), ch = r.Take<int16_t>();
    qotppSetDynamicConfig(handle, r.Take<uint8_t>() & 1 ? &paras : nullptr, cw, ch, &succ,
                          &abnormal, 0);
    std::vector<uint16_t> depth, gray;
    PP_IMG depthImg = Image(r, depth), grayImg = Image(r, gray);
    std::vector<char> line(r.Take<uint8_t>());
    // Pixels: zeros, or from a start value on, so that a step that wrongly touches an image
    // changes its bytes.
    if (const auto start = r.Take<uint16_t>(); start != 0) {
        for (std::vector<uint16_t>* px : {&depth, &gray}) {
            for (std::size_t i = 0; i < px->size(); ++i) (*px)[i] = static_cast<uint16_t>(start + 97 * i);
        }
    }
    PP_DATAS frame;
    std::memset(&frame, 0, sizeof frame);
    frame.pstDepth = &depthImg;
    frame.pstGray = &grayImg;
    frame.pcParasLn = line.empty() ? nullptr : line.data();
    frame.usParasLnBytes = static_cast<uint16_t>(line.size());
    const Kept keptDepth(depthImg, depth), keptGray(grayImg, gray);
    for (int i = 0; i < 2; ++i) {
        qotppRunPostProcess(handle, &frame, &succ, &abnormal, 0);
        keptDepth.UnchangedWhenLargerThan(w, h);
        keptGray.UnchangedWhenLargerThan(w, h);
    }
    qotppRelease(&handle, 0);
    return 0;
}
