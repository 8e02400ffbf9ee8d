// pellora: live dictation through iFlytek's streaming dictation service.
// XFStreamTranscriber queues the host's audio, streams it over WebSocket
// connections that it renews, merges the partial results and assembles
// sentences from them.
#include "common/functions.hpp"
#include "common/globals.hpp"
#include "common/module.hpp"
#include "common/waits.hpp"
#include "dictation/protocol.hpp"
#include "dictation/transcriber_log.hpp"
#include "pellora_internal.hpp"

namespace py = pybind11;

namespace pellora {

// valify_ws stamps after closing the old client, and wait_for_open after each 0.2-second pause, so
// the time keeps moving while a connection is slow to open.
void stamp_activity(const Call& call) {
    call.self().attr("last_activity") = call.globals().get("datetime").attr("now")();
}

namespace {

constexpr orvane::TranscriberLog kLog{"XFStreamTranscriber", "xf_transcriber_", "%Y-%m-%d_%H-%M-%S", ".log"};
// Bounds of the waits for a connection to open and to close, in seconds.
constexpr double kOpenWaitLimit = 10.0;
constexpr double kCloseWaitLimit = 5.0;

// Sets up state only and opens no connection: `connection` stays None until valify_ws finds no
// usable client and calls start_new_ws.
py::object transcriber_init(const Call& call) {
    const orvane::Globals globals = call.globals();
    py::handle self = call.self();
    self.attr("app_id") = call.arg("app_id");
    self.attr("api_key") = call.arg("api_key");
    self.attr("api_secret") = call.arg("api_secret");
    self.attr("enabled") = call.arg("enabled");
    self.attr("ws_param") =
        globals.get("Ws_Param")(py::arg("app_id") = self.attr("app_id"), py::arg("api_key") = self.attr("api_key"),
                                py::arg("api_secret") = self.attr("api_secret"));
    self.attr("ws_url") = self.attr("ws_param").attr("create_url")();
    py::object threading = globals.get("threading");
    self.attr("connection") = py::none();
    // Not reentrant: valify_ws holds it while start_new_ws runs, so start_new_ws must not take it.
    // on_error and on_close set `ended` before they wait for it in forget_connection; that ends
    // wait_for_open and lets the holder go on.
    self.attr("connection_lock") = threading.attr("Lock")();
    self.attr("audio_queue") = globals.get("Queue")();
    // Holds at most the latest chunk, as save_backup drops the first entry before it appends.
    // valify_ws replays it when it renews a client that has reached 53 seconds sent.
    self.attr("backup") = py::list();
    // While this is None, take_unannounced records nothing, so sentences finished before the host
    // sets a queue are announced by a later poll.
    self.attr("notice_queue") = py::none();
    self.attr("notified") = py::dict();
    py::list fragments;
    // None marks a sentence boundary, and this one also fixes the numbering: a result's replace
    // range indexes this list directly, so [1, 2] blanks the first two texts appended after it.
    fragments.append(py::none());
    self.attr("fragments") = fragments;
    py::list archived;
    archived.append(py::none());
    self.attr("archived_fragments") = archived;
    // send_in_frames reads this before each frame and raises ValueError unless it is positive. A
    // chunk of 12000 bytes goes out as 5120, 5120 and 1760.
    self.attr("frame_size") = py::int_(5120);
    self.attr("last_activity") = py::none();
    self.attr("logger") = orvane::transcriber_logger(globals, kLog);
    // Beyond the record above: the wait bounds, the connection whose results
    // `fragments` holds, and the locks that keep readers consistent.
    self.attr("open_wait_limit") = py::float_(kOpenWaitLimit);
    // wait_bounded reads the limit from the instance when a wait starts, so a changed attribute
    // applies from the next wait on.
    self.attr("close_wait_limit") = py::float_(kCloseWaitLimit);
    // None means that no client owns `fragments`, so the first client takes the list over without
    // archiving it.
    self.attr("fragments_connection") = py::none();
    // Archiving extends one list and then replaces the other; a reader without this lock could see
    // the same texts in both.
    self.attr("fragments_lock") = threading.attr("Lock")();
    // Released before the host's put runs, because that put may poll again and would block on a
    // lock its own thread holds.
    self.attr("notice_lock") = threading.attr("Lock")();
    // The threads start last: they run at once on this instance and may read any attribute set
    // above.
    orvane::start_daemon_thread(threading, self.attr("send_trigger"));
    orvane::start_daemon_thread(threading, self.attr("send_audio_loop"));
    return py::none();
}

py::object stream_transcription(const Call& call) {
    py::handle self = call.self();
    // Read on every call; chunks that arrive while it is false are dropped, not kept for later.
    if (!truth(self.attr("enabled"))) return py::none();
    py::handle audio = call.arg("audio");
    log(call, Level::progress, "Received an audio chunk of %s bytes", py::len(audio));
    // The queue has no size limit, so this does not block the host. It holds the object itself, so
    // a mutable buffer must not be reused after the call.
    self.attr("audio_queue").attr("put")(audio);
    return py::none();
}

void define_transcriber(py::module_ m) {
    py::object cls = orvane::make_class(m, "XFStreamTranscriber");
    orvane::def_method<transcriber_init>(cls, m, "__init__",
                                         {{"self"}, {"app_id"}, {"api_key"}, {"api_secret"}, {"enabled"}});
    orvane::def_method<valify_ws>(cls, m, "valify_ws", {{"self"}});
    orvane::def_method<start_new_ws>(cls, m, "start_new_ws", {{"self"}});
    orvane::def_method<stream_transcription>(cls, m, "stream_transcription",
                                             {{"self"}, {"audio"}, {"language", "'zh_cn'"}});
    orvane::def_method<close_ws>(cls, m, "close_ws", {{"self"}, {"connection"}});
    orvane::def_method<on_message>(cls, m, "on_message", {{"self"}, {"connection"}, {"message"}});
    orvane::def_method<on_error>(cls, m, "on_error", {{"self"}, {"connection"}, {"error"}});
    // Takes no close code or reason: _library_on_close drops them, and _run_connection calls this
    // directly when the client skipped its callback.
    orvane::def_method<on_close>(cls, m, "on_close", {{"self"}, {"connection"}});
    orvane::def_method<on_open>(cls, m, "on_open", {{"self"}, {"connection"}});
    orvane::def_method<send_audio_loop>(cls, m, "send_audio_loop", {{"self"}});
    orvane::def_method<_send_audio_loop_>(cls, m, "_send_audio_loop_", {{"self"}});
    orvane::def_method<send_audio_frame>(cls, m, "send_audio_frame", {{"self"}, {"frame"}});
    orvane::def_method<get_sentences>(cls, m, "get_sentences", {{"self"}});
    orvane::def_method<send_trigger>(cls, m, "send_trigger", {{"self"}});
    orvane::def_method<manual_end_sentence>(cls, m, "manual_end_sentence", {{"self"}});
    orvane::def_method<process_statements>(cls, m, "process_statements", {{"self"}, {"fragment_list"}});
    orvane::Globals(m).set("XFStreamTranscriber", cls);
}

}  // namespace
}  // namespace pellora

// The method bodies look these imports up by name when they run, so a missing one, such as
// `socket` for abort_connection, shows only then.
ORVANE_MODULE(pellora, m) {
    orvane::import_module(m, "websocket");
    orvane::import_module(m, "time");
    orvane::import_module(m, "base64");
    orvane::import_module(m, "json");
    orvane::import_from(m, "datetime", {"datetime", "timedelta"});
    orvane::import_from(m, "orvane_lib.voice_dictation.marquel", {"Ws_Param"});
    orvane::import_module(m, "ssl");
    orvane::import_from(m, "urllib.parse", {"urlsplit"});
    orvane::import_from(m, "queue", {"Queue", "Empty"});
    orvane::import_module(m, "threading");
    orvane::import_from(m, "orvane_host.iflytek_config", {"silence_timeout"});
    orvane::import_from(m, "orvane_host.logs", {"logger_factory"});
    // For stopping connections: at interpreter exit, and when one overruns a wait.
    orvane::import_module(m, "socket");
    orvane::import_module(m, "functools");
    orvane::import_module(m, "atexit");

    const orvane::Globals globals(m);
    orvane::bind_frame_statuses(globals);
    globals.set("END_MARKER", py::str("__END_OF_DICTATION__"));
    // Maps each running client to its transcriber. start_new_ws adds the entry before the thread
    // starts, and _run_connection removes it once the run loop returns.
    globals.set("_live_connections", py::dict());
    // The ints of the sentence pairs, kept from poll to poll.
    globals.set("_sentence_indexes", pellora::new_index_ints());

    pellora::define_transcriber(m);
    orvane::def_function<pellora::save_backup>(m, "save_backup", {{"chunk_list"}, {"audio"}});
    orvane::def_function<pellora::_process_statements>(m, "_process_statements", {{"fragment_list"}});
    orvane::def_function<pellora::count_chinese_and_words>(m, "count_chinese_and_words", {{"text"}});
    orvane::def_function<pellora::_run_connection>(m, "_run_connection", {{"transcriber"}, {"connection"}});
    // start_new_ws binds only `transcriber` through functools.partial and the client passes the
    // rest by position, so the order of these parameters matters.
    orvane::def_function<pellora::_library_on_close>(
        m, "_library_on_close", {{"transcriber"}, {"connection"}, {"close_status_code"}, {"close_msg"}});
    orvane::def_function<pellora::_close_live_connections>(m, "_close_live_connections", {});
    // Must follow the definition of _close_live_connections, which is looked up here and not at
    // exit.
    globals.get("atexit").attr("register")(globals.get("_close_live_connections"));
}
