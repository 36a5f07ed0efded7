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
