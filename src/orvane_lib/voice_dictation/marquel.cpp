// marquel: the dictation service's parameters and signed URL, and a small
// client that streams one audio file to the service and prints its results.
#include "common/errors.hpp"
#include "common/functions.hpp"
#include "common/globals.hpp"
#include "common/logging.hpp"
#include "common/module.hpp"
#include "common/operations.hpp"
#include "common/waits.hpp"
#include "dictation/protocol.hpp"

namespace py = pybind11;
using namespace pybind11::literals;

namespace {

constexpr const char* kEncoding = "utf-8";
constexpr const char* kEndpointSetting = "XF_IAT_ENDPOINT";
constexpr const char* kDefaultEndpoint = "wss://iat-api.xfyun.cn/v2/iat";
// Bytes per read, as the file is opened in binary mode. For 16-bit mono audio at 16000 samples a
// second this would be 12800 / 32000 = 0.4 seconds of sound.
constexpr long kReadSize = 12800;
constexpr long kSampleRate = 16000;
// A server that never answers must not hold the program for ever.
constexpr long kConnectionTimeout = 30;

using orvane::add;
using orvane::compare;
using orvane::equals;
using orvane::format;
using orvane::print;
using orvane::truth;

// ---- Ws_Param --------------------------------------------------------------

py::object ws_param_init(const orvane::Call& call) {
    // Keeps the credentials for create_url and prepares the two groups of request fields. The
    // app_id is put into common_fields at construction, so assigning a new app_id to the object
    // later does not change that dict.
    py::handle self = call.self();
    self.attr("app_id") = call.arg("app_id");
    self.attr("api_key") = call.arg("api_key");
    self.attr("api_secret") = call.arg("api_secret");
    self.attr("audio_file") = call.get("audio_file", py::none());
    py::dict common;
    common["app_id"] = self.attr("app_id");
    self.attr("common_fields") = common;
    py::dict business;
    business["domain"] = "iat";
    business["language"] = "zh_cn";
    business["accent"] = "mandarin";
    business["dwa"] = "wpgs";  // append/replace results while the audio arrives
    business["vad_eos"] = 10000;
    self.attr("business_fields") = business;
    return py::none();
}

py::object create_url(const orvane::Call& call) {
    const orvane::Globals globals = call.globals();
    py::handle self = call.self();
    py::object endpoint = globals.get("os").attr("environ").attr("get")(kEndpointSetting, kDefaultEndpoint);
    py::object parts = globals.get("urlsplit")(endpoint);
    py::object host = orvane::signed_host(parts);
    py::object path = parts.attr("path");
    if (!truth(path)) path = py::str("/");

    py::object epoch = py::int_(globals.get("time").attr("time")());
    py::object date = globals.get("format_date_time")(epoch);

    py::object signature_origin =
        add(py::str("host: "), host, py::str("\ndate: "), date, py::str("\nGET "), path, py::str(" HTTP/1.1"));
    py::object key = self.attr("api_secret").attr("encode")(kEncoding);
    py::object digest = globals.get("hmac")
                            .attr("new")(key, signature_origin.attr("encode")(kEncoding),
                                         "digestmod"_a = globals.get("hashlib").attr("sha256"))
                            .attr("digest")();
    py::object base64 = globals.get("base64");
    py::object signature = base64.attr("b64encode")(digest).attr("decode")("encoding"_a = kEncoding);

    py::object authorization_origin =
        add(py::str("api_key=\""), py::str(self.attr("api_key")),
            py::str("\", algorithm=\"hmac-sha256\", headers=\"host date request-line\", signature=\""), signature,
            py::str("\""));
    py::object authorization = base64.attr("b64encode")(authorization_origin.attr("encode")(kEncoding))
                                   .attr("decode")("encoding"_a = kEncoding);

    py::dict fields;
    fields["authorization"] = authorization;
    fields["date"] = date;
    fields["host"] = host;
    py::object query = globals.get("urlencode")(fields);
    // After a query the endpoint has of its own, and before any fragment.
    if (truth(parts.attr("query"))) query = add(parts.attr("query"), py::str("&"), query);
    return globals.get("urlunsplit")(
        py::make_tuple(parts.attr("scheme"), parts.attr("netloc"), parts.attr("path"), query, parts.attr("fragment")));
}

// ---- connection callbacks --------------------------------------------------

py::object on_message(const orvane::Call& call) {
    // Text that is not JSON, or a reply without an expected key, is printed as unreadable and does
    // not raise into the client's run loop.
    orvane::catch_all(
        [&] {
            py::object message = call.globals().get("json").attr("loads")(call.arg("message"));
            py::object code = message[py::str("code")];
            py::object sid = message[py::str("sid")];
            // Any code other than 0 is reported as an error. The message key is read only in this
            // branch and the nested data only in the other, so neither kind of reply needs the
            // other's keys.
            if (compare(code, py::int_(0), Py_NE)) {
                py::object error_text = message[py::str("message")];
                print(call.module(), format("sid:%s error message:%s code:%s", sid, error_text, code));
            } else {
                py::object words = message[py::str("data")][py::str("result")][py::str("ws")];
                py::object text = call.globals().get("json").attr("dumps")(words, "ensure_ascii"_a = false);
                print(call.module(), format("sid:%s recognised, words are:%s", sid, text));
            }
        },
        [&](py::str error) { print(call.module(), "unreadable result message:", error); });
    return py::none();
}

py::object on_error(const orvane::Call& call) {
    print(call.module(), "connection error:", call.arg("error"));
    return py::none();
}

py::object on_close(const orvane::Call& call) {
    print(call.module(), "connection closed");
    return py::none();
}

// Sends one frame of `audio` with `status` on `ws`.
void send_frame(const orvane::Globals& globals, py::handle ws, py::handle status, py::handle audio, bool first) {
    // The first frame is built from ws_param as well as the audio; later frames take only the
    // status and the audio.
    py::object text = first ? orvane::first_frame_text(globals, globals.get("ws_param"), status, audio)
                            : orvane::frame_text(globals, status, audio);
    ws.attr("send")(text);
}

// on_open.run: streams `ws_param.audio_file` on `ws` (kept) in frames, then
// closes it.
py::object run(const orvane::Call& call) {
    // Steps through the statuses first, continued and last, sending one frame for each read. A
    // file of 30000 bytes is read as 12800, 12800, 4400 and then nothing, which gives one first
    // frame, two continued frames and the last one.
    const orvane::Globals globals = call.globals();
    py::handle ws = call.kept();
    py::object status = globals.get("FIRST_FRAME");
    orvane::with_block(globals.get("open")(globals.get("ws_param").attr("audio_file"), "rb"), [&](py::handle fp) {
        for (;;) {
            py::object buf = fp.attr("read")(kReadSize);
            // An empty read means the end of the file. This check comes before the branches so
            // that the final status wins over whichever one the previous round left.
            if (!truth(buf)) status = globals.get("LAST_FRAME");
            if (equals(status, globals.get("FIRST_FRAME"))) {
                send_frame(globals, ws, status, buf, true);
                // Changed only after the first frame has been sent, so exactly one frame goes out
                // with the opening status.
                status = globals.get("CONTINUED_FRAME");
            } else if (equals(status, globals.get("CONTINUED_FRAME"))) {
                send_frame(globals, ws, status, buf, false);
            } else if (equals(status, globals.get("LAST_FRAME"))) {
                print(call.module(), "last frame, final read:", buf);
                orvane::send_last_frame(globals, ws, status, buf);
                // Leaves the loop before the pause below, so there is no wait after the final
                // frame.
                break;
            }
            print(call.module(), "frame sent");
            // Spaces the frames out, as reading from disk is far faster than the sound would
            // arrive from a live recording.
            orvane::pause(globals, orvane::kFramePause);
        }
    });
    ws.attr("close")();
    return py::none();
}

py::object on_open(const orvane::Call& call) {
    py::object sender = orvane::closure<run>(call, "run", {{"*args"}}, call.arg("ws"));
    call.globals().get("_thread").attr("start_new_thread")(sender, py::tuple());
    return py::none();
}

// ---- audio file helpers ----------------------------------------------------

// The file's own absolute path: the media tools never take it for an option
// ("-version") or a protocol ("concat:", "http:").
py::object own_path(const orvane::Call& call) {
    // The result also has symbolic links resolved, so convert_sample_rate replaces the file a link
    // points to and leaves the link itself in place.
    return call.globals().get("os").attr("path").attr("realpath")(call.arg("file_path"));
}

py::object check_sample_rate(const orvane::Call& call) {
    py::object info = call.globals().get("mediainfo")(own_path(call));
    py::object rate = info[py::str("sample_rate")];
    print(call.module(), add(py::str("sample rate: "), py::str(rate), py::str(" Hz")));
    return py::none();
}

// A temporary file beside the target, removed unless it has replaced it.
class Replacement {
public:
    Replacement(const orvane::Globals& globals, py::handle target)
        : os_(globals.get("os")), target_(py::reinterpret_borrow<py::object>(target)) {
        py::object made = globals.get("tempfile")
                              .attr("mkstemp")("dir"_a = os_.attr("path").attr("dirname")(target), "prefix"_a = ".",
                                               "suffix"_a = ".converting");
        os_.attr("close")(made[py::int_(0)]);
        path_ = made[py::int_(1)];
    }
    ~Replacement() {
        if (done_) return;
        try {
            os_.attr("unlink")(path_);
        } catch (py::error_already_set& error) {
            error.discard_as_unraisable("removing a temporary audio file");
        }
    }
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    const py::object& path() const { return path_; }
    void commit(const orvane::Globals& globals) {
        // mkstemp creates files that only their owner can read and write, so the original's
        // permission bits are copied over before the swap; otherwise the converted file would lose
        // access for other users.
        globals.get("shutil").attr("copymode")(target_, path_);
        os_.attr("replace")(path_, target_);
        // Set only once the rename has succeeded. If either step above raises, the flag stays
        // false and the destructor removes the temporary file.
        done_ = true;
    }

private:
    py::object os_;
    py::object target_;
    py::object path_;
    bool done_ = false;
};

// Decodes the original, resamples it, writes the result to a temporary file and then swaps that
// in. Until the rename in commit, the original file is only read.
py::object convert_sample_rate(const orvane::Call& call) {
    const orvane::Globals globals = call.globals();
    py::object path = own_path(call);
    py::object sound = globals.get("AudioSegment").attr("from_file")(path);
    // set_frame_rate returns a new segment and leaves the old one unchanged, so its result has to
    // be assigned.
    sound = sound.attr("set_frame_rate")(kSampleRate);
    // Exporting truncates its target first: a failed export must not cost
    // the original audio.
    Replacement replacement(globals, path);
    sound.attr("export")(replacement.path(), "format"_a = "wav");
    replacement.commit(globals);
    return py::none();
}

// ---- program entry ---------------------------------------------------------

py::object setting(const orvane::Globals& globals, const char* name) {
    // Indexing environ raises KeyError for an unset variable, unlike the get with a default in
    // create_url. A missing setting thus stops _main before any connection is made.
    return globals.get("os").attr("environ")[py::str(name)];
}

// Streams XF_AUDIO_FILE to the service; returns the exit status.
py::object _main(const orvane::Call& call) {
    // The objects are kept as module globals because the callbacks look them up there: run and
    // send_frame read ws_param by name. It therefore has to be set before the client starts.
    const orvane::Globals globals = call.globals();
    py::object now = globals.get("datetime").attr("now");
    globals.set("start_time", now());
    globals.set("ws_param", globals.get("Ws_Param")("app_id"_a = setting(globals, "XF_APP_ID"),
                                                    "api_secret"_a = setting(globals, "XF_API_SECRET"),
                                                    "api_key"_a = setting(globals, "XF_API_KEY"),
                                                    "audio_file"_a = setting(globals, "XF_AUDIO_FILE")));
    py::object websocket = globals.get("websocket");
    websocket.attr("enableTrace")(false);
    // The default applies to connections opened after this call, so it has to be set before
    // run_client.
    websocket.attr("setdefaulttimeout")(kConnectionTimeout);
    globals.set("ws_url", globals.get("ws_param").attr("create_url")());
    globals.set("ws", websocket.attr("WebSocketApp")(globals.get("ws_url"), "on_message"_a = globals.get("on_message"),
                                                     "on_error"_a = globals.get("on_error"),
                                                     "on_close"_a = globals.get("on_close")));
    // Attached before the run loop starts, because this callback is what launches the sending
    // thread; without it the connection would open and no audio would be sent.
    globals.get("ws").attr("on_open") = globals.get("on_open");
    // True when an error ended the run loop (a failed or broken connection).
    py::object failed = orvane::run_client(globals, globals.get("ws"));
    globals.set("end_time", now());
    print(call.module(), orvane::subtract(globals.get("end_time"), globals.get("start_time")));
    return py::int_(truth(failed) ? 1 : 0);
}

}  // namespace

// Fills the module's namespace. The functions above look up their imports, constants and callbacks
// there by name when they run, so a name removed here fails only at the call that needs it.
ORVANE_MODULE(marquel, m) {
    orvane::import_module(m, "websocket");
    orvane::import_from(m, "datetime", {"datetime"});
    orvane::import_module(m, "hashlib");
    orvane::import_module(m, "base64");
    orvane::import_module(m, "hmac");
    orvane::import_module(m, "json");
    orvane::import_from(m, "urllib.parse", {"urlencode", "urlsplit", "urlunsplit"});
    orvane::import_module(m, "time");
    orvane::import_module(m, "ssl");
    orvane::import_from(m, "wsgiref.handlers", {"format_date_time"});
    orvane::import_module(m, "_thread");
    orvane::import_module(m, "os");

    const orvane::Globals globals(m);
    // Binds the frame statuses that run reads as FIRST_FRAME, CONTINUED_FRAME and LAST_FRAME.
    orvane::bind_frame_statuses(globals);

    py::object ws_param = orvane::make_class(m, "Ws_Param");
    orvane::def_method<ws_param_init>(ws_param, m, "__init__",
                                      {{"self"}, {"app_id"}, {"api_key"}, {"api_secret"}, {"audio_file", "None"}});
    orvane::def_method<create_url>(ws_param, m, "create_url", {{"self"}}, "The signed URL of one connection.");
    globals.set("Ws_Param", ws_param);

    // The websocket client passes callback arguments by position, so the number and order of these
    // parameters have to match its calls, even where a callback ignores some of them.
    orvane::def_function<on_message>(m, "on_message", {{"ws"}, {"message"}});
    orvane::def_function<on_error>(m, "on_error", {{"ws"}, {"error"}});
    orvane::def_function<on_close>(m, "on_close", {{"ws"}, {"close_status_code"}, {"close_msg"}});
    orvane::def_function<on_open>(m, "on_open", {{"ws"}});

    orvane::import_from(m, "pydub", {"AudioSegment"});
    orvane::import_from(m, "pydub.utils", {"mediainfo"});
    orvane::import_module(m, "shutil");
    orvane::import_module(m, "tempfile");

    orvane::def_function<check_sample_rate>(m, "check_sample_rate", {{"file_path"}},
                                            "Print the sample rate of an audio file.");
    orvane::def_function<convert_sample_rate>(m, "convert_sample_rate", {{"file_path"}},
                                              "Resample an audio file to 16000 in place.");
    // Importing the module only defines this function. Nothing connects until a caller runs it,
    // and that caller has to pass the returned status on to the system.
    orvane::def_function<_main>(m, "_main", {}, "The file client program: returns its exit status.");
}
