"""The type stubs describe the module as built: the same names, classes, members and keywords."""

import ast
import os
import pathlib

import velmora
from velmora import _velmora

STUBS = pathlib.Path(os.environ["VELMORA_PYTHON_PACKAGE_DIR"]) / "_velmora.pyi"


def stub_tree():
    return ast.parse(STUBS.read_text())


def public(names):
    return {n for n in names if not n.startswith("_")}


def test_every_public_name_has_a_stub_and_no_stub_is_stale():
    tree = stub_tree()
    stubbed = {node.name for node in tree.body if isinstance(node, (ast.ClassDef, ast.FunctionDef))}
    assert stubbed == public(dir(_velmora))
    assert public(velmora.__all__) == stubbed | {"write_designs"}


def test_class_members_match():
    for node in stub_tree().body:
        if not isinstance(node, ast.ClassDef) or node.name == "DesignsFileError":
            continue
        stubbed = set()
        for item in node.body:
            if isinstance(item, ast.FunctionDef):
                stubbed.add(item.name)
            elif isinstance(item, ast.AnnAssign):
                stubbed.add(item.target.id)
        runtime = public(vars(getattr(_velmora, node.name)))
        assert public(stubbed) == runtime, node.name


def test_detector_keywords_are_the_settings_fields():
    init = next(item for node in stub_tree().body
                if isinstance(node, ast.ClassDef) and node.name == "Detector"
                for item in node.body if isinstance(item, ast.FunctionDef) and item.name == "__init__")
    keywords = [a.arg for a in init.args.kwonlyargs]
    fields = [name for name, value in vars(velmora.Settings).items()
              if isinstance(value, property)]
    fixed = [k for k in keywords if k not in fields]
    assert fixed == ["family", "robust", "settings", "marker_length", "calibration", "camera_matrix",
                     "dist_coeffs"]
    assert sorted(k for k in keywords if k in fields) == sorted(fields)
    # Each field keyword is accepted at run time.
    for field in fields:
        velmora.Detector(**{field: getattr(velmora.Settings(), field)})
