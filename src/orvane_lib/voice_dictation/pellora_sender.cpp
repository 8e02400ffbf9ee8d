// The two background threads of a transcriber: the sender, which carries the
// queued audio to the connection, and the watchdog, which ends a dictation
// run after silence.
#include "common/errors.hpp"
#include "common/globals.hpp"
#include "common/waits.hpp"
#include "pellora_internal.hpp"

namespace pellora {
namespace {

// Of the host's audio: 16 kHz, 16-bit mono.
constexpr double kBytesPerSecond = 32000.0;
constexpr double kWatchdogPoll = 0.2;
constexpr double kSilenceMargin = 0.2;
constexpr double kAfterEndPause = 2.0;

}  // namespace

// Never returns. A logged failure ends one pass only, and the next pass takes a new item, so the
// failed chunk is not retried here.
py::object send_audio_loop(const Call& call) {
    for (;;) {
        orvane::catch_logged(call, Level::error, "Error in the audio sender: %s",
                             [&] { call.self().attr("_send_audio_loop_")(); });
    }
}

py::object _send_audio_loop_(const Call& call) {
    const orvane::Globals globals = call.globals();
    py::handle self = call.self();
    py::object item = orvane::get_item(self.attr("audio_queue"), globals.get("Empty"));
    // The marker waits its turn in the queue, so audio queued before it is handled before the
    // connection closes.
    if (equals(item, globals.get("END_MARKER"))) {
        self.attr("close_ws")(self.attr("connection"));
        return py::none();
    }
    stamp_activity(call);
    self.attr("valify_ws")();
    // Must come after valify_ws, which may replay the backup and then replaces the list; saved
    // earlier, this chunk would be sent twice on a renewal.
    globals.get("save_backup")(self.attr("backup"), item);
    stamp_activity(call);
    py::object connection = self.attr("connection");
    if (connection.is_none() || !truth(connection.attr("is_open"))) return py::none();
    send_in_frames(call, item, 0);
    // Read again because a callback on the connection's thread may have cleared it during sending.
    connection = self.attr("connection");
    if (!connection.is_none()) {
        // For example, 64000 bytes add 2.0 s; valify_ws renews the connection once the total
        // reaches 53.
        py::object seconds = orvane::divide(py::int_(py::len(item)), py::float_(kBytesPerSecond));
        connection.attr("seconds_sent") = add(connection.attr("seconds_sent"), seconds);
    }
    stamp_activity(call);
    return py::none();
}

py::object send_trigger(const Call& call) {
    const orvane::Globals globals = call.globals();
    py::handle self = call.self();
    for (;;) {
        orvane::pause(globals, kWatchdogPoll);
        if (self.attr("last_activity").is_none()) continue;
        py::object now = globals.get("datetime").attr("now")();
        py::object idle = orvane::subtract(now, self.attr("last_activity"));
        // With a silence_timeout of 3, the run ends at the first poll that finds at least 3.2 s of
        // idle time.
        py::object limit = globals.get("timedelta")(
            py::arg("seconds") = add(globals.get("silence_timeout"), py::float_(kSilenceMargin)));
        if (compare(idle, limit, Py_LT)) continue;
        self.attr("audio_queue").attr("put")(globals.get("END_MARKER"));
        log(call, Level::notice, "Silence limit reached; ending the dictation run");
        // Disarms the watchdog until the sender stamps new audio; otherwise continued silence
        // would queue a marker again and again.
        self.attr("last_activity") = py::none();
        orvane::pause(globals, kAfterEndPause);
    }
}

}  // namespace pellora
