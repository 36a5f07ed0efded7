"""Depth of the simulated wall through the driver's own processing devices: HQVGA computed in the
driver, VGA through libqo4c."""
import numpy as np
import pytest

import VelmoraDepthCamera as vdc
from conftest import HQVGA_SENSOR, VGA_SENSOR

OK = vdc.TofErrorCode.VelmoraSuccess


@pytest.mark.parametrize("connection", [vdc.Connection.CSI, vdc.Connection.USB])
@pytest.mark.parametrize("size,device,tolerance_mm", [(HQVGA_SENSOR, vdc.DeviceType.HQVGA, 10.0),
                                                      (VGA_SENSOR, vdc.DeviceType.VGA, 15.0)])
@pytest.mark.parametrize("distance_mm", [900.0, 1500.0])
def test_depth_matches_the_wall(open_camera, connection, size, device, tolerance_mm, distance_mm):
    # The kit serves its bursts as fast as they are read and the camera keeps only the newest
    # few, so a reader held up by a loaded machine may find the small HQVGA bursts all read
    # before it asked for its fourth frame: serve plenty of them (they are 350 kB each).
    bursts = 64 if device == vdc.DeviceType.HQVGA else 8
    camera = open_camera(connection, size=size, fps=30.0, distance_mm=distance_mm, usb_bursts=bursts)
    assert camera.getCameraInfo().device_type == device
    assert camera.start(vdc.FrameType.DEPTH) == OK
    # A few frames let the temporal filters settle.
    for _ in range(4):
        frame = camera.requestFrame(10000)
        assert frame is not None
        depth = frame.depth_data
        amplitude = frame.amplitude_data
        assert camera.releaseFrame(frame) == OK
    h, w = depth.shape
    centre = depth[h // 4: 3 * h // 4, w // 4: 3 * w // 4]
    assert abs(float(np.median(centre)) - distance_mm) < tolerance_mm
    assert np.all(np.abs(centre - distance_mm) < 3 * tolerance_mm)
    assert float(np.median(amplitude)) > 0
    assert camera.stop() == OK


@pytest.mark.parametrize("size,tolerance_mm", [(HQVGA_SENSOR, 10.0), (VGA_SENSOR, 15.0)])
def test_depth_follows_steps_from_near_to_far_across_the_frame(open_camera, size, tolerance_mm):
    # Walls side by side, left to right: each band of columns must come back at its own distance,
    # not the centre's, nor its neighbour's.
    steps_mm = [600.0, 1400.0, 2200.0, 3000.0]
    camera = open_camera(vdc.Connection.CSI, size=size, fps=30.0, steps_mm=steps_mm)
    assert camera.start(vdc.FrameType.DEPTH) == OK
    for _ in range(4):
        frame = camera.requestFrame(10000)
        assert frame is not None
        depth = frame.depth_data
        assert camera.releaseFrame(frame) == OK
    assert camera.stop() == OK
    h, w = depth.shape
    band = w // len(steps_mm)
    margin = band // 8  # the spatial filters blur each edge
    for i, wall_mm in enumerate(steps_mm):
        inside = depth[h // 4: 3 * h // 4, i * band + margin: (i + 1) * band - margin]
        assert abs(float(np.median(inside)) - wall_mm) < tolerance_mm, (i, float(np.median(inside)))
        assert np.all(np.abs(inside - wall_mm) < 3 * tolerance_mm), i
