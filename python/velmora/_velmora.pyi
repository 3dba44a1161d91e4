# Type stubs of the compiled part of the velmora package.
import os
from typing import Iterable, Optional, Sequence, Union

import numpy as np
import numpy.typing as npt

DesignLike = Union["MarkerDesign", npt.ArrayLike]
PathLike = Union[str, "os.PathLike[str]"]

class DesignsFileError(ValueError): ...

class MarkerDesign:
    """One configured marker pattern: data cells inside a one-cell black ring; row-major,
    True = black."""
    grid_size: int
    data: list[bool]
    def __init__(self, grid_size: int = 5, data: Optional[Sequence[bool]] = None) -> None: ...
    def to_array(self) -> npt.NDArray[np.bool_]: ...

class Settings:
    """How the detector looks for markers; the defaults are the classic pipeline."""
    fixed_threshold: bool
    adaptive_windows: list[float]
    adaptive_offset: float
    min_contour_fraction: Optional[float]
    search_max_side: int
    polygon_tolerance: float
    fit_candidate_edges: bool
    min_candidate_side: Optional[float]
    sampled_cells_below: float
    min_cell_contrast: float
    remove_near_candidates: bool
    separate_touching_markers: bool
    recover_joined_outlines: bool
    read_thin_candidates: bool
    near_miss_window: float
    near_miss_holes: bool
    canonical_cell_pixels: int
    spread_cells: bool
    cell_margin: float
    max_correction_bits: int
    correct_within_distance: bool
    sub_pixel_pose: bool
    solve_pnp_method: int
    def __init__(self) -> None: ...
    @staticmethod
    def robust() -> "Settings": ...

class Marker:
    """One detected marker; corners in design order (top-left, top-right, bottom-right,
    bottom-left), pixels."""
    @property
    def id(self) -> int: ...
    @property
    def design(self) -> int: ...
    @property
    def corrected_bits(self) -> int: ...
    @property
    def corners(self) -> npt.NDArray[np.int32]: ...
    @property
    def subpixel_corners(self) -> Optional[npt.NDArray[np.float32]]: ...
    @property
    def has_pose(self) -> bool: ...
    @property
    def transformation(self) -> npt.NDArray[np.float32]: ...
    @property
    def rvec(self) -> Optional[npt.NDArray[np.float64]]: ...
    @property
    def tvec(self) -> Optional[npt.NDArray[np.float64]]: ...

class Detector:
    """Finds every marker of its designs in a frame, with its id, corners and pose."""
    def __init__(
        self,
        designs: Union[None, PathLike, Iterable[DesignLike]] = None,
        *,
        family: Optional[str] = None,
        robust: bool = False,
        settings: Optional[Settings] = None,
        marker_length: float = 1.0,
        calibration: Optional[PathLike] = None,
        camera_matrix: Optional[npt.ArrayLike] = None,
        dist_coeffs: Optional[npt.ArrayLike] = None,
        fixed_threshold: bool = ...,
        adaptive_windows: Sequence[float] = ...,
        adaptive_offset: float = ...,
        min_contour_fraction: Optional[float] = ...,
        search_max_side: int = ...,
        polygon_tolerance: float = ...,
        fit_candidate_edges: bool = ...,
        min_candidate_side: Optional[float] = ...,
        sampled_cells_below: float = ...,
        min_cell_contrast: float = ...,
        remove_near_candidates: bool = ...,
        separate_touching_markers: bool = ...,
        recover_joined_outlines: bool = ...,
        read_thin_candidates: bool = ...,
        near_miss_window: float = ...,
        near_miss_holes: bool = ...,
        canonical_cell_pixels: int = ...,
        spread_cells: bool = ...,
        cell_margin: float = ...,
        max_correction_bits: int = ...,
        correct_within_distance: bool = ...,
        sub_pixel_pose: bool = ...,
        solve_pnp_method: int = ...,
    ) -> None: ...
    def detect(self, frame: npt.NDArray[np.uint8], *, order: str = "bgr") -> list[Marker]: ...
    settings: Settings
    @property
    def marker_length(self) -> float: ...
    @property
    def camera_matrix(self) -> Optional[npt.NDArray[np.float64]]: ...
    @property
    def dist_coeffs(self) -> Optional[npt.NDArray[np.float64]]: ...

class DesignVerdict:
    @property
    def index(self) -> int: ...
    @property
    def grid_size(self) -> int: ...
    @property
    def id(self) -> int: ...
    @property
    def quarter_turn_symmetric(self) -> bool: ...
    @property
    def half_turn_symmetric(self) -> bool: ...
    @property
    def all_white(self) -> bool: ...
    @property
    def all_black(self) -> bool: ...
    @property
    def symmetric(self) -> bool: ...

class PairVerdict:
    @property
    def first(self) -> int: ...
    @property
    def second(self) -> int: ...
    @property
    def shared_id(self) -> bool: ...
    @property
    def comparable(self) -> bool: ...
    @property
    def equal_after_quarter_turns(self) -> Optional[int]: ...
    @property
    def distance(self) -> Optional[int]: ...
    @property
    def closest_quarter_turns(self) -> Optional[int]: ...

class DesignCheck:
    @property
    def designs(self) -> list[DesignVerdict]: ...
    @property
    def pairs(self) -> list[PairVerdict]: ...
    @property
    def problems(self) -> list[str]: ...
    @property
    def ok(self) -> bool: ...

def built_in_design() -> npt.NDArray[np.bool_]: ...
def design_id(design: DesignLike) -> int: ...
def check_designs(designs: Iterable[DesignLike]) -> DesignCheck: ...
def draw_marker(
    design: DesignLike, cell_pixels: int, quiet_zone_cells: int = 1
) -> npt.NDArray[np.uint8]: ...
def family_names() -> list[str]: ...
def family_designs(name: str) -> list[npt.NDArray[np.bool_]]: ...
def read_designs(path: PathLike) -> list[npt.NDArray[np.bool_]]: ...
def format_designs(designs: Iterable[DesignLike]) -> str: ...
