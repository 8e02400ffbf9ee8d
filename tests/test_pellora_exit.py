"""The interpreter exits cleanly while a transcriber streams to the local
service: the sender, the watchdog and the live connections stop without a crash."""
import concurrent.futures

import pytest

from conftest import run_python
from peers.dictation_service import TEST_API_KEY, TEST_API_SECRET, TEST_APP_ID, Plan

STREAMING = f"""
import logging, sys, time
logging.basicConfig(stream=sys.stdout, level=logging.INFO)
from orvane_lib.voice_dictation import pellora
transcriber = pellora.XFStreamTranscriber({TEST_APP_ID!r}, {TEST_API_KEY!r}, {TEST_API_SECRET!r}, True)
end = time.monotonic() + 0.8
while time.monotonic() < end:
    transcriber.stream_transcription(bytes(5120))
    time.sleep(0.05)
# One piece: the transcriber's threads log to the same console, and a line of
# theirs may land between the pieces of a print of several values.
print(f"exiting with {{transcriber.connection is not None and transcriber.connection.is_open}}")
"""


def run_children(service, count):
    env = {"XF_IAT_ENDPOINT": service.endpoint, "WEBSOCKET_CLIENT_CA_BUNDLE": service.ca_bundle}
    with concurrent.futures.ThreadPoolExecutor(max_workers=count) as pool:
        return list(pool.map(lambda _: run_python(STREAMING, timeout=30, **env), range(count)))


@pytest.mark.timeout(60)
def test_exit_while_streaming_on_open_connections(dictation_service):
    runs = run_children(dictation_service, 6)
    assert [(run.returncode, run.stderr) for run in runs] == [(0, "")] * 6
    assert all("exiting with True" in run.stdout for run in runs)
    assert all(record.handshake_status == 101 for record in dictation_service.connections)


@pytest.mark.timeout(60)
def test_exit_while_connections_are_still_opening(dictation_service):
    dictation_service.plan(*[Plan(handshake_delay=5)] * 4)
    runs = run_children(dictation_service, 4)
    assert [(run.returncode, run.stderr) for run in runs] == [(0, "")] * 4
    assert all("exiting with False" in run.stdout for run in runs)
