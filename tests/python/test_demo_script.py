"""scripts/depth_demo.py, the demo of scripts/demo.sh, on the module these tests build: it finds
every wall of its scene at its distance and writes its picture with the scale under it."""
import pathlib
import sys

from PIL import Image

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "scripts"))
import depth_demo  # noqa: E402


def test_demo_measures_every_wall_and_writes_its_picture(sim, tmp_path, capsys):
    picture = tmp_path / "depth.png"
    assert depth_demo.main(str(picture), frames=4) == 0
    out = capsys.readouterr().out
    for wall_mm in depth_demo.WALLS_MM:
        assert f" {wall_mm:.0f} " in out
    with Image.open(picture) as image:
        assert image.size == (640, 480 + depth_demo.SCALE_ROWS)
