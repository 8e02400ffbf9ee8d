// The WebSocket connections of a transcriber: renewal, opening, frames,
// closing and the client's callbacks.
//
// Beside the flags is_open, frame_status and seconds_sent, each client carries
// `ended` (its error or close callback has begun, or it was aborted) and
// `closed` (its close callback has begun). A callback of a client that is no
// longer `connection` leaves the current one alone, and `fragments` belongs
// to one client (`fragments_connection`), so a late result or close of an
// earlier client never touches the results of a later one.
#include "common/errors.hpp"
#include "common/globals.hpp"
#include "common/waits.hpp"
#include "dictation/protocol.hpp"
#include "pellora_internal.hpp"

namespace pellora {
namespace {

constexpr int kRenewalSeconds = 53;
constexpr double kOpenPoll = 0.2;
constexpr double kClosePoll = 0.1;
// The last frame carries no audio.
constexpr const char* kLastFrameAudio = "";

bool usable(py::handle connection) {
    return !connection.is_none() && truth(connection.attr("is_open"))
           && compare(connection.attr("seconds_sent"), py::int_(kRenewalSeconds), Py_LT);
}

bool expired(py::handle connection) {
    return !connection.is_none() && truth(connection.attr("is_open"))
           && compare(connection.attr("seconds_sent"), py::int_(kRenewalSeconds), Py_GE);
}

void send_text(py::handle connection, py::handle text) { connection.attr("send")(text); }

// Ends a client that overran a wait, or that is still running at exit:
// shutting its socket down wakes its loop from any blocking read, also
// during the handshake, for which the client has no time-out of its own.
void abort_connection(const orvane::Globals& globals, py::handle logger, py::handle connection) {
    connection.attr("ended") = true;
    connection.attr("is_open") = false;
    py::object client = py::getattr(connection, "sock", py::none());
    py::object raw = client.is_none() ? py::none() : py::getattr(client, "sock", py::none());
    if (!raw.is_none()) {
        orvane::catch_all(
            [&] { raw.attr("shutdown")(globals.get("socket").attr("SHUT_RDWR")); },
            [&](py::str text) { orvane::log(logger, Level::progress, "Connection socket already down: %s", text); });
    }
    connection.attr("close")();
}

// Appends the closing boundary and moves `fragments` into the archive.
void archive_fragments(py::handle self) {
    py::object fragments = self.attr("fragments");
    fragments.attr("append")(py::none());
    self.attr("archived_fragments").attr("extend")(fragments);
    py::list fresh;
    fresh.append(py::none());
    self.attr("fragments") = fresh;
}

// Hands `fragments` to a new client, archiving those of the previous one
// when its own close has not done so yet.
void hand_fragments_to(py::handle self, py::handle connection) {
    orvane::LockGuard hold(self.attr("fragments_lock"));
    if (!self.attr("fragments_connection").is_none()) archive_fragments(self);
    self.attr("fragments_connection") = connection;
}

void forget_connection(py::handle self, py::handle connection) {
    orvane::LockGuard hold(self.attr("connection_lock"));
    if (self.attr("connection").ptr() == connection.ptr()) self.attr("connection") = py::none();
}

void start_connection_thread(const Call& call, py::handle connection) {
    const orvane::Globals globals = call.globals();
    orvane::start_daemon_thread(globals.get("threading"), globals.get("_run_connection"),
                                py::make_tuple(call.self(), connection));
}

// Polls every `poll` seconds until `done()`, for at most the transcriber's
// `limit_attribute` seconds; past that the client is aborted and
// `timeout_text` logged. `after_poll` runs after each pause. The limit is
// compared as Python compares it, so an odd value fails with Python's error.
template <class Done, class AfterPoll>
void wait_bounded(const Call& call, py::handle connection, const char* limit_attribute, double poll,
                  const char* timeout_text, Done done, AfterPoll after_poll) {
    const py::object limit = call.self().attr(limit_attribute);
    for (double waited = 0; !done(); waited += poll) {
        if (compare(py::float_(waited), limit, Py_GE)) {
            abort_connection(call.globals(), call.self().attr("logger"), connection);
            log(call, Level::error, timeout_text, limit);
            return;
        }
        orvane::pause(call.globals(), poll);
        after_poll();
    }
}

// Until the client opens or ends, within `open_wait_limit` seconds.
void wait_for_open(const Call& call, py::handle connection) {
    wait_bounded(
        call, connection, "open_wait_limit", kOpenPoll, "Connection did not open within %s seconds; aborted",
        [&] { return truth(connection.attr("is_open")) || truth(connection.attr("ended")); },
        [&] {
            stamp_activity(call);
            log(call, Level::progress, "Waiting for the connection to open");
        });
}

}  // namespace

// The frame size is read, compared and added as Python would, so an odd
// value fails with Python's own error.
void send_in_frames(const Call& call, py::handle chunk, double extra_pause) {
    py::handle self = call.self();
    const py::int_ length(py::len(chunk));
    for (py::object offset = py::int_(0); compare(offset, length, Py_LT);) {
        py::object size = self.attr("frame_size");
        if (compare(size, py::int_(0), Py_LE)) throw py::value_error("frame_size must be a positive number of bytes");
        py::object end = add(offset, size);
        self.attr("send_audio_frame")(orvane::get_slice(chunk, offset, end));
        if (extra_pause > 0) orvane::pause(call.globals(), extra_pause);
        offset = end;
    }
}

py::object valify_ws(const Call& call) {
    py::handle self = call.self();
    if (usable(self.attr("connection"))) return py::none();
    const bool renew_expired = expired(self.attr("connection"));
    self.attr("close_ws")(self.attr("connection"));
    stamp_activity(call);
    orvane::LockGuard hold(self.attr("connection_lock"));
    self.attr("start_new_ws")();
    if (renew_expired) {
        for (py::handle chunk : self.attr("backup")) send_in_frames(call, chunk, orvane::kFramePause);
        log(call, Level::notice, "Replayed the previous chunk on the new connection");
    }
    self.attr("backup") = py::list();
    return py::none();
}

py::object start_new_ws(const Call& call) {
    const orvane::Globals globals = call.globals();
    py::handle self = call.self();
    // Signed anew: the service rejects a signature date more than minutes old.
    self.attr("ws_url") = self.attr("ws_param").attr("create_url")();
    py::object connection =
        globals.get("websocket")
            .attr("WebSocketApp")(
                self.attr("ws_url"), py::arg("on_message") = self.attr("on_message"),
                py::arg("on_error") = self.attr("on_error"),
                py::arg("on_close") = globals.get("functools").attr("partial")(globals.get("_library_on_close"), self));
    self.attr("connection") = connection;
    connection.attr("is_open") = false;
    connection.attr("frame_status") = globals.get("FIRST_FRAME");
    connection.attr("seconds_sent") = py::int_(0);
    connection.attr("on_open") = self.attr("on_open");
    connection.attr("ended") = false;
    connection.attr("closed") = false;
    hand_fragments_to(self, connection);
    globals.get("_live_connections")[connection] = self;
    start_connection_thread(call, connection);
    wait_for_open(call, connection);
    return py::none();
}

py::object close_ws(const Call& call) {
    py::handle connection = call.arg("connection");
    if (connection.is_none() || !truth(connection.attr("is_open"))) return py::none();
    orvane::send_last_frame(call.globals(), connection, call.globals().get("LAST_FRAME"), py::bytes(kLastFrameAudio));
    connection.attr("close")();
    wait_bounded(
        call, connection, "close_wait_limit", kClosePoll, "Connection did not close within %s seconds; aborted",
        [&] { return !truth(connection.attr("is_open")) || truth(connection.attr("ended")); }, [] {});
    return py::none();
}

py::object on_error(const Call& call) {
    py::handle connection = call.arg("connection");
    connection.attr("ended") = true;
    connection.attr("is_open") = false;
    forget_connection(call.self(), connection);
    log(call, Level::error, "Connection error: %s", py::str(call.arg("error")));
    return py::none();
}

py::object on_close(const Call& call) {
    py::handle self = call.self();
    py::handle connection = call.arg("connection");
    connection.attr("ended") = true;
    connection.attr("closed") = true;
    {
        orvane::LockGuard hold(self.attr("fragments_lock"));
        if (self.attr("fragments_connection").ptr() == connection.ptr()) {
            archive_fragments(self);
            self.attr("fragments_connection") = py::none();
        }
    }
    connection.attr("is_open") = false;
    forget_connection(self, connection);
    log(call, Level::progress, "Connection closed");
    return py::none();
}

py::object on_open(const Call& call) {
    py::handle connection = call.arg("connection");
    // An aborted client that completes its handshake late stays unusable.
    if (!truth(connection.attr("ended"))) connection.attr("is_open") = true;
    log(call, Level::progress, "Connection opened");
    return py::none();
}

py::object send_audio_frame(const Call& call) {
    const orvane::Globals globals = call.globals();
    py::handle self = call.self();
    py::object connection = self.attr("connection");
    if (connection.is_none() || !truth(connection.attr("is_open"))) return py::none();
    py::handle frame = call.arg("frame");
    if (equals(connection.attr("frame_status"), globals.get("FIRST_FRAME"))) {
        send_text(connection,
                  orvane::first_frame_text(globals, self.attr("ws_param"), globals.get("FIRST_FRAME"), frame));
        connection.attr("frame_status") = globals.get("CONTINUED_FRAME");
    } else {
        send_text(connection, orvane::frame_text(globals, globals.get("CONTINUED_FRAME"), frame));
    }
    orvane::pause(globals, orvane::kFramePause);
    return py::none();
}

py::object save_backup(const Call& call) {
    py::handle chunk_list = call.arg("chunk_list");
    if (py::len(chunk_list) > 0) chunk_list.attr("pop")(0);
    chunk_list.attr("append")(call.arg("audio"));
    return py::none();
}

// The connection's thread: the client's run loop, then the close handling
// that the client skips when another thread closed it.
py::object _run_connection(const Call& call) {
    const orvane::Globals globals = call.globals();
    py::handle connection = call.arg("connection");
    orvane::run_client(globals, connection);
    globals.get("_live_connections").attr("pop")(connection, py::none());
    if (!truth(connection.attr("closed"))) call.arg("transcriber").attr("on_close")(connection);
    return py::none();
}

// The client calls its close callback with the close code and reason too.
py::object _library_on_close(const Call& call) {
    call.arg("transcriber").attr("on_close")(call.arg("connection"));
    return py::none();
}

// At interpreter exit: no connection thread stays blocked in the client.
py::object _close_live_connections(const Call& call) {
    const orvane::Globals globals = call.globals();
    py::list live = py::list(globals.get("_live_connections").attr("items")());
    for (py::handle entry : live) {
        auto [connection, transcriber] = unpack_pair(entry);
        abort_connection(globals, transcriber.attr("logger"), connection);
    }
    return py::none();
}

}  // namespace pellora
