"""The installation's settings."""
import os

# The text cipher's key: 32 characters. The default is a test key only.
CIPHER_KEY = os.environ.get("ORVANE_CIPHER_KEY", "orvane-test-key-0123456789abcdef")
