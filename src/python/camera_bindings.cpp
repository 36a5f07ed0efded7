/*
 * Exposes the camera, its frames, records and enums to Python through pybind11. A camera call that
 * reports a status returns it as a TofErrorCode, while reading a frame that is not held, or a
 * plane it lacks, throws. Plane reads check the frame's lease, fetch the format and copy the
 * pixels into a new numpy array, so an array stays usable after its frame is released. Waiting for
 * a frame happens without the interpreter lock; the other camera calls keep it, and the plane
 * copies rely on that.
 */
#include "camera_bindings.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include <unistd.h>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

namespace py = pybind11;

namespace Velmora {
namespace {

// Plane reads of a frame the caller no longer holds would race the capture thread (released) or
// show a stream that ended (retired): refused with a RuntimeError.
void RequireHeld(const VelmoraFrameBuffer& frame) {
    if (frame.lease() != FrameLease::Held) {
        throw std::runtime_error("frame is no longer held: it was released, or its camera restarted or was closed");
    }
}

// Turns the driver's status into an exception, so a format that was never filled in cannot reach
// the size calculations of a copy.
FrameFormat FormatOf(VelmoraFrameBuffer& frame, FrameType type) {
    FrameFormat format;
    if (frame.getFormat(type, &format) != 0) throw std::runtime_error("frame has no plane of that type");
    return format;
}

// A new array of the plane's height x width elements; it never shares the frame's memory.
template <class T>
py::array_t<T> PlaneArray(VelmoraFrameBuffer& frame, FrameType planeType, const FrameFormat& format) {
    // Checked here again although callers usually come through HeldFormat, because one format can
    // serve several copies. The interpreter lock is held from this test to the end of the copy,
    // and the releaseFrame, stop and close bindings hold it too, so another Python thread cannot
    // give the frame back in between.
    RequireHeld(frame);
    // The cast is unchecked: T must be the plane's real element type. The callers use int16_t for
    // the raw plane and float for the depth, confidence and amplitude planes.
    const auto* plane = static_cast<const T*>(frame.getData(planeType));
    if (plane == nullptr) throw std::runtime_error("frame has no plane of that type");
    // Rows come first, so a frame 240 wide and 180 high gives an array of shape (180, 240),
    // indexed as [y, x].
    py::array_t<T> array({static_cast<py::ssize_t>(format.height), static_cast<py::ssize_t>(format.width)});
    // One block copy is enough because a new array is contiguous and row by row, which requires
    // the plane to have no padding between rows. Both sizes are widened before multiplying; 240 x
    // 180 floats make 172800 bytes.
    std::memcpy(array.mutable_data(), plane,
                static_cast<std::size_t>(format.width) * static_cast<std::size_t>(format.height) * sizeof(T));
    return array;
}

// The lease is tested before the frame is asked for anything, so a released frame is reported as
// such and not as one lacking a plane.
FrameFormat HeldFormat(VelmoraFrameBuffer& frame, FrameType type) {
    RequireHeld(frame);
    return FormatOf(frame, type);
}

// Uses the format of the plane asked for, whereas the "data" dictionary of DepthData uses the
// depth plane's format for all three.
py::array_t<float> DepthSidePlane(DepthData& frame, FrameType type) {
    return PlaneArray<float>(frame, type, HeldFormat(frame, type));
}

// True once the interpreter is finalizing.
bool InterpreterFinalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    // Python 3.13 made this test public; older interpreters offer it only under the underscore
    // name used in the other branch.
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

// The wait for a frame, without the interpreter lock. A thread other than the main one whose
// wait ends once the interpreter is finalizing hands its frame back and stays here until the
// process ends: taking the lock back would end the thread from inside this call (the interpreter
// exits it with pthread_exit, an unwind of its stack). Should finalizing begin between that test
// and taking the lock back, the lock is taken in this frame, not in a destructor, so that unwind
// ends the one thread instead of aborting the program (an unwind may not pass a destructor).
std::shared_ptr<VelmoraFrameBuffer> RequestFrameUnlocked(VelmoraTOFCamera& camera, int16_t timeout) {
    // From here until the lock is restored, no Python object may be touched; the code between
    // handles only C++ objects.
    PyThreadState* const state = PyEval_SaveThread();
    std::shared_ptr<VelmoraFrameBuffer> frame;
    try {
        frame = camera.requestFrame(timeout);
    } catch (...) {
        // The lock must be back before the exception leaves, because pybind11 turns it into a
        // Python exception and needs the lock for that.
        PyEval_RestoreThread(state);
        throw;
    }
    // On Linux the thread id equals the process id only in the main thread, so the main thread
    // always goes on to take the lock back.
    if (InterpreterFinalizing() && gettid() != getpid()) {
        // Done before the endless wait, since nothing after it would ever run: without this the
        // camera would not get its frame back, and the local pointer would keep its reference.
        if (frame) camera.releaseFrame(frame.get());
        frame.reset();
        // pause returns whenever a signal handler has run, so a single call would not hold the
        // thread here.
        for (;;) pause();
    }
    PyEval_RestoreThread(state);
    return frame;
}

// Assignment to a frame property is accepted and ignored.
void Ignore(VelmoraFrameBuffer&, const py::object&) {}

// Driver texts are bytes from the camera module; a stray byte must not make the call fail.
py::str Utf8(const std::string& text) {
    // The length is passed explicitly, so a zero byte inside the text does not cut it short. Each
    // undecodable byte sequence becomes the replacement character: the bytes 41 FF give an A
    // followed by U+FFFD.
    PyObject* s = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
    // Null means that Python has already recorded an error, such as lack of memory;
    // error_already_set carries that error on to the caller.
    if (s == nullptr) throw py::error_already_set();
    // The decoder returned a new reference that this function owns. Stealing passes it on as it
    // is, while borrowing would add a second count and leak the string.
    return py::reinterpret_steal<py::str>(s);
}

// The strings are the names Python scripts use, so changing one breaks scripts even if the C++
// name stays. The values are not exported to the module, so a script writes them with their type,
// as in FrameType.DEPTH.
void BindEnums(py::module_& m) {
    py::enum_<TofErrorCode>(m, "TofErrorCode")
        .value("VelmoraSuccess", VelmoraSuccess)
        .value("VelmoraInvalidParameter", VelmoraInvalidParameter)
        .value("VelmoraNoCache", VelmoraNoCache)
        .value("VelmoraUnkownDevice", VelmoraUnkownDevice)
        .value("VelmoraNotImplemented", VelmoraNotImplemented)
        .value("VelmoraNoPermission", VelmoraNoPermission)
        .value("VelmoraSkipFrame", VelmoraSkipFrame)
        .value("VelmoraSystemError", VelmoraSystemError)
        .value("VelmoraUnkownError", VelmoraUnkownError)
        .def("str", [](TofErrorCode code) { return to_str(code); });

    py::enum_<Connection>(m, "Connection").value("CSI", Connection::CSI).value("USB", Connection::USB);
    py::enum_<DeviceType>(m, "DeviceType").value("VGA", DeviceType::VGA).value("HQVGA", DeviceType::HQVGA);
    py::enum_<FrameType>(m, "FrameType")
        .value("RAW", FrameType::RAW)
        .value("CONFIDENCE", FrameType::CONFIDENCE)
        .value("DEPTH", FrameType::DEPTH)
        .value("AMPLITUDE", FrameType::AMPLITUDE)
        .value("CACHE", FrameType::CACHE);
    py::enum_<Control>(m, "Control")
        .value("RANGE", Control::RANGE)
        .value("FMT_WIDTH", Control::FMT_WIDTH)
        .value("FMT_HEIGHT", Control::FMT_HEIGHT)
        .value("MODE", Control::MODE)
        .value("FRAME_MODE", Control::FRAME_MODE)
        .value("EXPOSURE", Control::EXPOSURE)
        .value("FRAME_RATE", Control::FRAME_RATE)
        .value("SKIP_FRAME", Control::SKIP_FRAME)
        .value("SKIP_FRAME_LOOP", Control::SKIP_FRAME_LOOP)
        .value("AUTO_FRAME_RATE", Control::AUTO_FRAME_RATE)
        .value("INTRINSIC_FX", Control::INTRINSIC_FX)
        .value("INTRINSIC_FY", Control::INTRINSIC_FY)
        .value("INTRINSIC_CX", Control::INTRINSIC_CX)
        .value("INTRINSIC_CY", Control::INTRINSIC_CY)
        .value("DENOISE", Control::DENOISE)
        .value("HFLIP", Control::HFLIP)
        .value("VFLIP", Control::VFLIP)
        .value("CONFIG_DIR_EXT", Control::CONFIG_DIR_EXT)
        .value("LOAD_CALI_DATA", Control::LOAD_CALI_DATA)
        .value("SAVE_CALI_DATA", Control::SAVE_CALI_DATA)
        .value("I2C_BY_PASS", Control::I2C_BY_PASS)
        .value("I2C_BUS_NUM", Control::I2C_BUS_NUM);
    // Its __int__ gives a plain number, the form in which setControl takes a value.
    // TofFrameWorkMode below does the same, and the names the two enums share remain values of
    // separate types.
    py::enum_<TofWorkMode>(m, "TofWorkMode")
        .value("SINGLE_FREQ", TofWorkMode::SINGLE_FREQ)
        .value("DOUBLE_FREQ", TofWorkMode::DOUBLE_FREQ)
        .value("TRIPLE_FREQ", TofWorkMode::TRIPLE_FREQ)
        .value("QUAD_FREQ", TofWorkMode::QUAD_FREQ)
        .value("DISTANCE", TofWorkMode::DISTANCE)
        .value("HDR", TofWorkMode::HDR)
        .value("AE", TofWorkMode::AE)
        .value("BG_OUTDOOR", TofWorkMode::BG_OUTDOOR)
        .value("GRAY_ONLY", TofWorkMode::GRAY_ONLY)
        .value("CUSTOM1", TofWorkMode::CUSTOM1)
        .value("CUSTOM2", TofWorkMode::CUSTOM2)
        .value("CUSTOM3", TofWorkMode::CUSTOM3)
        .def("__int__", [](TofWorkMode mode) { return static_cast<int>(mode); });
    py::enum_<TofFrameWorkMode>(m, "TofFrameWorkMode")
        .value("SINGLE_FREQ_2PHASE", TofFrameWorkMode::SINGLE_FREQ_2PHASE)
        .value("SINGLE_FREQ_4PHASE", TofFrameWorkMode::SINGLE_FREQ_4PHASE)
        .value("SINGLE_FREQ_4PHASE_GRAY", TofFrameWorkMode::SINGLE_FREQ_4PHASE_GRAY)
        .value("SINGLE_FREQ_4PHASE_BG", TofFrameWorkMode::SINGLE_FREQ_4PHASE_BG)
        .value("SINGLE_FREQ_4PHASE_4BG", TofFrameWorkMode::SINGLE_FREQ_4PHASE_4BG)
        .value("SINGLE_FREQ_4PHASE_GRAY_5BG", TofFrameWorkMode::SINGLE_FREQ_4PHASE_GRAY_5BG)
        .value("SINGLE_FREQ_GRAY_BG_4PHASE_GRAY_BG", TofFrameWorkMode::SINGLE_FREQ_GRAY_BG_4PHASE_GRAY_BG)
        .value("SINGLE_FREQ_GRAY_BG_4PHASE_BG", TofFrameWorkMode::SINGLE_FREQ_GRAY_BG_4PHASE_BG)
        .value("SINGLE_FREQ_BG_GRAY_BG_4PHASE", TofFrameWorkMode::SINGLE_FREQ_BG_GRAY_BG_4PHASE)
        .value("SINGLE_FREQ_BG_4PHASE_BG_GRAY", TofFrameWorkMode::SINGLE_FREQ_BG_4PHASE_BG_GRAY)
        .value("DOUBLE_FREQ_4PHASE", TofFrameWorkMode::DOUBLE_FREQ_4PHASE)
        .value("DOUBLE_FREQ_4PHASE_GRAY_4PHASE_BG", TofFrameWorkMode::DOUBLE_FREQ_4PHASE_GRAY_4PHASE_BG)
        .value("DOUBLE_FREQ_4PHASE_4BG", TofFrameWorkMode::DOUBLE_FREQ_4PHASE_4BG)
        .value("DOUBLE_FREQ_4PHASE_GRAY_5BG", TofFrameWorkMode::DOUBLE_FREQ_4PHASE_GRAY_5BG)
        .value("TRIPLE_FREQ_4PHASE", TofFrameWorkMode::TRIPLE_FREQ_4PHASE)
        .value("TRIPLE_FREQ_4PHASE_GRAY_4PHASE_GRAY_4PHASE_BG",
               TofFrameWorkMode::TRIPLE_FREQ_4PHASE_GRAY_4PHASE_GRAY_4PHASE_BG)
        .value("QUAD_FREQ_4PHASE", TofFrameWorkMode::QUAD_FREQ_4PHASE)
        .value("QUAD_FREQ_4PHASE_GRAY_4PHASE_BG_4PHASE_GRAY_4PHASE_BG",
               TofFrameWorkMode::QUAD_FREQ_4PHASE_GRAY_4PHASE_BG_4PHASE_GRAY_4PHASE_BG)
        .value("BG_OUTDOOR", TofFrameWorkMode::BG_OUTDOOR)
        .value("GRAY_ONLY", TofFrameWorkMode::GRAY_ONLY)
        .value("CUSTOM", TofFrameWorkMode::CUSTOM)
        .def("__int__", [](TofFrameWorkMode mode) { return static_cast<int>(mode); });
}

// These records have no Python constructor; scripts receive them from the calls. The fields can be
// written, but a frame's format is returned by value, so changing it does not alter the frame.
void BindRecords(py::module_& m) {
    py::class_<FrameFormat>(m, "FrameFormat")
        .def_readwrite("width", &FrameFormat::width)
        .def_readwrite("height", &FrameFormat::height)
        .def_readwrite("type", &FrameFormat::type)
        .def_readwrite("timestamp", &FrameFormat::timestamp);
    py::class_<CameraInfo>(m, "CameraInfo")
        .def_readwrite("index", &CameraInfo::index)
        .def_readwrite("connect", &CameraInfo::connect)
        .def_readwrite("device_type", &CameraInfo::device_type)
        .def_readwrite("type", &CameraInfo::type)
        .def_readwrite("width", &CameraInfo::width)
        .def_readwrite("height", &CameraInfo::height)
        .def_readwrite("bit_width", &CameraInfo::bit_width)
        .def_readwrite("bpp", &CameraInfo::bpp);
}

// The base class must be registered before RawData and DepthData, which name it as their parent;
// pybind11 refuses a class whose base it does not know yet. The base's own properties return an
// empty format and an empty dictionary, without looking at the lease.
void BindFrames(py::module_& m) {
    // Shared holders: a frame object keeps the frame's memory, whatever its camera does next.
    py::class_<VelmoraFrameBuffer, std::shared_ptr<VelmoraFrameBuffer>>(m, "Frame")
        .def_property("format", [](VelmoraFrameBuffer&) { return FrameFormat{}; }, &Ignore, "Frame data format")
        .def_property("data", [](VelmoraFrameBuffer&) { return py::dict(); }, &Ignore, "Frame data");

    // Every read of "data" or "raw_data" makes a fresh copy of the plane, so a script that uses
    // the pixels repeatedly should keep the array rather than read the property again.
    py::class_<RawData, VelmoraFrameBuffer, std::shared_ptr<RawData>>(m, "RawData")
        .def_property("format", [](RawData& f) { return HeldFormat(f, FrameType::RAW); }, &Ignore, "Frame data format")
        .def_property(
            "data",
            [](RawData& f) {
                py::dict d;
                d["raw"] = PlaneArray<int16_t>(f, FrameType::RAW, HeldFormat(f, FrameType::RAW));
                return d;
            },
            &Ignore, "Frame data")
        .def_property(
            "raw_data", [](RawData& f) { return PlaneArray<int16_t>(f, FrameType::RAW, HeldFormat(f, FrameType::RAW)); },
            &Ignore, "Frame data(raw data)");

    // Offers the three float planes together in "data" or one at a time; the single properties
    // avoid copying the planes a script does not need.
    py::class_<DepthData, VelmoraFrameBuffer, std::shared_ptr<DepthData>>(m, "DepthData")
        .def_property("format", [](DepthData& f) { return HeldFormat(f, FrameType::DEPTH); }, &Ignore, "Frame data format")
        .def_property(
            "data",
            [](DepthData& f) {
                // All three planes take the depth plane's format.
                const FrameFormat format = HeldFormat(f, FrameType::DEPTH);
                py::dict d;
                d["depth"] = PlaneArray<float>(f, FrameType::DEPTH, format);
                // The copy length comes from the depth format, so this plane and the amplitude
                // plane must hold at least as many elements. If either is absent the whole read
                // throws, and no partly filled dictionary is returned.
                d["confidence"] = PlaneArray<float>(f, FrameType::CONFIDENCE, format);
                d["amplitude"] = PlaneArray<float>(f, FrameType::AMPLITUDE, format);
                return d;
            },
            &Ignore, "Frame data")
        .def_property("depth_data", [](DepthData& f) { return DepthSidePlane(f, FrameType::DEPTH); }, &Ignore,
                      "Frame data(depth data)")
        .def_property("confidence_data", [](DepthData& f) { return DepthSidePlane(f, FrameType::CONFIDENCE); }, &Ignore,
                      "Frame data(confidence data)")
        .def_property("amplitude_data", [](DepthData& f) { return DepthSidePlane(f, FrameType::AMPLITUDE); }, &Ignore,
                      "Frame data(amplitude data)");
}

// The maker and the status converter are captured by value, because the bound functions outlive
// this call and would otherwise refer to variables that are gone.
void BindCamera(py::module_& m, CameraMaker makeCamera) {
    // Driver statuses are plain integers; the cast gives scripts a named value to compare. A
    // failing call therefore returns its code and raises nothing by itself.
    const auto code = [](int r) { return static_cast<TofErrorCode>(r); };
    py::class_<VelmoraTOFCamera>(m, "VelmoraCamera")
        .def(py::init([makeCamera] { return makeCamera(); }))
        .def(
            "open", [code](VelmoraTOFCamera& c, Connection mode, int index) { return code(c.open(mode, index)); },
            py::arg("mode"), py::arg("index") = 0,
            "Initialize the camera configuration and turn on the camera, set the initialization frame according to "
            "the mode.\n\n- mode Specify the connection method.\n- index Device node, the default value is video0.")
        .def(
            "openWithFile",
            [code](VelmoraTOFCamera& c, const char* path, int index) { return code(c.openWithFile(path, index)); },
            py::arg("path"), py::arg("index") = 0,
            "Initialize the camera configuration and turn on the camera, set the initialization frame according to "
            "the mode.\n\n- path Specify the config file path.\n- index Device node, the default value is video0.")
        .def(
            "close", [code](VelmoraTOFCamera& c) { return code(c.close()); }, "Close the camera")
        .def(
            "start", [code](VelmoraTOFCamera& c, FrameType type) { return code(c.start(type)); }, py::arg("type"),
            "Start the camera stream and start processing.\n\nReturns VelmoraSuccess, or the error code of the "
            "step that failed: VelmoraUnkownError when depth processing could not start (a configuration file "
            "missing, malformed or refused; open the camera again once it is right).")
        .def(
            "stop", [code](VelmoraTOFCamera& c) { return code(c.stop()); }, "Stop camera stream and processing.")
        .def(
            "getCameraID", [](VelmoraTOFCamera& c) { return Utf8(c.getCameraID()); }, "Get the camera ID.")
        .def(
            "setControl", [code](VelmoraTOFCamera& c, Control ctrl, int value) { return code(c.setControl(ctrl, value)); },
            py::arg("ctrl"), py::arg("value"), "Set camera parameters.")
        .def(
            "getControl",
            [](VelmoraTOFCamera& c, Control ctrl) {
                int value = 0;
                // Set back to 0 in case the failed call had already written something. A script
                // receives only the number, so a failed read looks the same as a control whose
                // value is 0.
                if (c.getControl(ctrl, &value) != 0) value = 0;
                return value;
            },
            py::arg("ctrl"), "Get camera parameters.")
        .def("getCameraInfo", &VelmoraTOFCamera::getCameraInfo, "Get camera information.")
        // The only call that releases the interpreter lock (the others keep it, as none waits
        // for anything a Python thread does); the frame keeps its camera alive.
        .def("requestFrame", &RequestFrameUnlocked, py::arg("timeout"), py::keep_alive<0, 1>(),
             "Request a frame of data from the frame processing thread.")
        .def(
            "releaseFrame",
            [code](VelmoraTOFCamera& c, VelmoraFrameBuffer& frame) { return code(c.releaseFrame(&frame)); },
            py::arg("frame"), "Free the memory space of the frame.");
}

}  // namespace

// Enums and records come first so that the signatures pybind11 writes into the help texts of the
// later classes show Python names instead of C++ ones. Frames precede the camera for the same
// reason.
void bindCameraModule(py::module_& m, CameraMaker makeCamera) {
    m.attr("__version__") = kModuleVersion;
    BindEnums(m);
    BindRecords(m);
    BindFrames(m);
    // The last use of the maker, so it can be moved; the camera's constructor binding keeps its
    // own copy for as long as the module lives.
    BindCamera(m, std::move(makeCamera));
}

}  // namespace Velmora
