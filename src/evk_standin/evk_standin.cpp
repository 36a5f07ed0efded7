// Stand-in for the evaluation-kit library: one scripted USB camera per process, attached only
// when a script sets it (velmora_standin_set_camera); until then, as on a machine without the
// kit, every open fails with VELMORA_STANDIN_E_NO_DEVICE. It answers the
// calls of velmora_evk_sdk.h the way the driver relies on (0 or an error code, records filled at
// their offsets) and plays back what evk_standin_control.h scripts. A description file given at
// open is read through velmora_parse_config: its camera parameters set the reported geometry
// (I2C_MODE the control code), its control sections become the named controls (FUNC_NAME, else
// CTRL_NAME, with MIN_VALUE, MAX_VALUE and DEF) and the REG commands of "register parameter"
// (address, value) are loaded into the registers at VelmoraInitCamera.
//
// All state sits behind one mutex: the driver captures on its own thread while the caller's
// thread sets controls. A capture with nothing to deliver waits on a condition variable that
// queueing, stopping, closing and resetting all signal.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "evk_standin_control.h"
#include "velmora_config_parser.h"

// Only the address matters: the single gDevice serves as the handle, and everything the camera
// knows is kept in State.
struct VelmoraEvkDevice {
    int unused;
};

namespace {

// Register protocol of the camera: write a control id to kSelectRegister, then read or write
// its value through kValueRegister.
constexpr uint32_t kSelectRegister = 0x0401;
constexpr uint32_t kValueRegister = 0x0406;
// Section and command of the description file whose REG lines preload registers.
constexpr uint32_t kRegisterSectionReg = 0x03000000u | 1u;

// Both limits are inclusive. They are checked when VelmoraSetCtrl sets a value, not when a default
// is loaded.
struct NamedControl {
    int64_t min;
    int64_t max;
    int64_t value;
};

// The next skip calls pass, then count calls fail with code. With skip 2 and count 1, only the
// third call fails.
struct Injection {
    int code = 0;
    int skip = 0;
    int count = 0;
};

struct QueuedImage {
    uint64_t timestamp;
    std::vector<uint8_t> bytes;
};

struct State {
    // Camera as reported; none is attached until a script sets one.
    bool attached;
    uint32_t width, height;
    uint8_t bitWidth;
    uint16_t controlCode;
    // Images.
    std::vector<QueuedImage> queue;  // front first
    // The generator serves a capture only when the queue is empty.
    bool generate;
    uint64_t nextTimestamp, period;
    // Counts delivered images, queued or generated, and seeds the generated byte pattern.
    uint64_t imageNumber;
    // Raised before use, so the first id is 1 and a zeroed image record never matches an
    // outstanding image.
    uint64_t nextId;
    // Owns the bytes that a delivered image's data pointer refers to, until the image is freed or
    // the camera is closed or reset.
    std::map<uint64_t, std::vector<uint8_t>> outstanding;  // by the id in reserved0
    // Registers and controls.
    std::map<uint32_t, uint32_t> registers;
    std::vector<std::pair<uint32_t, uint32_t>> preload;  // from the description file
    // Accepted VelmoraWriteSensorReg calls in order; preloaded and scripted register values are
    // not logged.
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    std::map<uint32_t, int64_t> idControls;
    std::map<std::string, NamedControl> namedControls;
    // The id last written to kSelectRegister; it decides which control kValueRegister reaches.
    uint32_t selectedId;
    // Life cycle.
    bool open, initialised, streaming;
    std::string lastPath;
    bool lastBinary;
    Injection injections[VELMORA_STANDIN_CALL_COUNT];
};

std::mutex gMutex;
std::condition_variable gWake;
VelmoraEvkDevice gDevice;

State Defaults() {
    // Value initialisation leaves the rest at zero or empty: no camera attached, nothing open, no
    // failures scripted.
    State s{};
    s.generate = true;
    s.nextTimestamp = 1000;
    s.period = 33;
    s.idControls = {{0x00980911, 1000}, {0x00981906, 30}, {0x00980914, 0}, {0x00980915, 0}};
    s.namedControls = {{"setExposure", {1, 65523, 1000}}, {"setFramerate", {1, 120, 30}}};
    return s;
}

// Callers must hold gMutex. Reset assigns into this same object, so a reference held by a waiting
// capture stays usable.
State& S() {
    static State state = Defaults();
    return state;
}

// The handle is the same after each open, so one kept from before a close becomes valid again once
// the camera is reopened.
bool Valid(VelmoraEvkHandle handle) { return handle == &gDevice && S().open; }

// True when this call is to fail; *code takes the injected error.
bool Injected(VelmoraStandinCall call, int* code) {
    Injection& in = S().injections[call];
    // Tested before skip, so an injection without failures left does not use up its skips.
    if (in.count <= 0) return false;
    if (in.skip > 0) {
        --in.skip;
        return false;
    }
    --in.count;
    *code = in.code;
    return true;
}

uint32_t SampleBytes(const State& s) { return s.bitWidth > 8 ? 2u : 1u; }

std::vector<uint8_t> Pattern(uint64_t number, size_t size) {
    std::vector<uint8_t> bytes(size);
    // Byte i is (number + i) modulo 256, so consecutive images differ by one at each position:
    // image 300 begins with 44.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(number + i);
    return bytes;
}

// Reads a description file into the state; 0 or VELMORA_STANDIN_E_CONFIG.
int ReadDescription(const char* path, State& s) {
    // Zeroed so that the cleanup below starts from null pointers and zero counts; it runs whether
    // or not parsing succeeded.
    CameraConfig cfg{};
    const int rc = velmora_parse_config(path, &cfg);
    if (rc == 0) {
        // A size is taken over only as a complete pair; otherwise the one set by the script
        // remains.
        if (cfg.width > 0 && cfg.height > 0) {
            s.width = static_cast<uint32_t>(cfg.width);
            s.height = static_cast<uint32_t>(cfg.height);
        }
        if (cfg.bitWidth != 0) s.bitWidth = cfg.bitWidth;
        // Unlike size and bit width, the control code is taken even when it is 0.
        s.controlCode = cfg.i2cMode;
        // Controls in the file replace the whole previous set; a file without any leaves it as it
        // was.
        if (cfg.controlCount > 0) s.namedControls.clear();
        for (uint32_t i = 0; i < cfg.controlCount; ++i) {
            const ControlEntry& c = cfg.controls[i];
            std::string name(c.funcName[0] != '\0' ? c.funcName : c.ctrlName);
            // Entries without a name are dropped, and a repeated name keeps its last entry.
            if (!name.empty()) s.namedControls[name] = {c.minValue, c.maxValue, c.defValue};
        }
        s.preload.clear();
        for (uint32_t i = 0; i < cfg.registerCount; ++i) {
            const RegisterCommand& r = cfg.registers[i];
            // Commands with fewer than two values are ignored; values after the second are not
            // used.
            if (r.id == kRegisterSectionReg && r.count >= 2)
                s.preload.emplace_back(static_cast<uint32_t>(r.values[0]),
                                       static_cast<uint32_t>(r.values[1]));
        }
    }
    // Each control's code buffer must be freed before the array that holds the pointers.
    for (uint32_t i = 0; i < cfg.controlCount; ++i) std::free(cfg.controls[i].code);
    std::free(cfg.controls);
    std::free(cfg.registers);
    return rc == 0 ? 0 : VELMORA_STANDIN_E_CONFIG;
}

// Outstanding images are freed here, so their data pointers must no longer be used after closing.
// Registers, controls and queued images survive for the next open; a waiting capture is woken to
// find its handle invalid.
void Close(State& s) {
    s.open = s.initialised = s.streaming = false;
    s.outstanding.clear();
    gWake.notify_all();
}

}  // namespace

extern "C" {

void VelmoraDefaultParam(VelmoraOpenParam* param) {
    if (param) std::memset(param, 0, sizeof *param);
}

int VelmoraOpenCamera(VelmoraEvkHandle* handle, VelmoraOpenParam* param) {
    std::lock_guard lock(gMutex);
    State& s = S();
    // Arguments are checked before Injected here and in the other calls that can be made to fail,
    // so a bad call does not consume a scripted failure.
    if (!handle || !param) return VELMORA_STANDIN_E_ARGUMENT;
    int code;
    if (Injected(VELMORA_STANDIN_OPEN, &code)) return code;
    if (!s.attached) return VELMORA_STANDIN_E_NO_DEVICE;
    if (s.open) return VELMORA_STANDIN_E_BUSY;
    // Recorded before the file is read, so a script can see what was requested even if the open
    // then fails.
    s.lastPath = param->configPath ? param->configPath : "";
    s.lastBinary = param->isBinaryConfig != 0;
    if (!s.lastPath.empty()) {
        if (s.lastBinary) return VELMORA_STANDIN_E_BINARY;
        if (const int rc = ReadDescription(s.lastPath.c_str(), s); rc != 0) return rc;
    }
    // Set only after the description was read, so a failed read leaves the camera closed and
    // *handle untouched.
    s.open = true;
    s.initialised = s.streaming = false;
    *handle = &gDevice;
    return 0;
}

int VelmoraInitCamera(VelmoraEvkHandle handle) {
    std::lock_guard lock(gMutex);
    State& s = S();
    if (!Valid(handle)) return VELMORA_STANDIN_E_ARGUMENT;
    int code;
    if (Injected(VELMORA_STANDIN_INIT, &code)) return code;
    // Runs on each initialisation and overwrites earlier values at those addresses. It fills the
    // plain registers only, without selecting or changing an id control.
    for (const auto& [address, value] : s.preload) s.registers[address] = value;
    s.initialised = true;
    return 0;
}

int VelmoraGetCameraConfig(VelmoraEvkHandle handle, VelmoraCameraConfig* config) {
    std::lock_guard lock(gMutex);
    State& s = S();
    if (!Valid(handle) || !config) return VELMORA_STANDIN_E_ARGUMENT;
    int code;
    if (Injected(VELMORA_STANDIN_GET_CONFIG, &code)) return code;
    // Geometry is reported only after VelmoraInitCamera, even though it is already known at open.
    if (!s.initialised) return VELMORA_STANDIN_E_STATE;
    config->width = s.width;
    config->height = s.height;
    config->bitWidth = s.bitWidth;
    config->controlCode = s.controlCode;
    return 0;
}

const char* VelmoraErrorName(int code) {
    switch (code) {
    case 0: return "success";
    case VELMORA_STANDIN_E_ARGUMENT: return "invalid argument";
    case VELMORA_STANDIN_E_BUSY: return "device busy";
    case VELMORA_STANDIN_E_CONFIG: return "configuration file unreadable";
    case VELMORA_STANDIN_E_BINARY: return "binary configuration not supported";
    case VELMORA_STANDIN_E_STATE: return "call out of order";
    case VELMORA_STANDIN_E_TIMEOUT: return "timeout";
    case VELMORA_STANDIN_E_IMAGE: return "unknown image";
    case VELMORA_STANDIN_E_CONTROL: return "unknown control";
    case VELMORA_STANDIN_E_RANGE: return "value out of range";
    case VELMORA_STANDIN_E_NO_DEVICE: return "no camera attached";
    default: return "unknown error";
    }
}

int VelmoraStartCamera(VelmoraEvkHandle handle) {
    std::lock_guard lock(gMutex);
    State& s = S();
    if (!Valid(handle)) return VELMORA_STANDIN_E_ARGUMENT;
    int code;
    if (Injected(VELMORA_STANDIN_START, &code)) return code;
    // The required order is open, initialise, start. A second start without a stop in between
    // reports busy.
    if (!s.initialised) return VELMORA_STANDIN_E_STATE;
    if (s.streaming) return VELMORA_STANDIN_E_BUSY;
    s.streaming = true;
    return 0;
}

int VelmoraStopCamera(VelmoraEvkHandle handle) {
    std::lock_guard lock(gMutex);
    if (!Valid(handle)) return VELMORA_STANDIN_E_ARGUMENT;
    // Stopping is accepted when nothing is streaming. Delivered images stay valid and queued ones
    // remain for the next start.
    S().streaming = false;
    gWake.notify_all();
    return 0;
}

int VelmoraCloseCamera(VelmoraEvkHandle handle) {
    std::lock_guard lock(gMutex);
    if (!Valid(handle)) return VELMORA_STANDIN_E_ARGUMENT;
    Close(S());
    return 0;
}

int VelmoraCaptureImage(VelmoraEvkHandle handle, VelmoraImage* image, int timeoutMs) {
    // A unique_lock is needed because the wait releases the mutex, letting other threads queue an
    // image, stop or close meanwhile.
    std::unique_lock lock(gMutex);
    State& s = S();
    if (!Valid(handle) || !image) return VELMORA_STANDIN_E_ARGUMENT;
    // An injected failure returns at once, without waiting and whether or not the camera is
    // streaming.
    int code;
    if (Injected(VELMORA_STANDIN_CAPTURE, &code)) return code;
    // Fixed once before the loop, so wake-ups that bring no image do not extend the wait. A
    // negative timeout counts as 0.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    while (Valid(handle) && s.streaming && s.queue.empty() && !s.generate) {
        if (gWake.wait_until(lock, deadline) == std::cv_status::timeout) break;
    }
    // The lock was released during the wait, so everything is checked again: a close or reset
    // gives an argument error, a stop a state error. After a timeout the queue still gets a last
    // look.
    if (!Valid(handle)) return VELMORA_STANDIN_E_ARGUMENT;
    if (!s.streaming) return VELMORA_STANDIN_E_STATE;
    QueuedImage next;
    if (!s.queue.empty()) {
        next = std::move(s.queue.front());
        s.queue.erase(s.queue.begin());
    } else if (s.generate) {
        // Only generated images advance this clock; queued ones carry their own timestamps.
        next.timestamp = s.nextTimestamp;
        s.nextTimestamp += s.period;
        // Starting from size_t keeps the product from being computed in 32 bits. A 640 x 480 image
        // with 10-bit samples takes 614400 bytes.
        next.bytes = Pattern(s.imageNumber, size_t{s.width} * s.height * SampleBytes(s));
    } else {
        return VELMORA_STANDIN_E_TIMEOUT;
    }
    ++s.imageNumber;
    const uint64_t id = ++s.nextId;
    // The bytes are moved into the map first, and the data pointer is taken from their final
    // place.
    std::vector<uint8_t>& bytes = s.outstanding[id] = std::move(next.bytes);
    std::memset(image, 0, sizeof *image);
    image->reserved0 = id;
    image->timestamp = next.timestamp;
    image->size = static_cast<uint32_t>(bytes.size());
    image->data = bytes.data();
    return 0;
}

int VelmoraFreeImage(VelmoraEvkHandle handle, VelmoraImage image) {
    std::lock_guard lock(gMutex);
    State& s = S();
    if (!Valid(handle)) return VELMORA_STANDIN_E_ARGUMENT;
    auto it = s.outstanding.find(image.reserved0);
    // Both id and pointer must match, so a second free of the same image, or an altered record, is
    // refused.
    if (it == s.outstanding.end() || it->second.data() != image.data) return VELMORA_STANDIN_E_IMAGE;
    s.outstanding.erase(it);
    return 0;
}

int VelmoraReadSensorReg(VelmoraEvkHandle handle, uint32_t address, uint32_t* value) {
    std::lock_guard lock(gMutex);
    State& s = S();
    if (!Valid(handle) || !value) return VELMORA_STANDIN_E_ARGUMENT;
    int code;
    if (Injected(VELMORA_STANDIN_READ_REG, &code)) return code;
    if (address == kValueRegister) {
        // Reading the value register goes to the selected control, not to the register map; an id
        // without a control is an error.
        auto it = s.idControls.find(s.selectedId);
        if (it == s.idControls.end()) return VELMORA_STANDIN_E_CONTROL;
        *value = static_cast<uint32_t>(it->second);
        return 0;
    }
    auto it = s.registers.find(address);
    *value = it == s.registers.end() ? 0 : it->second;
    return 0;
}

int VelmoraWriteSensorReg(VelmoraEvkHandle handle, uint32_t address, uint32_t value) {
    std::lock_guard lock(gMutex);
    State& s = S();
    if (!Valid(handle)) return VELMORA_STANDIN_E_ARGUMENT;
    int code;
    if (Injected(VELMORA_STANDIN_WRITE_REG, &code)) return code;
    if (address == kValueRegister) {
        auto it = s.idControls.find(s.selectedId);
        if (it == s.idControls.end()) return VELMORA_STANDIN_E_CONTROL;
        // Going through int32_t keeps the sign: 0xFFFFFFFF is stored as -1, and reading it back
        // gives the same 32 bits. No range is checked here.
        it->second = static_cast<int32_t>(value);
    } else {
        // Unknown ids can be selected; the error appears only when the value register is used.
        if (address == kSelectRegister) s.selectedId = value;
        s.registers[address] = value;
    }
    // Failed writes return earlier, so the log holds accepted ones only.
    s.writes.emplace_back(address, value);
    return 0;
}

int VelmoraSetCtrl(VelmoraEvkHandle handle, const char* name, int64_t value) {
    std::lock_guard lock(gMutex);
    State& s = S();
    if (!Valid(handle) || !name) return VELMORA_STANDIN_E_ARGUMENT;
    int code;
    if (Injected(VELMORA_STANDIN_SET_CTRL, &code)) return code;
    auto it = s.namedControls.find(name);
    if (it == s.namedControls.end()) return VELMORA_STANDIN_E_CONTROL;
    // A refused value leaves the old one in place. Named controls are separate from the id
    // controls: setting setExposure changes no entry of idControls.
    if (value < it->second.min || value > it->second.max) return VELMORA_STANDIN_E_RANGE;
    it->second.value = value;
    return 0;
}

// ---- Script ---------------------------------------------------------------------------------

void velmora_standin_reset(void) {
    std::lock_guard lock(gMutex);
    // Replacing the state also detaches and closes the camera and frees outstanding images; a
    // capture still waiting then finds its handle invalid.
    S() = Defaults();
    gWake.notify_all();
}

// A description file read at a later open can override these values.
void velmora_standin_set_camera(uint32_t width, uint32_t height, uint8_t bitWidth,
                                uint16_t controlCode) {
    std::lock_guard lock(gMutex);
    State& s = S();
    s.attached = true;
    s.width = width;
    s.height = height;
    s.bitWidth = bitWidth;
    s.controlCode = controlCode;
}

void velmora_standin_queue_image(uint64_t timestamp, const void* data, uint32_t size) {
    std::lock_guard lock(gMutex);
    State& s = S();
    QueuedImage image{timestamp, {}};
    if (data) {
        const auto* p = static_cast<const uint8_t*>(data);
        // The bytes are copied, so the caller may reuse its buffer. The size is not compared with
        // the camera geometry.
        image.bytes.assign(p, p + size);
    } else {
        // Numbered by its place in the delivery order: with 5 images delivered and 2 waiting, it
        // gets pattern 7, as a generated image would there.
        image.bytes = Pattern(s.imageNumber + s.queue.size(), size);
    }
    s.queue.push_back(std::move(image));
    gWake.notify_all();
}

void velmora_standin_set_generator(int on, uint64_t firstTimestamp, uint64_t period) {
    std::lock_guard lock(gMutex);
    State& s = S();
    s.generate = on != 0;
    // The timestamps are replaced even when the generator is switched off.
    s.nextTimestamp = firstTimestamp;
    s.period = period;
    gWake.notify_all();
}

void velmora_standin_inject(VelmoraStandinCall call, int code, int skip, int count) {
    // The range check protects the array index below. A new injection replaces the previous one
    // for that call, and a count of 0 cancels it.
    if (call < 0 || call >= VELMORA_STANDIN_CALL_COUNT) return;
    std::lock_guard lock(gMutex);
    S().injections[call] = {code, std::max(skip, 0), std::max(count, 0)};
}

// Closing and resetting empty the map, so unreleased images can only be counted before either
// happens.
int velmora_standin_images_outstanding(void) {
    std::lock_guard lock(gMutex);
    return static_cast<int>(S().outstanding.size());
}

int velmora_standin_is_open(void) {
    std::lock_guard lock(gMutex);
    return S().open ? 1 : 0;
}

int velmora_standin_is_streaming(void) {
    std::lock_guard lock(gMutex);
    return S().streaming ? 1 : 0;
}

void velmora_standin_last_open(char* path, size_t pathSize, int* isBinary) {
    std::lock_guard lock(gMutex);
    const State& s = S();
    if (path && pathSize > 0) {
        // Long paths are cut to leave room for the terminator: a buffer of 8 takes at most 7
        // characters.
        const size_t n = std::min(pathSize - 1, s.lastPath.size());
        std::memcpy(path, s.lastPath.data(), n);
        path[n] = '\0';
    }
    if (isBinary) *isBinary = s.lastBinary ? 1 : 0;
}

// Bypasses the write log and the select logic: setting kSelectRegister here selects no control,
// and a value stored for kValueRegister is not what the driver reads.
void velmora_standin_set_register(uint32_t address, uint32_t value) {
    std::lock_guard lock(gMutex);
    S().registers[address] = value;
}

uint32_t velmora_standin_register(uint32_t address) {
    std::lock_guard lock(gMutex);
    const auto& r = S().registers;
    auto it = r.find(address);
    return it == r.end() ? 0 : it->second;
}

size_t velmora_standin_writes(uint32_t* addresses, uint32_t* values, size_t max) {
    std::lock_guard lock(gMutex);
    const auto& w = S().writes;
    const size_t n = std::min(max, w.size());
    for (size_t i = 0; i < n; ++i) {
        if (addresses) addresses[i] = w[i].first;
        if (values) values[i] = w[i].second;
    }
    // Returns the full number of logged writes, not the number copied, so a call with max 0 tells
    // how large the arrays must be.
    return w.size();
}

void velmora_standin_clear_writes(void) {
    std::lock_guard lock(gMutex);
    S().writes.clear();
}

int velmora_standin_control_by_id(uint32_t id, int64_t* value) {
    std::lock_guard lock(gMutex);
    const auto& c = S().idControls;
    auto it = c.find(id);
    // An unknown id gives 0, which is also a possible value; only the return value tells them
    // apart.
    if (value) *value = it == c.end() ? 0 : it->second;
    return it == c.end() ? 0 : 1;
}

int velmora_standin_named_control(const char* name, int64_t* value) {
    std::lock_guard lock(gMutex);
    const auto& c = S().namedControls;
    // A null name is treated like an unknown control.
    auto it = name ? c.find(name) : c.end();
    if (value) *value = it == c.end() ? 0 : it->second.value;
    return it == c.end() ? 0 : 1;
}

}  // extern "C"
