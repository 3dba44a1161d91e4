"""Square fiducial marker detection on NumPy arrays.

    import cv2, velmora
    det = velmora.Detector(robust=True, marker_length=0.05)
    for m in det.detect(cv2.imread("photo.jpg")):
        print(m.id, m.corners, m.tvec)

The detection runs in C++ with the GIL released; see ``Detector`` for the frame's channel order.
"""

import os as _os

from ._velmora import (
    Detector,
    DesignCheck,
    DesignsFileError,
    DesignVerdict,
    Marker,
    MarkerDesign,
    PairVerdict,
    Settings,
    built_in_design,
    check_designs,
    design_id,
    family_designs,
    family_names,
    draw_marker,
    format_designs,
    read_designs,
)

__all__ = [
    "Detector",
    "DesignCheck",
    "DesignsFileError",
    "DesignVerdict",
    "Marker",
    "MarkerDesign",
    "PairVerdict",
    "Settings",
    "built_in_design",
    "check_designs",
    "design_id",
    "family_designs",
    "family_names",
    "draw_marker",
    "format_designs",
    "read_designs",
    "write_designs",
]


def write_designs(path, designs, *, overwrite=False):
    """Writes ``designs`` (square bool arrays or MarkerDesign) as a designs file that
    ``read_designs``, ``Detector(designs=path)`` and the command-line tools read.

    An existing file is kept and FileExistsError raised unless ``overwrite`` is true. The text
    is made before the file is opened, so a bad design leaves no file behind.
    """
    text = format_designs(designs)
    with open(_os.fspath(path), "w" if overwrite else "x", encoding="utf-8") as out:
        out.write(text)
