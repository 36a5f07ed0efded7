// The depth-processing library as the VGA device uses it: one call per exported function of
// libqo4c that the device makes, over the one handle of the process, which the implementation
// keeps. Production forwards to the exports; tests install a scripted fake. Results are the
// exports' own.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace Velmora {

class ProcessingLibrary {
public:
    ProcessingLibrary() = default;
    ProcessingLibrary(const ProcessingLibrary&) = delete;
    ProcessingLibrary& operator=(const ProcessingLibrary&) = delete;
    virtual ~ProcessingLibrary() = default;

    // Creates the handle the calls below act on; true when it exists.
    virtual bool create() = 0;
    // Stops the pipeline and frees the handle; the calls below then act on no handle.
    virtual void destroy() = 0;
    virtual bool init(int32_t width, int32_t height) = 0;
    // The library keeps its own copy of the bytes.
    virtual bool setCaliData(std::span<const uint8_t> bytes) = 0;
    // Directory holding "ConfigCamera.json" and "ConfigAlgorithm.json".
    virtual bool setConfig(const std::string& directory) = 0;
    virtual bool start() = 0;
    virtual void setSingleFreq(bool single) = 0;
    virtual bool isSingleFreq() = 0;
    virtual bool setDeFlyPixel(int32_t level) = 0;
    // The level, or -1 when there is no handle.
    virtual int32_t getDeFlyPixel() = 0;
    // One burst of the size the library was initialised for into three planes of width x height
    // floats; blocks until the frame has passed the pipeline.
    virtual bool getPhaseImage(const uint16_t* burst, float* depth, float* amplitude, float* confidence) = 0;
    // fx, fy, cx, cy of the last frame.
    virtual bool getIntrinsic(float out[4]) = 0;
};

// The exports of libqo4c, the library VGA devices use unless another is installed. Whoever
// links the camera driver links libqo4c (or the runtime's static library) beside it.
ProcessingLibrary& qo4cLibrary();

// The library used by VGA devices from now on. Installing one first destroys a handle the
// previous one still holds and forgets that processing was initialised, so the process-wide
// state starts afresh; nullptr restores libqo4c. The library is borrowed: whoever installs one
// keeps it alive until it is replaced. Not for use while a camera streams.
void installProcessingLibrary(ProcessingLibrary* library) noexcept;

}  // namespace Velmora
