// cumulet's method and function bodies, shared by its topic files; the
// module entry (cumulet.cpp) defines them on the class in its order.
#pragma once

#include <pybind11/pybind11.h>

#include "common/functions.hpp"
#include "common/globals.hpp"
#include "common/logging.hpp"
#include "common/operations.hpp"

namespace cumulet {
namespace py = pybind11;
using orvane::Call;
using orvane::Level;
using orvane::log;
using orvane::truth;

// The text of a sentence that the service reported without one, and of the
// gaps below a sentence that arrived before the ones in front of it.
constexpr const char* kDefaultText = "";

// The current date and time through the module's `datetime`.
py::object now(const orvane::Globals& globals);

// Sets `trigger_stamp`, then `close_stamp`, to None: nothing pending for the loops.
void clear_stamps(py::handle self);

// The transcriber's `recognizer` is there and its status is the running one.
bool recognizer_running(const Call& call);

// Writes `audio` to the current recognizer in SLICE_BYTES slices, reading
// `recognizer` anew for each; pauses `pause_seconds` after each write when
// it is above 0.
void write_slices(const Call& call, py::handle audio, double pause_seconds);

// The callback a listener adapter is handing on, on this thread, for the
// length of the hand-over. A run can end while one of its callbacks is under
// way; the callback's writes check, under `sentence_lock`, that its
// recognizer is still the current one, and a new run's start swaps the
// recognizer under that lock: a callback never writes into a later run.
class ForwardedCallback {
public:
    ForwardedCallback(py::object owner, py::object recognizer);
    ~ForwardedCallback();
    ForwardedCallback(const ForwardedCallback&) = delete;
    ForwardedCallback& operator=(const ForwardedCallback&) = delete;

    // A write of the callback was skipped: its run had ended meanwhile.
    bool ignored() const { return ignored_; }

private:
    friend bool callback_run_current(py::handle self);
    friend void callback_ended_its_run(py::handle self);
    py::object owner_;
    py::object recognizer_;
    ForwardedCallback* outer_;
    bool ignored_ = false;
    bool ended_its_run_ = false;
};

// False (and the callback marked ignored) when this thread hands on a
// callback of `self` whose recognizer is no longer the current one. True for
// a host's own calls, for another transcriber, and once the callback has
// ended its own run. Asked under `sentence_lock`, under which a new run
// starts, the answer holds until the lock is released.
bool callback_run_current(py::handle self);

// The callback of `self` that this thread hands on has ended its run: what it
// writes after that (a completion's last sentence) belongs to the run it ended.
void callback_ended_its_run(py::handle self);

// Makes `recognizer` the current one, that of `listener` too, then moves
// `sentence_offset` behind the last final entry of the store and drops the
// entries after it, all under `sentence_lock`. A run that ended without
// completing (a failure, a stop that gave up, a replaced recognizer) left the
// offset where that run began: the next run takes the place of its entries
// that never became final, and of none that did.
void begin_run(py::handle self, py::handle recognizer, py::handle listener);

// Recognition runs, audio intake, the two loops and the key-term list
// (cumulet_run.cpp).
py::object try_start(const Call& call);
py::object start(const Call& call);
py::object stop(const Call& call);
py::object stream_transcription(const Call& call);
py::object _stream_transcription_(const Call& call);
py::object send_trigger(const Call& call);
py::object actively_close(const Call& call);
py::object set_keyterm_list(const Call& call);

// The service callbacks, the sentence store and word replacement
// (cumulet_sentences.cpp).
py::object on_sentence_begin(const Call& call);
py::object on_sentence_end(const Call& call);
py::object on_recognition_result_change(const Call& call);
py::object on_recognition_complete(const Call& call);
py::object on_fail(const Call& call);
py::object update_sentences(const Call& call);
py::object get_sentences(const Call& call);
py::object exec_replace_words(const Call& call);

}  // namespace cumulet
