"""The module's names, values, docstrings and argument rules, without a stream."""
import pytest

import VelmoraDepthCamera as vdc

ENUMS = {
    "TofErrorCode": {
        "VelmoraSuccess": 0, "VelmoraInvalidParameter": 1, "VelmoraNoCache": 2, "VelmoraUnkownDevice": 3,
        "VelmoraNotImplemented": 4, "VelmoraNoPermission": 5, "VelmoraSkipFrame": 240,
        "VelmoraSystemError": -2, "VelmoraUnkownError": -1},
    "Connection": {"CSI": 0, "USB": 1},
    "DeviceType": {"VGA": 0, "HQVGA": 1},
    "FrameType": {"RAW": 0, "CONFIDENCE": 1, "DEPTH": 2, "AMPLITUDE": 3, "CACHE": 4},
    "Control": {
        "RANGE": 0, "FMT_WIDTH": 1, "FMT_HEIGHT": 2, "MODE": 3, "FRAME_MODE": 4, "EXPOSURE": 5, "FRAME_RATE": 6,
        "SKIP_FRAME": 7, "SKIP_FRAME_LOOP": 8, "AUTO_FRAME_RATE": 9, "INTRINSIC_FX": 10, "INTRINSIC_FY": 11,
        "INTRINSIC_CX": 12, "INTRINSIC_CY": 13, "DENOISE": 14, "HFLIP": 15, "VFLIP": 16, "CONFIG_DIR_EXT": 256,
        "LOAD_CALI_DATA": 257, "SAVE_CALI_DATA": 258, "I2C_BY_PASS": 259, "I2C_BUS_NUM": 260},
    "TofWorkMode": {
        "SINGLE_FREQ": 0, "DOUBLE_FREQ": 1, "TRIPLE_FREQ": 2, "QUAD_FREQ": 3, "DISTANCE": 4, "HDR": 5, "AE": 6,
        "BG_OUTDOOR": 7, "GRAY_ONLY": 8, "CUSTOM1": 9, "CUSTOM2": 10, "CUSTOM3": 11},
    "TofFrameWorkMode": {
        "SINGLE_FREQ_2PHASE": 0, "SINGLE_FREQ_4PHASE": 1, "SINGLE_FREQ_4PHASE_GRAY": 2, "SINGLE_FREQ_4PHASE_BG": 3,
        "SINGLE_FREQ_4PHASE_4BG": 4, "SINGLE_FREQ_4PHASE_GRAY_5BG": 5, "SINGLE_FREQ_GRAY_BG_4PHASE_GRAY_BG": 6,
        "SINGLE_FREQ_GRAY_BG_4PHASE_BG": 7, "SINGLE_FREQ_BG_GRAY_BG_4PHASE": 8, "SINGLE_FREQ_BG_4PHASE_BG_GRAY": 9,
        "DOUBLE_FREQ_4PHASE": 10, "DOUBLE_FREQ_4PHASE_GRAY_4PHASE_BG": 11, "DOUBLE_FREQ_4PHASE_4BG": 12,
        "DOUBLE_FREQ_4PHASE_GRAY_5BG": 13, "TRIPLE_FREQ_4PHASE": 14,
        "TRIPLE_FREQ_4PHASE_GRAY_4PHASE_GRAY_4PHASE_BG": 15, "QUAD_FREQ_4PHASE": 16,
        "QUAD_FREQ_4PHASE_GRAY_4PHASE_BG_4PHASE_GRAY_4PHASE_BG": 17, "BG_OUTDOOR": 18, "GRAY_ONLY": 19, "CUSTOM": 20},
}


def test_version():
    assert vdc.__version__ == "0.1.24"


@pytest.mark.parametrize("enum_name", sorted(ENUMS))
def test_enumerations_have_exactly_the_members_and_values(enum_name):
    enum = getattr(vdc, enum_name)
    expected = ENUMS[enum_name]
    assert {name: int(member) for name, member in enum.__members__.items()} == expected
    for name, value in expected.items():
        member = getattr(enum, name)
        assert member.name == name and member.value == value and int(member) == value
        assert member == enum(value) and hash(member) == hash(enum(value))
    # Members are class attributes, not module names.
    assert not hasattr(vdc, "VelmoraSuccess") and not hasattr(vdc, "CSI")


def test_error_code_texts():
    texts = {
        "VelmoraSuccess": "Success", "VelmoraInvalidParameter": "Invalid parameter", "VelmoraNoCache": "No cache",
        "VelmoraUnkownDevice": "Unkown device", "VelmoraNotImplemented": "Not implemented",
        "VelmoraNoPermission": "Unknown error", "VelmoraSkipFrame": "Skip frame",
        "VelmoraSystemError": "System error", "VelmoraUnkownError": "Unknown error"}
    for name, text in texts.items():
        assert getattr(vdc.TofErrorCode, name).str() == text
    assert vdc.TofErrorCode.VelmoraSkipFrame.value == 240


def test_work_mode_enumerations_convert_to_int():
    assert int(vdc.TofWorkMode.HDR) == 5 and vdc.TofWorkMode.HDR.__int__() == 5
    assert int(vdc.TofFrameWorkMode.CUSTOM) == 20 and vdc.TofFrameWorkMode.CUSTOM.__int__() == 20


@pytest.mark.parametrize("cls", ["FrameFormat", "CameraInfo", "Frame", "RawData", "DepthData"])
def test_value_and_frame_classes_have_no_python_constructor(cls):
    with pytest.raises(TypeError):
        getattr(vdc, cls)()


def test_frame_classes_derive_from_frame():
    assert issubclass(vdc.RawData, vdc.Frame) and issubclass(vdc.DepthData, vdc.Frame)


def test_docstrings():
    camera_docs = {
        "open": "Initialize the camera configuration and turn on the camera, set the initialization frame according "
                "to the mode.\n\n- mode Specify the connection method.\n- index Device node, the default value is "
                "video0.",
        "openWithFile": "Initialize the camera configuration and turn on the camera, set the initialization frame "
                        "according to the mode.\n\n- path Specify the config file path.\n- index Device node, the "
                        "default value is video0.",
        "close": "Close the camera",
        "start": "Start the camera stream and start processing.",
        "stop": "Stop camera stream and processing.",
        "getCameraID": "Get the camera ID.",
        "setControl": "Set camera parameters.",
        "getControl": "Get camera parameters.",
        "getCameraInfo": "Get camera information.",
        "requestFrame": "Request a frame of data from the frame processing thread.",
        "releaseFrame": "Free the memory space of the frame.",
    }
    for name, doc in camera_docs.items():
        assert doc in getattr(vdc.VelmoraCamera, name).__doc__, name
    property_docs = {
        (vdc.Frame, "format"): "Frame data format", (vdc.Frame, "data"): "Frame data",
        (vdc.RawData, "format"): "Frame data format", (vdc.RawData, "data"): "Frame data",
        (vdc.RawData, "raw_data"): "Frame data(raw data)",
        (vdc.DepthData, "format"): "Frame data format", (vdc.DepthData, "data"): "Frame data",
        (vdc.DepthData, "depth_data"): "Frame data(depth data)",
        (vdc.DepthData, "confidence_data"): "Frame data(confidence data)",
        (vdc.DepthData, "amplitude_data"): "Frame data(amplitude data)",
    }
    for (cls, name), doc in property_docs.items():
        assert cls.__dict__[name].__doc__ == doc, (cls, name)


def test_argument_names_and_defaults(sim):
    sim.install_csi(width=240, height=180)
    camera = vdc.VelmoraCamera()
    assert camera.open(mode=vdc.Connection.CSI) == vdc.TofErrorCode.VelmoraSuccess
    assert camera.setControl(ctrl=vdc.Control.AUTO_FRAME_RATE, value=0) == vdc.TofErrorCode.VelmoraSuccess
    assert camera.getControl(ctrl=vdc.Control.AUTO_FRAME_RATE) == 0
    assert camera.requestFrame(timeout=0) is None  # never started
    assert camera.close() == vdc.TofErrorCode.VelmoraSuccess


@pytest.mark.parametrize("timeout", [40000, 32768, -32769, 1.5, "10", None])
def test_request_timeout_outside_int16_is_a_type_error(timeout):
    camera = vdc.VelmoraCamera()
    with pytest.raises(TypeError):
        camera.requestFrame(timeout)


def test_wrong_argument_types_are_type_errors():
    camera = vdc.VelmoraCamera()
    with pytest.raises(TypeError):
        camera.open("CSI")
    with pytest.raises(TypeError):
        camera.start(2)
    with pytest.raises(TypeError):
        camera.releaseFrame(None)
    with pytest.raises(TypeError):
        camera.setControl(vdc.Control.RANGE, "far")


def test_operations_before_open_report_without_raising():
    camera = vdc.VelmoraCamera()
    assert camera.start(vdc.FrameType.DEPTH) == vdc.TofErrorCode.VelmoraUnkownError
    assert camera.close() == vdc.TofErrorCode.VelmoraUnkownError
    assert camera.setControl(vdc.Control.EXPOSURE, 100) == vdc.TofErrorCode.VelmoraUnkownError
    assert camera.getControl(vdc.Control.EXPOSURE) == 0
    assert camera.getCameraID() == ""
    assert camera.openWithFile(None) == vdc.TofErrorCode.VelmoraUnkownError
    info = camera.getCameraInfo()
    assert (info.width, info.height, info.connect) == (0, 0, vdc.Connection.CSI)
    # stop with no capture thread is a system error of the thread library.
    with pytest.raises(RuntimeError):
        camera.stop()
