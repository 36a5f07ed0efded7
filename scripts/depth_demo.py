"""Streams depth from the simulated camera: a CSI camera on the simulated host whose sensor looks
at walls side by side, from a near one on the left to a far one on the right. Prints the frame
rate and, wall by wall, the measured depth against the true distance, and writes a false-colour
picture of the last depth frame with its colour scale (the colours and the scale of
examples/depth_demo.c).

Run with the tests' build of the module on the path (scripts/demo.sh does), in Debian's
interpreter, the one the module is built for:
    PYTHONPATH=build/release/tests/python_simulated /usr/bin/python3 scripts/depth_demo.py [depth.png]
"""
import sys
import time

import numpy as np
from PIL import Image

import VelmoraDepthCamera as vdc

# Walls facing the camera, left to right, each a sixth of the frame wide (distances in mm).
WALLS_MM = (700.0, 1200.0, 1800.0, 2500.0, 3300.0, 4200.0)
FRAMES = 60

# The picture's colours: near red through yellow, green and cyan to far blue over 0 .. FAR_MM;
# black where there is no depth. The scale under the picture has a tick and a label every TICK_MM.
FAR_MM = 6000.0
TICK_MM = 1000
# Rows of the scale, counted from the first row under the depth picture.
BAR_TOP, BAR_END, TICK_TOP, TICK_END, LABEL_TOP, SCALE_ROWS = 4, 20, 22, 26, 28, 40
# Digits 3 x 5, drawn twice their size in white.
DIGIT_GLYPHS = (
    ("###", "#.#", "#.#", "#.#", "###"), (".#.", "##.", ".#.", ".#.", "###"), ("###", "..#", "###", "#..", "###"),
    ("###", "..#", "###", "..#", "###"), ("#.#", "#.#", "###", "..#", "..#"), ("###", "#..", "###", "..#", "###"),
    ("###", "#..", "###", "#.#", "###"), ("###", "..#", "..#", "..#", "..#"), ("###", "#.#", "###", "#.#", "###"),
    ("###", "#.#", "###", "..#", "###"),
)


def false_colour(depth_mm):
    """Depth (any shape, mm) to RGB bytes."""
    mm = np.asarray(depth_mm, dtype=np.float32)
    h = np.minimum(mm / np.float32(FAR_MM), np.float32(1.0)) * np.float32(4.0)  # four ramps
    r = np.select([h < 1, h < 2], [np.float32(1.0), np.float32(2.0) - h], np.float32(0.0))
    g = np.select([h < 1, h < 3], [h, np.float32(1.0)], np.float32(4.0) - h)
    b = np.select([h < 2, h < 3], [np.float32(0.0), h - np.float32(2.0)], np.float32(1.0))
    rgb = (np.stack([r, g, b], axis=-1) * np.float32(255.0) + np.float32(0.5)).astype(np.uint8)
    rgb[mm <= 0] = 0
    return rgb


def draw_number(picture, x0, y0, text):
    for d, digit in enumerate(text):
        for gy, line in enumerate(DIGIT_GLYPHS[int(digit)]):
            for gx, mark in enumerate(line):
                if mark == "#":
                    picture[y0 + 2 * gy: y0 + 2 * gy + 2, x0 + 8 * d + 2 * gx: x0 + 8 * d + 2 * gx + 2] = 255


def picture_with_scale(depth):
    """The depth in false colour and under it the scale: a bar running 0 .. FAR_MM across the
    width, ticks, and their labels in millimetres."""
    height, width = depth.shape
    picture = np.zeros((height + SCALE_ROWS, width, 3), dtype=np.uint8)
    picture[:height] = false_colour(depth)
    bar = false_colour((np.arange(width, dtype=np.float32) + np.float32(0.5)) * np.float32(FAR_MM) / np.float32(width))
    picture[height + BAR_TOP: height + BAR_END] = bar
    for mm in range(0, int(FAR_MM) + 1, TICK_MM):
        x = (mm * (width - 1) + int(FAR_MM) // 2) // int(FAR_MM)
        picture[height + TICK_TOP: height + TICK_END, x] = 255
        label = str(mm)
        label_width = 8 * len(label) - 2
        draw_number(picture, min(max(x - label_width // 2, 0), width - label_width), height + LABEL_TOP, label)
    return picture


def main(png_path, frames=FRAMES):
    # 640 x 4810: the VGA sensor's dual-frequency burst (ten sub-frames of 481 rows).
    vdc.simulation.install_csi(width=640, height=4810, fps=30.0, steps_mm=list(WALLS_MM))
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
    while received < frames:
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

    print(f"frames: {received} in {elapsed:.2f} s, {received / elapsed:.1f} fps")
    height, width = depth.shape
    band = width // len(WALLS_MM)
    margin = band // 8  # away from the edges between walls, which the filters blur
    print(f"{'wall':>4} {'columns':>9} {'true mm':>8} {'median mm':>10} {'error mm':>9} {'std mm':>7} {'valid':>6}")
    all_close = True
    for i, wall_mm in enumerate(WALLS_MM):
        x0, x1 = i * band + margin, (i + 1) * band - margin
        inside = depth[height // 8: height - height // 8, x0:x1]
        valid = inside[confidence[height // 8: height - height // 8, x0:x1] > 0]
        median = float(np.median(valid)) if valid.size else float("nan")
        # Without noise or calibration errors every wall comes back to a few millimetres.
        close = abs(median - wall_mm) <= 0.01 * wall_mm
        all_close = all_close and close
        print(f"{i + 1:>4} {x0:>4}-{x1 - 1:<4} {wall_mm:>8.0f} {median:>10.1f} {median - wall_mm:>+9.1f} "
              f"{valid.std() if valid.size else float('nan'):>7.1f} {100.0 * valid.size / inside.size:>5.1f}%"
              f"{'' if close else '  MISMATCH'}")
    print("depth is truncated to whole millimetres: a wall at 1500 mm reads 1499 on noise-free data")
    Image.fromarray(picture_with_scale(depth)).save(png_path)
    print(f"false-colour depth, near red to far blue, scale below it 0 to {FAR_MM:.0f} mm: {png_path}")
    return 0 if all_close else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "depth.png"))
