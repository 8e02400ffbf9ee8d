// cumulet: streams the host's audio to Tencent's real-time speech recognition
// through its SDK and keeps the recognised sentences of every run.
//
// This file: the module's names, the silence clip, the listener adapter and
// the transcriber's construction. The other methods live beside it, by topic.
#include "cumulet.hpp"

#include "common/logging.hpp"
#include "common/module.hpp"
#include "common/operations.hpp"
#include "common/waits.hpp"

namespace cumulet {

py::object logger_of(const orvane::Call& call) { return call.self().attr("logger"); }

py::object now(const orvane::Globals& globals) { return globals.get("datetime").attr("now")(); }

void clear_stamps(py::handle self) {
    self.attr("trigger_stamp") = py::none();
    self.attr("close_stamp") = py::none();
}

bool recognizer_running(const orvane::Call& call) {
    if (call.self().attr("recognizer").is_none()) return false;
    return orvane::compare(call.self().attr("recognizer").attr("status"), call.globals().get("OPENED"), Py_EQ);
}

}  // namespace cumulet

namespace {

namespace py = pybind11;
using namespace pybind11::literals;
using orvane::Level;
using orvane::log;

// An application bundler unpacks the package's data files under this
// attribute of `sys`; without it the data sit below the working directory.
constexpr const char* kBundleAttribute = "_MEIPASS";
constexpr const char* kSilenceClip = "orvane_lib/voice_dictation/silence.wav";

constexpr const char* kLoggerName = "tencent_transcriber";
// Microseconds, so that two transcribers made within one second log apart.
constexpr const char* kStartTimeFormat = "%Y%m%d_%H%M%S_%f";
constexpr const char* kLogPrefix = "tencent_stream_";
constexpr const char* kLogSuffix = "_asr_log";

py::object get_resource_path(const orvane::Call& call) {
    const orvane::Globals globals = call.globals();
    py::object base;
    const bool bundled = orvane::catch_all([&] { base = globals.get("sys").attr(kBundleAttribute); }, [](py::str) {});
    if (!bundled) base = globals.get("os").attr("path").attr("abspath")(".");
    return globals.get("os").attr("path").attr("join")(base, call[0]);
}

py::object generate_silence(const orvane::Call& call) {
    const orvane::Globals globals = call.globals();
    py::object path = globals.get("get_resource_path")(kSilenceClip);
    py::object audio;
    orvane::with_block(globals.get("wave").attr("open")(path, "rb"), [&](py::handle clip) {
        py::object sample_width = clip.attr("getsampwidth")();
        py::object frame_rate = clip.attr("getframerate")();
        py::object channels = clip.attr("getnchannels")();
        py::object frames = clip.attr("readframes")(clip.attr("getnframes")());
        // The bytes, not the segment: a segment measures and slices in milliseconds.
        audio = globals.get("AudioSegment")(frames, "sample_width"_a = sample_width, "frame_rate"_a = frame_rate,
                                            "channels"_a = channels)
                    .attr("raw_data");
    });
    return audio;
}

// The listener adapter: hands each SDK callback to its owner's method of the
// same name.

py::object listener_init(const orvane::Call& call) {
    call.self().attr("owner") = call[1];
    return py::none();
}

py::object on_recognition_start(const orvane::Call&) { return py::none(); }

template <const char* Name>
py::object forward(const orvane::Call& call) {
    call.self().attr("owner").attr(Name)(call[1]);
    return py::none();
}

constexpr char kSentenceBegin[] = "on_sentence_begin";
constexpr char kResultChange[] = "on_recognition_result_change";
constexpr char kSentenceEnd[] = "on_sentence_end";
constexpr char kRecognitionComplete[] = "on_recognition_complete";
constexpr char kFail[] = "on_fail";

py::object define_listener(py::module_ m) {
    py::object cls = orvane::make_class(m, "TencentSpeechRecognitionListener",
                                        py::make_tuple(orvane::Globals(m).get("SpeechRecognitionListener")));
    orvane::def_method<listener_init>(cls, m, "__init__", {{"self"}, {"owner"}});
    orvane::def_method<on_recognition_start>(cls, m, "on_recognition_start", {{"self"}, {"response"}});
    orvane::def_method<forward<kSentenceBegin>>(cls, m, kSentenceBegin, {{"self"}, {"response"}});
    orvane::def_method<forward<kResultChange>>(cls, m, kResultChange, {{"self"}, {"response"}});
    orvane::def_method<forward<kSentenceEnd>>(cls, m, kSentenceEnd, {{"self"}, {"response"}});
    orvane::def_method<forward<kRecognitionComplete>>(cls, m, kRecognitionComplete, {{"self"}, {"response"}});
    orvane::def_method<forward<kFail>>(cls, m, kFail, {{"self"}, {"response"}});
    return cls;
}

py::object transcriber_init(const orvane::Call& call) {
    py::handle self = call.self();
    const orvane::Globals globals = call.globals();
    self.attr("app_id") = call[1];
    self.attr("credential_id") = call[2];
    self.attr("credential_key") = call[3];
    self.attr("engine_model") = call[4];
    self.attr("enabled") = call[5];
    self.attr("recognizer") = py::none();
    self.attr("run_lock") = globals.get("threading").attr("Lock")();
    self.attr("sentences") = py::list();
    self.attr("sentence_lock") = globals.get("threading").attr("Lock")();
    self.attr("sentence_offset") = py::int_(0);
    self.attr("notifier") = py::none();
    self.attr("trigger_stamp") = py::none();
    self.attr("close_stamp") = py::none();
    self.attr("keyterm_list") = py::list();
    self.attr("replace_map") = py::dict();
    py::object start_time = cumulet::now(globals).attr("strftime")(kStartTimeFormat);
    py::object second_text = py::str(kLogPrefix) + start_time + py::str(kLogSuffix);
    self.attr("logger") = globals.get("logger_factory")(kLoggerName, second_text);
    self.attr("silence_audio") = globals.get("generate_silence")();
    log(self.attr("logger"), Level::progress, "Tencent transcriber created");
    orvane::start_daemon_thread(globals.get("threading"), self.attr("send_trigger"));
    orvane::start_daemon_thread(globals.get("threading"), self.attr("actively_close"));
    return py::none();
}

py::object define_transcriber(py::module_ m) {
    py::object cls = orvane::make_class(m, "TencentStreamTranscriber");
    orvane::def_method<transcriber_init>(
        cls, m, "__init__",
        {{"self"}, {"app_id"}, {"credential_id"}, {"credential_key"}, {"engine_model"}, {"enabled"}});
    cumulet::define_run_methods(cls, m);
    cumulet::define_intake_methods(cls, m);
    cumulet::define_callback_methods(cls, m);
    cumulet::define_store_methods(cls, m);
    cumulet::define_loop_methods(cls, m);
    cumulet::define_keyterm_methods(cls, m);
    return cls;
}

}  // namespace

ORVANE_MODULE(cumulet, m) {
    orvane::import_module(m, "time");
    orvane::import_module(m, "sys");
    orvane::import_module(m, "threading");
    orvane::import_module(m, "re");
    orvane::import_from(m, "datetime", {"datetime", "timedelta"});
    orvane::import_from(m, "orvane_host.tencent_config", {"silence_timeout"});
    orvane::import_module(m, "wave");
    orvane::import_module(m, "copy");
    orvane::import_module(m, "os.path");
    orvane::import_from(m, "asr.speech_recognizer",
                        {"Credential", "SpeechRecognitionListener", "SpeechRecognizer", "OPENED"});
    orvane::import_from(m, "pydub", {"AudioSegment"});
    orvane::import_from(m, "orvane_host.logs", {"logger_factory"});

    m.add_object("SLICE_BYTES", py::int_(3200));

    orvane::def_function<get_resource_path>(m, "get_resource_path", {{"relative_path"}},
                                            "Path of a resource file below the resource base directory.");
    orvane::def_function<generate_silence>(m, "generate_silence", {}, "The silence clip's audio bytes.");
    m.add_object("TencentSpeechRecognitionListener", define_listener(m));
    m.add_object("TencentStreamTranscriber", define_transcriber(m));
    cumulet::define_exec_replace_words(m);
}
