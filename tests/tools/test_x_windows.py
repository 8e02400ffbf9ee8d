"""The window helpers act on the window of the process they are given, and their close request arrives."""
import os
import subprocess
import sys

import pytest

from conftest import end_session
from tools.x_windows import close_window

pytestmark = [
    pytest.mark.timeout(60),
    pytest.mark.skipif(not os.environ.get("DISPLAY"), reason="needs an X display (the suite runs under xvfb-run)"),
]

TITLE = "Same title"
# A window that prints "closed" when asked to close, in a child process when `child` is true.
WINDOW = """
import multiprocessing, sys, tkinter

def window():
    root = tkinter.Tk()
    root.title({title!r})
    root.protocol("WM_DELETE_WINDOW", lambda: (print("closed", flush=True), root.destroy()))
    root.after(0, lambda: print("shown", flush=True))
    root.mainloop()

if {child!r}:
    child = multiprocessing.Process(target=window)
    child.start()
    child.join()
else:
    window()
"""


@pytest.fixture
def windows():
    """Starts window processes; each is ended with its children when the test ends."""
    started = []

    def start(child=False):
        process = subprocess.Popen(
            [sys.executable, "-c", WINDOW.format(title=TITLE, child=child)],
            stdout=subprocess.PIPE,
            text=True,
            start_new_session=True,
        )
        started.append(process)
        assert process.stdout.readline() == "shown\n"
        return process

    yield start
    for process in started:
        end_session(process)


@pytest.mark.parametrize("child", [False, True], ids=["own", "child's"])
def test_the_window_of_the_given_process_closes_and_no_other(windows, child):
    mine = windows(child=child)
    other = windows()  # the newer window: a search by title alone finds it first
    assert close_window(TITLE, mine.pid, timeout=10)
    assert mine.communicate(timeout=20)[0] == "closed\n" and mine.returncode == 0
    assert other.poll() is None


def test_no_window_of_the_process_gives_false(windows):
    other = windows()
    windowless = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(60)"])
    try:
        assert not close_window(TITLE, windowless.pid, timeout=1)
    finally:
        windowless.kill()
        windowless.wait()
    assert other.poll() is None
