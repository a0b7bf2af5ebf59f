"""The `lumetra` command: run cartridges headless, play them in a window, inspect headers."""

from importlib import resources

__all__ = ["demo_cartridge"]


def demo_cartridge() -> str:
    """Path of the demo cartridge installed with the package."""
    return str(resources.files(__package__) / "demo.nes")
