// cumulet: streams the host's audio to Tencent's real-time speech recognition
// through its SDK and keeps the recognised sentences of every run.
//
// This file: the module's names, the silence clip, the listener adapter and
// the transcriber's construction. The other methods live beside it, by topic.
#include "common/module.hpp"
#include "common/waits.hpp"
#include "cumulet_internal.hpp"
#include "dictation/transcriber_log.hpp"

namespace py = pybind11;

namespace cumulet {
namespace {

using namespace pybind11::literals;

// An application bundler unpacks the package's data files under this
// attribute of `sys`; without it the data sit below the working directory.
constexpr const char* kBundleAttribute = "_MEIPASS";
constexpr const char* kSilenceClip = "orvane_lib/voice_dictation/silence.wav";

// Microseconds in the time, so that two transcribers made within one second
// log apart.
constexpr orvane::TranscriberLog kLog{"tencent_transcriber", "tencent_stream_", "%Y%m%d_%H%M%S_%f", "_asr_log"};

py::object get_resource_path(const Call& call) {
    const orvane::Globals globals = call.globals();
    py::object base;
    if (orvane::suppress([&] { base = globals.get("sys").attr(kBundleAttribute); })) {
        base = globals.get("os").attr("path").attr("abspath")(".");
    }
    return globals.get("os").attr("path").attr("join")(base, call.arg("relative_path"));
}

py::object generate_silence(const Call& call) {
    const orvane::Globals globals = call.globals();
    py::object path = globals.get("get_resource_path")(kSilenceClip);
    py::object audio;
    orvane::with_block(globals.get("wave").attr("open")(path, "rb"), [&](py::handle clip) {
        py::object sample_width = clip.attr("getsampwidth")();
        py::object frame_rate = clip.attr("getframerate")();
        py::object channels = clip.attr("getnchannels")();
        py::object frames = clip.attr("readframes")(clip.attr("getnframes")());
        // The bytes, not the segment: a segment measures and slices in milliseconds.
        audio = globals
                    .get("AudioSegment")(frames, "sample_width"_a = sample_width, "frame_rate"_a = frame_rate,
                                         "channels"_a = channels)
                    .attr("raw_data");
    });
    return audio;
}

// The listener adapter: hands each SDK callback to its owner's method of the
// same name while its recognizer (set by `start`) is the owner's current one
// (`forward`).

py::object listener_init(const Call& call) {
    call.self().attr("owner") = call.arg("owner");
    call.self().attr("recognizer") = py::none();
    return py::none();
}

py::object on_recognition_start(const Call&) { return py::none(); }

// The callbacks that `forward` serves, in the class's order.
constexpr const char* kForwardedCallbacks[] = {"on_sentence_begin", "on_recognition_result_change", "on_sentence_end",
                                               "on_recognition_complete", "on_fail"};

py::object define_listener(py::module_ m) {
    py::object cls = orvane::make_class(m, "TencentSpeechRecognitionListener",
                                        py::make_tuple(orvane::Globals(m).get("SpeechRecognitionListener")));
    orvane::def_method<listener_init>(cls, m, "__init__", {{"self"}, {"owner"}});
    orvane::def_method<on_recognition_start>(cls, m, "on_recognition_start", {{"self"}, {"response"}});
    for (const char* name : kForwardedCallbacks) orvane::def_method<forward>(cls, m, name, {{"self"}, {"response"}});
    return cls;
}

py::object transcriber_init(const Call& call) {
    py::handle self = call.self();
    const orvane::Globals globals = call.globals();
    self.attr("app_id") = call.arg("app_id");
    self.attr("credential_id") = call.arg("credential_id");
    self.attr("credential_key") = call.arg("credential_key");
    self.attr("engine_model") = call.arg("engine_model");
    self.attr("enabled") = call.arg("enabled");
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
    self.attr("logger") = orvane::transcriber_logger(globals, kLog);
    self.attr("silence_audio") = globals.get("generate_silence")();
    log(call, Level::progress, "Tencent transcriber created");
    orvane::start_daemon_thread(globals.get("threading"), self.attr("send_trigger"));
    orvane::start_daemon_thread(globals.get("threading"), self.attr("actively_close"));
    return py::none();
}

py::object define_transcriber(py::module_ m) {
    py::object cls = orvane::make_class(m, "TencentStreamTranscriber");
    orvane::def_method<transcriber_init>(
        cls, m, "__init__",
        {{"self"}, {"app_id"}, {"credential_id"}, {"credential_key"}, {"engine_model"}, {"enabled"}});
    orvane::def_method<try_start>(cls, m, "try_start", {{"self"}});
    orvane::def_method<start>(cls, m, "start", {{"self"}});
    orvane::def_method<stop>(cls, m, "stop", {{"self"}});
    orvane::def_method<stream_transcription>(cls, m, "stream_transcription",
                                             {{"self"}, {"audio"}, {"tag_a"}, {"tag_b"}});
    orvane::def_method<_stream_transcription_>(cls, m, "_stream_transcription_",
                                               {{"self"}, {"audio"}, {"tag_a"}, {"tag_b"}});
    orvane::def_method<on_sentence_begin>(cls, m, "on_sentence_begin", {{"self"}, {"response"}});
    orvane::def_method<on_sentence_end>(cls, m, "on_sentence_end", {{"self"}, {"response"}});
    orvane::def_method<on_recognition_result_change>(cls, m, "on_recognition_result_change", {{"self"}, {"response"}});
    orvane::def_method<on_recognition_complete>(cls, m, "on_recognition_complete", {{"self"}, {"response"}});
    orvane::def_method<on_fail>(cls, m, "on_fail", {{"self"}, {"response"}});
    orvane::def_method<update_sentences>(cls, m, "update_sentences",
                                         {{"self"}, {"index"}, {"text"}, {"final", "False"}});
    orvane::def_method<get_sentences>(cls, m, "get_sentences", {{"self"}});
    orvane::def_method<send_trigger>(cls, m, "send_trigger", {{"self"}});
    orvane::def_method<actively_close>(cls, m, "actively_close", {{"self"}});
    orvane::def_method<set_keyterm_list>(cls, m, "set_keyterm_list", {{"self"}, {"words"}, {"replace_map"}});
    return cls;
}

}  // namespace
}  // namespace cumulet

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

    const orvane::Globals globals(m);
    globals.set("SLICE_BYTES", py::int_(3200));

    orvane::def_function<cumulet::get_resource_path>(m, "get_resource_path", {{"relative_path"}},
                                                     "Path of a resource file below the resource base directory.");
    orvane::def_function<cumulet::generate_silence>(m, "generate_silence", {}, "The silence clip's audio bytes.");
    globals.set("TencentSpeechRecognitionListener", cumulet::define_listener(m));
    globals.set("TencentStreamTranscriber", cumulet::define_transcriber(m));
    orvane::def_function<cumulet::exec_replace_words>(
        m, "exec_replace_words", {{"text"}, {"replace_map"}},
        "The text with every replacement word of the map replaced by its key term.");
}
