import os
import pathlib
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))

TESTROMS = pathlib.Path(__file__).resolve().parents[1].parent / "shared" / "testroms"


@pytest.fixture(autouse=True)
def isolated_data_home(tmp_path, monkeypatch):
    """Every test writes its save files below its own temporary folder."""
    monkeypatch.setenv("XDG_DATA_HOME", str(tmp_path / "data"))
    monkeypatch.chdir(tmp_path)
