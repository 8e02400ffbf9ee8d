"""The installation's settings. Every default is a test value only."""
import os

_HERE = os.path.dirname(os.path.abspath(__file__))


def _test_verify_key():
    with open(os.path.join(_HERE, "test_credential_verify_key.pem"), encoding="ascii") as key:
        return key.read()


# The text cipher's key: 32 characters.
CIPHER_KEY = os.environ.get("ORVANE_CIPHER_KEY", "orvane-test-key-0123456789abcdef")

# The account record server.
ACCOUNT_SERVER_URL = os.environ.get("ORVANE_ACCOUNT_SERVER_URL", "http://127.0.0.1:9/account")

# Login: the server the reachability test asks, the login page, the status
# address that the credential follows, and the public key (PEM text) that
# verifies a login credential's signature.
LOGIN_SERVER_ADDRESS = os.environ.get("ORVANE_LOGIN_SERVER_ADDRESS", "http://127.0.0.1:9/")
LOGIN_PAGE_URL = os.environ.get("ORVANE_LOGIN_PAGE_URL", "http://127.0.0.1:9/login")
LOGIN_STATUS_URL = os.environ.get("ORVANE_LOGIN_STATUS_URL", "http://127.0.0.1:9/login/status/")
CREDENTIAL_VERIFY_KEY = os.environ.get("ORVANE_CREDENTIAL_VERIFY_KEY") or _test_verify_key()
