"""The display the application runs on: the platform predicate and the scale factor."""
import os

_IS_MACOS = os.environ.get("ORVANE_IS_MACOS", "0") == "1"
_SCALE_FACTOR = float(os.environ.get("ORVANE_SCALE_FACTOR", "1"))


def is_macos():
    """True on macOS, where the editor scales its window and uses its own text dialog."""
    return _IS_MACOS


def get_scale_factor():
    """The display's scale factor (2 on a double-density display)."""
    return _SCALE_FACTOR
