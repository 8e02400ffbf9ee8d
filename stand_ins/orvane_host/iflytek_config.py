"""Settings of the iFlytek dictation service."""
import os

silence_timeout = float(os.environ.get("ORVANE_IFLYTEK_SILENCE_TIMEOUT", "1.0"))
