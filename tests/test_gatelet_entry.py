"""`login`'s steps with fakes: the first-run flag, the cached path, the
unreachable server, the one result read from a login process that may die."""
import logging
import types

import pytest

from gatelet_harness import Exited, Journal, ListQueue, Process
from orvane_lib.account import gatelet

MARKER = gatelet.FAILURE_MARKER


class Login:
    """login() with every outside step recorded in one journal."""

    def __init__(self, monkeypatch, caplog, cached=None, reachable=True, exists=False, queue=(), process=None):
        self.journal = journal = Journal()
        caplog.set_level(logging.DEBUG)
        self.caplog = caplog
        self.queue = queue if isinstance(queue, ListQueue) else ListQueue(journal, queue)
        self.process = process or Process(journal)

        def record(name, result=None):
            def call(*args, **options):
                journal.record(name, *args, *([options] if options else []))
                if isinstance(result, BaseException):
                    raise result
                return result

            return call

        path = types.SimpleNamespace(exists=record("exists", exists))
        monkeypatch.setattr(gatelet, "os", types.SimpleNamespace(path=path))
        monkeypatch.setattr(gatelet, "load_scene_cache", record("load_scene_cache", cached))
        monkeypatch.setattr(gatelet, "is_server_reachable", record("is_server_reachable", reachable))
        monkeypatch.setattr(gatelet, "show_error_message", record("show_error_message", Exited(1)))
        monkeypatch.setattr(gatelet, "save_scene", record("save_scene"))
        monkeypatch.setattr(gatelet, "multiprocessing", types.SimpleNamespace(Queue=record("Queue", self.queue)))
        monkeypatch.setattr(gatelet, "Process", self.process)

    def lines(self):
        return [(r.levelname, r.getMessage()) for r in self.caplog.records if r.name == "root"]


def test_a_cached_credential_is_returned_without_a_window(monkeypatch, caplog):
    login = Login(monkeypatch, caplog, cached="cached-credential", exists=True)
    assert gatelet.login() == ("cached-credential", False)
    assert login.journal.calls == [("exists", gatelet.CACHE_FILE), ("load_scene_cache",)]
    assert login.lines() == [("INFO", "login: cached credential used")]


def test_a_login_runs_the_login_process_and_saves_its_result(monkeypatch, caplog):
    login = Login(monkeypatch, caplog, queue=["fresh"])
    assert gatelet.login() == ("fresh", True)
    assert login.journal.calls == [
        ("exists", gatelet.CACHE_FILE),
        ("load_scene_cache",),
        ("is_server_reachable", gatelet.LOGIN_SERVER_ADDRESS),
        ("Queue",),
        ("Process", {"target": gatelet.login_process, "args": (login.queue,)}),
        ("start",),
        ("terminate",),
        ("join",),
        ("save_scene", "fresh"),
    ]
    assert login.lines() == [("INFO", "login: login result received")]


@pytest.mark.parametrize("exists, flag", [(True, False), (False, True)])
def test_the_first_run_flag_is_taken_before_the_cache_is_read(monkeypatch, caplog, exists, flag):
    login = Login(monkeypatch, caplog, exists=exists, queue=[MARKER])
    assert gatelet.login() == (MARKER, flag)
    assert login.journal.names()[:2] == ["exists", "load_scene_cache"]


def test_only_the_first_value_is_read(monkeypatch, caplog):
    login = Login(monkeypatch, caplog, queue=["credential", MARKER])
    assert gatelet.login() == ("credential", True)
    assert login.queue.items == [MARKER]


def test_a_login_process_that_ends_without_a_value_gives_the_marker(monkeypatch, caplog):
    login = Login(monkeypatch, caplog, process=Process(Journal(), alive_checks=3))
    assert gatelet.login() == (MARKER, True)
    assert ("save_scene", MARKER) in login.journal.calls


def test_a_value_put_just_before_the_process_ended_is_still_read(monkeypatch, caplog):
    process = Process(Journal(), alive_checks=2)
    queue = ListQueue()
    queue.on_empty = lambda: queue.items.append("late") if process.alive_checks < 0 else None
    Login(monkeypatch, caplog, queue=queue, process=process)
    assert gatelet.login() == ("late", True)


def test_an_unreachable_server_prints_one_line_and_shows_the_dialog(monkeypatch, caplog, capsys):
    login = Login(monkeypatch, caplog, reachable=0)
    with pytest.raises(Exited):
        gatelet.login()
    assert capsys.readouterr().out == f"Login server {gatelet.LOGIN_SERVER_ADDRESS} is unreachable; exiting\n"
    assert login.journal.names() == ["exists", "load_scene_cache", "is_server_reachable", "show_error_message"]


@pytest.mark.parametrize("step", ["is_server_reachable", "start"])
def test_errors_reach_the_caller_and_nothing_is_saved(monkeypatch, caplog, step):
    login = Login(monkeypatch, caplog)
    if step == "start":

        def failing_start():
            raise OSError("cannot start")

        login.process.start = failing_start
    else:
        monkeypatch.setattr(gatelet, "is_server_reachable", lambda address: 1 / 0)
    with pytest.raises((OSError, ZeroDivisionError)):
        gatelet.login()
    assert "save_scene" not in login.journal.names()


def test_login_takes_no_argument():
    with pytest.raises(TypeError, match=r"login\(\) takes 0 positional arguments but 1 was given"):
        gatelet.login(1)
