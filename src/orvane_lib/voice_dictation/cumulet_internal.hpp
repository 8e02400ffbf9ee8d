// cumulet's method and function bodies, shared by its topic files; the
// module entry (cumulet.cpp) defines them on the class in its order.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <utility>

#include "common/functions.hpp"
#include "common/globals.hpp"
#include "common/logging.hpp"
#include "common/operations.hpp"
#include "common/waits.hpp"

namespace cumulet {
namespace py = pybind11;
using orvane::Call;
using orvane::Level;
using orvane::log;
using orvane::truth;

// The final flag's place in a sentence entry [text, index, final].
constexpr std::size_t kFinal = 2;

// --- the recognition run (cumulet_run.cpp) ---

// A service callback that a listener adapter hands on to its owner, for the
// length of the hand-over: the recognizer whose run it belongs to, and what
// it did. Only the callback's own steps are checked against its run; host
// code that the callback calls (the notifier, a logger) is the host's.
class Handover {
public:
    Handover(py::object owner, py::object recognizer);
    Handover(const Handover&) = delete;
    Handover& operator=(const Handover&) = delete;

    // Its recognizer is still the owner's current one, or the callback ended
    // that run itself: what it writes after that belongs to the run it ended.
    bool run_current() const;
    // A step of the callback was skipped: its run had ended meanwhile.
    bool ignored() const { return ignored_; }
    void ignore() { ignored_ = true; }
    // The position update_sentences stored the callback's sentence at, while
    // its run was current; null until then.
    const py::object& stored_at() const { return stored_at_; }
    void stored(py::object absolute) { stored_at_ = std::move(absolute); }

private:
    friend class RunGuard;
    friend Handover* claim_handover(const Call& call);
    py::object owner_;
    py::object recognizer_;
    py::object stored_at_;
    bool ignored_ = false;
    bool ended_its_run_ = false;
};

// Offers `handover` (or nothing) to the method named `method` (a callback,
// or update_sentences) of its owner, when that method is entered next on
// this thread (`claim_handover`); puts back what was offered before when it
// ends, so an offer outlives a nested one.
class Offer {
public:
    Offer(Handover* handover, const char* method);
    ~Offer();
    Offer(const Offer&) = delete;
    Offer& operator=(const Offer&) = delete;

private:
    Handover* outer_;
    const char* outer_method_;
};

// The hand-over offered on this thread to the method that `call` runs, of
// the transcriber it runs on, taken so that nothing the method then calls
// out to finds it; null for a host's own call (a host's wrapper of the
// method included, until it calls through). Each callback method and
// update_sentences claims it before anything else.
Handover* claim_handover(const Call& call);

// The one way a step of a service callback reaches `sentences`, its entries,
// `sentence_offset`, `recognizer` or the timers: holds `sentence_lock` and,
// taken in the same step, the answer whether the run of `handover` (null:
// a host's call, always yes) is still current. Every run starts and ends
// under a guard too, so the answer holds until the guard goes.
class RunGuard {
public:
    RunGuard(py::handle self, Handover* handover);
    RunGuard(const RunGuard&) = delete;
    RunGuard& operator=(const RunGuard&) = delete;

    // The answer; a false one marks the hand-over ignored (logged by the
    // adapter once the callback returns).
    bool current() const;
    // Every end of a run, and the start of the next: `next` (None, or the new
    // run's recognizer) becomes `recognizer`.
    void end_run(py::handle next) const;

private:
    orvane::LockGuard hold_;
    py::handle self_;
    Handover* handover_;
    bool current_;
};

// `emit(index)` of the host's notifier, unless it is None. Called with no
// lock held.
void notify(py::handle notifier, py::handle index);

// The listener adapter's body of each callback it hands on.
py::object forward(const Call& call);

// Recognition runs and their ends, audio intake, the two loops and the
// key-term list.
py::object try_start(const Call& call);
py::object start(const Call& call);
py::object stop(const Call& call);
py::object stream_transcription(const Call& call);
py::object _stream_transcription_(const Call& call);
py::object on_recognition_complete(const Call& call);
py::object on_fail(const Call& call);
py::object send_trigger(const Call& call);
py::object actively_close(const Call& call);
py::object set_keyterm_list(const Call& call);

// --- the sentence store (cumulet_sentences.cpp) ---

// Under `sentence_lock`: the end of the entries of `self` that were ever
// stored final. A sentence the service reopens after its end turns back to
// not final, yet it has been announced: a run that then ends without
// completing keeps it.
Py_ssize_t final_end(py::handle self);

// The service callbacks' texts, the sentence store and word replacement.
py::object on_sentence_begin(const Call& call);
py::object on_sentence_end(const Call& call);
py::object on_recognition_result_change(const Call& call);
py::object update_sentences(const Call& call);
py::object get_sentences(const Call& call);
py::object exec_replace_words(const Call& call);

}  // namespace cumulet
