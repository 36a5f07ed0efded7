"""The README's Python snippet, run on the simulated wall it names, prints what the README says."""
import contextlib
import io
import pathlib
import re


def test_readme_snippet_prints_the_truncated_wall_distance(sim):
    readme = (pathlib.Path(__file__).resolve().parents[2] / "README.md").read_text()
    snippet = re.search(r"```python\n(.*?)```", readme, re.S).group(1)
    sim.install_csi(width=640, height=4810, fps=30, distance_mm=1500)
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        exec(snippet, {})  # noqa: S102 - the project's own README
    assert "centre depth: 1499.0 mm" in out.getvalue()
    assert "centre depth: 1499.0 mm" in readme
