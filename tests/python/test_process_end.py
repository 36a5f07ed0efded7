"""A Python program with a camera ends, however it ends: without stopping its camera, and around
os.fork() after the camera was used or while it streams (the child exits through the module's exit
hook and the camera's end, and the parent streams on). Each program runs as a subprocess under a
time limit, so a hang fails the test instead of stalling it."""
import os
import subprocess
import sys
import textwrap

import pytest

import VelmoraDepthCamera as vdc

TIME_LIMIT_S = 120

PROGRAM = textwrap.dedent("""
    import os, sys, time
    import VelmoraDepthCamera as vdc

    OK = vdc.TofErrorCode.VelmoraSuccess
    mode = sys.argv[1]
    vdc.simulation.install_csi(width=640, height=4810, fps=30.0, distance_mm=1500.0, steps_mm=[])
    camera = vdc.VelmoraCamera()
    assert camera.open(vdc.Connection.CSI, 0) == OK
    assert camera.start(vdc.FrameType.DEPTH) == OK

    def depth_frame():
        frame = camera.requestFrame(5000)
        assert frame is not None, "no frame"
        depth = float(frame.depth_data[240, 320])
        assert camera.releaseFrame(frame) == OK
        assert 1400.0 < depth < 1600.0, depth

    depth_frame()
    if mode.startswith("fork"):
        if mode == "fork after stop":
            camera.stop()
        pid = os.fork()
        if pid == 0:
            # The camera and its handle are the parent's: the child can only leave them.
            if mode == "fork while streaming":
                assert camera.stop() != OK
            sys.exit(0)  # through the module's exit hook and the camera's end
        deadline = time.monotonic() + 60
        while True:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                break
            if time.monotonic() > deadline:
                os.kill(pid, 9)
                os.waitpid(pid, 0)
                sys.exit("the child did not end")
            time.sleep(0.05)
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit("the child ended with %d" % os.waitstatus_to_exitcode(status))
        if mode == "fork after stop":
            assert camera.start(vdc.FrameType.DEPTH) == OK
        depth_frame()  # the parent goes on
    print("ending")  # without stopping the camera
""")


@pytest.mark.parametrize("mode", ["exit", "fork after stop", "fork while streaming"])
def test_a_program_with_a_camera_ends(tmp_path, mode):
    # The module this test imported, from the program's own working directory.
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.abspath(vdc.__file__)))
    result = subprocess.run([sys.executable, "-c", PROGRAM, mode], cwd=tmp_path, capture_output=True, text=True,
                            timeout=TIME_LIMIT_S, env=env)
    assert result.returncode == 0, result.stdout[-2000:] + result.stderr[-2000:]
    assert "ending" in result.stdout


# A daemon thread that waits for frames while the program ends: its wait ends while the
# interpreter is finalizing, which ends the thread from inside the module's call.
DAEMON_PROGRAM = textwrap.dedent("""
    import sys, threading, time
    import VelmoraDepthCamera as vdc

    OK = vdc.TofErrorCode.VelmoraSuccess
    width, height, fps = (int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]))
    vdc.simulation.install_csi(width=width, height=height, fps=fps, distance_mm=1500.0, steps_mm=[])
    camera = vdc.VelmoraCamera()
    assert camera.open(vdc.Connection.CSI, 0) == OK
    assert camera.start(vdc.FrameType.DEPTH) == OK
    taken = threading.Event()

    def capture():
        while True:
            frame = camera.requestFrame(200)
            if frame is not None:
                camera.releaseFrame(frame)
                taken.set()

    threading.Thread(target=capture, daemon=True).start()
    assert taken.wait(60), "no frame"
    print("ending")
""")


@pytest.mark.parametrize("sensor", [(640, 4810, 30.0), (240, 180, 200.0)], ids=["VGA", "HQVGA"])
def test_a_program_ends_while_a_daemon_thread_waits_for_a_frame(tmp_path, sensor):
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.abspath(vdc.__file__)))
    for run in range(10):
        result = subprocess.run([sys.executable, "-c", DAEMON_PROGRAM, *map(str, sensor)], cwd=tmp_path,
                                capture_output=True, text=True, timeout=TIME_LIMIT_S, env=env)
        assert result.returncode == 0, "run %d: %s" % (run, result.stdout[-2000:] + result.stderr[-2000:])
        assert "ending" in result.stdout
