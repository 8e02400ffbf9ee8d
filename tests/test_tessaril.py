"""The text cipher: round trips, argument and conversion errors, the stored-key form."""
import pickle

import pytest
from cryptography.fernet import Fernet, InvalidToken

from conftest import run_python
from orvane_lib.account import tessaril

# Made with the cryptography library directly from the stand-in's test key;
# it must keep decrypting, or every stored cache file would become unreadable.
GOLDEN_TOKEN = (
    "gAAAAABpVbkAt-vDihqwkGAdqD7cPWOUQBoZrkoGsr3iKa3SAvCXL3IMNwApF7NI2Pyp16gqC0rf4FZt9ZZQX8ROpWOSffKZKx9wgSkJkw"
    "-vWFjqZkfelpk="
)


@pytest.mark.parametrize("text", ["", "x", "Grüße, 你好 ✓", "long text " * 10_000])
def test_round_trip(text):
    token = tessaril.encrypt(text)
    assert isinstance(token, str) and token != text
    assert tessaril.decrypt(token) == text
    assert tessaril.decrypt(encrypted_text=tessaril.encrypt(plain_text=text)) == text


def test_golden_token_decrypts():
    assert tessaril.decrypt(GOLDEN_TOKEN) == "stored credential ✓"


@pytest.mark.parametrize("function", [tessaril.encrypt, tessaril.decrypt])
@pytest.mark.parametrize("args, kwargs", [((), {}), (("a", "b"), {}), ((), {"text": "a"})])
def test_argument_errors(function, args, kwargs):
    with pytest.raises(TypeError):
        function(*args, **kwargs)


class RecordingCipher:
    def __init__(self):
        self.calls = []

    def encrypt(self, data):
        self.calls.append(data)
        return data

    decrypt = encrypt


@pytest.mark.parametrize("function", [tessaril.encrypt, tessaril.decrypt])
@pytest.mark.parametrize("value", [None, b"bytes", 5])
def test_non_text_fails_before_the_cipher(monkeypatch, function, value):
    cipher = RecordingCipher()
    monkeypatch.setattr(tessaril, "cipher", cipher)
    with pytest.raises(AttributeError):
        function(value)
    assert cipher.calls == []


def test_calls_go_through_the_module_cipher(monkeypatch):
    cipher = RecordingCipher()
    monkeypatch.setattr(tessaril, "cipher", cipher)
    assert tessaril.encrypt("é") == "é"
    assert cipher.calls == ["é".encode()]


def test_non_utf8_cipher_output_raises_unicode_error(monkeypatch):
    class Latin:
        def decrypt(self, data):
            return b"\xff"

    monkeypatch.setattr(tessaril, "cipher", Latin())
    with pytest.raises(UnicodeDecodeError):
        tessaril.decrypt("anything")


def test_token_of_another_key_raises_the_ciphers_error():
    other = Fernet(Fernet.generate_key()).encrypt(b"secret").decode()
    with pytest.raises(InvalidToken):
        tessaril.decrypt(other)
    with pytest.raises(InvalidToken):
        tessaril.decrypt("not a token")


def test_docstrings():
    assert tessaril.encrypt.__doc__ == "\n    Encrypt a plain text string using a fixed key.\n    "
    assert tessaril.decrypt.__doc__ == "\n    Decrypt an encrypted string using a fixed key.\n    "


def test_functions_pickle():
    assert pickle.loads(pickle.dumps(tessaril.decrypt)) is tessaril.decrypt


@pytest.mark.parametrize(
    "key, error",
    [
        ("too short", "ValueError: Fernet key must be 32 url-safe base64-encoded bytes."),
        ("k" * 33, "ValueError: Fernet key must be 32 url-safe base64-encoded bytes."),
    ],
)
def test_a_rejected_key_fails_the_import_with_the_ciphers_error(key, error):
    run = run_python("import orvane_lib.account.tessaril", ORVANE_CIPHER_KEY=key)
    assert run.returncode == 1
    assert run.stderr.strip().splitlines()[-1] == error


def test_another_key_cannot_read_the_golden_token():
    run = run_python(
        f"from orvane_lib.account import tessaril; tessaril.decrypt({GOLDEN_TOKEN!r})",
        ORVANE_CIPHER_KEY="another-32-character-test-key!!!",
    )
    assert run.returncode == 1
    assert "InvalidToken" in run.stderr
