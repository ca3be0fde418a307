/*
 * Decides whether the lab has a Python that can run its worker, and builds one when asked. `check`
 * picks an interpreter, rules out a virtual environment that is unfinished or out of date, then
 * runs a script in it and lets `read_probe_answer` turn the JSON reply into a status. `provision`
 * chooses an installed Python, creates or rebuilds the environment, installs the pinned packages
 * and compiles the engine. The two communicate through files in the environment's folder: a
 * failure note, written before the install and removed last, and the requirements' hash, written
 * once the other steps have succeeded.
 */
#include "lab/research/runtime/check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "claude/program.h"
#include "common/json_parse.h"
#include "common/log.h"
#include "common/sha256.h"
#include "common/unicode.h"
#include "lab/home/events.h"
#include "lab/home/paths.h"
#include "storage/bounded_read.h"
#include "storage/write_atomic.h"

namespace orvo::lab::runtime {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using json = nlohmann::json;

namespace {

// The probe imports each research package, so it gets more time than the candidate script, which
// imports just `sys` and `json`. `venv_limit` also bounds the compile step in `provision`.
constexpr auto probe_limit = std::chrono::seconds(90);
constexpr auto candidate_limit = std::chrono::seconds(30);
constexpr auto venv_limit = std::chrono::seconds(600);
constexpr auto install_limit = std::chrono::seconds(1800);

// Passed to the probe script as arguments and imported there by name. The progress text in
// `provision` repeats this list by hand, so change both together.
constexpr char const* packages[] = {"numpy", "pandas", "pyarrow", "scipy", "httpx", "tzdata", "numba"};

// Prints one JSON line: the interpreter, the research packages it can import and whether the lab's package and
// its worker module load.
constexpr char const* probe_script = R"PY(import sys, json, importlib, importlib.util
out = {"python": sys.version.split()[0], "executable": sys.executable,
       "major": sys.version_info[0], "minor": sys.version_info[1], "packages": {}, "missing": []}
for name in sys.argv[1:]:
    try:
        module = importlib.import_module(name)
        out["packages"][name] = str(getattr(module, "__version__", None) or getattr(module, "IANA_VERSION", None) or "?")
    except Exception as error:
        out["missing"].append(name + ": " + type(error).__name__)
try:
    import mivor_lab
    out["version"] = mivor_lab.__version__
    out["codeVersion"] = mivor_lab.code_version()
    out["worker"] = importlib.util.find_spec("mivor_lab.worker") is not None
except Exception as error:
    out["labError"] = type(error).__name__ + ": " + str(error)[:300]
print(json.dumps(out))
)PY";

// Prints an array such as `[3, 12, "/usr/bin/python3.12"]`; `probe_interpreter` reads it by
// position. The path is the one the interpreter reports for itself, which may differ from the PATH
// entry that started it.
constexpr char const* candidate_script =
    "import sys, json; print(json.dumps([sys.version_info[0], sys.version_info[1], sys.executable]))";

// Doesn't follow links: a link to a folder gives false, as do a missing path and a failed lookup.
bool is_plain_folder(fs::path const& path) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(path, ec));
}

// Follows links, so the linked `bin/python` of a venv counts, while a link whose target is gone
// gives false.
bool is_file(fs::path const& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// A value that is no object, an absent key and a member of another type all give none; an empty
// string is returned as a value.
std::optional<std::string> text_member(json const& value, char const* key) {
    if (!value.is_object()) return std::nullopt;
    auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Anything but a non-negative integer gives 0, which `too_old` rejects when it stands for the
// major version. The cap of 2^30 comes before the narrowing: 4294967299 would otherwise wrap round
// to 3 and pass as a real major version.
unsigned count_member(json const& value, char const* key) {
    if (!value.is_object()) return 0;
    auto it = value.find(key);
    if (it == value.end() || !it->is_number_unsigned()) return 0;
    return static_cast<unsigned>(std::min<std::uint64_t>(it->get<std::uint64_t>(), 1u << 30));
}

RuntimeStatus status_of(std::string state, std::string detail) {
    RuntimeStatus status;
    status.state = std::move(state);
    status.detail = std::move(detail);
    return status;
}

std::string exit_code_text(std::optional<int> code) { return code ? fmt::format("exit code {}", *code) : "no exit code"; }

// 2.7 and 3.10 are too old, 3.11 is not.
bool too_old(unsigned major, unsigned minor) { return major < 3 || (major == 3 && minor < 11); }
// Newer than the newest CPython the requirements file pins wheels for.
bool too_new(unsigned major, unsigned minor) { return major > 3 || (major == 3 && minor > 13); }

// None means the file couldn't be opened; an empty file gives an empty string.
std::optional<std::string> read_text(fs::path const& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The note of a failed set-up holds its message, which may carry a tool's whole output: its newest part is
// read, within this bound, however large the note grew, as the check reads it again on every status.
constexpr std::uint64_t setup_failure_window = 16 * 1024;

// The leading ellipsis tells the user that the start of a long note was cut off.
std::optional<std::string> read_setup_failure(fs::path const& path) {
    auto tail = storage::read_tail(path, setup_failure_window);
    if (!tail) return std::nullopt;
    return tail->whole ? std::move(tail->bytes) : "…" + tail->bytes;
}

// The views point into `text`, which must outlive them. Empty lines are kept but a final line feed
// adds none: "a\n\nb\n" gives "a", "" and "b". A carriage return stays on its line, so callers
// trim.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto feed = text.find('\n');
        lines.push_back(text.substr(0, feed));
        text = feed == std::string_view::npos ? std::string_view() : text.substr(feed + 1);
    }
    return lines;
}

// An executable regular file (a link to one counts, as venvs and pipx install them).
bool is_executable(fs::path const& path) { return is_file(path) && ::access(path.c_str(), X_OK) == 0; }

std::optional<fs::path> find_uv() {
    char const* path = std::getenv("PATH");
    if (auto hit = claude::find_on_path("uv", path ? path : "")) return hit;
    // An empty HOME is skipped as well, since it would turn these into paths relative to the
    // working directory.
    if (char const* home = std::getenv("HOME"); home && *home)
        for (auto const* sub : {".local/bin/uv", ".cargo/bin/uv"})
            if (auto candidate = fs::path(home) / sub; is_executable(candidate)) return candidate;
    return std::nullopt;
}

// Every executable named `name` along PATH, in PATH order.
std::vector<fs::path> all_on_path(std::string_view name) {
    std::vector<fs::path> out;
    char const* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        auto colon = rest.find(':');
        auto dir = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        // An empty PATH entry means the current directory by convention; it is skipped, so a
        // `python` lying there isn't picked up. "/usr/bin::/bin" searches two folders.
        if (dir.empty()) continue;
        if (auto candidate = fs::path(dir) / name; is_executable(candidate)) out.push_back(candidate);
    }
    return out;
}

}  // namespace

// Only builds the path; callers test with `is_file` whether anything is there.
fs::path venv_python(fs::path const& venv) { return venv / "bin" / "python"; }

// The variable may name an interpreter or a venv folder, for which its `bin/python` is taken.
// None, whether the variable is unset, empty or leads nowhere, sends `check` on to the lab's own
// venv.
std::optional<fs::path> python_override() {
    char const* value = std::getenv(python_env);
    if (!value || !*value) return std::nullopt;
    fs::path path(value);
    if (is_plain_folder(path)) {
        auto inside = venv_python(path);
        if (is_file(inside)) return inside;
        return std::nullopt;
    }
    std::error_code ec;
    if (fs::exists(path, ec)) return path;
    log::warn(log_target, "{} points to {}, which does not exist", python_env, value);
    return std::nullopt;
}

// The callers treat none differently: `check` skips its comparison of hashes, while `provision`
// stops with an error.
std::optional<fs::path> requirements_path(LabPaths const& paths) {
    if (!paths.source) return std::nullopt;
    auto file = *paths.source / "python" / "requirements.txt";
    if (!is_file(file)) return std::nullopt;
    return file;
}

// Hashes the raw bytes, so even a changed comment or line ending in the requirements gives another
// value. `provision` stores the result and `check` compares against it; both have to go through
// this function.
Result<std::string> file_sha256_hex(fs::path const& path) {
    std::ifstream in(path, std::ios::binary);
    // A stream isn't required to set errno when opening fails, so a zero is reported as a missing
    // file.
    if (!in) return AppError::io(errno ? errno : ENOENT);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return AppError::io(EIO);
    return sha256_hex(bytes.str());
}

// Applied to the path an interpreter reported for itself, which may be empty or gone by now; both
// give false. Links are followed.
bool is_usable_interpreter(fs::path const& path) {
    std::error_code ec;
    auto target = fs::status(path, ec);
    return !ec && fs::is_regular_file(target);
}

// Tests the reply from the most basic condition to the most specific and returns at the first that
// fails, so the user sees the cause and not its consequences. The exit code isn't decisive: it is
// used only in the message for a run without a readable answer.
CheckOutcome read_probe_answer(ToolOutput const& output, fs::path const& interpreter, std::string const& method,
                               fs::path const& python_src) {
    auto fail = [&](std::string detail) {
        CheckOutcome outcome{status_of("error", std::move(detail)), std::nullopt};
        outcome.status.pythonPath = interpreter.string();
        outcome.status.method = method;
        return outcome;
    };
    std::optional<json> answer;
    auto lines = lines_of(output.stdout_text);
    // Searches from the last line upwards and takes the first that parses as JSON. The script
    // prints its answer last, so text that a package prints during import is passed over.
    for (auto it = lines.rbegin(); it != lines.rend() && !answer; ++it) {
        auto value = json_parse::parse_or_discard(unicode::trim_view(*it));
        if (!value.is_discarded()) answer = std::move(value);
    }
    if (!answer)
        return fail(fmt::format("The research runtime's Python did not answer the check ({}): {}",
                                exit_code_text(output.code), output_tail(output.stderr_text, 3)));
    auto version = text_member(*answer, "python");
    auto code_version = text_member(*answer, "codeVersion");
    auto major = count_member(*answer, "major");
    auto minor = count_member(*answer, "minor");
    // Entries read like "scipy: ModuleNotFoundError". Those that aren't strings are dropped.
    std::vector<std::string> missing;
    if (answer->is_object())
        if (auto m = answer->find("missing"); m != answer->end() && m->is_array())
            for (auto const& entry : *m)
                if (entry.is_string()) missing.push_back(entry.get<std::string>());
    // Starts as an error with an empty detail, so each early return below has only to fill in the
    // detail; the state changes on the last step alone.
    auto outcome = fail("");
    outcome.status.pythonVersion = version;
    outcome.status.codeVersion = code_version;
    if (too_old(major, minor)) {
        outcome.status.detail = fmt::format("Python {}.{} is too old; the lab needs Python {}.{} or newer. Click Set up to "
                                            "create the lab's own environment.",
                                            major, minor, 3, 11);
        return outcome;
    }
    // Stands before the package error because a missing dependency can itself stop the lab's
    // package from loading, and the remedy is then the set-up.
    if (!missing.empty()) {
        outcome.status.detail = fmt::format("Python packages are missing ({}). Click Set up to install them.",
                                            fmt::join(missing, ", "));
        return outcome;
    }
    if (auto lab_error = text_member(*answer, "labError")) {
        outcome.status.detail = fmt::format("The lab's Python package could not be loaded: {}", *lab_error);
        return outcome;
    }
    // The answer is surely an object here: for anything else `count_member` gave 0 and the version
    // test has already returned.
    auto worker = answer->find("worker");
    if (worker == answer->end() || !worker->is_boolean() || !worker->get<bool>()) {
        outcome.status.detail = "The lab's Python package has no worker module (mivor_lab.worker) yet.";
        return outcome;
    }
    std::map<std::string, std::string> versions;
    if (auto p = answer->find("packages"); p != answer->end() && p->is_object())
        for (auto const& [name, v] : p->items()) versions[name] = v.is_string() ? v.get<std::string>() : std::string("?");
    std::vector<std::string> summary;
    for (auto const& [name, v] : versions) summary.push_back(fmt::format("{} {}", name, v));
    outcome.status.state = "ready";
    outcome.status.detail = fmt::format("Python {} · {}", version && !version->empty() ? *version : std::string("?"),
                                        fmt::join(summary, ", "));
    // Set together with the "ready" state and nowhere else in these functions, so a caller may
    // rely on `ready` holding a value exactly when the state says so.
    outcome.ready = ReadyRuntime{interpreter, python_src};
    return outcome;
}

// Reports each problem as a status instead of an error result. The file tests come first, so a
// process is started only once nothing on disk already rules the environment out.
asio::awaitable<CheckOutcome> check(App& app) {
    auto paths = paths::current(app);
    if (!paths) co_return CheckOutcome{status_of("error", paths.error().text()), std::nullopt};
    if (!paths->python_src)
        co_return CheckOutcome{status_of("error", "The lab's Python package (lab/python/src) is missing from this installation."),
                               std::nullopt};
    fs::path interpreter;
    std::string method;
    // The override wins even when the lab's venv exists. Its method is the variable's name, so the
    // two tests for "lab venv" below pass it by: the user's own Python has neither a failure note
    // nor a fingerprint.
    if (auto override_path = python_override()) {
        interpreter = *override_path;
        method = python_env;
    } else if (auto venv = venv_python(paths->venv); is_file(venv)) {
        interpreter = venv;
        method = "lab venv";
    } else {
        // Uses `named_interpreter`, which goes by file names, so this answer starts no process.
        co_return CheckOutcome{status_of("missing", missing_detail(named_interpreter(), find_uv().has_value())), std::nullopt};
    }
    // Comes before the probe because an interpreter exists as soon as the venv is created, long
    // before its packages are complete.
    if (method == "lab venv")
        if (auto failure = read_setup_failure(paths->venv / setup_failed_file)) {
            auto status = status_of("error", fmt::format("The last set-up failed: {}", unicode::trim(*failure)));
            status.pythonPath = interpreter.string();
            status.method = method;
            co_return CheckOutcome{std::move(status), std::nullopt};
        }
    if (method == "lab venv")
        if (auto requirements = requirements_path(*paths))
            if (auto want = file_sha256_hex(*requirements)) {
                // A missing fingerprint becomes an empty string, which never equals a hash, so
                // such a venv counts as out of date. Trimming lets a trailing line break in the
                // file pass.
                auto stored = unicode::trim(read_text(paths->venv / fingerprint_file).value_or(""));
                if (stored != *want) {
                    auto status = status_of("missing", "The lab's Python environment is out of date for this Orvo version. "
                                                       "Click Set up to update its packages.");
                    status.pythonPath = interpreter.string();
                    status.method = method;
                    co_return CheckOutcome{std::move(status), std::nullopt};
                }
            }
    ToolCommand probe;
    probe.time_limit = probe_limit;
    probe.program = interpreter;
    probe.args = {"-X", "utf8", "-c", probe_script};
    // Python hands whatever follows the `-c` script to it as `sys.argv[1:]`, so the names have to
    // come after it.
    for (auto const* name : packages) probe.args.emplace_back(name);
    // PYTHONPATH makes the lab's package importable from its source folder without installing it
    // into the venv. PYTHONDONTWRITEBYTECODE keeps the import from leaving `__pycache__` folders
    // there.
    probe.extra_env = {{"PYTHONPATH", paths->python_src->string()},
                       {"PYTHONUTF8", "1"},
                       {"PYTHONIOENCODING", "utf-8"},
                       {"PYTHONDONTWRITEBYTECODE", "1"},
                       {"MIVOR_LAB_HOME", paths->home.string()}};
    probe.workdir = paths->home;
    auto probing = run_tool(app, std::move(probe));
    auto ran = co_await std::move(probing);
    // Covers just a run that gave no output to read. A script that ran and failed goes on to
    // `read_probe_answer`, which reports its exit code and last error lines.
    if (!ran) {
        CheckOutcome outcome{status_of("error", fmt::format("The research runtime could not be started: {}", ran.error().text())),
                             std::nullopt};
        outcome.status.pythonPath = interpreter.string();
        outcome.status.method = method;
        co_return outcome;
    }
    co_return read_probe_answer(*ran, interpreter, method, *paths->python_src);
}

// The program, arguments and folder are taken by value because a coroutine may outlive its
// caller's temporaries across a suspension; `app` is a reference and has to stay alive until the
// end. None means the candidate is simply dropped, whatever the reason.
asio::awaitable<std::optional<InterpreterCandidate>> probe_interpreter(App& app, fs::path program, std::vector<std::string> extra,
                                                                       fs::path workdir) {
    ToolCommand command;
    command.time_limit = candidate_limit;
    command.program = std::move(program);
    // Extra arguments must stand before `-c`, as Python would pass anything after the script on to
    // the script.
    command.args = std::move(extra);
    command.args.emplace_back("-c");
    command.args.emplace_back(candidate_script);
    command.workdir = std::move(workdir);
    auto running = run_tool(app, std::move(command));
    auto ran = co_await std::move(running);
    if (!ran) co_return std::nullopt;
    // The whole output has to be one JSON value, stricter than the line search in
    // `read_probe_answer`: an interpreter that prints anything else as well is dropped.
    auto value = json_parse::parse_or_discard(unicode::trim_view(ran->stdout_text));
    if (!value.is_array() || value.size() < 3 || !value[0].is_number_unsigned() || !value[1].is_number_unsigned() ||
        !value[2].is_string())
        co_return std::nullopt;
    co_return InterpreterCandidate{static_cast<unsigned>(value[0].get<std::uint64_t>()),
                                   static_cast<unsigned>(value[1].get<std::uint64_t>()), value[2].get<std::string>()};
}

std::optional<InterpreterCandidate> choose_interpreter(std::vector<InterpreterCandidate> const& candidates) {
    std::optional<InterpreterCandidate> best;
    auto key = [](InterpreterCandidate const& c) { return std::tuple(c.major == 3 && c.minor == 12, c.major, c.minor); };
    for (auto const& candidate : candidates) {
        if (too_old(candidate.major, candidate.minor) || too_new(candidate.major, candidate.minor) ||
            !is_usable_interpreter(candidate.executable))
            continue;
        // With `>=` the later of two equal versions wins. `find_interpreter` lists the plain
        // `python` hits last, so one of those replaces a `python3.12` of the same version.
        if (!best || key(candidate) >= key(*best)) best = candidate;
    }
    return best;
}

// Takes the version from the file name without running it and tries the names in the preference
// order of `choose_interpreter`. It serves the message alone; `provision` may settle on another,
// as it also probes `python3` and `python`.
std::optional<InterpreterCandidate> named_interpreter() {
    char const* path = std::getenv("PATH");
    for (unsigned minor : {12u, 13u, 11u})
        if (auto hit = claude::find_on_path(fmt::format("python3.{}", minor), path ? path : ""))
            return InterpreterCandidate{3, minor, *hit};
    return std::nullopt;
}

// Probes one program after another, so the waits add up, each with `candidate_limit` as its limit.
// One interpreter reached under two names is probed twice and gives two equal candidates.
asio::awaitable<std::optional<InterpreterCandidate>> find_interpreter(App& app, fs::path workdir) {
    std::vector<InterpreterCandidate> candidates;
    std::vector<fs::path> programs;
    char const* path = std::getenv("PATH");
    for (auto const* name : {"python3.12", "python3.13", "python3.11", "python3"})
        if (auto hit = claude::find_on_path(name, path ? path : "")) programs.push_back(*hit);
    // Takes each `python` along PATH, not just the first, so an unsuitable one in front doesn't
    // hide a usable one behind it.
    for (auto& hit : all_on_path("python")) programs.push_back(hit);
    for (auto& program : programs) {
        auto probing = probe_interpreter(app, program, {}, workdir);
        auto probed = co_await std::move(probing);
        if (probed) candidates.push_back(std::move(*probed));
    }
    co_return choose_interpreter(candidates);
}

std::string missing_detail(std::optional<InterpreterCandidate> const& chosen, bool with_uv) {
    if (!chosen)
        return fmt::format("The Python research runtime is not set up yet. Click Set up: Orvo creates its own environment "
                           "from an installed Python 3.11, 3.12 or 3.13 with {}, without admin rights.",
                           with_uv ? "uv" : "venv and pip");
    return fmt::format("The Python research runtime is not set up yet. Click Set up: Orvo creates its own Python {}.{} "
                       "environment from {} with {}, without admin rights.",
                       chosen->major, chosen->minor, chosen->executable.string(), with_uv ? "uv" : "venv and pip");
}

namespace {

// What an installer prints when no package index answers at all: pip and uv report every requirement as missing
// then ("Could not find a version…"), which blames a version when the cause is the network.
std::optional<std::string_view> network_cause(ToolOutput const& output) {
    // Matched as exact, case-sensitive parts of the output. The returned view points at these
    // literals, so it stays valid after the output is gone.
    static constexpr std::string_view signs[] = {"Temporary failure in name resolution",
                                                 "Name or service not known",
                                                 "No address associated with hostname",
                                                 "Network is unreachable",
                                                 "Failed to establish a new connection",
                                                 "failed to lookup address information",
                                                 "Connection refused",
                                                 "dns error"};
    for (auto const* text : {&output.stderr_text, &output.stdout_text})
        for (auto sign : signs)
            if (text->find(sign) != std::string::npos) return sign;
    return std::nullopt;
}

}  // namespace

// Looks for the most telling line in this order: a network cause, the first line that starts like
// an error, the last line printed. Standard error is searched before standard output each time.
std::string headline_of(ToolOutput const& output) {
    if (auto cause = network_cause(output))
        return fmt::format("no package index could be reached ({}) — check the network connection, then set up again",
                           *cause);
    for (auto const* text : {&output.stderr_text, &output.stdout_text})
        for (auto line : lines_of(*text)) {
            auto trimmed = unicode::trim_view(line);
            // Six bytes are enough to recognise the word whatever its case: "ERROR: no match" is
            // cut to "ERROR:" and lowered to "error:". The line is trimmed first, so an indented
            // one counts too.
            auto lower = unicode::trim(std::string(trimmed.substr(0, 6)));
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
            if (lower.starts_with("error") || trimmed.starts_with("\u00d7")) return output_tail(trimmed, 1);
        }
    for (auto const* text : {&output.stderr_text, &output.stdout_text})
        if (auto last = output_tail(*text, 1); !last.empty()) return last;
    return "it printed nothing";
}

void report_progress(App& app, std::string text) {
    RuntimeStatus status;
    status.state = "provisioning";
    status.method = "lab venv";
    status.detail = std::move(text);
    events::emit_runtime(app, std::move(status));
}

// Turns a finished tool run into success or one coded error. The command is moved out of `step`,
// while its label stays for the message.
asio::awaitable<Result<void>> run_setup_step(App& app, SetupStep step) {
    auto running = run_tool(app, std::move(step.command));
    auto ran = co_await std::move(running);
    if (!ran) co_return std::move(ran).release_error();
    // `code` is optional, and none compares unequal to 0, so a run that ended without an exit code
    // counts as failed too.
    if (ran->code != 0) {
        // The first line says what went wrong; the output follows it when it has more to say.
        auto headline = headline_of(*ran);
        auto message = fmt::format("{} failed ({}): {}", step.label, exit_code_text(ran->code), headline);
        auto output = unicode::trim(output_tail(ran->stdout_text, 4) + "\n" + ran->stderr_text);
        // When the tool printed a single line, the headline already is the whole output and isn't
        // repeated.
        if (output != headline) message += "\n\n" + output;
        co_return AppError::coded(codes::runtime_setup_failed, std::move(message));
    }
    co_return ok();
}

// Gives back the installer's name, "uv" or "pip", or a failure with the state to show. It can be
// run again after stopping at any step: what is on disk decides whether the venv is kept or
// rebuilt.
asio::awaitable<Result<std::string, ProvisionFailure>> provision(App& app, LabPaths paths) {
    auto failed = [](AppError error) {
        // Only the lack of a suitable Python counts as "missing"; other failures are shown as
        // errors.
        auto state = error.is(codes::runtime_missing) ? "missing" : "error";
        return ProvisionFailure{std::move(error), state};
    };
    auto requirements = requirements_path(paths);
    if (!requirements)
        co_return failed(AppError::coded(codes::runtime_setup_failed, "lab/python/requirements.txt is missing from this "
                                                                      "installation, so the research runtime can't be installed."));
    // Hashed before the install starts. Should the requirements change while packages are being
    // installed, the older hash is stored and the next `check` finds the venv out of date.
    auto fingerprint = file_sha256_hex(*requirements);
    if (!fingerprint) co_return failed(fingerprint.error());
    auto venv = venv_python(paths.venv);
    auto marker = paths.venv / setup_failed_file;
    auto workdir = paths.home;
    auto step = [&](fs::path program, std::vector<std::string> args, std::chrono::seconds limit, std::string label) {
        SetupStep s;
        s.command.time_limit = limit;
        s.command.program = std::move(program);
        s.command.args = std::move(args);
        s.command.workdir = workdir;
        s.label = std::move(label);
        return s;
    };
    // A failure once the venv folder exists stays noted in it, for the check after a restart and for the next set-up,
    // which starts the venv afresh.
    auto failed_in_venv = [&](AppError error) {
        // Creating the venv may have failed before its folder existed, hence the test. A note that
        // can't be written is ignored, so the caller still gets the original error.
        if (is_plain_folder(paths.venv)) (void)storage::write_atomic(marker, error.text());
        return failed(std::move(error));
    };
    auto uv = find_uv();
    if (!uv) report_progress(app, "uv not found — looking for an installed Python 3.11 to 3.13…");
    // Needed with uv as well, which is handed the chosen interpreter's path below.
    auto finding = find_interpreter(app, workdir);
    auto chosen = co_await std::move(finding);
    if (!chosen)
        co_return failed(AppError::coded(codes::runtime_missing,
                                         "No Python 3.11, 3.12 or 3.13 was found. Install Python 3.12 (from python.org or your "
                                         "system's packages), then click Set up again."));

    std::error_code ec;
    // Holds the reason for a rebuild, or none to keep the venv and install into it again.
    std::optional<std::string> rebuild;
    if (fs::exists(paths.venv, ec)) {
        if (!is_file(venv)) {
            rebuild = "it has no interpreter";
        } else if (fs::exists(marker, ec)) {
            rebuild = "its last set-up did not finish";
        } else {
            auto probing = probe_interpreter(app, venv, {}, workdir);
            auto made_with = co_await std::move(probing);
            if (!made_with)
                rebuild = "its interpreter does not answer";
            else if (made_with->major != chosen->major || made_with->minor != chosen->minor)
                rebuild = fmt::format("it has Python {}.{} and the set-up uses Python {}.{}", made_with->major,
                                      made_with->minor, chosen->major, chosen->minor);
        }
    }
    if (rebuild) {
        log::info(log_target, "the lab venv at {} is made afresh: {}", paths.venv.string(), *rebuild);
        // Takes the old failure note and fingerprint away along with the packages, so nothing
        // stale describes the new venv.
        fs::remove_all(paths.venv, ec);
        if (ec) co_return failed(AppError::io(ec));
    }
    // Asks the disk again, so this covers both a first set-up and a venv just removed; one that
    // was kept skips the creation.
    if (!is_file(venv)) {
        report_progress(app, fmt::format("Creating the lab environment with Python {}.{} ({})…", chosen->major,
                                         chosen->minor, chosen->executable.string()));
        auto create = uv ? step(*uv, {"venv", paths.venv.string(), "--python", chosen->executable.string(),
                                      "--no-python-downloads"},
                                venv_limit, "uv venv")
                         : step(chosen->executable, {"-m", "venv", paths.venv.string()}, venv_limit, "python -m venv");
        auto creating = run_setup_step(app, std::move(create));
        auto created = co_await std::move(creating);
        if (!created) co_return failed_in_venv(created.error());
    }
    std::string method = uv ? "uv" : "pip";
    // Written before the install, so that even a crash or a closed application leaves a trace:
    // `check` then reports a failed set-up and the next run rebuilds the venv. If the note can't
    // be written, the install doesn't start.
    if (auto noted = storage::write_atomic(marker, "The set-up stopped before its packages were installed."); !noted)
        co_return failed(noted.error());
    report_progress(app, fmt::format("Installing numpy, pandas, pyarrow, scipy, httpx, tzdata and numba with {}…", method));
    // With `--require-hashes` both installers refuse a package whose hash isn't listed in the
    // requirements. uv is pointed at the venv through `--python`, while pip runs inside it.
    auto install = uv ? step(*uv, {"pip", "install", "--python", venv.string(), "--require-hashes", "-r",
                                   requirements->string()},
                             install_limit, "uv pip install")
                      : step(venv, {"-m", "pip", "install", "--disable-pip-version-check", "--require-hashes", "-r",
                                    requirements->string()},
                             install_limit, "pip install");
    auto installing = run_setup_step(app, std::move(install));
    auto installed = co_await std::move(installing);
    if (!installed) co_return failed_in_venv(installed.error());
    // The backtest's walk is compiled here, into the folder the workers load it from, so the first backtest after
    // an install does not wait for the compiler.
    if (paths.python_src) {
        report_progress(app, "Compiling the backtest engine…");
        auto compile = step(venv, {"-X", "utf8", "-m", "mivor_lab.engine.warm"}, venv_limit, "compiling the backtest engine");
        // The same source and home folders as in the probe, plus the folder for the compiled code.
        // This has to match where the workers look, or they would compile again.
        compile.command.extra_env = {{"PYTHONPATH", paths.python_src->string()},
                                     {"PYTHONUTF8", "1"},
                                     {"PYTHONDONTWRITEBYTECODE", "1"},
                                     {"MIVOR_LAB_HOME", paths.home.string()},
                                     {compiled_env, compiled_folder(paths.home).string()}};
        auto compiling = run_setup_step(app, std::move(compile));
        auto compiled = co_await std::move(compiling);
        if (!compiled) co_return failed_in_venv(compiled.error());
    }
    // Stored only after install and compilation have succeeded, so a matching fingerprint stands
    // for a complete set-up. Written any earlier, it would let a half-finished venv pass as
    // current.
    if (auto written = storage::write_atomic(paths.venv / fingerprint_file, *fingerprint); !written)
        co_return failed_in_venv(written.error());
    // The note goes last: a stop just before this line still reads as an unfinished set-up, never
    // as a ready one. If removal fails, the note is still in place, so plain `failed` is enough.
    fs::remove(marker, ec);
    if (ec) co_return failed(AppError::io(ec));
    co_return method;
}

}  // namespace orvo::lab::runtime
