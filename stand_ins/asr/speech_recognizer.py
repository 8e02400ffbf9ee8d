"""Stand-in for the Tencent SDK's real-time recognizer module.

It offers what the transcriber relies on: the credential, the listener base
class, the recognizer with its options, key-term setter, start, write, stop,
``status`` and ``ws``, and the status constants. Nothing goes over the
network. Tests script it through the module's ``script`` (``reset()`` puts it
back to a recognizer that opens at once and ends its run on its own callback
thread when stopped) and read what happened from ``script.recognizers``.

Callbacks go to the listener on one thread per recognizer, in order; every
wait has a time-out, so a test that forgets a recognizer cannot hang.
"""
import queue
import threading
import time

NOTOPEN = 0
STARTED = 1
OPENED = 2
FINAL = 3
ERROR = 4
CLOSED = 5

# Longest time a callback thread waits for its next event before it ends.
IDLE_SECONDS = 10.0


class ScriptedFailure(Exception):
    """Raised by an operation that the script makes fail."""


class Script:
    """How the next recognizers behave."""

    def __init__(self):
        self.reset()

    def reset(self):
        # Operations that raise ScriptedFailure: "init", "start", "write", "stop", setter names.
        self.failing = set()
        # 1-based numbers of the writes of one recognizer that raise.
        self.failing_writes = set()
        # "now", "later" (after open_delay seconds), "never", or "error" (status ERROR, no callback).
        self.opening = "now"
        self.open_delay = 0.05
        # Leave ``ws`` None after start.
        self.ws_none = False
        # How ``stop`` ends the run: "thread" (end callback on the callback thread), "sync" (end
        # callback inside ``stop``), "late" (on the callback thread after end_delay seconds), "never".
        self.ending = "thread"
        self.end_delay = 0.5
        self.recognizers = []


script = Script()


class Credential:
    def __init__(self, secret_id, secret_key):
        self.secret_id = secret_id
        self.secret_key = secret_key


class SpeechRecognitionListener:
    """Base class of the listeners the recognizer calls back."""

    def on_recognition_start(self, response):
        pass

    def on_sentence_begin(self, response):
        pass

    def on_recognition_result_change(self, response):
        pass

    def on_sentence_end(self, response):
        pass

    def on_recognition_complete(self, response):
        pass

    def on_fail(self, response):
        pass


def response(text=None, index=None, message="success", code=0):
    """A response mapping of the service's shape; ``result`` only when a text or index is given."""
    reply = {"code": code, "message": message, "voice_id": "stand-in"}
    if text is not None or index is not None:
        result = {}
        if text is not None:
            result["voice_text_str"] = text
        if index is not None:
            result["index"] = index
        reply["result"] = result
    return reply


def _fail_if(operation):
    if operation in script.failing:
        raise ScriptedFailure(f"scripted failure of {operation}")


class SpeechRecognizer:
    def __init__(self, appid, credential, engine_model_type, listener):
        _fail_if("init")
        self.appid = appid
        self.credential = credential
        self.engine_model_type = engine_model_type
        self.listener = listener
        self.status = NOTOPEN
        self.ws = None
        self.options = {}
        self.hotword_list = None
        self.writes = []
        self.calls = []
        self.delivered = []
        self._delivery = threading.Condition()
        self._undelivered = 0  # events handed to the callback thread and not yet delivered
        self._events = queue.Queue()
        self._thread = None
        script.recognizers.append(self)

    def _set(self, name, value):
        _fail_if(name)
        self.calls.append((name, value))
        self.options[name] = value

    def set_voice_format(self, value):
        self._set("set_voice_format", value)

    def set_need_vad(self, value):
        self._set("set_need_vad", value)

    def set_convert_num_mode(self, value):
        self._set("set_convert_num_mode", value)

    def set_filter_modal(self, value):
        self._set("set_filter_modal", value)

    def set_hotword_list(self, text):
        _fail_if("set_hotword_list")
        self.calls.append(("set_hotword_list", text))
        self.hotword_list = text

    def start(self):
        _fail_if("start")
        self.calls.append(("start", None))
        self.status = STARTED
        if not script.ws_none:
            self.ws = object()
        self._thread = threading.Thread(target=self._deliver, daemon=True)
        self._thread.start()
        if script.opening == "now":
            self.status = OPENED
            self.emit("on_recognition_start", response())
        elif script.opening == "later":
            self._put(script.open_delay, self._open, response())
        elif script.opening == "error":
            self.status = ERROR

    def write(self, data):
        self.calls.append(("write", len(data)))
        if len(self.writes) + 1 in script.failing_writes or "write" in script.failing:
            raise ScriptedFailure(f"scripted failure of write {len(self.writes) + 1}")
        self.writes.append(bytes(data))

    def stop(self):
        _fail_if("stop")
        self.calls.append(("stop", None))
        if script.ending == "sync":
            self._end(response())
        elif script.ending == "thread":
            self._put(0, self._end, response())
        elif script.ending == "late":
            self._put(script.end_delay, self._end, response())

    # Scripted service events, delivered on the callback thread in order.
    def emit(self, callback, reply, delay=0):
        self._put(delay, lambda r: self._call(callback, r), reply)

    def wait_delivered(self, count, timeout=5.0):
        """Waits until ``count`` callbacks have returned; True when they have."""
        with self._delivery:
            return self._delivery.wait_for(lambda: len(self.delivered) >= count, timeout)

    def wait_idle(self, timeout=5.0):
        """Waits until every event handed to the callback thread so far has been delivered; True when it has."""
        with self._delivery:
            return self._delivery.wait_for(lambda: self._undelivered == 0, timeout)

    def finish(self):
        """Ends the callback thread once the events put before are delivered."""
        self._events.put(None)

    def _put(self, delay, action, reply):
        with self._delivery:
            self._undelivered += 1
        self._events.put((delay, action, reply))

    def _open(self, reply):
        self.status = OPENED
        self._call("on_recognition_start", reply)

    def _end(self, reply):
        self.status = FINAL
        self._call("on_recognition_complete", reply)
        self.status = CLOSED
        self._events.put(None)

    def _call(self, callback, reply):
        getattr(self.listener, callback)(reply)
        with self._delivery:
            self.delivered.append(callback)
            self._delivery.notify_all()

    def _deliver(self):
        while True:
            try:
                event = self._events.get(timeout=IDLE_SECONDS)
            except queue.Empty:
                return
            if event is None:
                return
            delay, action, reply = event
            if delay:
                time.sleep(delay)
            try:
                action(reply)
            finally:
                with self._delivery:
                    self._undelivered -= 1
                    self._delivery.notify_all()
