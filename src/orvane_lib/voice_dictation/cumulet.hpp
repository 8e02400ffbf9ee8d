// cumulet: what the files of the module share.
#pragma once

#include <pybind11/pybind11.h>

#include "common/functions.hpp"
#include "common/globals.hpp"

namespace cumulet {
namespace py = pybind11;

// The text of a sentence that the service reported without one, and of the
// gaps below a sentence that arrived before the ones in front of it.
constexpr const char* DEFAULT_TEXT = "";

// The transcriber's logger.
py::object logger_of(const orvane::Call& call);

// The current date and time through the module's `datetime`.
py::object now(const orvane::Globals& globals);

// Sets `trigger_stamp`, then `close_stamp`, to None: nothing pending for the loops.
void clear_stamps(py::handle self);

// The transcriber's `recognizer` is there and its status is the running one.
bool recognizer_running(const orvane::Call& call);

// The methods of TencentStreamTranscriber, by topic, in the class's order.
void define_run_methods(py::handle cls, py::module_ m);       // try_start, start, stop
void define_intake_methods(py::handle cls, py::module_ m);    // stream_transcription, _stream_transcription_
void define_callback_methods(py::handle cls, py::module_ m);  // the five service callbacks
void define_store_methods(py::handle cls, py::module_ m);     // update_sentences, get_sentences
void define_loop_methods(py::handle cls, py::module_ m);      // send_trigger, actively_close
void define_keyterm_methods(py::handle cls, py::module_ m);   // set_keyterm_list

// Module function exec_replace_words.
void define_exec_replace_words(py::module_ m);

// Writes `audio` to the current recognizer in SLICE_BYTES slices, reading
// `recognizer` anew for each; pauses `pause_seconds` after each write when
// it is above 0.
void write_slices(const orvane::Call& call, py::handle audio, double pause_seconds);

}  // namespace cumulet
