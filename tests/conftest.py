import os
import pathlib
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))

# The public test cartridges, never part of the project: $LUMETRA_TESTROMS, or ../shared/testroms
# beside the checkout. Tests that need them are skipped without them (CI refuses to run so).
ROOT = pathlib.Path(__file__).resolve().parents[1]
TESTROMS = pathlib.Path(os.environ.get("LUMETRA_TESTROMS") or ROOT.parent / "shared" / "testroms").resolve()


@pytest.fixture(autouse=True)
def isolated_data_home(tmp_path, monkeypatch):
    """Every test writes its save files below its own temporary folder."""
    monkeypatch.setenv("XDG_DATA_HOME", str(tmp_path / "data"))
    monkeypatch.chdir(tmp_path)


@pytest.fixture(autouse=True)
def verbose_console():
    """The command line silences the console's diagnostics for the whole process when a test
    runs it in-process; every test starts with them on, as a fresh interpreter does."""
    import lumetra

    lumetra.setVerbose(True)
    yield
    lumetra.setVerbose(True)
