# Type stubs of the velmora package.
from typing import Iterable

from ._velmora import (
    Detector as Detector,
    DesignCheck as DesignCheck,
    DesignsFileError as DesignsFileError,
    DesignVerdict as DesignVerdict,
    Marker as Marker,
    MarkerDesign as MarkerDesign,
    PairVerdict as PairVerdict,
    Settings as Settings,
    built_in_design as built_in_design,
    check_designs as check_designs,
    design_id as design_id,
    family_designs as family_designs,
    family_names as family_names,
    draw_marker as draw_marker,
    format_designs as format_designs,
    read_designs as read_designs,
)
from ._velmora import DesignLike, PathLike

def write_designs(
    path: PathLike, designs: Iterable[DesignLike], *, overwrite: bool = False
) -> None: ...
