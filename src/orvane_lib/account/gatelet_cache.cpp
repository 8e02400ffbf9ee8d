// The credential cache: one enciphered record in the cache file, bound to
// this machine, handed back only while the credential passes its checks.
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
// The data directory holds the credential: nobody else may list it or put
// anything in it.
constexpr int kDirectoryMode = 0700;
// The new record is written beside the cache file under a name of its own.
constexpr const char* kNewRecordPrefix = ".login_cache.";
constexpr const char* kNewRecordSuffix = ".new";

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

// A new file in the cache file's directory, readable by its owner only
// from the start; (descriptor, path).
py::tuple make_new_record_file(const Globals& globals, py::handle cache_file) {
    py::object directory = globals.get("os").attr("path").attr("dirname")(cache_file);
    return globals.get("tempfile")
        .attr("mkstemp")("suffix"_a = kNewRecordSuffix, "prefix"_a = kNewRecordPrefix, "dir"_a = directory);
}

// The new file must not outlive a save that failed.
void remove_quietly(const Globals& globals, py::handle path) {
    if (!path) return;
    orvane::suppress([&] { globals.get("os").attr("remove")(path); });
}

py::object state_claim(py::handle claims, const char* fallback) { return claims.attr("get")(kStateClaim, fallback); }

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

// The record is written whole into a new file that is then renamed over the
// cache file: whatever is at the cache path, a link included, is replaced,
// never written through, and a failed save leaves the old record as it was.
py::object save_scene(const Call& call) {
    const Globals globals = call.globals();
    py::handle scene = call.arg("scene");
    py::object new_file;  // until it is renamed over the cache file
    orvane::catch_all(
        [&] {
            py::object bound = globals.get("scene_mix_mac")(scene);
            py::object os = globals.get("os");
            py::object directory = globals.get("DATA_DIR");
            if (!truth(os.attr("path").attr("exists")(directory))) {
                os.attr("makedirs")(directory, "mode"_a = kDirectoryMode, "exist_ok"_a = true);
            }
            py::object encrypted = globals.get("encrypt")(bound);
            py::object path = globals.get("CACHE_FILE");
            py::tuple made = make_new_record_file(globals, path);
            new_file = made[1];
            orvane::with_block(globals.get("open")(made[0], kWriteMode), [&](py::handle file) {
                py::dict record;
                record[kRecordField] = encrypted;
                globals.get("json").attr("dump")(record, file);
            });
            os.attr("replace")(new_file, path);
            new_file = py::object();
        },
        [&](py::str error) {
            log(globals, kGeneral, kSaveError, without_credential(globals, error, scene));
            remove_quietly(globals, new_file);
        });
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
