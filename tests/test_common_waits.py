"""Waits release the GIL, keep time.sleep's errors, and survive interpreter exit."""
import queue
import threading
import time

import pytest

import common_probe as probe
from conftest import in_thread, run_python, run_python_repeatedly


@pytest.mark.timeout(10)
@pytest.mark.parametrize("pause", [probe.pause, probe.pause_bound], ids=["time.sleep", "bound sleep"])
def test_pause_on_a_thread_sleeps_and_lets_others_run(pause):
    ticks = []
    worker = threading.Thread(target=lambda: [ticks.append(time.sleep(0.01)) for _ in range(5)], daemon=True)
    started = time.monotonic()
    worker.start()
    assert in_thread(pause, 0.1) == {"value": None}
    assert time.monotonic() - started >= 0.1
    worker.join(5)
    assert len(ticks) == 5


@pytest.mark.timeout(10)
@pytest.mark.parametrize("value", [-1, float("nan"), "1", None, 1e300])
def test_pause_rejects_what_time_sleep_rejects(value):
    with pytest.raises(Exception) as expected:
        time.sleep(value)
    result = in_thread(probe.pause, value)
    assert type(result["error"]) is type(expected.value)
    assert str(result["error"]) == str(expected.value)


@pytest.mark.timeout(10)
def test_lock_waits_for_its_holder():
    lock = threading.Lock()
    lock.acquire()
    order = []
    waiter = threading.Thread(target=probe.hold_lock, args=(lock, lambda: order.append("waiter")), daemon=True)
    waiter.start()
    time.sleep(0.15)  # several lock attempts go by
    order.append("holder")
    lock.release()
    waiter.join(5)
    assert order == ["holder", "waiter"]
    assert not lock.locked()


@pytest.mark.timeout(10)
def test_queue_wait_returns_the_item_that_arrives_later():
    items = queue.Queue()
    threading.Timer(0.15, items.put, ("late",)).start()
    assert in_thread(probe.next_item, items) == {"value": "late"}


def test_queue_wait_passes_other_errors_through():
    class Broken:
        def get(self, *args):
            raise OSError("closed")

    assert str(in_thread(probe.next_item, Broken())["error"]) == "closed"


def test_lock_is_released_when_the_body_raises():
    lock = threading.Lock()
    with pytest.raises(ZeroDivisionError):
        probe.hold_lock(lock, lambda: 1 / 0)
    assert not lock.locked()


@pytest.mark.timeout(10)
def test_start_daemon_thread():
    done = threading.Event()
    thread = probe.start_thread(done.set)
    assert thread.daemon
    assert done.wait(5)


@pytest.mark.timeout(10)
def test_start_daemon_thread_with_arguments():
    seen = queue.Queue()
    thread = probe.start_thread(lambda *args: seen.put(args), ("a", 2))
    assert thread.daemon
    assert seen.get(timeout=5) == ("a", 2)


def test_a_bound_sleep_is_called_at_each_pause(monkeypatch):
    slept = []
    monkeypatch.setattr(probe, "sleep", slept.append)
    probe.pause_bound(2)
    assert slept == [2]


@pytest.mark.timeout(10)
@pytest.mark.parametrize("in_main_thread", [True, False])
def test_reading_while_the_producer_lives(in_main_thread):
    items, alive = queue.Queue(), threading.Event()
    alive.set()
    threading.Timer(0.15, items.put, ("late",)).start()
    read = (
        (lambda: {"value": probe.item_while(items, alive.is_set)})
        if in_main_thread
        else (lambda: in_thread(probe.item_while, items, alive.is_set))
    )
    assert read() == {"value": "late"}
    threading.Timer(0.15, alive.clear).start()
    started = time.monotonic()
    assert read() == {"value": None}
    assert 0.1 < time.monotonic() - started < 2


def test_a_value_left_by_a_producer_that_has_ended_is_still_read():
    items = queue.Queue()
    items.put("last words")
    assert probe.item_while(items, lambda: False) == "last words"


EXIT_WITH_LIVE_THREADS = """
import queue, threading, time
import common_probe as probe
lock, items = threading.Lock(), queue.Queue()
for i in range(50):
    threading.Thread(target=probe.loop_waits, args=(lock, 0.001 * (i % 5)), daemon=True).start()
for i in range(5):
    threading.Thread(target=probe.loop_queue, args=(items,), daemon=True).start()
time.sleep(0.2)
"""


@pytest.mark.timeout(120)
def test_exit_with_live_threads_in_waits():
    runs = run_python_repeatedly(EXIT_WITH_LIVE_THREADS, 20, timeout=30, workers=5)
    assert [(run.returncode, run.stderr) for run in runs] == [(0, "")] * 20


FORK_WHILE_THREADS_WAIT = """
import os, threading, time
import common_probe as probe
lock = threading.Lock()
for i in range(5):
    threading.Thread(target=probe.loop_waits, args=(lock, 0.001), daemon=True).start()
time.sleep(0.05)
started = time.monotonic()
pid = os.fork()
if pid == 0:
    probe.pause(0.01)
    raise SystemExit(0)
_, status = os.waitpid(pid, 0)
print(os.waitstatus_to_exitcode(status), time.monotonic() - started < 1)
"""


@pytest.mark.timeout(60)
def test_a_forked_child_exits_without_waiting_for_its_parents_threads():
    run = run_python(FORK_WHILE_THREADS_WAIT, timeout=30)
    assert (run.returncode, run.stdout.strip()) == (0, "0 True")
