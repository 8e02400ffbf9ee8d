// cumulet: the service callbacks, the sentence store and word replacement.
#include "common/errors.hpp"
#include "common/logging.hpp"
#include "common/operations.hpp"
#include "common/waits.hpp"
#include "cumulet.hpp"

namespace {

namespace py = pybind11;
using orvane::Level;
using orvane::log;

// Fields of the service's response mappings.
constexpr const char* kResult = "result";
constexpr const char* kText = "voice_text_str";
constexpr const char* kIndex = "index";
constexpr const char* kMessage = "message";

constexpr const char* kDefaultMessage = "no message from the service";
// The notice method of the host's notifier.
constexpr const char* kNotice = "emit";
constexpr double kCompletePauseSeconds = 0.01;
constexpr std::size_t kFinal = 2;

// Runs one callback's body; an error is logged with `error_text`.
template <class Body>
void guarded(const orvane::Call& call, const char* error_text, Body&& body) {
    orvane::catch_all(body, [&](py::str text) { log(cumulet::logger_of(call), Level::error, error_text, text); });
}

py::object result_of(const orvane::Call& call) { return call[1].attr("get")(kResult, py::dict()); }

py::object default_text() { return py::str(cumulet::DEFAULT_TEXT); }

void store(const orvane::Call& call, py::handle index, py::handle text, bool final) {
    call.self().attr("update_sentences")(index, text, py::bool_(final));
}

void notify(py::handle notifier, py::handle index) {
    if (!notifier.is_none()) notifier.attr(kNotice)(index);
}

void clear_run(py::handle self) {
    cumulet::clear_stamps(self);
    self.attr("recognizer") = py::none();
}

// --- service callbacks ---

py::object on_sentence_begin(const orvane::Call& call) {
    guarded(call, "Sentence begin failed: %s", [&] {
        py::object result = result_of(call);
        py::object text = result.attr("get")(kText, default_text());
        py::object index = result.attr("get")(kIndex, 0);
        if (orvane::compare(text, py::dict(), Py_EQ)) return;
        if (orvane::compare(text, default_text(), Py_EQ)) return;
        store(call, index, text, false);
    });
    return py::none();
}

py::object on_sentence_end(const orvane::Call& call) {
    guarded(call, "Sentence end failed: %s", [&] {
        py::handle self = call.self();
        py::object result = result_of(call);
        py::object index = result.attr("get")(kIndex);
        py::object text = result.attr("get")(kText, default_text());
        if (index.is_none()) return;
        store(call, index, text, true);
        py::object absolute;
        py::object entry;
        {
            orvane::LockGuard hold(self.attr("sentence_lock"));
            absolute = index + self.attr("sentence_offset");
            entry = self.attr("sentences")[absolute];
        }
        log(cumulet::logger_of(call), Level::progress, "Sentence %s ended: %s", index, entry);
        notify(self.attr("notifier"), absolute);
    });
    return py::none();
}

py::object on_recognition_result_change(const orvane::Call& call) {
    guarded(call, "Result change failed: %s", [&] {
        py::object result = result_of(call);
        py::object index = result.attr("get")(kIndex, 0);
        py::object text = result.attr("get")(kText, default_text());
        store(call, index, text, false);
    });
    return py::none();
}

py::object on_recognition_complete(const orvane::Call& call) {
    guarded(call, "Recognition complete failed: %s", [&] {
        py::handle self = call.self();
        clear_run(self);
        {
            orvane::LockGuard hold(self.attr("sentence_lock"));
            py::object sentences = self.attr("sentences");
            if (py::len(sentences) == 0) return;
            self.attr("sentence_offset") = py::int_(py::len(sentences));
        }
        orvane::pause(call.globals(), kCompletePauseSeconds);
        py::object notifier = self.attr("notifier");
        if (notifier.is_none()) return;
        py::object last_index;
        {
            orvane::LockGuard hold(self.attr("sentence_lock"));
            py::object sentences = self.attr("sentences");
            py::object last = sentences[py::int_(-1)];
            if (py::bool_(last[py::int_(kFinal)])) return;
            last[py::int_(kFinal)] = py::bool_(true);
            last_index = py::int_(py::len(sentences) - 1);
        }
        notify(notifier, last_index);
    });
    return py::none();
}

py::object on_fail(const orvane::Call& call) {
    guarded(call, "Recognition failure handling failed: %s", [&] {
        clear_run(call.self());
        py::object message = call[1].attr("get")(kMessage, kDefaultMessage);
        log(cumulet::logger_of(call), Level::error, "Recognition failed: %s", message);
    });
    return py::none();
}

// --- sentence store ---

py::object gap_entry() { return py::list(py::make_tuple(default_text(), py::none(), py::bool_(false))); }

py::object update_sentences(const orvane::Call& call) {
    py::handle self = call.self();
    py::object final = call.get(3, py::bool_(false));
    log(cumulet::logger_of(call), Level::progress, "Sentence update, for index: %s, text: %s, final: %s", call[1],
        call[2], final);
    orvane::LockGuard hold(self.attr("sentence_lock"));
    py::object absolute = py::reinterpret_borrow<py::object>(call[1]) + self.attr("sentence_offset");
    // Python's negative indexing would overwrite the newest entries.
    if (orvane::compare(absolute, py::int_(0), Py_LT)) {
        throw py::index_error(py::str("sentence index below 0: {}").format(absolute).cast<std::string>());
    }
    py::object sentences = self.attr("sentences");
    while (orvane::compare(py::int_(py::len(sentences)), absolute, Py_LE)) sentences.attr("append")(gap_entry());
    py::object text = call.globals().get("exec_replace_words")(call[2], self.attr("replace_map"));
    py::object entry = sentences[absolute];
    entry[py::int_(0)] = text;
    entry[py::int_(1)] = absolute;
    entry[py::int_(kFinal)] = final;
    return py::none();
}

py::object get_sentences(const orvane::Call& call) {
    orvane::LockGuard hold(call.self().attr("sentence_lock"));
    return call.globals().get("copy").attr("deepcopy")(call.self().attr("sentences"));
}

// --- word replacement ---

// `re.sub` reads backslashes in a replacement as escapes; doubled, the key
// term is inserted as it stands.
py::object literal_replacement(py::handle keyterm) { return keyterm.attr("replace")("\\", "\\\\"); }

py::object exec_replace_words(const orvane::Call& call) {
    py::object text = py::reinterpret_borrow<py::object>(call[0]);
    py::object replace_map = py::reinterpret_borrow<py::object>(call[1]);
    if (!py::bool_(text) || !py::bool_(replace_map)) return text;
    py::object re = call.globals().get("re");
    for (py::handle item : replace_map.attr("items")()) {
        py::object keyterm = item[py::int_(0)];
        py::list kept;
        for (py::handle word : item[py::int_(1)]) {
            if (py::bool_(py::reinterpret_borrow<py::object>(word))) kept.append(re.attr("escape")(word));
        }
        if (py::len(kept) == 0) continue;
        py::object pattern = re.attr("compile")(py::str("|").attr("join")(kept), re.attr("IGNORECASE"));
        text = pattern.attr("sub")(literal_replacement(keyterm), text);
    }
    return text;
}

}  // namespace

namespace cumulet {

void define_callback_methods(py::handle cls, py::module_ m) {
    orvane::def_method<on_sentence_begin>(cls, m, "on_sentence_begin", {{"self"}, {"response"}});
    orvane::def_method<on_sentence_end>(cls, m, "on_sentence_end", {{"self"}, {"response"}});
    orvane::def_method<on_recognition_result_change>(cls, m, "on_recognition_result_change", {{"self"}, {"response"}});
    orvane::def_method<on_recognition_complete>(cls, m, "on_recognition_complete", {{"self"}, {"response"}});
    orvane::def_method<on_fail>(cls, m, "on_fail", {{"self"}, {"response"}});
}

void define_store_methods(py::handle cls, py::module_ m) {
    orvane::def_method<update_sentences>(cls, m, "update_sentences", {{"self"}, {"index"}, {"text"}, {"final", "False"}});
    orvane::def_method<get_sentences>(cls, m, "get_sentences", {{"self"}});
}

void define_exec_replace_words(py::module_ m) {
    orvane::def_function<exec_replace_words>(m, "exec_replace_words", {{"text"}, {"replace_map"}},
                                             "The text with every replacement word of the map replaced by its key term.");
}

}  // namespace cumulet
