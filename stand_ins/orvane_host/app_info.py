"""The application's own facts."""
import os

APP_VERSION = os.environ.get("ORVANE_APP_VERSION", "0.1.0-test")
