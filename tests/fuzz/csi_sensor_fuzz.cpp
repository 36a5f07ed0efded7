// What the CSI back-end reads from outside: capture buffers of any size under any layout, the
// sysfs name line of the capture node, media entity names and the adapter tables, all through
// the scripted kernel. The first byte picks what the rest of the input feeds.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "camera/csi_sensor.h"
#include "fake_v4l2_system.h"

using Velmora::BoardType;

namespace {

// unpackAnything picks an entry with % 7, so that divisor has to follow the number of entries
// here.
constexpr BoardType kBoards[] = {BoardType::UNKNOWN,       BoardType::JETSON_NANO,  BoardType::JETSON_XAVIER,
                                 BoardType::JETSON_ORIN,   BoardType::RASPBERRY_PI, BoardType::RASPBERRY_PI_5,
                                 BoardType::ROCKCHIP};

void unpackAnything(const uint8_t* data, size_t size) {
    if (size < 7) return;
    const BoardType board = kBoards[data[0] % 7];
    // Ten bits give 0 to 1023: bytes 0x80 and 0x02 make 0x80 | 0x200 = 640.
    const int width = data[1] | (data[2] & 0x3) << 8;
    const int height = data[3] % 64;
    const std::size_t stride = data[4] | (data[5] & 0x7) << 8;
    // Between 0 and 4080 bytes, chosen independently of width and height, so the output may be too
    // small for the image or empty.
    const std::size_t space = std::size_t{data[6]} * 16;
    std::vector<uint8_t> staging(space);
    std::size_t pos = 0;
    const std::span<const uint8_t> src(data + 7, size - 7);
    // The last layout value exceeds the real source length by data[5], 0 to 255, so it can claim
    // bytes the span does not hold.
    Velmora::unpackRoutineFor(board)(src, staging, &pos, {width, height, stride, src.size() + data[5]});
    if (pos > staging.size()) __builtin_trap();
}

void openWithText(BoardType board, const std::string& text, int where) {
    qo_test::FakeV4l2System fake;
    fake.installCsiCamera(board, 32, 4);
    if (where == 0) fake.addFile("/sys/dev/char/81:0/name", text);
    // Cut to 31 bytes, which with a terminator fill the 32-byte name field of a kernel media
    // entity.
    if (where == 1) fake.entities.back().name = text.substr(0, 31);
    if (where == 2) fake.addFile("/proc/bus/i2c", text);
    if (where == 3) fake.addFile("/proc/mounts", text);
    Velmora::VelmoraTOFCSISensor sensor("/dev/video0", board, fake);
    Velmora::CameraInfo info{};
    if (sensor.open(&info) == 0 && sensor.start() == 0) {
        // The same text serves as the captured frame, so its length need not match the 32x4 image.
        fake.pushFrame(std::vector<uint8_t>(text.begin(), text.end()), 1, 0);
        std::vector<uint8_t> staging(32 * 4 * 2);
        uint64_t ts = 0;
        sensor.getFrame(staging, &ts);
        sensor.stop();
    }
    // Reached after a failed open or start too, so the leak check below covers those paths.
    sensor.close();
    if (fake.openDescriptors() != 0 || fake.mappedBuffers() != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 5) {
    case 0: unpackAnything(data + 1, size - 1); break;
    case 1: openWithText(BoardType::JETSON_ORIN, text, 0); break;
    // The top bit still varies within this case: 2 selects RASPBERRY_PI_5, while 132 (0x84, also 2
    // modulo 5) selects ROCKCHIP.
    case 2: openWithText(data[0] & 0x80 ? BoardType::ROCKCHIP : BoardType::RASPBERRY_PI_5, text, 1); break;
    case 3: openWithText(BoardType::RASPBERRY_PI, text, 2); break;
    default: openWithText(BoardType::RASPBERRY_PI, text, 3); break;
    }
    return 0;
}
