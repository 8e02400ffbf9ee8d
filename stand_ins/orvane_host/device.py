"""This machine: its identifier and whether a server can be reached."""
import os
import socket
import urllib.parse


def get_machine_id():
    """The same text at every call on one machine."""
    return os.environ.get("ORVANE_MACHINE_ID", "orvane-test-machine-0001")


def is_server_reachable(address):
    """True when a TCP connection to the address's host and port opens within 2 s."""
    parts = urllib.parse.urlsplit(address)
    port = parts.port or (443 if parts.scheme == "https" else 80)
    try:
        with socket.create_connection((parts.hostname, port), timeout=2):
            return True
    except OSError:
        return False
