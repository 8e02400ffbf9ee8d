"""Test harness of pellora: doubles for its globals (a clock whose sleeps pass instantly,
recording threads, a scripted WebSocket client and a service-parameter class);
the `pellora_harness` fixture puts them in place."""
import base64
import datetime as real_datetime
import json
import types

import pytest

from doubles import Clock, LoggerFactory, RecordingThreading
from orvane_lib.voice_dictation import pellora

START = real_datetime.datetime(2026, 3, 1, 9, 30, 0)


class FakeClient:
    """A WebSocket client that records what it is asked to do. With
    `opens` it opens at the next sleep; with `closes` its close is reported
    at the next sleep, as the client's own thread would."""

    def __init__(self, registry, url, on_message=None, on_error=None, on_close=None):
        self.url = url
        self.on_message, self.on_error, self.on_close = on_message, on_error, on_close
        self.sent = []
        self.closed_calls = 0
        self.opens = registry.opens
        self.closes = registry.closes
        registry.clients.append(self)

    def send(self, text):
        self.sent.append(json.loads(text))

    def close(self):
        self.closed_calls += 1

    def run_forever(self, **options):
        self.run_options = options


class ClientRegistry:
    def __init__(self, clock):
        self.clients = []
        self.opens = True
        self.closes = True
        clock.on_sleep.append(self.deliver)

    def WebSocketApp(self, url, **callbacks):
        return FakeClient(self, url, **callbacks)

    def deliver(self, *_):
        for client in self.clients:
            if client.opens and not getattr(client, "delivered_open", False) and hasattr(client, "on_open"):
                client.delivered_open = True
                client.on_open(client)
            if client.closes and client.closed_calls and not getattr(client, "delivered_close", False):
                client.delivered_close = True
                client.on_close(client, 1000, "")


class FakeWsParam:
    """The form of the service-parameter class; each URL carries a serial."""

    made = []

    def __init__(self, **values):
        self.values = values
        self.common_fields = {"app_id": values["app_id"]}
        self.business_fields = {"domain": "iat", "vad_eos": 10000}
        self.urls = 0
        FakeWsParam.made.append(self)

    def create_url(self):
        self.urls += 1
        return f"wss://dictation.invalid/v2/iat?signed={self.urls}"


class Harness:
    """Replaces the module's globals; `make()` builds a transcriber whose
    threads are recorded, not run."""

    def __init__(self, monkeypatch):
        self.clock = Clock(START)
        self.threading = RecordingThreading()
        self.clients = ClientRegistry(self.clock)
        self.logger_factory = LoggerFactory()
        self.loggers, self.factory_calls = self.logger_factory.loggers, self.logger_factory.calls
        monkeypatch.setattr(pellora, "datetime", self.clock.datetime_class())
        monkeypatch.setattr(pellora, "time", self.clock.time_module())
        monkeypatch.setattr(pellora, "threading", self.threading)
        monkeypatch.setattr(pellora, "websocket", types.SimpleNamespace(WebSocketApp=self.clients.WebSocketApp))
        monkeypatch.setattr(pellora, "Ws_Param", FakeWsParam)
        monkeypatch.setattr(pellora, "logger_factory", self.logger_factory)
        monkeypatch.setattr(pellora, "_live_connections", {})

    def make(self, enabled=True):
        return pellora.XFStreamTranscriber("app-1", "key-1", "secret-1", enabled)

    def opened(self, enabled=True):
        """A transcriber with an open connection; sleeps so far forgotten."""
        transcriber = self.make(enabled)
        transcriber.valify_ws()
        self.clock.sleeps.clear()
        return transcriber, transcriber.connection


@pytest.fixture
def pellora_harness(monkeypatch):
    return Harness(monkeypatch)


def frame_sizes(client):
    return [len(base64.b64decode(message["data"]["audio"])) for message in client.sent]


def statuses(client):
    return [message["data"]["status"] for message in client.sent]


def result_message(words, mode="apd", status=1, rg=None, code=0, sn=1):
    """A result message in the service's published shape."""
    result = {"sn": sn, "ls": status == 2, "pgs": mode, "ws": [{"cw": [{"w": w}]} for w in words]}
    if rg is not None:
        result["rg"] = rg
    return json.dumps(
        {"code": code, "message": "success", "sid": "iat0001", "data": {"status": status, "result": result}},
        ensure_ascii=False,
    )
