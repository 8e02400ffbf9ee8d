"""The account record request: four entries in order, the host's values, one call of the request value function."""
import json

import pytest

from conftest import run_python
from doubles import RecordingLogging
from orvane_host import app_info, device
from orvane_lib.account import membrel
from peers.http_service import Reply, refused_url

RECORD = Reply(body={"success": True, "data": {"plan": "pro"}})


@pytest.fixture
def account(http_service, monkeypatch):
    monkeypatch.setattr(membrel, "ACCOUNT_SERVER_URL", http_service.route("/account", RECORD))
    return http_service


def expected_body(token, refresh):
    entries = [
        ("token", token),
        ("machine_id", device.get_machine_id()),
        ("refresh", refresh),
        ("app_version", app_info.APP_VERSION),
    ]
    return ("{" + ", ".join(f"{json.dumps(k)}: {json.dumps(v)}" for k, v in entries) + "}").encode()


@pytest.mark.parametrize(
    "args, kwargs, refresh",
    [
        (("tok-1",), {}, True),
        (("tok-1", False), {}, False),
        (("tok-1", None), {}, None),
        ((), {"token": "tok-1", "refresh": 0}, 0),
        (("tok-1",), {"refresh": "later"}, "later"),
    ],
)
def test_the_body_carries_four_entries_in_order(account, args, kwargs, refresh):
    assert membrel.get_membrel(*args, **kwargs) == {"plan": "pro", "token": "tok-1"}
    [request] = account.wait_requests(1, "/account")
    assert request.method == "POST"
    assert request.headers["Content-Type"] == "application/json"
    assert request.body == expected_body("tok-1", refresh)


class Requests:
    """`requests` whose post records its calls and answers a plain success."""

    def __init__(self):
        self.calls = []

    def post(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        return type("Reply", (), {"status_code": 200, "json": lambda self: {"success": 1, "data": {}}})()


def test_the_client_gets_the_address_and_the_mapping_alone(monkeypatch):
    client = Requests()
    monkeypatch.setattr(membrel, "requests", client)
    monkeypatch.setattr(membrel, "get_machine_id", lambda: ["any", "value"])
    monkeypatch.setattr(membrel, "APP_VERSION", 7)
    token = object()
    assert membrel.get_membrel(token) == {"token": token}
    [(args, kwargs)] = client.calls
    assert args == (membrel.ACCOUNT_SERVER_URL,)
    assert list(kwargs) == ["json"]
    assert list(kwargs["json"].items()) == [
        ("token", token),
        ("machine_id", ["any", "value"]),
        ("refresh", True),
        ("app_version", 7),
    ]


@pytest.mark.parametrize("reachable", [True, False])
def test_the_request_value_function_runs_once_before_sending(account, monkeypatch, reachable):
    seen = []
    monkeypatch.setattr(membrel, "get_machine_id", lambda: seen.append(len(account.requests)) or "m-1")
    if not reachable:
        monkeypatch.setattr(membrel, "ACCOUNT_SERVER_URL", refused_url("/account"))
    logging = RecordingLogging()
    monkeypatch.setattr(membrel, "logging", logging)
    if reachable:
        membrel.get_membrel("t")
    else:
        with pytest.raises(membrel.requests.ConnectionError):
            membrel.get_membrel("t")
    assert seen == [0]
    assert len(account.requests) == (1 if reachable else 0)
    assert logging.calls == []


def test_an_error_of_the_request_value_function_sends_nothing(account, monkeypatch):
    def broken():
        raise LookupError("no machine id")

    monkeypatch.setattr(membrel, "get_machine_id", broken)
    with pytest.raises(LookupError, match="no machine id"):
        membrel.get_membrel("t")
    assert account.requests == []


@pytest.mark.parametrize(
    "args, kwargs",
    [((), {}), (("a", True, 3), {}), (("a",), {"other": 1}), (("a",), {"token": "b"}), ((), {"refresh": True})],
)
def test_argument_errors_send_nothing(account, monkeypatch, args, kwargs):
    calls = []
    monkeypatch.setattr(membrel, "get_machine_id", lambda: calls.append(1))
    with pytest.raises(TypeError):
        membrel.get_membrel(*args, **kwargs)
    assert calls == [] and account.requests == []


def test_the_host_values_are_bound_at_import(http_service):
    url = http_service.route("/records", RECORD)
    run = run_python(
        "from orvane_lib.account import membrel\nprint(membrel.get_membrel('t'))",
        timeout=30,
        ORVANE_ACCOUNT_SERVER_URL=url,
        ORVANE_MACHINE_ID="machine-42",
        ORVANE_APP_VERSION="9.9",
    )
    assert run.returncode == 0, run.stderr
    assert run.stdout == "{'plan': 'pro', 'token': 't'}\n"
    [request] = http_service.wait_requests(1, "/records")
    assert request.json() == {"token": "t", "machine_id": "machine-42", "refresh": True, "app_version": "9.9"}
