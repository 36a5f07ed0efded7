// The module as the tests build it: the same bindings and the driver's own devices, with every
// camera on a simulated host. CSI cameras sit on the scripted kernel (FakeV4l2System) whose
// capture node serves a synthetic scene (a wall, or steps of walls) at a set frame rate; USB
// cameras use the stand-in kit library the tree builds anyway.
// A submodule `simulation` scripts the host and reports what reached it. Nothing of this ships
// in the module the build installs.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "camera_bindings.h"
#include "evk_standin_control.h"
#include "fake_v4l2_system.h"
#include "sdk_burst.h"

namespace py = pybind11;
using Velmora::BoardType;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Distance of the wall that column x of a frame `width` wide looks at: the flat wall at
// distanceMM, or with steps, walls side by side facing the camera, the columns split evenly
// among them from left to right.
double WallAt(int x, int width, double distanceMM, const std::vector<double>& stepsMM) {
    if (stepsMM.empty()) return distanceMM;
    const std::size_t i = static_cast<std::size_t>(x) * stepsMM.size() / static_cast<std::size_t>(width);
    return stepsMM[std::min(i, stepsMM.size() - 1)];
}

// HQVGA phase images of the walls: the device takes the low 11 bits of each 12-bit sample as a
// signed value times 16 and computes phase = atan2(P2 - P0, P3 - P1) at 37.5 MHz (4 m per cycle).
std::vector<uint16_t> HqvgaPhase(int k, int width, int height, double distanceMM,
                                 const std::vector<double>& stepsMM = {}) {
    std::vector<uint16_t> image(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int x = 0; x < width; ++x) {
        const double phase = 2.0 * kPi * WallAt(x, width, distanceMM, stepsMM) / 4000.0;
        const double half = 4000.0;  // half the swing, in converted units
        const double values[4] = {-half * std::sin(phase), -half * std::cos(phase), half * std::sin(phase),
                                  half * std::cos(phase)};
        const auto code = static_cast<uint16_t>(static_cast<int>(std::lround(values[k] / 16.0)) & 0x7FF);
        for (std::size_t i = static_cast<std::size_t>(x); i < image.size(); i += static_cast<std::size_t>(width)) {
            image[i] = code;
        }
    }
    return image;
}

// VGA bursts: ten sub-frames of 480 image rows and one embedded-data row each (five in single
// frequency), phases of the runtime's default frequencies. Each wall is a plane facing the
// camera: each pixel sees it along its ray through the runtime's default lens without
// calibration (focal length 528, centre 320, 240), and depth comes back as that plane's Z. Any
// other size: every sample the same mid-scale value, a sensor-shaped burst for the frame road.
std::vector<uint16_t> SensorBurst(int width, int height, double distanceMM, const std::vector<double>& stepsMM = {}) {
    if (width == 640 && (height == 481 * 10 || height == 481 * 5)) {
        qo_test::TofScene scene = qo_test::SdkWall(distanceMM);
        scene.distanceMM = [width, distanceMM, stepsMM](int x, int y) {
            const double dx = x - 320.0, dy = y - 240.0, f = 528.0;
            return WallAt(x, width, distanceMM, stepsMM) * std::sqrt(dx * dx + dy * dy + f * f) / f;
        };
        return qo_test::SdkBurst(scene, width, 480, height == 481 * 5);
    }
    return std::vector<uint16_t>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 2048);
}

// One simulated CSI camera: the scripted kernel, a scene, and the pace of its frames.
struct SimulatedCsi {
    qo_test::FakeV4l2System fake;
    BoardType board = BoardType::JETSON_ORIN;
    double distanceMM = 1500.0;
    std::chrono::nanoseconds period{};
    std::chrono::steady_clock::time_point nextDue{};
    std::chrono::steady_clock::time_point burstDue{};  // capture time of the burst being served
    int buffersPerBurst = 1;
    int bufferInBurst = 0;
    uint64_t served = 0;
    std::vector<std::vector<uint8_t>> buffers;  // one burst, laid out as the board's driver does
};

// The scripted kernel is single-threaded; the real one is not, so the capture thread and the
// caller's controls meet here one call at a time. poll also paces the scene: the first buffer
// of a burst is ready only when its time has come.
class SimulatedKernel final : public Velmora::KernelSeam {
    // Runs body on the fake under the lock; with no camera installed, -ENODEV (null for mmap).
    template <class F>
    auto call(F body) {
        std::lock_guard lock(mutex);
        using Result = decltype(body(current->fake));
        if (!current) {
            if constexpr (std::is_pointer_v<Result>) {
                return Result{};
            } else {
                return Result(-ENODEV);
            }
        }
        return body(current->fake);
    }

public:
    void install(std::unique_ptr<SimulatedCsi> csi) {
        std::lock_guard lock(mutex);
        if (current) retired.push_back(std::move(current));  // cameras made on it may still live
        current = std::move(csi);
        SimulatedCsi* sim = current.get();
        sim->fake.frameSource = [sim]() -> std::optional<qo_test::FakeV4l2System::Frame> {
            // A sensor stamps the moment it captured, not the moment the buffer was read: the
            // burst's due time, its buffers 100 us apart. A reader that fell behind and drains
            // two bursts at once still sees them a period apart.
            const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                                sim->burstDue.time_since_epoch()).count() + 100 * sim->bufferInBurst;
            qo_test::FakeV4l2System::Frame f{sim->buffers[static_cast<std::size_t>(sim->bufferInBurst)], us / 1000000,
                                             us % 1000000};
            if (++sim->bufferInBurst == sim->buffersPerBurst) {
                sim->bufferInBurst = 0;
                ++sim->served;
            }
            return f;
        };
    }
    template <class F>
    auto with(F body) {
        std::lock_guard lock(mutex);
        if (!current) throw std::runtime_error("no simulated CSI camera installed");
        return body(*current);
    }

    int open(const std::string& path, int flags) override { return call([&](auto& f) { return f.open(path, flags); }); }
    int close(int fd) override { return call([&](auto& f) { return f.close(fd); }); }
    int ioctl(int fd, unsigned long request, void* arg) override {
        return call([&](auto& f) { return f.ioctl(fd, request, arg); });
    }
    void* mmap(std::size_t length, int fd, off_t offset) override {
        return call([&](auto& f) { return f.mmap(length, fd, offset); });
    }
    int munmap(void* address, std::size_t length) override { return call([&](auto& f) { return f.munmap(address, length); }); }
    int fstat(int fd, struct stat* st) override { return call([&](auto& f) { return f.fstat(fd, st); }); }
    int poll(int fd, short events, int timeoutMs) override {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::chrono::steady_clock::time_point due;
        {
            std::lock_guard lock(mutex);
            if (!current) return -ENODEV;
            if (current->bufferInBurst == 0) {
                const auto now = std::chrono::steady_clock::now();
                if (current->nextDue < now - current->period) current->nextDue = now;  // no catching up
                due = current->nextDue;
                current->burstDue = due;
                current->nextDue += current->period;
            }
        }
        if (due > deadline) {
            std::this_thread::sleep_until(deadline);
            return 0;
        }
        std::this_thread::sleep_until(due);
        return call([&](auto& f) { return f.poll(fd, events, 0); });
    }
    int readFile(const std::string& path, std::string* text, std::size_t maxBytes) override {
        return call([&](auto& f) { return f.readFile(path, text, maxBytes); });
    }
    int writeFile(const std::string& path, std::string_view text) override {
        return call([&](auto& f) { return f.writeFile(path, text); });
    }
    int listDirectory(const std::string& path, std::vector<std::string>* names) override {
        return call([&](auto& f) { return f.listDirectory(path, names); });
    }
    int readlink(const std::string& path, std::string* target) override {
        return call([&](auto& f) { return f.readlink(path, target); });
    }
    void sleepFor(std::chrono::microseconds duration) override { std::this_thread::sleep_for(duration); }

private:
    std::mutex mutex;
    std::unique_ptr<SimulatedCsi> current;
    std::vector<std::unique_ptr<SimulatedCsi>> retired;
};

// Process-wide and never destroyed: cameras the interpreter collects at exit still reach it.
SimulatedKernel& Kernel() {
    static auto* kernel = new SimulatedKernel;
    return *kernel;
}

const std::map<std::string, BoardType>& Boards() {
    static const std::map<std::string, BoardType> boards = {
        {"JETSON_NANO", BoardType::JETSON_NANO},   {"JETSON_XAVIER", BoardType::JETSON_XAVIER},
        {"JETSON_ORIN", BoardType::JETSON_ORIN},   {"RASPBERRY_PI", BoardType::RASPBERRY_PI},
        {"RASPBERRY_PI_5", BoardType::RASPBERRY_PI_5}, {"ROCKCHIP", BoardType::ROCKCHIP},
        {"UNKNOWN", BoardType::UNKNOWN}};
    return boards;
}

void InstallCsi(const std::string& boardName, int width, int height, double fps, double distanceMM,
                const std::vector<double>& stepsMM) {
    const auto b = Boards().find(boardName);
    if (b == Boards().end()) throw py::value_error("unknown board: " + boardName);
    if (width <= 0 || height <= 0 || !(fps > 0)) throw py::value_error("size and frame rate must be positive");
    for (double step : stepsMM) {
        if (!(step > 0 && step < 1e5)) throw py::value_error("steps must be distances between 0 and 100000 mm");
    }
    auto sim = std::make_unique<SimulatedCsi>();
    sim->board = b->second;
    sim->distanceMM = distanceMM;
    sim->period = std::chrono::nanoseconds(static_cast<int64_t>(1e9 / fps));
    sim->fake.installCsiCamera(b->second, width, height);
    const bool hqvga = width == 240 && height == 180;
    sim->buffersPerBurst = hqvga ? 4 : 1;
    for (int k = 0; k < sim->buffersPerBurst; ++k) {
        const std::vector<uint16_t> samples = hqvga ? HqvgaPhase(k, width, height, distanceMM, stepsMM)
                                                    : SensorBurst(width, height, distanceMM, stepsMM);
        sim->buffers.push_back(qo_test::FakeV4l2System::layoutFrame(b->second, width, height, samples));
    }
    Kernel().install(std::move(sim));
    Velmora::installKernelSeam(&Kernel());
}

// Attaches the stand-in kit's one camera at width x height with 12-bit samples (after a reset
// the kit has none). With bursts > 0 it serves that many bursts of the wall (one image per VGA
// burst, four phase images per HQVGA burst) and then nothing; with 0 it generates pattern
// images without end.
void InstallUsb(int width, int height, double distanceMM, int bursts) {
    if (width <= 0 || height <= 0 || bursts < 0) throw py::value_error("size and burst count must be positive");
    velmora_standin_reset();
    velmora_standin_set_camera(static_cast<uint32_t>(width), static_cast<uint32_t>(height), 12, 24);
    if (bursts == 0) {
        // Images one time unit apart, so the four of an HQVGA burst belong together.
        velmora_standin_set_generator(1, 1000, 1);
        return;
    }
    velmora_standin_set_generator(0, 0, 0);
    const bool hqvga = width == 240 && height == 180;
    const int images = hqvga ? 4 : 1;
    uint64_t timestamp = 1000;
    for (int b = 0; b < bursts; ++b, timestamp += 33) {
        for (int k = 0; k < images; ++k) {
            const std::vector<uint16_t> samples =
                hqvga ? HqvgaPhase(k, width, height, distanceMM) : SensorBurst(width, height, distanceMM);
            velmora_standin_queue_image(timestamp + static_cast<uint64_t>(k), samples.data(),
                                        static_cast<uint32_t>(samples.size() * 2));
        }
    }
}

}  // namespace

PYBIND11_MODULE(VelmoraDepthCamera, m) {
    Velmora::bindCameraModule(m, [] { return std::make_unique<Velmora::VelmoraTOFCamera>(); });

    py::module_ sim = m.def_submodule("simulation", "The simulated host these tests run on.");
    sim.def("install_csi", &InstallCsi, py::arg("board") = "JETSON_ORIN", py::arg("width") = 640,
            py::arg("height") = 4810, py::arg("fps") = 30.0, py::arg("distance_mm") = 1500.0,
            py::arg("steps_mm") = std::vector<double>{},
            "A CSI camera on /dev/video0, for cameras made from now on, serving a flat wall at distance_mm or,\n"
            "with steps_mm, walls at those distances side by side, left to right, each as wide.");
    sim.def("csi_open_descriptors", [] { return Kernel().with([](SimulatedCsi& s) { return s.fake.openDescriptors(); }); });
    sim.def("csi_mapped_buffers", [] { return Kernel().with([](SimulatedCsi& s) { return s.fake.mappedBuffers(); }); });
    sim.def("csi_streaming", [] { return Kernel().with([](SimulatedCsi& s) { return s.fake.streaming; }); });
    sim.def("csi_bursts_served", [] { return Kernel().with([](SimulatedCsi& s) { return s.served; }); });
    sim.def("reset_usb", [] { velmora_standin_reset(); }, "The stand-in kit back at its defaults: no camera attached.");
    sim.def("install_usb", &InstallUsb, py::arg("width") = 640, py::arg("height") = 4810,
            py::arg("distance_mm") = 1500.0, py::arg("bursts") = 0,
            "Attaches the stand-in kit's camera; bursts > 0 serves that many bursts of a wall at distance_mm.");
    sim.def("usb_is_open", [] { return velmora_standin_is_open() != 0; });
    sim.def("usb_images_outstanding", [] { return velmora_standin_images_outstanding(); });
}
