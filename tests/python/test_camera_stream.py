"""Streams on the simulated host: CSI cameras of both sensor sizes on the scripted kernel and the
USB stand-in kit; frames, their planes and formats, controls, and how frames refuse reuse."""
import threading
import time

import numpy as np
import pytest

import VelmoraDepthCamera as vdc
from conftest import HQVGA_SENSOR, VGA_SENSOR, join_or_fail, run_with_watchdog

OK = vdc.TofErrorCode.VelmoraSuccess
FAIL = vdc.TofErrorCode.VelmoraUnkownError

# (connection, sensor size, frame type, device, plane shape)
STREAMS = [
    (vdc.Connection.CSI, HQVGA_SENSOR, vdc.FrameType.DEPTH, vdc.DeviceType.HQVGA, (180, 240)),
    (vdc.Connection.CSI, VGA_SENSOR, vdc.FrameType.DEPTH, vdc.DeviceType.VGA, (480, 640)),
    (vdc.Connection.CSI, VGA_SENSOR, vdc.FrameType.RAW, vdc.DeviceType.VGA, (4810, 640)),
    (vdc.Connection.USB, VGA_SENSOR, vdc.FrameType.DEPTH, vdc.DeviceType.VGA, (480, 640)),
    (vdc.Connection.USB, HQVGA_SENSOR, vdc.FrameType.RAW, vdc.DeviceType.HQVGA, (720, 240)),
]


def streaming(open_camera, **kwargs):
    """An opened camera streaming depth, and its first frame."""
    camera = open_camera(**kwargs)
    assert camera.start(vdc.FrameType.DEPTH) == OK
    frame = camera.requestFrame(5000)
    assert frame is not None
    return camera, frame


@pytest.mark.parametrize("connection,size,frame_type,device,shape", STREAMS)
def test_open_start_request_release_stop_close(open_camera, sim, connection, size, frame_type, device, shape):
    camera = open_camera(connection, size=size, usb_bursts=8)
    info = camera.getCameraInfo()
    assert (info.connect, info.index, info.device_type) == (connection, 0, device)
    assert camera.start(frame_type) == OK
    info = camera.getCameraInfo()
    assert info.type == frame_type and (info.bit_width, info.bpp) == (12, 2)
    assert (info.width, info.height) == size
    stamps = []
    for _ in range(3):
        frame = camera.requestFrame(5000)
        assert frame is not None
        expected_class = vdc.DepthData if frame_type == vdc.FrameType.DEPTH else vdc.RawData
        assert type(frame) is expected_class and isinstance(frame, vdc.Frame)
        fmt = frame.format
        assert (fmt.height, fmt.width, fmt.type) == (*shape, frame_type)
        stamps.append(fmt.timestamp)
        if frame_type == vdc.FrameType.DEPTH:
            planes = frame.data
            assert list(planes) == ["depth", "confidence", "amplitude"]
            for plane in [*planes.values(), frame.depth_data, frame.confidence_data, frame.amplitude_data]:
                assert plane.shape == shape and plane.dtype == np.float32
        else:
            planes = frame.data
            assert list(planes) == ["raw"]
            assert frame.raw_data.shape == shape and frame.raw_data.dtype == np.int16
            assert planes["raw"].shape == shape
        assert camera.releaseFrame(frame) == OK
    assert stamps == sorted(stamps) and len(set(stamps)) == 3
    assert camera.stop() == OK
    assert camera.close() == OK
    if connection == vdc.Connection.CSI:
        assert sim.csi_open_descriptors() == 0 and sim.csi_mapped_buffers() == 0
    else:
        assert not sim.usb_is_open() and sim.usb_images_outstanding() == 0


def test_request_returns_none_on_timeout(open_camera):
    camera, first = streaming(open_camera, fps=0.5)  # the first at once, then one every 2 s
    assert camera.requestFrame(0) is None
    assert camera.requestFrame(200) is None
    assert camera.releaseFrame(first) == OK
    assert camera.stop() == OK


def test_planes_are_independent_copies(open_camera):
    camera, frame = streaming(open_camera)
    a = frame.depth_data
    b = frame.depth_data
    assert a is not b and not np.shares_memory(a, b)
    np.testing.assert_array_equal(a, b)
    before = b.copy()
    a[:] = -1.0
    np.testing.assert_array_equal(frame.depth_data, before)
    np.testing.assert_array_equal(b, before)
    # Arrays outlive the frame's release and do not follow later captures into it.
    assert camera.releaseFrame(frame) == OK
    for _ in range(4):
        again = camera.requestFrame(5000)
        assert camera.releaseFrame(again) == OK
    np.testing.assert_array_equal(b, before)
    assert camera.stop() == OK


def test_assigning_to_frame_properties_is_ignored(open_camera):
    camera, frame = streaming(open_camera)
    depth = frame.depth_data
    fmt = frame.format
    frame.depth_data = np.zeros((2, 2), dtype=np.float32)
    frame.format = None
    frame.data = {}
    np.testing.assert_array_equal(frame.depth_data, depth)
    assert (frame.format.width, frame.format.height, frame.format.timestamp) == (fmt.width, fmt.height, fmt.timestamp)
    # The base class's view of a frame: an empty format and no planes.
    empty = vdc.Frame.format.fget(frame)
    assert (empty.width, empty.height, empty.type, empty.timestamp) == (0, 0, vdc.FrameType.RAW, 0)
    assert vdc.Frame.data.fget(frame) == {}
    # Records handed out are copies.
    fmt.width = 1
    assert frame.format.width == 240
    info = camera.getCameraInfo()
    info.width = 1
    assert camera.getCameraInfo().width == 240
    assert camera.releaseFrame(frame) == OK
    assert camera.stop() == OK


def test_a_frame_goes_back_once_and_is_unreadable_after(open_camera):
    camera, frame = streaming(open_camera)
    assert camera.releaseFrame(frame) == OK
    assert camera.releaseFrame(frame) == FAIL
    for read in (lambda: frame.depth_data, lambda: frame.data, lambda: frame.format):
        with pytest.raises(RuntimeError):
            read()
    # A frame of another camera is not this camera's to take back.
    other = open_camera(vdc.Connection.USB, size=HQVGA_SENSOR)
    assert other.start(vdc.FrameType.DEPTH) == OK
    foreign = other.requestFrame(5000)
    assert camera.releaseFrame(foreign) == FAIL
    assert other.releaseFrame(foreign) == OK
    assert other.stop() == OK
    assert camera.stop() == OK


def test_frames_held_across_stop_and_restart(open_camera):
    camera, held = streaming(open_camera)
    depth = held.depth_data
    assert camera.stop() == OK
    # Stopped, the frame is still the caller's.
    np.testing.assert_array_equal(held.depth_data, depth)
    assert camera.start(vdc.FrameType.DEPTH) == OK
    # Restarted: the old frame is refused, not dangling.
    with pytest.raises(RuntimeError):
        held.depth_data
    assert camera.releaseFrame(held) == FAIL
    fresh = camera.requestFrame(5000)
    assert fresh is not None and camera.releaseFrame(fresh) == OK
    assert camera.close() == OK


def test_open_while_streaming_is_refused(open_camera, sim):
    camera = open_camera()
    assert camera.start(vdc.FrameType.DEPTH) == OK
    descriptors = sim.csi_open_descriptors()
    assert camera.open(vdc.Connection.CSI, 0) == FAIL
    assert camera.openWithFile("camera.cfg") == FAIL
    assert sim.csi_open_descriptors() == descriptors
    frame = camera.requestFrame(5000)
    assert frame is not None and camera.releaseFrame(frame) == OK
    assert camera.start(vdc.FrameType.DEPTH) == FAIL  # already streaming
    assert camera.stop() == OK
    with pytest.raises(RuntimeError):
        camera.stop()  # no capture thread any more
    # Reopening a stopped camera closes the old sensor first: nothing of it stays open.
    assert camera.open(vdc.Connection.CSI, 0) == OK
    assert camera.close() == OK
    assert sim.csi_open_descriptors() == 0


def test_controls(open_camera):
    camera = open_camera()
    assert camera.setControl(vdc.Control.AUTO_FRAME_RATE, 5) == OK
    assert camera.getControl(vdc.Control.AUTO_FRAME_RATE) == 1
    assert camera.setControl(vdc.Control.AUTO_FRAME_RATE, 0) == OK
    assert camera.getControl(vdc.Control.AUTO_FRAME_RATE) == 0
    # The skip pair is stored as set, in any order, and judged only where frames are skipped.
    for ctrl, value in [(vdc.Control.SKIP_FRAME_LOOP, 0), (vdc.Control.SKIP_FRAME_LOOP, 256),
                        (vdc.Control.SKIP_FRAME, 3), (vdc.Control.SKIP_FRAME, -1),
                        (vdc.Control.SKIP_FRAME, 1), (vdc.Control.SKIP_FRAME_LOOP, 3)]:
        assert camera.setControl(ctrl, value) == OK, (ctrl, value)
    assert isinstance(camera.getCameraID(), str)
    # Skipping one of three (the skip set before its loop) still streams.
    assert camera.start(vdc.FrameType.DEPTH) == OK
    frame = camera.requestFrame(5000)
    assert frame is not None and camera.releaseFrame(frame) == OK
    assert camera.stop() == OK


def test_start_refuses_types_no_stream_delivers(open_camera):
    camera = open_camera()
    for frame_type in (vdc.FrameType.CONFIDENCE, vdc.FrameType.AMPLITUDE, vdc.FrameType.CACHE):
        result = camera.start(frame_type)
        assert result == vdc.TofErrorCode.VelmoraInvalidParameter, frame_type
        assert result.str() == "Invalid parameter"
    assert camera.start(vdc.FrameType.DEPTH) == OK
    assert camera.stop() == OK


def test_usb_open_without_a_kit_fails(sim):
    camera = vdc.VelmoraCamera()
    # The stand-in library has no kit until a test attaches its scripted camera.
    assert camera.open(vdc.Connection.USB, 0) == FAIL
    assert not sim.usb_is_open()
    assert camera.start(vdc.FrameType.DEPTH) == FAIL
    sim.install_usb(width=HQVGA_SENSOR[0], height=HQVGA_SENSOR[1])
    assert camera.open(vdc.Connection.USB, 0) == OK
    assert camera.close() == OK


def test_open_with_file_needs_a_path_of_four_characters(sim):
    sim.install_usb(width=HQVGA_SENSOR[0], height=HQVGA_SENSOR[1])
    camera = vdc.VelmoraCamera()
    with pytest.raises(IndexError):  # the binding's form of an out-of-range error
        camera.openWithFile("abc")
    assert not sim.usb_is_open()
    assert camera.openWithFile("nowhere.cfg") == FAIL  # long enough, but no such file


def start_waiting_request(camera, timeout):
    """A thread that calls requestFrame(timeout), returned once it is about to call it."""
    entered = threading.Event()

    def request():
        entered.set()
        return camera.requestFrame(timeout)

    thread, results = run_with_watchdog(request)
    assert entered.wait(20)
    return thread, results


def test_request_frees_the_interpreter_while_it_waits(open_camera):
    camera, first = streaming(open_camera, fps=0.5)  # the next burst comes 2 s after the first
    thread, _ = start_waiting_request(camera, 3000)
    # The pause lets the other thread into requestFrame. Holding the interpreter lock there, it
    # would keep this thread from running until its wait had ended (about 2 s from now).
    time.sleep(0.2)
    assert thread.is_alive()
    join_or_fail(thread)
    assert camera.releaseFrame(first) == OK
    assert camera.stop() == OK


def test_stop_ends_a_request_waiting_without_limit(open_camera):
    camera, first = streaming(open_camera, fps=0.2)
    thread, results = start_waiting_request(camera, -1)
    assert camera.stop() == OK
    join_or_fail(thread)
    assert results[0] is None or isinstance(results[0], vdc.DepthData)
    assert camera.releaseFrame(first) == OK
