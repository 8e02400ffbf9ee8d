"""Login status polling against a local HTTP service: what ends the polling,
what is logged, the pause between polls, and the credential kept out of the log."""
import logging
import threading

import pytest
import requests

from gatelet_harness import Event, Journal, ListQueue, Window, credential
from orvane_lib.account import gatelet
from peers.http_service import Reply, refused_url

TOKEN = credential()
DONE, PENDING, OTHER = "login status: done", "login status: pending", "login status: not done"
REQUEST_ERROR, POLL_ERROR = "login status: request failed: ", "login status: poll failed: "


class Poll:
    """One poll_login_status run in the test thread, against `status_url`,
    with its sleeps recorded; the stop event is set at sleep `stop_at`."""

    def __init__(self, monkeypatch, caplog, status_url, stop_at=1):
        monkeypatch.setattr(gatelet, "LOGIN_STATUS_URL", status_url)
        monkeypatch.setattr(gatelet, "sleep", self.sleep)
        caplog.set_level(logging.DEBUG)
        self.caplog = caplog
        self.journal = Journal()
        self.event = Event(self.journal)
        self.queue = ListQueue(self.journal)
        self.window = Window(self.journal)
        self.stop_at = stop_at
        self.on_sleep = None

    def sleep(self, seconds):
        self.journal.record("sleep", seconds)
        if len(self.sleeps()) >= self.stop_at:
            self.event.flag = True
        if self.on_sleep is not None:
            self.on_sleep()

    def sleeps(self):
        return [call[1] for call in self.journal.calls if call[0] == "sleep"]

    def run(self, token=TOKEN, queue=None):
        return gatelet.poll_login_status(token, self.event, queue or self.queue, self.window)

    def lines(self):
        return [r.getMessage() for r in self.caplog.records if r.name == "root"]


@pytest.fixture
def poll(monkeypatch, caplog, http_service):
    def make(*replies, stop_at=1):
        url = http_service.route("/login/status/", *replies)
        return Poll(monkeypatch, caplog, url, stop_at)

    return make


@pytest.mark.timeout(10)
def test_done_at_the_first_poll(poll, http_service):
    p = poll(Reply(body={"status": 200}))
    assert p.run() is None
    [request] = http_service.requests
    assert request.method == "GET" and request.path == "/login/status/" + TOKEN
    assert p.journal.calls == [("put", TOKEN), ("set",), ("destroy",)]
    assert p.lines() == [DONE]


@pytest.mark.timeout(10)
def test_pending_then_done(poll, http_service):
    p = poll(Reply(body={"status": 201}), Reply(body={"status": 202}), Reply(body={"status": 200}), stop_at=99)
    p.run()
    assert len(http_service.requests) == 3
    assert p.sleeps() == [2, 2]
    assert p.lines() == [PENDING, PENDING, DONE]
    assert p.queue.items == [TOKEN] and p.event.flag


@pytest.mark.timeout(10)
@pytest.mark.parametrize(
    "reply, done",
    [
        (Reply(body={"status": 200.0}), True),
        (Reply(status=500, body={"status": 200}), True),  # the HTTP status code is not looked at
        (Reply(body={"status": 500}), False),
        (Reply(body={"status": -1}), False),
        (Reply(body={"status": "200"}), False),
        (Reply(body={"status": None}), False),
        (Reply(status=404, body={"status": 201, "other": 1}), "pending"),
    ],
    ids=["200.0", "HTTP 500 with 200", "500", "-1", "text 200", "null", "HTTP 404 with 201"],
)
def test_the_status_field_decides(poll, http_service, reply, done):
    p = poll(reply)
    p.run()
    if done is True:
        assert p.lines() == [DONE] and p.queue.items == [TOKEN] and p.sleeps() == []
    else:
        assert p.lines() == [PENDING if done == "pending" else OTHER]
        assert p.queue.items == [] and p.sleeps() == [2] and p.journal.names() == ["sleep"]
        assert len(http_service.requests) == 1


@pytest.mark.timeout(10)
@pytest.mark.parametrize(
    "reply, prefix",
    [
        (Reply(body="<html>not JSON</html>"), REQUEST_ERROR),  # requests reports it as its own error
        (Reply(body={"other": 200}), POLL_ERROR),
        (Reply(body=[200]), POLL_ERROR),
        (Reply(body=b'"200"', content_type="application/json"), POLL_ERROR),
    ],
    ids=["not JSON", "no status field", "a list", "a text"],
)
def test_undecodable_replies_are_logged_and_polling_goes_on(poll, reply, prefix):
    p = poll(reply)
    p.run()
    [line] = p.lines()
    assert line.startswith(prefix)
    assert p.sleeps() == [2] and p.queue.items == []


@pytest.mark.timeout(10)
def test_the_stop_event_set_before_the_start_sends_nothing(poll, http_service):
    p = poll(Reply(body={"status": 200}))
    p.event.flag = True
    p.run()
    assert http_service.requests == [] and p.lines() == [] and p.journal.calls == []


@pytest.mark.timeout(10)
def test_an_error_in_the_done_steps_is_caught_and_polling_goes_on(poll, http_service):
    p = poll(Reply(body={"status": 200}), stop_at=2)
    p.run(queue=ListQueue(p.journal, put_error=OSError("queue closed")))
    assert p.lines() == [DONE, POLL_ERROR + "queue closed"] * 2
    assert len(http_service.requests) == 2 and p.sleeps() == [2, 2]


def printed_address(url):
    """The status address as the HTTP client names it in its error: the
    address it prepared, quoted, normalised and cut."""
    with pytest.raises(requests.RequestException) as caught:
        requests.get(url, timeout=8)
    return getattr(caught.value.args[0], "url", url)


@pytest.mark.timeout(20)
@pytest.mark.parametrize(
    "token",
    [
        TOKEN,
        "tök en%41",
        "a b%zz",
        12345,
        "tok[1]",
        "x%2fy",
        "seg/../secret-tail",
        "abc#frag",
        "../../../climbs-out",
        "s\\ash\nline",
    ],
    ids=[
        "JWT",
        "quoted and unquoted",
        "quoted percent",
        "not a text",
        "brackets encoded",
        "percent case raised",
        "dot segments removed",
        "fragment cut",
        "dot segments past the prefix",
        "backslash and newline",
    ],
)
@pytest.mark.parametrize("proxy", [False, True], ids=["direct", "through a proxy"])
def test_a_refused_request_is_logged_without_the_credential(monkeypatch, caplog, token, proxy):
    url = refused_url("/login/status/")
    if proxy:  # the client then names the whole address, not only its path
        monkeypatch.setenv("HTTP_PROXY", refused_url())
        monkeypatch.delenv("NO_PROXY", raising=False)
        monkeypatch.delenv("no_proxy", raising=False)
    printed = printed_address(url + str(token))
    p = Poll(monkeypatch, caplog, url)
    p.run(token)
    [line] = p.lines()
    assert line.startswith(REQUEST_ERROR) and "Connection refused" in line and "***" in line
    assert "host='127.0.0.1'" in line and "with url: *** (Caused by " in line  # the address goes whole
    text = str(token)
    assert printed not in line and text not in line and requests.utils.requote_uri(text) not in line
    assert p.sleeps() == [2]


@pytest.mark.timeout(10)
def test_a_credential_that_cannot_be_quoted_still_gives_one_line(monkeypatch, caplog):
    url = refused_url("/login/status/")
    printed = printed_address(url + "\ud800secret")
    p = Poll(monkeypatch, caplog, url)
    p.run("\ud800secret")
    [line] = p.lines()
    assert line.startswith(REQUEST_ERROR) and "\ud800secret" not in line
    assert printed.endswith("%ED%A0%80secret") and printed not in line
    assert p.sleeps() == [2]


@pytest.mark.timeout(10)
@pytest.mark.parametrize("token", ["a'b\\c\n", "plain"], ids=["repr differs", "repr the same"])
def test_an_address_the_client_refuses_is_logged_without_the_credential(monkeypatch, caplog, token):
    url = "127.0.0.1/login/status/"  # no scheme: refused before any connection
    p = Poll(monkeypatch, caplog, url)
    p.run(token)
    [line] = p.lines()
    assert line.startswith(REQUEST_ERROR + "Invalid URL ") and "No scheme supplied" in line
    assert token not in line and repr(url + token)[1:-1] not in line and "***" in line


@pytest.mark.timeout(10)
def test_an_empty_credential_masks_nothing(monkeypatch, caplog):
    url = refused_url("/login/status/")
    p = Poll(monkeypatch, caplog, url)
    p.run("")
    [line] = p.lines()
    assert "/login/status/ " in line and "***" not in line


@pytest.mark.timeout(30)
def test_a_request_under_way_when_the_stop_event_is_set_ends_on_its_time_out(poll, http_service):
    p = poll(Reply(body={"status": 200}, delay=9), stop_at=99)
    setter = threading.Timer(0.5, lambda: setattr(p.event, "flag", True))
    setter.start()
    try:
        p.run()
    finally:
        setter.cancel()
    [line] = p.lines()
    assert line.startswith(REQUEST_ERROR) and "Read timed out. (read timeout=8)" in line
    assert len(http_service.requests) == 1 and p.sleeps() == [2] and p.queue.items == []


@pytest.mark.timeout(10)
def test_several_polling_threads_share_the_stop_event(poll, http_service):
    p = poll(Reply(body={"status": 201}), stop_at=99)
    p.event = threading.Event()
    threads = [
        threading.Thread(target=gatelet.poll_login_status, args=(value, p.event, p.queue, p.window))
        for value in ("first", "second")
    ]
    p.on_sleep = lambda: p.event.wait(5)
    for thread in threads:
        thread.start()
    http_service.wait_requests(2)
    p.event.set()
    for thread in threads:
        thread.join(5)
    assert not any(thread.is_alive() for thread in threads)
    assert sorted(r.path for r in http_service.requests) == ["/login/status/first", "/login/status/second"]
