// Whatever the evaluation-kit library reports and delivers, the USB back-end writes only inside
// the staging buffer it is given, hands every image back and returns. The input scripts the
// stand-in library: camera geometry, bit width, control code, sub-frames per burst, then images
// (timestamp step, size, bytes); generated images follow when the script runs out.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "evk_standin_control.h"
#include "usb_sensor.h"

namespace {

struct Reader {
    const uint8_t* p;
    size_t n;
    uint8_t Byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    velmora_standin_reset();
    const uint32_t width = in.Byte() % 24 + 1;
    const uint32_t height = in.Byte() % 6 + 1;
    const uint8_t bits = in.Byte();
    const uint16_t code = in.Byte() & 1 ? 24 : in.Byte();
    const int subframes = in.Byte() % 5;
    velmora_standin_set_camera(width, height, bits, code);
    velmora_standin_set_generator(1, in.Byte(), in.Byte() % 8);

    const uint32_t plane = width * height * (bits > 8 ? 2u : 1u);
    uint64_t timestamp = 0;
    for (int images = 0; in.n > 0 && images < 12; ++images) {
        timestamp += static_cast<int8_t>(in.Byte());
        const uint8_t sizeByte = in.Byte();
        const uint32_t bytes = sizeByte < 200 ? plane : sizeByte - 200;
        std::vector<uint8_t> image(bytes);
        for (auto& b : image) b = in.Byte();
        velmora_standin_queue_image(timestamp, image.data(), bytes);
    }

    Velmora::VelmoraTOFUSBSensor sensor("", 0);
    Velmora::CameraInfo info;
    if (sensor.open(&info) != 0) return 0;
    sensor.subframes = subframes;
    if (sensor.start() != 0) return 0;
    // Exactly the burst's size, so ASan sees any write past it.
    std::vector<uint8_t> staging(2 * width * height * static_cast<size_t>(subframes));
    uint64_t ts = 0;
    for (int burst = 0; burst < 3; ++burst) sensor.getFrame(staging, &ts);
    if (velmora_standin_images_outstanding() != 0) std::abort();
    return 0;
}
