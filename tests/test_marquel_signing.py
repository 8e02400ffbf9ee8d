"""Ws_Param: stored values, the first-frame mappings, the signed URL under a
fixed clock, and the host the service sees on a real connection."""
import base64
import errno
import hashlib
import hmac
import pickle
import random
import re
import socket
import urllib.parse
from wsgiref.handlers import format_date_time

import pytest

from conftest import run_python
from orvane_lib.voice_dictation import marquel
from peers.dictation_service import TEST_API_KEY, TEST_API_SECRET, TEST_APP_ID, DictationService, Plan, Result

DEFAULT_ENDPOINT = "wss://iat-api.xfyun.cn/v2/iat"
# The fixed parts of the authorization text around the key and the signature.
AUTHORIZATION = re.compile(
    r'api_key="(.*)", algorithm="hmac-sha256", headers="host date request-line", ' r'signature="([A-Za-z0-9+/=]*)"\Z',
    re.S,
)


class FixedClock:
    """Stands for the time module: create_url may read only time()."""

    def __init__(self, now):
        self.now = now

    def time(self):
        return self.now


@pytest.fixture
def clock(monkeypatch):
    fixed = FixedClock(1_767_225_600.25)  # Thu, 01 Jan 2026 00:00:00 GMT and a quarter
    monkeypatch.setattr(marquel, "time", fixed)
    monkeypatch.delenv("XF_IAT_ENDPOINT", raising=False)
    return fixed


def parse(url):
    endpoint, _, query = url.partition("?")
    fields = urllib.parse.parse_qsl(query, keep_blank_values=True, strict_parsing=True)
    authorization = base64.b64decode(dict(fields)["authorization"], validate=True).decode()
    return endpoint, fields, authorization


def signature(secret, host, date, path):
    signed = f"host: {host}\ndate: {date}\nGET {path} HTTP/1.1".encode()
    return base64.b64encode(hmac.new(secret.encode(), signed, hashlib.sha256).digest()).decode()


class Ws_Param:
    """A Python class of the same signature, for the interpreter's own argument errors."""

    def __init__(self, app_id, api_key, api_secret, audio_file=None):
        pass


Reference = Ws_Param
del Ws_Param


@pytest.mark.parametrize(
    "args, kwargs, audio_file",
    [
        (("id", "key", "secret"), {}, None),
        (("id", "key", "secret", "a.pcm"), {}, "a.pcm"),
        ((), {"app_id": "id", "api_key": "key", "api_secret": "secret", "audio_file": "a.pcm"}, "a.pcm"),
        (("id",), {"api_secret": "secret", "api_key": "key"}, None),
    ],
)
def test_constructor_stores_the_values_and_builds_the_mappings(args, kwargs, audio_file):
    param = marquel.Ws_Param(*args, **kwargs)
    assert list(vars(param)) == ["app_id", "api_key", "api_secret", "audio_file", "common_fields", "business_fields"]
    assert (param.app_id, param.api_key, param.api_secret, param.audio_file) == ("id", "key", "secret", audio_file)
    assert param.common_fields == {"app_id": "id"}
    assert list(param.business_fields.items()) == [
        ("domain", "iat"),
        ("language", "zh_cn"),
        ("accent", "mandarin"),
        ("dwa", "wpgs"),
        ("vad_eos", 10000),
    ]


def test_values_are_stored_unchanged_and_mappings_are_never_shared():
    values = [object(), 7, b"secret", ["file"]]
    first, second = marquel.Ws_Param(*values), marquel.Ws_Param(*values)
    assert [first.app_id, first.api_key, first.api_secret, first.audio_file] == values
    assert all(
        stored is given
        for stored, given in zip([first.app_id, first.api_key, first.api_secret, first.audio_file], values)
    )
    assert first.common_fields["app_id"] is values[0]
    first.business_fields["language"] = "en_us"
    first.common_fields["app_id"] = "other"
    assert second.business_fields["language"] == "zh_cn" and second.common_fields["app_id"] is values[0]
    assert first.business_fields is not second.business_fields
    assert type(first).__bases__ == (object,) and type(first).__module__ == marquel.__name__


@pytest.mark.parametrize(
    "args, kwargs",
    [
        ((), {}),
        (("id", "key"), {}),
        (("id", "key", "secret", "file", "extra"), {}),
        (("id", "key", "secret"), {"audio": "file"}),
        (("id", "key", "secret"), {"app_id": "again"}),
    ],
)
def test_argument_errors_are_the_interpreters(args, kwargs):
    with pytest.raises(TypeError) as expected:
        Reference(*args, **kwargs)
    with pytest.raises(TypeError) as error:
        marquel.Ws_Param(*args, **kwargs)
    assert str(error.value) == str(expected.value)


def test_url_is_signed_as_the_service_checks_it(clock):
    url = marquel.Ws_Param("app-7f3e", "the-key", "the-secret").create_url()
    endpoint, fields, authorization = parse(url)
    assert endpoint == DEFAULT_ENDPOINT and url.startswith(DEFAULT_ENDPOINT + "?authorization=")
    assert [name for name, _ in fields] == ["authorization", "date", "host"]
    query = dict(fields)
    assert query["date"] == "Thu, 01 Jan 2026 00:00:00 GMT" == format_date_time(1_767_225_600)
    assert query["host"] == "iat-api.xfyun.cn"
    key, signed = AUTHORIZATION.match(authorization).groups()
    assert key == "the-key"
    assert signed == signature("the-secret", "iat-api.xfyun.cn", query["date"], "/v2/iat")
    assert url == endpoint + "?" + urllib.parse.urlencode(query)
    assert "app-7f3e" not in urllib.parse.unquote(url) + authorization


def test_same_second_same_url_another_second_another_date_and_authorization(clock):
    param = marquel.Ws_Param("id", "key", "secret")
    first = param.create_url()
    clock.now += 0.7  # still the same whole second
    assert param.create_url() == first
    clock.now += 1
    later = param.create_url()
    before, after = dict(parse(first)[1]), dict(parse(later)[1])
    assert before["date"] != after["date"] and before["authorization"] != after["authorization"]
    assert before["host"] == after["host"]
    assert vars(param) == vars(marquel.Ws_Param("id", "key", "secret"))


@pytest.mark.parametrize("api_key, text", [(12345, "12345"), (None, "None"), ("", ""), ("密钥", "密钥")])
def test_api_key_goes_in_its_text_form(clock, api_key, text):
    authorization = parse(marquel.Ws_Param("id", api_key, "secret").create_url())[2]
    assert AUTHORIZATION.match(authorization).group(1) == text
    assert len(authorization) == 83 + len(text) + 44  # 44: Base64 of a SHA-256 digest


@pytest.mark.parametrize("api_secret", [None, b"secret", 5])
def test_a_secret_that_is_not_a_text_fails(clock, api_secret):
    param = marquel.Ws_Param("id", "key", api_secret)
    with pytest.raises(AttributeError):
        param.create_url()
    assert param.api_secret is api_secret


def test_a_failing_clock_reaches_the_caller(monkeypatch):
    class BrokenClock:
        def time(self):
            raise OSError("no clock")

    monkeypatch.setattr(marquel, "time", BrokenClock())
    with pytest.raises(OSError, match="no clock"):
        marquel.Ws_Param("id", "key", "secret").create_url()


@pytest.mark.parametrize(
    "endpoint, host, path",
    [
        ("wss://127.0.0.1:8443/v2/iat", "127.0.0.1:8443", "/v2/iat"),
        ("wss://Dictation.Example:443/iat", "dictation.example", "/iat"),
        ("ws://dictation.example:80/a/b", "dictation.example", "/a/b"),
        ("ws://dictation.example:443/", "dictation.example:443", "/"),
        ("wss://[::1]:9000/v2/iat", "[::1]:9000", "/v2/iat"),
        ("wss://dictation.example", "dictation.example", "/"),
        ("wss://dictation.example:80/v2/iat", "dictation.example:80", "/v2/iat"),
    ],
)
def test_endpoint_setting_gives_host_and_path(clock, monkeypatch, endpoint, host, path):
    monkeypatch.setenv("XF_IAT_ENDPOINT", endpoint)
    url = marquel.Ws_Param("id", "key", "secret").create_url()
    got_endpoint, fields, authorization = parse(url)
    query = dict(fields)
    assert got_endpoint == endpoint and query["host"] == host
    assert AUTHORIZATION.match(authorization).group(2) == signature("secret", host, query["date"], path)


@pytest.mark.parametrize(
    "endpoint, before, own_fields, after",
    [
        ("wss://dictation.example/v2/iat?x=1", "wss://dictation.example/v2/iat?x=1&", [("x", "1")], ""),
        (
            "wss://dictation.example/v2/iat?x=1&y=",
            "wss://dictation.example/v2/iat?x=1&y=&",
            [("x", "1"), ("y", "")],
            "",
        ),
        ("wss://dictation.example/v2/iat?", "wss://dictation.example/v2/iat?", [], ""),
        ("wss://dictation.example/v2/iat#part", "wss://dictation.example/v2/iat?", [], "#part"),
        ("wss://dictation.example/v2/iat?x=1#part", "wss://dictation.example/v2/iat?x=1&", [("x", "1")], "#part"),
    ],
)
def test_an_endpoint_query_goes_first_and_a_fragment_last(clock, monkeypatch, endpoint, before, own_fields, after):
    monkeypatch.setenv("XF_IAT_ENDPOINT", endpoint)
    url = marquel.Ws_Param("id", "key", "secret").create_url()
    assert url.startswith(before + "authorization=") and url.endswith(after)
    query = urllib.parse.urlsplit(url).query
    fields = urllib.parse.parse_qsl(query, keep_blank_values=True, strict_parsing=True)
    assert [name for name, _ in fields] == [name for name, _ in own_fields] + ["authorization", "date", "host"]
    assert fields[: len(own_fields)] == own_fields
    signed = dict(fields)
    authorization = base64.b64decode(signed["authorization"]).decode()
    assert AUTHORIZATION.match(authorization).group(2) == signature(
        "secret", "dictation.example", signed["date"], "/v2/iat"
    )


def test_endpoint_is_read_at_each_call(clock, monkeypatch):
    param = marquel.Ws_Param("id", "key", "secret")
    assert parse(param.create_url())[0] == DEFAULT_ENDPOINT
    monkeypatch.setenv("XF_IAT_ENDPOINT", "wss://127.0.0.1:1/v2/iat")
    assert parse(param.create_url())[0] == "wss://127.0.0.1:1/v2/iat"


def test_an_endpoint_without_host_fails(clock, monkeypatch):
    monkeypatch.setenv("XF_IAT_ENDPOINT", "wss:///v2/iat")
    with pytest.raises(ValueError, match="names no host"):
        marquel.Ws_Param("id", "key", "secret").create_url()


def test_objects_and_functions_pickle():
    param = marquel.Ws_Param("id", "key", "secret", "a.pcm")
    copy = pickle.loads(pickle.dumps(param))
    assert type(copy) is marquel.Ws_Param and vars(copy) == vars(param)
    for function in [marquel.on_message, marquel.on_open, marquel.check_sample_rate]:
        assert pickle.loads(pickle.dumps(function)) is function


@pytest.fixture
def service_on_port_80():
    """The local dictation service over TLS on port 80 of a loopback address
    of its own: a port that the client drops from the Host header."""
    host = f"127.{random.randrange(1, 255)}.{random.randrange(0, 256)}.{random.randrange(1, 255)}"
    with socket.socket() as probe:
        try:
            probe.bind((host, 80))
        except PermissionError:
            pytest.skip("binding port 80 takes privileges")
        except OSError as error:
            if error.errno != errno.EADDRINUSE:
                raise
            pytest.skip("port 80 is taken on this machine")
    with DictationService(host=host, port=80) as service:
        yield service


CLIENTS = {
    "file client": """
import sys
from orvane_lib.voice_dictation import marquel
sys.exit(marquel._main())
""",
    "streaming transcriber": """
import time
from orvane_lib.voice_dictation import pellora
transcriber = pellora.XFStreamTranscriber("app", "key", "secret", True)
transcriber.stream_transcription(bytes(5120))
deadline = time.monotonic() + 10
while transcriber.get_sentences() != [["你好世界", 0]] and time.monotonic() < deadline:
    time.sleep(0.02)
print(transcriber.get_sentences())
""",
}


@pytest.mark.timeout(40)
@pytest.mark.parametrize("client", CLIENTS)
@pytest.mark.parametrize("query", ["", "?region=cn"])
def test_the_service_sees_the_host_that_was_signed(service_on_port_80, tmp_path, client, query):
    service = service_on_port_80
    service.plan(Plan(results=[Result("你好世界", at=1), Result("。", at="last")]))
    audio = tmp_path / "speech.pcm"
    audio.write_bytes(bytes(25600))
    code = CLIENTS[client].replace('"app", "key", "secret"', f"{TEST_APP_ID!r}, {TEST_API_KEY!r}, {TEST_API_SECRET!r}")
    run = run_python(
        code,
        timeout=30,
        XF_IAT_ENDPOINT=service.endpoint + query,
        WEBSOCKET_CLIENT_CA_BUNDLE=service.ca_bundle,
        XF_APP_ID=TEST_APP_ID,
        XF_API_KEY=TEST_API_KEY,
        XF_API_SECRET=TEST_API_SECRET,
        XF_AUDIO_FILE=str(audio),
        ORVANE_IFLYTEK_SILENCE_TIMEOUT="5",
    )
    assert run.returncode == 0, run.stderr
    [record] = service.wait_connections(1, timeout=10)
    assert (record.handshake_status, record.handshake_error) == (101, None)
    assert record.headers["host"] == record.query["host"] == f"{service.host}:80"
    assert record.query.get("region") == ("cn" if query else None)
    if client == "streaming transcriber":
        assert run.stdout == "[['你好世界', 0]]\n"
