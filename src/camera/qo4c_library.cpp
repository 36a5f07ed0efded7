// The production ProcessingLibrary: each call forwards to the export of libqo4c of the same role,
// over the one handle it keeps. The exports test the handle for null themselves, so calls after
// a failed create or a destroy fail as the exports define.
#include "processing_library.h"

#include "qo_sdk.h"

namespace Velmora {

namespace {

class Qo4cLibrary final : public ProcessingLibrary {
public:
    bool create() override { return QoSDKCreate(&handle) && handle != nullptr; }
    void destroy() override { QoSDKDestroy(&handle); }
    bool init(int32_t width, int32_t height) override { return QoSDKInit(handle, width, height); }
    bool setCaliData(std::span<const uint8_t> bytes) override {
        return QoSDKSetCaliData(handle, bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    bool setConfig(const std::string& directory) override { return QoSDKSetConfig(handle, directory.c_str()); }
    bool start() override { return QoSDKStart(handle); }
    void setSingleFreq(bool single) override { QoSDKSetSingleFreq(handle, single); }
    bool isSingleFreq() override { return QoSDKIsSingleFreq(handle); }
    bool setDeFlyPixel(int32_t level) override { return QoSDKSetDeFlyPixel(handle, level); }
    int32_t getDeFlyPixel() override { return QoSDKGetDeFlyPixel(handle); }
    bool getPhaseImage(const uint16_t* burst, float* depth, float* amplitude, float* confidence) override {
        return QoSDKGetPhaseImage(handle, burst, depth, amplitude, confidence);
    }
    bool getIntrinsic(float out[4]) override { return QoSDKGetIntrinsic(handle, out); }

private:
    QoSDKWrapper* handle = nullptr;
};

}  // namespace

ProcessingLibrary& qo4cLibrary() {
    static Qo4cLibrary library;
    return library;
}

}  // namespace Velmora
