"""Streams depth from the simulated camera: a CSI camera on the simulated host whose sensor looks
at a flat wall. Prints the frame rate and how the measured depth compares with the wall, and
writes a false-colour picture of the last depth frame.

Run with the tests' build of the module on the path (scripts/demo.sh does):
    PYTHONPATH=build/release/tests/python_simulated python3 scripts/depth_demo.py [depth.png]
"""
import sys
import time

import numpy as np
from PIL import Image

import VelmoraDepthCamera as vdc

WALL_MM = 1500.0
FRAMES = 60
NEAR_MM, FAR_MM = 0.0, 3000.0


def false_colour(depth, near=NEAR_MM, far=FAR_MM):
    """Depth to RGB: blue near, through green, to red far; black where there is no depth."""
    t = np.clip((depth - near) / (far - near), 0.0, 1.0)
    rgb = np.empty(depth.shape + (3,), dtype=np.uint8)
    rgb[..., 0] = (255 * np.clip(1.5 - np.abs(4 * t - 3), 0, 1)).astype(np.uint8)
    rgb[..., 1] = (255 * np.clip(1.5 - np.abs(4 * t - 2), 0, 1)).astype(np.uint8)
    rgb[..., 2] = (255 * np.clip(1.5 - np.abs(4 * t - 1), 0, 1)).astype(np.uint8)
    rgb[depth <= 0] = 0
    return rgb


def main(png_path):
    # 640 x 4810: the VGA sensor's dual-frequency burst (ten sub-frames of 481 rows).
    vdc.simulation.install_csi(width=640, height=4810, fps=30.0, distance_mm=WALL_MM)
    camera = vdc.VelmoraCamera()
    result = camera.open(vdc.Connection.CSI, 0)
    if result != vdc.TofErrorCode.VelmoraSuccess:
        print(f"open failed: {result.str()}", file=sys.stderr)
        return 1
    info = camera.getCameraInfo()
    print(f"camera: {info.device_type.name} on {info.connect.name}, sensor {info.width} x {info.height}")
    result = camera.start(vdc.FrameType.DEPTH)
    if result != vdc.TofErrorCode.VelmoraSuccess:
        print(f"start failed: {result.str()}", file=sys.stderr)
        camera.close()
        return 1

    received = 0
    began = time.monotonic()
    depth = confidence = None
    while received < FRAMES:
        frame = camera.requestFrame(2000)
        if frame is None:
            print("no frame within 2 s", file=sys.stderr)
            break
        depth, confidence = frame.depth_data, frame.confidence_data  # copies, kept after release
        camera.releaseFrame(frame)
        received += 1
    elapsed = time.monotonic() - began
    camera.stop()
    camera.close()
    if depth is None:
        return 1

    valid = depth[confidence > 0]
    print(f"frames: {received} in {elapsed:.2f} s, {received / elapsed:.1f} fps")
    print(f"wall at {WALL_MM:.0f} mm: median {np.median(valid):.1f} mm, mean {valid.mean():.1f} mm, "
          f"std {valid.std():.1f} mm, error {np.median(valid) - WALL_MM:+.1f} mm, "
          f"valid pixels {100.0 * valid.size / depth.size:.1f} %")
    Image.fromarray(false_colour(depth)).save(png_path)
    print(f"false-colour depth ({NEAR_MM:.0f}..{FAR_MM:.0f} mm): {png_path}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "depth.png"))
