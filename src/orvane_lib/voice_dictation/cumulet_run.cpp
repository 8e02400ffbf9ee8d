// cumulet: recognition runs (their start, the callbacks handed on to the
// transcriber, their ends), audio intake, the silence trigger, the idle close
// and the key-term list.
#include <cstring>

#include "common/errors.hpp"
#include "cumulet_internal.hpp"

namespace cumulet {
namespace {

// The service's published form of a key-term list: term|weight,term|weight.
constexpr const char* kKeytermSuffix = "|10";
// It is written before each term but the first, so the text has no leading or trailing comma.
constexpr const char* kKeytermSeparator = ",";

// try_start's wait for the recognizer to open: a status that turns to an
// error without any callback would otherwise hold run_lock for ever.
constexpr int kOpenPolls = 500;
// 500 polls of 0.01 s let try_start pause for about 5 seconds in total before it gives up.
constexpr double kOpenPollSeconds = 0.01;

constexpr double kStopPollSeconds = 0.1;
constexpr double kStopLimitSeconds = 3.0;
constexpr double kWritePauseSeconds = 0.006;
// set_keyterm_list keeps the first 109 terms: one more than the editor allows.
constexpr std::size_t kKeytermsKept = 109;
constexpr double kCompletePauseSeconds = 0.01;

constexpr double kTriggerStepSeconds = 0.1;
constexpr double kCloseStepSeconds = 1.0;
// Compared with the age of close_stamp. As close_cycle looks about once a second, the close can
// come up to about a second later than this.
constexpr double kIdleLimitSeconds = 6.0;
// The rest after a cycle has acted, and also after a cycle that ended in an error.
constexpr double kRestSeconds = 3.0;

constexpr const char* kMessage = "message";
constexpr const char* kDefaultMessage = "no message from the service";
// The notice method of the host's notifier.
constexpr const char* kNotice = "emit";

// The hand-over offered on this thread and not yet claimed, and the method
// it is offered to.
thread_local Handover* offered = nullptr;
thread_local const char* offered_to = nullptr;

}  // namespace

// --- callbacks handed on, and the guard of their steps ---

Handover::Handover(py::object owner, py::object recognizer)
    : owner_(std::move(owner)), recognizer_(std::move(recognizer)) {}

bool Handover::run_current() const { return ended_its_run_ || owner_.attr("recognizer").ptr() == recognizer_.ptr(); }

Offer::Offer(Handover* handover, const char* method) : outer_(offered), outer_method_(offered_to) {
    offered = handover;
    offered_to = method;
}

Offer::~Offer() {
    offered = outer_;
    offered_to = outer_method_;
}

Handover* claim_handover(const Call& call) {
    Handover* handover = offered;
    if (handover == nullptr || handover->owner_.ptr() != call.self().ptr()) return nullptr;
    if (std::strcmp(offered_to, call.name()) != 0) return nullptr;
    offered = nullptr;
    offered_to = nullptr;
    return handover;
}

RunGuard::RunGuard(py::handle self, Handover* handover)
    : hold_(self.attr("sentence_lock")),
      self_(self),
      handover_(handover),
      current_(handover == nullptr || handover->run_current()) {}

bool RunGuard::current() const {
    if (!current_) handover_->ignore();
    return current_;
}

void RunGuard::end_run(py::handle next) const {
    self_.attr("recognizer") = next;
    if (handover_ != nullptr) handover_->ended_its_run_ = true;
}

namespace {

py::object now(const orvane::Globals& globals) { return globals.get("datetime").attr("now")(); }

void clear_stamps(py::handle self) {
    self.attr("trigger_stamp") = py::none();
    self.attr("close_stamp") = py::none();
}

// Arms both background loops: trigger_cycle and close_cycle measure age from these stamps, and a
// stamp of None means there is nothing to do.
void stamp_now(const Call& call) {
    call.self().attr("trigger_stamp") = now(call.globals());
    call.self().attr("close_stamp") = now(call.globals());
}

bool recognizer_running(const Call& call) {
    if (call.self().attr("recognizer").is_none()) return false;
    return orvane::equals(call.self().attr("recognizer").attr("status"), call.globals().get("OPENED"));
}

// A recognizer is there and has not opened yet: try_start waits for it.
bool recognizer_still_opening(const Call& call) {
    // A run that failed while opening lands here too: on_fail sets the recognizer to None, which
    // ends the wait in try_start at once.
    if (call.self().attr("recognizer").is_none()) return false;
    return orvane::compare(call.self().attr("recognizer").attr("status"), call.globals().get("OPENED"), Py_NE);
}

// Writes `audio` to the current recognizer in SLICE_BYTES slices, reading
// `recognizer` anew for each; pauses `pause_seconds` after each write when
// it is above 0.
void write_slices(const Call& call, py::handle audio, double pause_seconds) {
    py::object step = call.globals().get("SLICE_BYTES");
    for (py::handle offset : orvane::range(0, py::len(audio), step)) {
        py::object end = orvane::add(offset, step);
        call.self().attr("recognizer").attr("write")(orvane::get_slice(audio, offset, end));
        if (pause_seconds > 0) orvane::pause(call.globals(), pause_seconds);
    }
}

// term|weight,term|weight. A term that is a text goes as it stands (join
// takes a str subclass's characters, not its __str__); any other its str().
py::object keyterm_text(py::handle keyterms) {
    // Two terms "alpha" and "beta" give the pieces alpha, |10, a comma, beta, |10, joined to
    // "alpha|10,beta|10".
    py::list pieces;
    for (py::handle term : keyterms) {
        if (py::len(pieces) > 0) pieces.append(py::str(kKeytermSeparator));
        pieces.append(PyUnicode_Check(term.ptr()) ? py::reinterpret_borrow<py::object>(term) : py::str(term));
        pieces.append(py::str(kKeytermSuffix));
    }
    return py::str("").attr("join")(pieces);
}

// Makes `recognizer` the current one, that of `listener` too, and places
// the new run behind every entry that is final or ever was. A run that ended
// without completing (a failure, a stop that gave up, a replaced recognizer)
// left the offset where that run began: the next run takes the place of its
// entries that never became final (never announced), and of none that did.
void begin_run(py::handle self, py::handle recognizer, py::handle listener) {
    RunGuard guard(self, nullptr);
    guard.end_run(recognizer);
    listener.attr("recognizer") = recognizer;
    py::object sentences = self.attr("sentences");
    py::object behind = self.attr("sentence_offset");
    py::int_ ever_final(final_end(self));
    if (orvane::compare(ever_final, behind, Py_GT)) behind = ever_final;
    for (auto i = static_cast<Py_ssize_t>(py::len(sentences)) - 1; i >= 0; --i) {
        if (orvane::compare(py::int_(i), behind, Py_LT)) break;
        if (truth(sentences[py::int_(i)][py::int_(kFinal)])) {
            behind = py::int_(i + 1);
            break;
        }
    }
    self.attr("sentence_offset") = behind;
    // Gone, so that the next run's completion cannot take a stale entry for
    // its own last sentence.
    orvane::del_item(sentences, py::slice(behind, py::none(), py::none()));
}

void start_recognizer(const Call& call) {
    py::handle self = call.self();
    const orvane::Globals globals = call.globals();
    py::object credential = globals.get("Credential")(self.attr("credential_id"), self.attr("credential_key"));
    py::object listener = globals.get("TencentSpeechRecognitionListener")(self);
    // The recognizer is stored on self and on the listener before it is started, because the
    // service callbacks and the wait in try_start both look it up there.
    begin_run(self,
              globals.get("SpeechRecognizer")(self.attr("app_id"), credential, self.attr("engine_model"), listener),
              listener);
    // Raw PCM (the SDK's default is speex), voice detection, digits as numbers, no filler words.
    self.attr("recognizer").attr("set_voice_format")(1);
    self.attr("recognizer").attr("set_need_vad")(1);
    self.attr("recognizer").attr("set_convert_num_mode")(1);
    self.attr("recognizer").attr("set_filter_modal")(1);
    log(call, Level::progress, "Key-term list of the new run: %s", self.attr("keyterm_list"));
    py::object keyterms = self.attr("keyterm_list");
    // None is tested first, since len(None) would raise. With no terms the recognizer gets no list
    // at all.
    if (!keyterms.is_none() && py::len(keyterms) > 0) {
        py::object text = keyterm_text(keyterms);
        log(call, Level::detail, "Key-term text to send: %s; replace map: %s", text, self.attr("replace_map"));
        self.attr("recognizer").attr("set_hotword_list")(text);
    }
    self.attr("recognizer").attr("start")();
    log(call, Level::progress, "Recognizer started");
}

void stop_recognizer(const Call& call) {
    py::handle self = call.self();
    if (self.attr("recognizer").is_none() || self.attr("recognizer").attr("ws").is_none()) {
        log(call, Level::progress, "No recognizer to stop");
        return;
    }
    self.attr("recognizer").attr("stop")();
    log(call, Level::progress, "Recognizer stop requested");
    // Counted as a double by repeated addition: it first passes the limit after the 30th pause.
    double waited = 0.0;
    while (!self.attr("recognizer").is_none()) {
        orvane::pause(call.globals(), kStopPollSeconds);
        waited += kStopPollSeconds;
        if (waited > kStopLimitSeconds) {
            RunGuard(self, nullptr).end_run(py::none());  // under sentence_lock, as every end of a run
            log(call, Level::progress, "Recognizer did not report its end; dropped it");
            return;
        }
    }
    log(call, Level::progress, "Recognition run ended");
}

// --- silence trigger and idle close ---

// The age of `stamp` is below `limit` (a duration).
bool younger_than(const orvane::Globals& globals, py::handle stamp, py::handle limit) {
    py::object age = orvane::subtract(now(globals), stamp);
    // The comparison is strict: a stamp whose age equals the limit is old enough to act on.
    return orvane::compare(age, limit, Py_LT);
}

py::object seconds(const orvane::Globals& globals, py::handle value) {
    return globals.get("timedelta")(py::arg("seconds") = value);
}

// One step of the silence trigger: when no audio has come for a while, it feeds silence_audio to
// the running recognizer, once per gap in the audio.
void trigger_cycle(const Call& call) {
    py::handle self = call.self();
    const orvane::Globals globals = call.globals();
    orvane::pause(globals, kTriggerStepSeconds);
    // Read once into a local, so that a stamp cleared meanwhile cannot turn into None between the
    // test and the subtraction.
    py::object stamp = self.attr("trigger_stamp");
    if (stamp.is_none()) return;
    // Twice the configured timeout plus 0.2 s: a silence_timeout of 1 gives 2.2 s. It is read on
    // each cycle, so a changed setting counts from the next one.
    py::object delay = orvane::add(orvane::multiply(py::int_(2), globals.get("silence_timeout")), py::float_(0.2));
    if (younger_than(globals, stamp, seconds(globals, delay))) return;
    log(call, Level::progress, "Silence trigger fires");
    orvane::catch_logged(call, Level::error, "Silence feed failed: %s", [&] {
        {
            // The lock keeps the silence from mixing with the slices of a host chunk, and the run
            // is checked under it because it may have ended since the stamp was set.
            orvane::LockGuard hold(self.attr("run_lock"));
            if (recognizer_running(call)) write_slices(call, self.attr("silence_audio"), 0);
        }
        // Disarms the trigger until the next chunk stamps it again. If the feed throws, this line
        // is skipped and the feed is tried again after the rest.
        self.attr("trigger_stamp") = py::none();
    });
    log(call, Level::progress, "Silence trigger done");
    orvane::pause(globals, kRestSeconds);
}

void close_cycle(const Call& call) {
    py::handle self = call.self();
    const orvane::Globals globals = call.globals();
    orvane::pause(globals, kCloseStepSeconds);
    py::object stamp = self.attr("close_stamp");
    if (stamp.is_none()) return;
    if (younger_than(globals, stamp, seconds(globals, py::float_(kIdleLimitSeconds)))) return;
    orvane::catch_logged(call, Level::error, "Idle close failed: %s", [&] {
        log(call, Level::progress, "Audio idle; closing the recognition run");
        // Cleared before the stop, so that the trigger does not start feeding silence into a run
        // that is being closed.
        self.attr("trigger_stamp") = py::none();
        // Called without run_lock held, since stop takes it itself.
        self.attr("stop")();
        self.attr("close_stamp") = py::none();
    });
    orvane::pause(globals, kRestSeconds);
}

// Runs `cycle` for ever. An error outside the cycle's own guarded block (a
// setting that is no number, a failing clock) is logged and the loop rests
// as after acting, so the loop lives as long as the process.
[[noreturn]] void loop(const Call& call, void (*cycle)(const Call&), const char* error_text) {
    for (;;) {
        if (!orvane::catch_logged(call, Level::error, error_text, [&] { cycle(call); })) {
            orvane::pause(call.globals(), kRestSeconds);
        }
    }
}

}  // namespace

void notify(py::handle notifier, py::handle index) {
    if (!notifier.is_none()) notifier.attr(kNotice)(index);
}

// --- recognition run ---

py::object try_start(const Call& call) {
    // Check, start and wait form one step under the lock, so two threads cannot both find no
    // recognizer and start one each.
    orvane::LockGuard hold(call.self().attr("run_lock"));
    if (recognizer_running(call)) return py::none();
    log(call, Level::progress, "Recognizer start needed");
    // start logs its errors and does not raise them, so returning from here is no proof of a
    // running recognizer; _stream_transcription_ checks again.
    call.self().attr("start")();
    for (int polls = 0; recognizer_still_opening(call); ++polls) {
        if (polls == kOpenPolls) {
            log(call, Level::error, "Recognizer did not open in time");
            return py::none();
        }
        orvane::pause(call.globals(), kOpenPollSeconds);
    }
    log(call, Level::progress, "Recognizer start finished");
    return py::none();
}

// Takes no lock of its own; try_start calls it with run_lock held.
py::object start(const Call& call) {
    orvane::catch_logged(call, Level::error, "Recognizer start failed: %s", [&] { start_recognizer(call); });
    return py::none();
}

py::object stop(const Call& call) {
    // Held through the whole wait for the run's end, about 3 seconds at most, so audio intake and
    // the silence feed wait until the old run is gone.
    orvane::LockGuard hold(call.self().attr("run_lock"));
    orvane::catch_logged(call, Level::error, "Recognizer stop failed: %s", [&] { stop_recognizer(call); });
    return py::none();
}

// The body of every callback but the first: the callback's name is the
// owner's method it calls.
py::object forward(const Call& call) {
    py::handle self = call.self();
    py::object owner = self.attr("owner");
    Handover handover(owner, self.attr("recognizer"));
    // A recognizer that failed, was given up or was replaced may still call
    // back: its run is over, and the store, the offset and the notices
    // belong to the run after it. This first look, without the lock, spares
    // a late callback its work; its steps ask again under the lock, for a
    // run that ends meanwhile.
    if (handover.run_current()) {
        Offer offer(&handover, call.name());
        owner.attr(call.name())(call.arg("response"));
    } else {
        handover.ignore();
    }
    if (handover.ignored()) {
        log(owner.attr("logger"), Level::progress, "Ignored %s of an ended recognition run", py::str(call.name()));
    }
    return py::none();
}

py::object on_recognition_complete(const Call& call) {
    py::handle self = call.self();
    Handover* run = claim_handover(call);
    orvane::catch_logged(call, Level::error, "Recognition complete failed: %s", [&] {
        py::object last_index;
        {
            RunGuard guard(self, run);
            if (!guard.current()) return;
            clear_stamps(self);
            guard.end_run(py::none());
            py::object sentences = self.attr("sentences");
            if (py::len(sentences) == 0) return;
            self.attr("sentence_offset") = py::int_(py::len(sentences));
            last_index = py::int_(py::len(sentences) - 1);
        }
        orvane::pause(call.globals(), kCompletePauseSeconds);
        py::object notifier = self.attr("notifier");
        if (notifier.is_none()) return;
        {
            // The run's own last sentence (a run started during the pause
            // writes behind it): the run this callback ended, so still its own.
            RunGuard guard(self, run);
            if (!guard.current()) return;
            py::object last = self.attr("sentences")[last_index];
            if (truth(last[py::int_(kFinal)])) return;
            last[py::int_(kFinal)] = py::bool_(true);
        }
        notify(notifier, last_index);
    });
    return py::none();
}

py::object on_fail(const Call& call) {
    py::handle self = call.self();
    Handover* run = claim_handover(call);
    orvane::catch_logged(call, Level::error, "Recognition failure handling failed: %s", [&] {
        {
            RunGuard guard(self, run);
            if (!guard.current()) return;
            clear_stamps(self);
            guard.end_run(py::none());
        }
        py::object message = call.arg("response").attr("get")(kMessage, kDefaultMessage);
        log(call, Level::error, "Recognition failed: %s", message);
    });
    return py::none();
}

// --- audio intake ---

py::object stream_transcription(const Call& call) {
    py::handle audio = call.arg("audio"), tag_a = call.arg("tag_a"), tag_b = call.arg("tag_b");
    // Whatever goes wrong with a chunk is logged here and does not reach the host.
    orvane::catch_logged(call, Level::progress, "Audio chunk not taken: %s", [&] {
        if (!truth(call.self().attr("enabled"))) return;
        log(call, Level::progress, "Audio chunk from the host, tag_a: %s, tag_b: %s", tag_a, tag_b);
        call.self().attr("_stream_transcription_")(audio, tag_a, tag_b);
    });
    return py::none();
}

py::object _stream_transcription_(const Call& call) {
    py::handle tag_a = call.arg("tag_a"), tag_b = call.arg("tag_b");
    // Stamped before the start attempt, so that the idle close does not act on an old stamp while
    // the recognizer opens.
    stamp_now(call);
    // try_start takes and releases run_lock itself, so it comes before the lock below.
    call.self().attr("try_start")();
    log(call, Level::progress, "Recognizer ready check done");
    orvane::LockGuard hold(call.self().attr("run_lock"));
    log(call, Level::progress, "Audio chunk inside run lock, tag_a: %s, tag_b: %s", tag_a, tag_b);
    stamp_now(call);
    // The start may have failed, or the run may have ended between the two holds of the lock.
    if (!recognizer_running(call)) {
        log(call, Level::error, "No running recognizer; audio chunk dropped");
        return py::none();
    }
    write_slices(call, call.arg("audio"), kWritePauseSeconds);
    log(call, Level::progress, "Audio chunk written to SDK, tag_a: %s; tag_b: %s", tag_a, tag_b);
    // Writing is paced and takes time, so silence is counted from the end of the chunk, not from
    // its arrival.
    stamp_now(call);
    return py::none();
}

// --- silence trigger and idle close ---

py::object send_trigger(const Call& call) { loop(call, trigger_cycle, "Silence trigger cycle failed: %s"); }

// Like send_trigger it does not return, so each of the two needs a thread of its own.
py::object actively_close(const Call& call) { loop(call, close_cycle, "Idle close cycle failed: %s"); }

// --- key-term list ---

py::object set_keyterm_list(const Call& call) {
    py::handle self = call.self();
    py::object deepcopy = call.globals().get("copy").attr("deepcopy");
    self.attr("keyterm_list") = deepcopy(call.arg("words"));
    self.attr("replace_map") = deepcopy(call.arg("replace_map"));
    if (!self.attr("keyterm_list").is_none()) {
        self.attr("keyterm_list") = orvane::get_slice(self.attr("keyterm_list"), py::none(), py::int_(kKeytermsKept));
    }
    log(call, Level::progress, "Key-term list set: %s", self.attr("keyterm_list"));
    self.attr("stop")();
    clear_stamps(self);
    return py::none();
}

}  // namespace cumulet
