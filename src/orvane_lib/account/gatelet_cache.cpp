// The credential cache: one enciphered record in the cache file, bound to
// this machine, handed back only while the credential passes its checks.
#include <fcntl.h>

#include "common/errors.hpp"
#include "gatelet_internal.hpp"

namespace py = pybind11;
using namespace pybind11::literals;

namespace gatelet {
namespace {

// Outside the JWT alphabet and the machine identifiers.
constexpr const char* kSeparator = "|";
constexpr const char* kRecordField = "scene";
constexpr const char* kReadMode = "r";
constexpr const char* kWriteMode = "w";
// The file holds a credential: readable by its owner only.
constexpr int kFileMode = 0600;

constexpr const char* kVerifyAlgorithm = "RS256";
constexpr const char* kStateClaim = "state";
constexpr const char* kNeutralState = "active";
constexpr const char* kSuspendedState = "suspended";
constexpr const char* kRevokedState = "revoked";
constexpr const char* kUnsetState = "unset";
constexpr const char* kAccountClaim = "account";
constexpr const char* kViolationsClaim = "violations";

constexpr const char* kLoadStartText = "login cache: loading";
constexpr const char* kFileFoundText = "login cache: file found";
constexpr const char* kFileMissingText = "login cache: no file";
constexpr const char* kLoadError = "login cache: load failed: %s";
constexpr const char* kCheckError = "login cache: check failed: %s";
constexpr const char* kSaveError = "login cache: save failed: %s";

// Creates the cache file readable by its owner only, and brings a file that
// an older build created with the default mode to the same, before the
// credential is written into it.
void make_private(const Globals& globals, py::handle path) {
    py::object os = globals.get("os");
    py::object descriptor = os.attr("open")(path, O_WRONLY | O_CREAT, kFileMode);
    os.attr("close")(descriptor);
    os.attr("chmod")(path, kFileMode);
}

py::object state_claim(py::handle claims, const char* fallback) {
    return claims.attr("get")(kStateClaim, fallback);
}

}  // namespace

py::object load_scene_cache(const Call& call) {
    const Globals globals = call.globals();
    py::object credential = py::none();
    py::object result = py::none();
    orvane::catch_all(
        [&] {
            credential = globals.get("load_scene_from_disk")();
            if (!truth(credential)) return;
            if (equals(credential, globals.get(kFailureMarker))) return;
            py::list algorithms;
            algorithms.append(kVerifyAlgorithm);
            // The algorithm is ours, never the token's: with an asymmetric
            // one, the verification key cannot mint credentials.
            py::object claims = globals.get("jwt").attr("decode")(credential, globals.get("CREDENTIAL_VERIFY_KEY"),
                                                                  "algorithms"_a = algorithms);
            if (!truth(claims)) return;
            if (equals(state_claim(claims, kNeutralState), py::str(kSuspendedState))) return;
            if (equals(state_claim(claims, kNeutralState), py::str(kRevokedState))) return;
            if (equals(state_claim(claims, kUnsetState), py::str(kUnsetState))) return;
            py::object account = claims.attr("get")(kAccountClaim, py::dict());
            py::object violations = account.attr("get")(kViolationsClaim, 0);
            if (equals(violations, py::int_(0))) result = credential;
        },
        [&](py::str error) {
            log(globals, kGeneral, kCheckError, without_credential(globals, error, credential));
            result = py::none();
        });
    return result;
}

py::object load_scene_from_disk(const Call& call) {
    const Globals globals = call.globals();
    py::object result = py::none();
    orvane::catch_all(
        [&] {
            log(globals, kGeneral, kLoadStartText);
            py::object path = globals.get("CACHE_FILE");
            if (!truth(globals.get("os").attr("path").attr("exists")(path))) {
                log(globals, kGeneral, kFileMissingText);
                return;
            }
            log(globals, kGeneral, kFileFoundText);
            orvane::with_block(globals.get("open")(path, kReadMode), [&](py::handle file) {
                py::object record = globals.get("json").attr("load")(file);
                py::object encrypted = record.attr("get")(kRecordField, py::none());
                if (!truth(encrypted)) return;
                py::object bound = globals.get("decrypt")(encrypted);
                result = globals.get("extra_scene")(bound);
            });
        },
        [&](py::str error) {
            log(globals, kGeneral, kLoadError, error);
            result = py::none();
        });
    return result;
}

py::object save_scene(const Call& call) {
    const Globals globals = call.globals();
    py::handle scene = call.arg("scene");
    orvane::catch_all(
        [&] {
            py::object bound = globals.get("scene_mix_mac")(scene);
            py::object os = globals.get("os");
            py::object directory = globals.get("DATA_DIR");
            if (!truth(os.attr("path").attr("exists")(directory))) os.attr("makedirs")(directory, "exist_ok"_a = true);
            py::object encrypted = globals.get("encrypt")(bound);
            py::object path = globals.get("CACHE_FILE");
            make_private(globals, path);
            orvane::with_block(globals.get("open")(path, kWriteMode), [&](py::handle file) {
                py::dict record;
                record[kRecordField] = encrypted;
                globals.get("json").attr("dump")(record, file);
            });
        },
        [&](py::str error) { log(globals, kGeneral, kSaveError, without_credential(globals, error, scene)); });
    return py::none();
}

py::object scene_mix_mac(const Call& call) {
    py::handle scene = call.arg("scene");
    if (scene.is_none()) return py::none();
    py::object machine = call.globals().get("get_machine_id")();
    return orvane::add(scene, py::str(kSeparator), machine);
}

py::object extra_scene(const Call& call) {
    py::handle bound = call.arg("bound");
    if (bound.is_none()) return py::none();
    py::object machine = call.globals().get("get_machine_id")();
    py::object pieces = bound.attr("split")(kSeparator);
    if (py::len(pieces) < 2) return py::none();
    if (equals(pieces[py::int_(1)], machine)) return pieces[py::int_(0)];
    return py::none();
}

}  // namespace gatelet
