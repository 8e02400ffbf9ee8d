"""Where the application keeps the custom key-term position.

Records every save in `calls` and, when ORVANE_KEYTERM_STORE_LOG names a
file, appends it there as one JSON line, so a test can read the saves of a
child process too.
"""
import json
import os

calls = []
_LOG_PATH = os.environ.get("ORVANE_KEYTERM_STORE_LOG")


def save_custom_keyterms(config_tag, custom_name, keyterms_json, replace_map_json):
    """Stores the custom position: its name and the JSON texts of its key terms and replacement map."""
    record = (config_tag, custom_name, keyterms_json, replace_map_json)
    calls.append(record)
    if _LOG_PATH:
        with open(_LOG_PATH, "a", encoding="utf-8") as log:
            log.write(json.dumps(record, default=repr) + "\n")


def read_log(path):
    """The saves recorded in a log file, each as a tuple of its four values."""
    with open(path, encoding="utf-8") as log:
        return [tuple(json.loads(line)) for line in log if line.strip()]
