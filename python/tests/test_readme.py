"""The README's Python example runs as shown."""

import os
import re
import shutil
import subprocess
import sys

import cv2
import numpy as np


def test_readme_example_runs(tmp_path, source_dir):
    readme = (source_dir / "README.md").read_text()
    section = readme.split("## From Python", 1)[1]
    snippet = re.search(r"```python\n(.*?)```", section, re.S).group(1)

    shutil.copy(source_dir / "tests/data/photos/opencv-contrib-aruco-tutorial/singlemarkersoriginal.jpg",
                tmp_path / "photo.jpg")
    fs = cv2.FileStorage(str(tmp_path / "cam.yml"), cv2.FILE_STORAGE_WRITE)
    fs.write("camera_matrix", np.array([[640.0, 0, 320], [0, 640.0, 240], [0, 0, 1]]))
    fs.write("distortion_coefficients", np.zeros(5))
    fs.release()

    out = subprocess.run([sys.executable, "-c", snippet], cwd=tmp_path, env=dict(os.environ),
                         check=True, capture_output=True, text=True).stdout
    # One line per marker, starting with its id and design: the six markers of the photo.
    designs = sorted(int(line.split()[1]) for line in out.splitlines()
                     if re.match(r"\d+ \d+ \[", line))
    assert designs == [23, 40, 62, 98, 124, 203], out
