#include "protocol.hpp"

#include "common/operations.hpp"
#include "common/waits.hpp"

namespace orvane {
namespace {

// Raw 16 kHz 16-bit mono PCM, the only audio the clients send.
constexpr const char* kAudioFormat = "audio/L16;rate=16000";
constexpr const char* kAudioEncoding = "raw";
// The pause after the last frame, in seconds, before the connection is closed.
constexpr double kLastFramePause = 1.0;

py::dict audio_data(const Globals& globals, py::handle status, py::handle audio) {
    py::dict data;
    data["status"] = status;
    data["format"] = kAudioFormat;
    data["audio"] = globals.get("base64").attr("b64encode")(audio).attr("decode")("utf-8");
    data["encoding"] = kAudioEncoding;
    return data;
}

py::object render(const Globals& globals, const py::dict& frame) { return globals.get("json").attr("dumps")(frame); }

}  // namespace

void bind_frame_statuses(const Globals& globals) {
    globals.set("FIRST_FRAME", py::int_(0));
    globals.set("CONTINUED_FRAME", py::int_(1));
    globals.set("LAST_FRAME", py::int_(2));
}

py::object first_frame_text(const Globals& globals, py::handle ws_param, py::handle status, py::handle audio) {
    py::dict frame;
    frame["common"] = ws_param.attr("common_fields");
    frame["business"] = ws_param.attr("business_fields");
    frame["data"] = audio_data(globals, status, audio);
    return render(globals, frame);
}

py::object frame_text(const Globals& globals, py::handle status, py::handle audio) {
    py::dict frame;
    frame["data"] = audio_data(globals, status, audio);
    return render(globals, frame);
}

void send_last_frame(const Globals& globals, py::handle ws, py::handle status, py::handle audio) {
    ws.attr("send")(frame_text(globals, status, audio));
    pause(globals, kLastFramePause);
}

py::object signed_host(py::handle parts) {
    py::object hostname = parts.attr("hostname");
    if (hostname.is_none()) throw py::value_error("the dictation endpoint names no host");
    py::object host = hostname;
    if (contains(hostname, py::str(":"))) host = add(py::str("["), hostname, py::str("]"));
    py::object port = parts.attr("port");
    py::int_ default_port(equals(parts.attr("scheme"), py::str("wss")) ? 443 : 80);
    if (!port.is_none() && compare(port, default_port, Py_NE)) host = add(host, py::str(":"), py::str(port));
    return host;
}

py::object run_client(const Globals& globals, py::handle client) {
    py::dict sslopt;
    sslopt["cert_reqs"] = globals.get("ssl").attr("CERT_REQUIRED");
    return client.attr("run_forever")(py::arg("sslopt") = sslopt,
                                      py::arg("host") = signed_host(globals.get("urlsplit")(client.attr("url"))));
}

}  // namespace orvane
