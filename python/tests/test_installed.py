"""`cmake --install` puts a working package into the prefix's site-packages folder."""

import os
import pathlib
import subprocess
import sys


def test_installed_package_imports_from_the_prefix(tmp_path, source_dir):
    build_dir = os.environ["VELMORA_BUILD_DIR"]
    subprocess.run([os.environ["CMAKE_COMMAND"], "--install", build_dir, "--component", "python",
                    "--prefix", str(tmp_path)], check=True, capture_output=True)
    site = tmp_path / os.environ["VELMORA_PYTHON_INSTALL_DIR"]
    assert sorted(p.name for p in (site / "velmora").iterdir() if p.suffix != ".so") == [
        "__init__.py", "__init__.pyi", "_velmora.pyi", "py.typed"]
    script = (
        "import cv2, velmora, sys; "
        "print(velmora.__file__); "
        f"print([m.id for m in velmora.Detector().detect(cv2.imread({str(source_dir / 'assets/pictures/sample.png')!r}))])"
    )
    env = dict(os.environ, PYTHONPATH=str(site))
    out = subprocess.run([sys.executable, "-c", script], env=env, check=True, capture_output=True,
                         text=True, cwd=tmp_path).stdout.splitlines()
    assert pathlib.Path(out[0]).is_relative_to(site)
    assert out[1] == "[89, 89]"
