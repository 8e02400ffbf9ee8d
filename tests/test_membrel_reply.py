"""The account record reply: three checks with their log lines, the returned record, errors passing through."""
import pytest
import requests

from doubles import RecordingLogging
from orvane_lib.account import membrel
from peers.http_service import Reply

STATUS_FAILED = "account record request failed: "
NOT_SUCCEEDED = "account record refused by the server: "
NO_RECORD = "account record missing from the reply: "


@pytest.fixture
def logging(monkeypatch):
    recorder = RecordingLogging()
    monkeypatch.setattr(membrel, "logging", recorder)
    return recorder


@pytest.fixture
def answer(http_service, monkeypatch):
    """Scripts the server's one reply."""

    def script(reply):
        monkeypatch.setattr(membrel, "ACCOUNT_SERVER_URL", http_service.route("/account", reply))

    return script


@pytest.mark.parametrize(
    "reply, line",
    [
        # The body is not decoded: an undecodable one would raise.
        (Reply(status=404, body="not json"), STATUS_FAILED + "<Response [404]>"),
        (Reply(status=500, body={"success": True, "data": {}}), STATUS_FAILED + "<Response [500]>"),
        (Reply(status=201, body={"success": True, "data": {}}), STATUS_FAILED + "<Response [201]>"),
        # The data field is not read: it is missing.
        *[
            (Reply(body={"success": value}), NOT_SUCCEEDED + "<Response [200]>")
            for value in (False, 0, None, "", [], {})
        ],
        (Reply(body={"success": True, "data": None}), NO_RECORD + "<Response [200]>"),
        (Reply(body={"success": "yes", "data": None}), NO_RECORD + "<Response [200]>"),
    ],
)
def test_a_failed_check_logs_one_line_and_returns_none(answer, logging, reply, line):
    answer(reply)
    assert membrel.get_membrel("t") is None
    assert logging.calls == [("error", (line,), {})]


@pytest.mark.parametrize(
    "data, record",
    [
        ({}, {"token": "t"}),
        ({"plan": "pro", "days_left": 12}, {"plan": "pro", "days_left": 12, "token": "t"}),
        ({"token": "server's", "plan": "free"}, {"token": "t", "plan": "free"}),
    ],
)
@pytest.mark.parametrize("success", [True, 1, "ok"])
def test_a_passing_reply_returns_the_data_with_the_token(answer, logging, data, record, success):
    answer(Reply(body={"success": success, "data": data}))
    result = membrel.get_membrel("t", False)
    assert result == record and list(result) == list(record)
    assert logging.calls == []


@pytest.mark.parametrize(
    "reply, error",
    [
        (Reply(body="<html>maintenance</html>"), requests.JSONDecodeError),
        (Reply(body={"data": {}}), KeyError),
        (Reply(body={"success": True}), KeyError),
        (Reply(body=[1, 2]), TypeError),
        (Reply(body={"success": True, "data": ["not", "a", "mapping"]}), TypeError),
        (Reply(body={"success": True, "data": "text"}), TypeError),
    ],
)
def test_other_faults_reach_the_caller_without_a_log_line(answer, logging, reply, error):
    answer(reply)
    with pytest.raises(error):
        membrel.get_membrel("t")
    assert logging.calls == []


class Body:
    """A decoded body of the caller's own mapping type: read through its item lookup."""

    def __init__(self, fields):
        self.fields = fields
        self.read = []

    def __getitem__(self, name):
        self.read.append(name)
        return self.fields[name]


class Record(dict):
    def __setitem__(self, name, value):
        super().__setitem__(name, ("stored", value))


class Client:
    def __init__(self, reply):
        self.reply = reply

    def post(self, *args, **kwargs):
        return self.reply


class FakeReply:
    def __init__(self, status_code, body):
        self.status_code = status_code
        self.body = body
        self.decoded = 0

    def json(self):
        self.decoded += 1
        return self.body

    def __str__(self):
        return "<reply %s>" % self.status_code


@pytest.mark.parametrize("status, passes", [(200, True), (200.0, True), ("200", False), (None, False)])
def test_the_status_is_compared_as_python_compares(monkeypatch, logging, status, passes):
    reply = FakeReply(status, Body({"success": True, "data": {}}))
    monkeypatch.setattr(membrel, "requests", Client(reply))
    assert (membrel.get_membrel("t") is not None) == passes
    assert reply.decoded == (1 if passes else 0)
    assert logging.calls == ([] if passes else [("error", (STATUS_FAILED + "<reply %s>" % status,), {})])


def test_the_record_is_the_very_data_object(monkeypatch, logging):
    record = Record(plan="pro")
    body = Body({"success": True, "data": record})
    monkeypatch.setattr(membrel, "requests", Client(FakeReply(200, body)))
    token = object()
    assert membrel.get_membrel(token) is record
    assert record["token"] == ("stored", token)
    assert body.read == ["success", "data"]


def test_an_error_of_the_log_function_reaches_the_caller(answer, monkeypatch):
    class Broken:
        def error(self, text):
            raise OSError("log full")

    monkeypatch.setattr(membrel, "logging", Broken())
    answer(Reply(status=503))
    with pytest.raises(OSError, match="log full"):
        membrel.get_membrel("t")
