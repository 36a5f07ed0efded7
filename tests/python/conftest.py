"""Fixtures of the module's tests: the module (the build whose cameras sit on a simulated host)
and cameras on it. Every wait on a thread has a watchdog, so a hang fails instead of stalling."""
import gc
import threading

import pytest

import VelmoraDepthCamera as vdc

WATCHDOG_S = 20.0

# Sensor sizes of the simulated CSI camera: the VGA device's dual-frequency burst (ten
# sub-frames of 481 rows) and the HQVGA sensor.
VGA_SENSOR = (640, 4810)
HQVGA_SENSOR = (240, 180)


@pytest.fixture
def sim():
    vdc.simulation.reset_usb()
    yield vdc.simulation
    gc.collect()


@pytest.fixture
def open_camera(sim):
    """open_camera(connection, size=..., fps=..., distance_mm=..., usb_bursts=..., steps_mm=...) ->
    an opened camera; closed at the end of the test when the test left it open. CSI cameras stream
    at fps a wall, or with steps_mm walls side by side; the USB kit serves usb_bursts bursts of the
    wall, or pattern images without end for 0."""
    made = []

    def make(connection=vdc.Connection.CSI, size=HQVGA_SENSOR, fps=200.0, distance_mm=1500.0, usb_bursts=0,
             steps_mm=()):
        if connection == vdc.Connection.CSI:
            sim.install_csi(width=size[0], height=size[1], fps=fps, distance_mm=distance_mm, steps_mm=list(steps_mm))
        else:
            sim.install_usb(width=size[0], height=size[1], distance_mm=distance_mm, bursts=usb_bursts)
        camera = vdc.VelmoraCamera()
        assert camera.open(connection, 0) == vdc.TofErrorCode.VelmoraSuccess
        made.append(camera)
        return camera

    yield make
    for camera in made:
        camera.close()


def run_with_watchdog(target, *args):
    """Runs target(*args) on a thread; returns (thread, results list) after starting it."""
    results = []
    thread = threading.Thread(target=lambda: results.append(target(*args)), daemon=True)
    thread.start()
    return thread, results


def join_or_fail(thread):
    thread.join(WATCHDOG_S)
    assert not thread.is_alive(), "watchdog: the call did not return"
