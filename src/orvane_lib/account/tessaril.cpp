// tessaril: encrypts and decrypts texts with the installation's one cipher key.
#include "common/functions.hpp"
#include "common/globals.hpp"
#include "common/module.hpp"

namespace py = pybind11;

namespace {

constexpr const char* kEncoding = "utf-8";

py::object encrypt(const orvane::Call& call) {
    py::object data = call.arg("plain_text").attr("encode")(kEncoding);
    // The token is ASCII, so this decode cannot fail; it carries a fresh random IV, so equal texts
    // encrypt to different tokens.
    return call.globals().get("cipher").attr("encrypt")(data).attr("decode")(kEncoding);
}

py::object decrypt(const orvane::Call& call) {
    py::object data = call.arg("encrypted_text").attr("encode")(kEncoding);
    // A token that was altered or made under another key raises here, and the error goes to the
    // caller.
    return call.globals().get("cipher").attr("decrypt")(data).attr("decode")(kEncoding);
}

}  // namespace

ORVANE_MODULE(tessaril, m) {
    orvane::import_module(m, "base64");
    orvane::import_from(m, "cryptography.fernet", {"Fernet"});

    const orvane::Globals globals(m);
    py::object cipher_key = orvane::import_value("orvane_host.settings", "CIPHER_KEY");
    // Fernet needs exactly 32 key bytes, so CIPHER_KEY must be 32 bytes long in UTF-8, which
    // become 44 base64 characters.
    globals.set("key", globals.get("base64").attr("urlsafe_b64encode")(cipher_key.attr("encode")(kEncoding)));
    // Built once at import: a key of the wrong length fails the import, not a later call.
    globals.set("cipher", globals.get("Fernet")(globals.get("key")));

    orvane::def_function<encrypt>(m, "encrypt", {{"plain_text"}},
                                  "\n    Encrypt a plain text string using a fixed key.\n    ");
    orvane::def_function<decrypt>(m, "decrypt", {{"encrypted_text"}},
                                  "\n    Decrypt an encrypted string using a fixed key.\n    ");
}
