"""Fetching the guide: the body whatever the status, the fallback text with one console line on failure."""
import types

import pytest

from orvane_lib.account import guid
from peers.http_service import Reply, refused_url

FALLBACK = "The guide could not be loaded. Check the network connection and try again."
NOTICE = "guide fetch failed:"


@pytest.mark.parametrize(
    "status, body",
    [
        (200, "<h1>Guide</h1><p>Hold the key and speak. 按住说话</p>"),
        (404, "<p>no guide here</p>"),
        (500, "internal error"),
        (200, ""),
    ],
)
def test_the_body_is_returned_whatever_the_status(http_service, capsys, status, body):
    url = http_service.route("/guide", Reply(status=status, body=body))
    assert guid.fetch_guide(url) == body
    assert guid.fetch_guide(url=url) == body
    assert capsys.readouterr().out == ""
    first, second = http_service.wait_requests(2, "/guide")
    assert first.method == second.method == "GET"


def test_a_refused_connection_prints_one_line_and_returns_the_fallback(capsys):
    assert guid.fetch_guide(refused_url("/guide")) == FALLBACK
    [line] = capsys.readouterr().out.splitlines()
    assert line.startswith(NOTICE + " ") and "Connection refused" in line


@pytest.mark.parametrize("url", [None, "not an address", 42])
def test_an_address_the_client_rejects_is_a_failure_too(capsys, url):
    assert guid.fetch_guide(url) == FALLBACK
    assert capsys.readouterr().out.startswith(NOTICE + " ")


class Requests:
    """`requests` whose get records its calls and answers `reply`, or raises it."""

    def __init__(self, reply):
        self.reply = reply
        self.calls = []

    def get(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        if isinstance(self.reply, BaseException):
            raise self.reply
        return self.reply


class UnreadableReply:
    @property
    def text(self):
        raise UnicodeDecodeError("utf-8", b"\xff", 0, 1, "invalid start byte")


def test_the_client_gets_the_address_alone_and_no_time_out(monkeypatch):
    client = Requests(types.SimpleNamespace(text="the guide"))
    monkeypatch.setattr(guid, "requests", client)
    assert guid.fetch_guide("https://example.invalid/guide") == "the guide"
    assert client.calls == [(("https://example.invalid/guide",), {})]


@pytest.mark.parametrize("reply", [ValueError("bad"), UnreadableReply()], ids=["fetch", "body"])
def test_an_error_of_the_fetch_or_of_the_body_is_caught(monkeypatch, capsys, reply):
    monkeypatch.setattr(guid, "requests", Requests(reply))
    assert guid.fetch_guide("u") == FALLBACK
    [line] = capsys.readouterr().out.splitlines()
    assert line.startswith(NOTICE + " ")


def test_an_interrupt_is_not_caught(monkeypatch, capsys):
    monkeypatch.setattr(guid, "requests", Requests(KeyboardInterrupt()))
    with pytest.raises(KeyboardInterrupt):
        guid.fetch_guide("u")
    assert capsys.readouterr().out == ""


def test_an_error_of_the_console_reaches_the_caller(monkeypatch):
    def broken_print(*values):
        raise OSError("console closed")

    monkeypatch.setattr(guid, "requests", Requests(ValueError("bad")))
    monkeypatch.setattr(guid, "print", broken_print, raising=False)
    with pytest.raises(OSError, match="console closed"):
        guid.fetch_guide("u")


@pytest.mark.parametrize("args, kwargs", [((), {}), (("a", "b"), {}), ((), {"address": "a"}), (("a",), {"url": "a"})])
def test_argument_errors_reach_the_caller_and_print_nothing(monkeypatch, capsys, args, kwargs):
    client = Requests(types.SimpleNamespace(text=""))
    monkeypatch.setattr(guid, "requests", client)
    with pytest.raises(TypeError):
        guid.fetch_guide(*args, **kwargs)
    assert client.calls == [] and capsys.readouterr().out == ""
