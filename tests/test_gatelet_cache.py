"""The credential cache: the record on disk, its machine binding, the
credential's checks, and the errors that are logged instead of raised."""
import datetime
import json
import logging
import os
import pathlib
import shutil
import stat
import tempfile

import jwt
import pytest
from cryptography.fernet import Fernet

from gatelet_harness import SIGNING_KEY, credential
from orvane_lib.account import gatelet, tessaril

MACHINE = "machine-A"
TOKEN = credential()
MARKER = gatelet.FAILURE_MARKER

LOADING, FOUND, MISSING = "login cache: loading", "login cache: file found", "login cache: no file"
LOAD_ERROR, CHECK_ERROR, SAVE_ERROR = (
    "login cache: load failed: ",
    "login cache: check failed: ",
    "login cache: save failed: ",
)


@pytest.fixture
def cache(tmp_path, monkeypatch, caplog):
    """The cache in a data directory of the test's own, on machine MACHINE;
    `lines()` gives the module's log lines."""
    data = tmp_path / "data"
    monkeypatch.setattr(gatelet, "DATA_DIR", str(data))
    monkeypatch.setattr(gatelet, "CACHE_FILE", str(data / "login_cache.json"))
    monkeypatch.setattr(gatelet, "get_machine_id", lambda: MACHINE)
    caplog.set_level(logging.DEBUG)

    class Cache:
        directory = data
        path = data / "login_cache.json"

        def write(self, text):
            data.mkdir(exist_ok=True)
            self.path.write_text(text)

        def write_bound(self, bound):
            self.write(json.dumps({"scene": tessaril.encrypt(bound)}))

        def lines(self):
            return [r.getMessage() for r in caplog.records if r.name == "root"]

        def clear(self):
            caplog.clear()

    return Cache()


@pytest.mark.parametrize("value", [TOKEN, "", "x", "Grüße, 你好 ✓", MARKER])
def test_a_saved_value_reads_back_on_the_same_machine(cache, value):
    gatelet.save_scene(value)
    assert cache.lines() == []
    assert gatelet.load_scene_from_disk() == value
    assert cache.lines() == [LOADING, FOUND]


def test_the_record_is_one_member_holding_the_enciphered_bound_text(cache):
    gatelet.save_scene(scene=TOKEN)
    text = cache.path.read_text()
    record = json.loads(text)
    assert list(record) == ["scene"]
    assert tessaril.decrypt(record["scene"]) == TOKEN + "|" + MACHINE
    assert TOKEN not in text and MACHINE not in text


def test_each_save_replaces_the_whole_record(cache):
    gatelet.save_scene(TOKEN)
    gatelet.save_scene("second")
    assert list(json.loads(cache.path.read_text())) == ["scene"]
    assert gatelet.load_scene_from_disk() == "second"


@pytest.mark.parametrize("old_mode", [None, 0o644, 0o666])
def test_the_cache_file_is_readable_by_its_owner_only(cache, old_mode):
    if old_mode is not None:
        cache.write("an older build's record")
        os.chmod(cache.path, old_mode)
    previous = os.umask(0)
    try:
        gatelet.save_scene(TOKEN)
    finally:
        os.umask(previous)
    assert stat.S_IMODE(cache.path.stat().st_mode) == 0o600
    assert gatelet.load_scene_from_disk() == TOKEN


@pytest.mark.parametrize("umask", [0o000, 0o022, 0o077], ids=["000", "022", "077"])
def test_a_missing_data_directory_is_created_private(cache, tmp_path, monkeypatch, umask):
    nested = tmp_path / "a" / "b"
    monkeypatch.setattr(gatelet, "DATA_DIR", str(nested))
    monkeypatch.setattr(gatelet, "CACHE_FILE", str(nested / "login_cache.json"))
    previous = os.umask(umask)
    try:
        gatelet.save_scene(TOKEN)
    finally:
        os.umask(previous)
    assert stat.S_IMODE(nested.stat().st_mode) == 0o700
    assert gatelet.load_scene_from_disk() == TOKEN


def test_an_existing_data_directory_keeps_its_mode(cache):
    cache.directory.mkdir(mode=0o755)
    os.chmod(cache.directory, 0o755)
    gatelet.save_scene(TOKEN)
    assert stat.S_IMODE(cache.directory.stat().st_mode) == 0o755


def symbolic_link(path, target):
    path.symlink_to(target)


def dangling_link(path, target):
    path.symlink_to(target.with_name("planted"))


def hard_link(path, target):
    os.link(target, path)


@pytest.mark.parametrize("plant", [symbolic_link, dangling_link, hard_link])
def test_a_link_at_the_cache_path_is_replaced_not_written_through(cache, tmp_path, plant):
    victim = tmp_path / "victim"
    victim.write_text("the victim's own text")
    os.chmod(victim, 0o644)
    cache.directory.mkdir()
    plant(cache.path, victim)
    gatelet.save_scene(TOKEN)
    assert cache.lines() == []
    assert victim.read_text() == "the victim's own text" and stat.S_IMODE(victim.stat().st_mode) == 0o644
    assert not (tmp_path / "planted").exists()
    assert not cache.path.is_symlink() and cache.path.stat().st_nlink == 1
    assert stat.S_IMODE(cache.path.stat().st_mode) == 0o600
    assert gatelet.load_scene_from_disk() == TOKEN
    assert os.listdir(cache.directory) == ["login_cache.json"]


def beside_the_data(request, tmp_path):
    return tmp_path


def on_another_file_system(request, tmp_path):
    # A memory file system: a file made there cannot be renamed into the
    # data directory ("Invalid cross-device link").
    if not os.path.isdir("/dev/shm") or os.stat("/dev/shm").st_dev == os.stat(tmp_path).st_dev:
        pytest.skip("no second file system here")
    path = tempfile.mkdtemp(dir="/dev/shm")
    request.addfinalizer(lambda: shutil.rmtree(path))
    return path


@pytest.fixture(params=[beside_the_data, on_another_file_system])
def system_temporary(request, tmp_path, monkeypatch):
    """The system's temporary directory (TMPDIR, and tempfile's own choice)
    pointed at an empty directory of the test's own."""
    path = pathlib.Path(request.param(request, tmp_path), "temporary")
    path.mkdir()
    monkeypatch.setenv("TMPDIR", str(path))
    monkeypatch.setattr(tempfile, "tempdir", str(path))
    return path


class WatchingJson:
    """The real JSON writer that first lists both directories: a new file
    made elsewhere and renamed into place would leave no trace after."""

    def __init__(self, *directories):
        self.directories = directories
        self.seen = []

    def dump(self, record, file):
        self.seen.append([sorted(os.listdir(directory)) for directory in self.directories])
        json.dump(record, file)


def test_the_new_record_is_made_beside_the_cache_file_whatever_the_temporary_directory(
    cache, monkeypatch, system_temporary
):
    gatelet.save_scene("old")
    watching = WatchingJson(system_temporary, cache.directory)
    monkeypatch.setattr(gatelet, "json", watching)
    gatelet.save_scene(TOKEN)
    assert cache.lines() == []
    [(temporary, data)] = watching.seen
    assert temporary == []
    assert len(data) == 2 and "login_cache.json" in data
    assert os.listdir(system_temporary) == []
    assert os.listdir(cache.directory) == ["login_cache.json"]
    monkeypatch.setattr(gatelet, "json", json)
    assert gatelet.load_scene_from_disk() == TOKEN


def test_saving_none_creates_the_directory_and_writes_nothing(cache):
    gatelet.save_scene(None)
    assert cache.directory.is_dir() and not cache.path.exists()
    [line] = cache.lines()
    assert line.startswith(SAVE_ERROR)


def broken_machine():
    raise OSError("no machine identifier")


@pytest.mark.parametrize(
    "value, machine",
    [(5, None), (b"bytes", None), ("\ud800x", None), (TOKEN, broken_machine)],
    ids=["number", "bytes", "not encodable", "machine id fails"],
)
def test_a_failed_save_logs_one_line_and_leaves_the_file_as_it_was(cache, monkeypatch, value, machine):
    gatelet.save_scene("kept")
    if machine is not None:
        monkeypatch.setattr(gatelet, "get_machine_id", machine)
    before = cache.path.read_text()
    gatelet.save_scene(value)
    assert cache.path.read_text() == before
    [line] = cache.lines()
    assert line.startswith(SAVE_ERROR) and TOKEN not in line
    monkeypatch.setattr(gatelet, "get_machine_id", lambda: MACHINE)
    assert gatelet.load_scene_from_disk() == "kept"


def test_a_cache_file_that_cannot_be_replaced_is_a_save_error(cache):
    cache.directory.mkdir()
    cache.path.mkdir()  # a directory where the file should be
    gatelet.save_scene(TOKEN)
    [line] = cache.lines()
    assert line.startswith(SAVE_ERROR)
    assert os.listdir(cache.directory) == ["login_cache.json"]  # the new record is gone


class FailingJson:
    """A JSON writer that fails after half the record."""

    @staticmethod
    def dump(record, file):
        file.write('{"scene": ')
        raise OSError("disk full")


def test_a_write_that_fails_leaves_the_old_record(cache, monkeypatch):
    gatelet.save_scene("kept")
    cache.clear()
    monkeypatch.setattr(gatelet, "json", FailingJson)
    gatelet.save_scene(TOKEN)
    assert cache.lines() == [SAVE_ERROR + "disk full"]
    assert os.listdir(cache.directory) == ["login_cache.json"]
    monkeypatch.setattr(gatelet, "json", json)
    assert gatelet.load_scene_from_disk() == "kept"


def foreign_record():
    return json.dumps({"scene": Fernet(Fernet.generate_key()).encrypt(b"x|" + MACHINE.encode()).decode()})


@pytest.mark.parametrize(
    "content, error",
    [
        (None, None),
        ("null", "'NoneType' object has no attribute 'get'"),
        ("[1, 2]", "'list' object has no attribute 'get'"),
        ("5", "'int' object has no attribute 'get'"),
        ("not json", "Expecting value: line 1 column 1 (char 0)"),
        ("{}", None),
        ('{"scene": ""}', None),
        ('{"scene": null}', None),
        ('{"other": "x"}', None),
        ('{"scene": 5}', "'int' object has no attribute 'encode'"),
        (foreign_record(), ""),
        ('{"scene": "damaged"}', ""),
    ],
    ids=[
        "no file",
        "null",
        "list",
        "number",
        "not JSON",
        "no field",
        "empty field",
        "null field",
        "other field",
        "field not a text",
        "foreign cipher key",
        "damaged text",
    ],
)
def test_records_that_give_nothing(cache, content, error):
    if content is not None:
        cache.write(content)
    assert gatelet.load_scene_from_disk() is None
    if content is None:
        assert cache.lines() == [LOADING, MISSING]
    elif error is None:
        assert cache.lines() == [LOADING, FOUND]
    else:
        assert cache.lines() == [LOADING, FOUND, LOAD_ERROR + error]


@pytest.mark.parametrize(
    "bound, machine, expected",
    [
        ("tok|machine-A", MACHINE, "tok"),
        ("tok|machine-B", MACHINE, None),
        ("tok", MACHINE, None),
        ("|machine-A", MACHINE, ""),
        ("tok|machine-A|more", MACHINE, "tok"),
        ("a|b|machine-A", MACHINE, None),  # a separator inside the credential
        ("tok|m|1", "m|1", None),  # a separator inside the machine identifier
    ],
    ids=[
        "bound here",
        "other machine",
        "no separator",
        "empty credential",
        "later pieces ignored",
        "separator in credential",
        "separator in machine id",
    ],
)
def test_the_machine_binding(cache, monkeypatch, bound, machine, expected):
    monkeypatch.setattr(gatelet, "get_machine_id", lambda: machine)
    assert gatelet.extra_scene(bound) == expected
    cache.write_bound(bound)
    assert gatelet.load_scene_from_disk() == expected
    assert cache.lines() == [LOADING, FOUND]


def test_a_credential_holding_the_separator_comes_back_cut(cache):
    gatelet.save_scene("a|" + MACHINE)
    assert gatelet.load_scene_from_disk() == "a"
    gatelet.save_scene("a|b")
    assert gatelet.load_scene_from_disk() is None


def test_nothing_saved_comes_back_when_the_machine_identifier_holds_the_separator(cache, monkeypatch):
    monkeypatch.setattr(gatelet, "get_machine_id", lambda: "m|1")
    gatelet.save_scene(TOKEN)
    assert gatelet.load_scene_from_disk() is None
    assert cache.lines() == [LOADING, FOUND]


def test_another_machine_reads_nothing(cache, monkeypatch):
    gatelet.save_scene(TOKEN)
    monkeypatch.setattr(gatelet, "get_machine_id", lambda: "machine-B")
    assert gatelet.load_scene_cache() is None
    assert cache.lines() == [LOADING, FOUND]


def test_a_failing_machine_identifier_is_a_load_error(cache, monkeypatch):
    gatelet.save_scene(TOKEN)
    monkeypatch.setattr(gatelet, "get_machine_id", broken_machine)
    assert gatelet.load_scene_from_disk() is None
    assert cache.lines() == [LOADING, FOUND, LOAD_ERROR + "no machine identifier"]


class Machine:
    def __init__(self):
        self.calls = 0

    def __call__(self):
        self.calls += 1
        return MACHINE


@pytest.mark.parametrize("function", [gatelet.scene_mix_mac, gatelet.extra_scene])
def test_the_binding_helpers_pass_none_through_and_ask_the_machine_once(monkeypatch, function):
    machine = Machine()
    monkeypatch.setattr(gatelet, "get_machine_id", machine)
    assert function(None) is None and machine.calls == 0
    function("tok|" + MACHINE)
    assert machine.calls == 1


@pytest.mark.parametrize(
    "function, value, error",
    [
        (gatelet.scene_mix_mac, 5, TypeError),
        (gatelet.extra_scene, 5, AttributeError),
        (gatelet.extra_scene, b"tok|m", TypeError),
    ],
)
def test_the_binding_helpers_let_errors_through(monkeypatch, function, value, error):
    monkeypatch.setattr(gatelet, "get_machine_id", lambda: MACHINE)
    with pytest.raises(error):
        function(value)


def in_an_hour():
    return datetime.datetime.now(tz=datetime.timezone.utc) + datetime.timedelta(hours=1)


def expired():
    return credential(exp=datetime.datetime.now(tz=datetime.timezone.utc) - datetime.timedelta(minutes=1))


def other_key():
    from cryptography.hazmat.primitives import serialization
    from cryptography.hazmat.primitives.asymmetric import rsa

    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    pem = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, serialization.NoEncryption())
    return jwt.encode({"state": "active"}, pem, algorithm="RS256")


def symmetric_with_the_public_key():
    # The verification key used as an HMAC secret: accepted only if the
    # algorithm came from the token.
    import base64
    import hashlib
    import hmac

    header = base64.urlsafe_b64encode(b'{"alg":"HS256","typ":"JWT"}').rstrip(b"=")
    body = base64.urlsafe_b64encode(b'{"state":"active"}').rstrip(b"=")
    signature = hmac.new(gatelet.CREDENTIAL_VERIFY_KEY.encode(), header + b"." + body, hashlib.sha256).digest()
    return (header + b"." + body + b"." + base64.urlsafe_b64encode(signature).rstrip(b"=")).decode()


def unsigned():
    return jwt.encode({"state": "active"}, None, algorithm="none")


ACCEPTED, REFUSED, ERROR = "accepted", "refused", "error"


@pytest.mark.parametrize(
    "claims, outcome",
    [
        ({"state": "active"}, ACCEPTED),
        ({"state": "active", "account": {}}, ACCEPTED),
        ({"state": "active", "account": {"violations": 0}}, ACCEPTED),
        ({"state": "active", "account": {"violations": 0.0}}, ACCEPTED),
        ({"state": "active", "account": {"violations": False}}, ACCEPTED),
        ({"state": "active", "account": {"violations": "0"}}, REFUSED),
        ({"state": "active", "account": {"violations": 1}}, REFUSED),
        ({"state": "active", "account": {"violations": None}}, REFUSED),
        ({"sub": "user-1"}, REFUSED),
        ({"state": "suspended"}, REFUSED),
        ({"state": "revoked"}, REFUSED),
        ({"state": "unset"}, REFUSED),
        ({"state": 5}, ACCEPTED),
        ({"state": None}, ACCEPTED),
        ({"state": "other"}, ACCEPTED),
        ({}, REFUSED),
        ({"state": "active", "account": [1]}, ERROR),
        ({"state": "active", "account": "text"}, ERROR),
        # The decoder's own checks: no audience is passed, times are numbers.
        ({"state": "active", "aud": ""}, ACCEPTED),
        ({"state": "active", "iat": 1.5, "nbf": 0}, ACCEPTED),
        ({"state": "active", "iat": "123"}, ERROR),
        ({"state": "active", "iat": None}, ERROR),
    ],
)
def test_the_claim_checks(cache, claims, outcome):
    token = credential(claims)
    gatelet.save_scene(token)
    cache.clear()
    result = gatelet.load_scene_cache()
    assert result == (token if outcome == ACCEPTED else None)
    lines = cache.lines()
    assert lines[:2] == [LOADING, FOUND]
    if outcome == ERROR:
        [line] = lines[2:]
        assert line.startswith(CHECK_ERROR) and token not in line
    else:
        assert lines[2:] == []


@pytest.mark.parametrize(
    "make, error",
    [
        (expired, "Signature has expired"),
        (other_key, "Signature verification failed"),
        (symmetric_with_the_public_key, "The specified alg value is not allowed"),
        (unsigned, "The specified alg value is not allowed"),
        (lambda: "not-a-credential", "Not enough segments"),
        (lambda: credential(aud="orvane"), "Invalid audience"),
        (lambda: credential(iat="yesterday"), "Issued At claim (iat) must be an integer."),
        (lambda: credential(iat=in_an_hour()), "The token is not yet valid (iat)"),
        (lambda: credential(nbf=in_an_hour()), "The token is not yet valid (nbf)"),
    ],
    ids=[
        "expired",
        "other signing key",
        "HS256 with the public key",
        "alg none",
        "not a JWT",
        "an audience",
        "iat not a number",
        "iat in the future",
        "nbf in the future",
    ],
)
def test_credentials_that_do_not_verify_are_refused_with_one_line(cache, make, error):
    token = make()
    gatelet.save_scene(token)
    cache.clear()
    assert gatelet.load_scene_cache() is None
    assert cache.lines() == [LOADING, FOUND, CHECK_ERROR + error]


@pytest.mark.parametrize("stored", [MARKER, ""], ids=["failure marker", "empty"])
def test_stored_values_that_are_no_credential_give_none_without_a_line(cache, monkeypatch, stored):
    monkeypatch.setattr(gatelet, "jwt", None)  # never reached
    gatelet.save_scene(stored)
    assert gatelet.load_scene_cache() is None
    assert cache.lines() == [LOADING, FOUND]


def test_no_cache_file_gives_none(cache):
    assert gatelet.load_scene_cache() is None
    assert cache.lines() == [LOADING, MISSING]


class Claims:
    """A claims mapping of its own: records every get."""

    def __init__(self, values, journal):
        self.values, self.journal = values, journal

    def __bool__(self):
        return True

    def get(self, name, default):
        self.journal.append((name, default))
        value = self.values.get(name, default)
        return Claims(value, self.journal) if isinstance(value, dict) else value


def test_the_decoder_and_the_claims_are_used_through_their_own_protocol(cache, monkeypatch):
    journal, decoded = [], []

    def decode(token, key, **options):
        decoded.append((token, key, options))
        return Claims({"state": "active", "account": {"violations": 0}}, journal)

    monkeypatch.setattr(gatelet, "jwt", type("Decoder", (), {"decode": staticmethod(decode)}))
    gatelet.save_scene("opaque")
    assert gatelet.load_scene_cache() == "opaque"
    assert decoded == [("opaque", gatelet.CREDENTIAL_VERIFY_KEY, {"algorithms": ["RS256"]})]
    assert journal == [("state", "active"), ("state", "active"), ("state", "unset"), ("account", {}), ("violations", 0)]


@pytest.mark.parametrize("claims", [["state", "active"], "claims"], ids=["list", "text"])
def test_claims_that_are_no_mapping_are_a_check_error(cache, monkeypatch, claims):
    monkeypatch.setattr(gatelet, "jwt", type("Decoder", (), {"decode": staticmethod(lambda *a, **k: claims)}))
    gatelet.save_scene("opaque")
    cache.clear()
    assert gatelet.load_scene_cache() is None
    [line] = cache.lines()[2:]
    assert line.startswith(CHECK_ERROR)


def test_the_test_keys_match():
    assert jwt.decode(credential(), gatelet.CREDENTIAL_VERIFY_KEY, algorithms=["RS256"])["state"] == "active"
    assert "PRIVATE" in SIGNING_KEY and "PUBLIC" in gatelet.CREDENTIAL_VERIFY_KEY
