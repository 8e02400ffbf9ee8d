"""Test harness of gatelet's end-to-end tests, run in a child interpreter: runs `login` (or one
page-handler error) and prints one JSON line per result. Credentials are
printed as digests only, so a test can look for them in every output line."""
import hashlib
import json
import logging
import multiprocessing
import sys


def digest(value):
    return None if value is None else hashlib.sha256(str(value).encode()).hexdigest()


def report(**values):
    print(json.dumps(values), flush=True)


def _setup(start_method):
    logging.basicConfig(stream=sys.stderr, level=logging.DEBUG, format="LOG %(levelname)s %(name)s %(message)s")
    # Its debug lines name every requested path, the status address included.
    logging.getLogger("urllib3").setLevel(logging.INFO)
    if start_method:
        multiprocessing.set_start_method(start_method)
    from orvane_lib.account import gatelet

    return gatelet


def login(calls=1, start_method=None):
    gatelet = _setup(start_method)
    reachable = gatelet.is_server_reachable
    asked = []

    def counted(address):
        asked.append(address)
        return reachable(address)

    gatelet.is_server_reachable = counted
    for _ in range(calls):
        asked.clear()
        value, first_run = gatelet.login()
        report(
            value=digest(value),
            marker=value == gatelet.FAILURE_MARKER,
            first_run=first_run,
            reachability_tests=len(asked),
        )
    report(stored=digest(gatelet.load_scene_from_disk()))


class RecordingProcess(multiprocessing.Process):
    """A process that the child can look at after the page handler ran."""

    made = []

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        RecordingProcess.made.append(self)


class FailingWindow:
    def evaluate_js(self, script):
        import webview

        raise webview.WebViewException("script failed")


def page_error(start_method=None):
    gatelet = _setup(start_method)
    gatelet.Process = RecordingProcess
    event, results = multiprocessing.Event(), multiprocessing.Queue()
    gatelet.get_scene(FailingWindow(), event, results)
    [dialog] = RecordingProcess.made
    report(dialog_exitcode=dialog.exitcode, queued=results.get(timeout=5) == gatelet.FAILURE_MARKER)


def quiet_login(start_method):
    """One login with nothing set up that writes to the console, so that
    whatever the run prints reaches stderr alone."""
    multiprocessing.set_start_method(start_method)
    from orvane_lib.account import gatelet

    value, first_run = gatelet.login()
    report(value=digest(value), first_run=first_run)
