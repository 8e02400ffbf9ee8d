"""Where the application keeps its files."""
import os

# The default is a test value only; tests point it at a directory of their own.
DATA_DIR = os.environ.get("ORVANE_DATA_DIR", os.path.join(os.path.expanduser("~"), ".orvane_lib_test"))
