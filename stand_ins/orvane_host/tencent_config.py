"""Settings of the Tencent speech service."""
import os

silence_timeout = float(os.environ.get("ORVANE_TENCENT_SILENCE_TIMEOUT", "1.0"))
