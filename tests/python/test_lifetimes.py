"""Who keeps whom alive: frames keep their camera, cameras go when the last reference goes, and a
long run of open/start/stream/stop/close cycles leaves no descriptor, mapping or object behind."""
import gc
import os
import weakref

import pytest

import VelmoraDepthCamera as vdc
from conftest import HQVGA_SENSOR

OK = vdc.TofErrorCode.VelmoraSuccess


def live(cls):
    gc.collect()
    return sum(1 for o in gc.get_objects() if type(o) is cls)


def open_descriptors():
    return len(os.listdir("/proc/self/fd"))


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def streaming_camera(sim):
    """A camera streaming depth on a fresh simulated HQVGA sensor, and its first frame."""
    sim.install_csi(width=HQVGA_SENSOR[0], height=HQVGA_SENSOR[1], fps=200)
    camera = vdc.VelmoraCamera()
    assert camera.open(vdc.Connection.CSI, 0) == OK
    assert camera.start(vdc.FrameType.DEPTH) == OK
    frame = camera.requestFrame(5000)
    assert frame is not None
    return camera, frame


def test_a_frame_keeps_its_camera_alive(sim):
    camera, frame = streaming_camera(sim)
    depth = frame.depth_data
    ref = weakref.ref(camera)
    del camera
    gc.collect()
    assert ref() is not None  # the frame holds it
    assert (frame.depth_data == depth).all()
    # The camera can still take its frame back and be stopped through the reference.
    assert ref().releaseFrame(frame) == OK
    assert ref().stop() == OK
    del frame
    gc.collect()
    assert ref() is None
    assert sim.csi_open_descriptors() == 0


def test_collecting_a_streaming_camera_stops_it(sim):
    camera, frame = streaming_camera(sim)
    assert camera.releaseFrame(frame) == OK
    ref = weakref.ref(camera)
    del camera, frame
    gc.collect()
    assert ref() is None
    assert not sim.csi_streaming() and sim.csi_open_descriptors() == 0 and sim.csi_mapped_buffers() == 0


def test_arrays_outlive_frame_and_camera(sim):
    camera, frame = streaming_camera(sim)
    planes = frame.data
    copy = {k: v.copy() for k, v in planes.items()}
    assert camera.releaseFrame(frame) == OK
    del camera, frame
    gc.collect()
    for k in copy:
        assert (planes[k] == copy[k]).all()


@pytest.mark.parametrize("connection", [vdc.Connection.CSI, vdc.Connection.USB])
def test_soak_cycles_with_frames_held_across_stops(sim, connection):
    cycles = 500 if connection == vdc.Connection.CSI else 100
    sim.install_csi(width=HQVGA_SENSOR[0], height=HQVGA_SENSOR[1], fps=2000)
    sim.install_usb(width=HQVGA_SENSOR[0], height=HQVGA_SENSOR[1])
    camera = vdc.VelmoraCamera()
    descriptors = open_descriptors()
    held = None
    for cycle in range(cycles):
        assert camera.open(connection, 0) == OK
        assert camera.start(vdc.FrameType.DEPTH) == OK
        if held is not None:
            assert camera.releaseFrame(held) == vdc.TofErrorCode.VelmoraUnkownError  # retired by the start
            with pytest.raises(RuntimeError):
                held.depth_data
        frame = camera.requestFrame(5000)
        assert frame is not None, cycle
        assert frame.depth_data.shape == (frame.format.height, frame.format.width)
        if cycle % 2:
            assert camera.releaseFrame(frame) == OK
            held = None
        else:
            held = frame  # held across stop, close and the next open and start
        assert camera.stop() == OK
        if held is not None:
            assert held.depth_data.shape[0] > 0  # still the caller's after stop
        assert camera.close() == OK
        if cycle == 50:
            frames_then = live(vdc.DepthData)
            descriptors_then = open_descriptors()
            resident_then = resident_bytes()
    del held, frame
    assert live(vdc.DepthData) <= max(frames_then, 1)
    assert open_descriptors() <= max(descriptors_then, descriptors)
    # 450 more cycles of three frames of 240 x 180 x 3 floats: a leak would be hundreds of MB.
    assert resident_bytes() - resident_then < 32 << 20
    if connection == vdc.Connection.CSI:
        assert sim.csi_open_descriptors() == 0 and sim.csi_mapped_buffers() == 0
    else:
        assert not sim.usb_is_open() and sim.usb_images_outstanding() == 0
    ref = weakref.ref(camera)
    del camera
    gc.collect()
    assert ref() is None
