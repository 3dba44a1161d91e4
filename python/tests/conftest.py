"""Shared fixtures of the velmora module's tests: paths of the build, and the picture files."""

import os
import pathlib

import pytest

import velmora


def _env_path(name):
    value = os.environ.get(name)
    if not value:
        raise pytest.UsageError(f"{name} is not set: run the tests through ctest")
    return pathlib.Path(value)


def pytest_configure(config):
    # The module under test is the one just built, never one installed elsewhere.
    package_dir = _env_path("VELMORA_PYTHON_PACKAGE_DIR").resolve()
    imported = pathlib.Path(velmora.__file__).resolve().parent
    if imported != package_dir:
        raise pytest.UsageError(f"velmora imported from {imported}, expected {package_dir}")


@pytest.fixture(scope="session")
def source_dir():
    return _env_path("VELMORA_SOURCE_DIR")


@pytest.fixture(scope="session")
def detect_exe():
    return _env_path("VELMORA_DETECT_EXE")
