// pellora's method and function bodies, shared by its topic files; the
// module entry (pellora.cpp) defines them on the class in its order.
#pragma once

#include <pybind11/pybind11.h>

#include <vector>

#include "common/functions.hpp"
#include "common/logging.hpp"
#include "common/operations.hpp"

namespace pellora {
namespace py = pybind11;
using orvane::Call;

// The text between the words of a result and at the start of every sentence.
constexpr const char* kJoiningText = "";

using orvane::add;
using orvane::compare;
using orvane::equals;
using orvane::Level;
using orvane::log;
using orvane::truth;
using orvane::unpack_pair;

// `self.last_activity = datetime.now()`.
void stamp_activity(const Call& call);

// The connection module (pellora_connection.cpp).
py::object valify_ws(const Call& call);
py::object start_new_ws(const Call& call);
py::object close_ws(const Call& call);
py::object on_error(const Call& call);
py::object on_close(const Call& call);
py::object on_open(const Call& call);
py::object send_audio_frame(const Call& call);
py::object save_backup(const Call& call);
py::object _run_connection(const Call& call);
py::object _library_on_close(const Call& call);
py::object _close_live_connections(const Call& call);
// Sends `chunk` in frames of the transcriber's frame_size, pausing
// `extra_pause` seconds after each frame when it is positive.
void send_in_frames(const Call& call, py::handle chunk, double extra_pause);

// The sender loop and the silence watchdog (pellora_sender.cpp).
py::object send_audio_loop(const Call& call);
py::object _send_audio_loop_(const Call& call);
py::object send_trigger(const Call& call);

// Result merging (pellora_merge.cpp).
py::object on_message(const Call& call);

// Sentence assembly (pellora_sentences.cpp).
py::object get_sentences(const Call& call);
py::object manual_end_sentence(const Call& call);
py::object process_statements(const Call& call);
py::object _process_statements(const Call& call);
py::object count_chinese_and_words(const Call& call);
// A new, empty capsule of the index ints that the polls keep.
py::object new_index_ints();
using Sentences = std::vector<py::object>;
// The sentence steps over the fragments of the list `first` followed by
// those of `second` (or none), when both are exact lists of exact texts and
// None and the module's own count applies; false, with nothing run or
// changed, otherwise (pellora_one_pass_sentences.cpp).
bool assemble_exact(PyObject* first, PyObject* second, Sentences& sentences, bool& finished);

// Notices (pellora_notices.cpp): (i, i) on the host's queue for each finished
// sentence of `pairs` ([[sentence, i], ...]) that no poll has announced yet.
void announce_finished(const Call& call, const py::list& pairs, bool finished);

}  // namespace pellora
