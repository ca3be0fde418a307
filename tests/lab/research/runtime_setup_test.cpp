// The research runtime's tool runner, check, status and set-up command, driven with fake interpreters and a
// fake uv on a test-built PATH.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "common/sha256.h"
#include "lab/research/runtime/check.h"
#include "lab/research/runtime/status.h"
#include "lab/research/runtime/tool.h"
#include "../runtime_fixture.h"
#include "support/processes.h"

namespace orvo::lab::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// A file that can't be opened reads as an empty string, not as a failure, so `calls()` may be
// polled before the fake tools have written the log. The bytes come back unchanged, final newline
// included, which the exact comparisons and the fingerprint check below count on.
std::string read_file(fs::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The script sets its own PATH because the fixture narrows PATH to a folder with only the fakes in
// it. Without that line the `mkdir`, `cp`, `cat` and `sleep` in the bodies would not be found. The
// mode makes the file executable, so it can be started by its path like a real tool.
void write_script(fs::path const& path, std::string const& body) {
    write_text(path, "#!/bin/sh\nPATH=/usr/bin:/bin\n" + body);
    ::chmod(path.c_str(), 0755);
}

TEST(RuntimeToolRunner, OutputTail) {
    // The limit counts lines that hold text: the input has a, b and c, plus an empty and a
    // spaces-only line that are dropped, so a limit of 2 leaves b and c. The carriage return after
    // b goes too.
    EXPECT_EQ(runtime::output_tail("a\n\n   \nb\r\nc", 2), "b | c");
    EXPECT_EQ(runtime::output_tail("", 3), "");
    // The final newline does not open another line, so with a limit of 1 the retry line is the one
    // kept, and the value after `token=` is masked before anyone sees it.
    EXPECT_EQ(runtime::output_tail("one\nretry token=abcdefgh\n", 1), "retry token=[redacted]");
}

TEST(RuntimeToolRunner, DeniedVariables) {
    // Case must not matter: `virtual_env` and `Anthropic_Api_Key` are refused like their
    // upper-case forms. `azure_x` shows that a prefix is enough.
    for (auto const* name : {"PYTHONPATH", "virtual_env", "Anthropic_Api_Key", "AWS_PROFILE", "azure_x", "CLAUDECODE",
                             "MASSIVE_API_KEY", "claude_code_oauth_token"})
        EXPECT_TRUE(runtime::is_denied_env(name)) << name;
    // Near misses stay allowed. `AWS` and `ANTHROPIC` without an underscore and a rest are not the
    // refused prefixes, and the uv and pip switches must get through so that a user's offline
    // settings still work.
    for (auto const* name : {"PATH", "UV_OFFLINE", "PIP_NO_INDEX", "AWS", "HOME", "ANTHROPIC"})
        EXPECT_FALSE(runtime::is_denied_env(name)) << name;
}

TEST(RuntimeToolRunner, RunsProgramsWithTheFilteredEnvironment) {
    RunningLab lab;
    // PYTHONPATH is set twice on purpose, here in the parent and below in `extra_env`. The
    // inherited value must be dropped, while the one the caller gives must arrive although its
    // name is on the denied list.
    ScopedEnv path_var("PYTHONPATH", "/elsewhere");
    ScopedEnv anthropic("anthropic_base_url", "http://127.0.0.1:1");
    ScopedEnv uv("UV_OFFLINE", "1");
    runtime::ToolCommand env;
    env.time_limit = std::chrono::seconds(10);
    // Run without arguments, `env` prints its own environment as NAME=value lines, so the captured
    // output is exactly what a tool started by the runner gets to see.
    env.program = "/usr/bin/env";
    env.extra_env = {{"PYTHONPATH", "/lab/src"}};
    auto ran = await(lab.app(), runtime::run_tool(lab.app(), env));
    ASSERT_TRUE(ran) << ran.error().text();
    EXPECT_EQ(ran->code, 0);
    EXPECT_NE(ran->stdout_text.find("PYTHONPATH=/lab/src\n"), std::string::npos);
    EXPECT_EQ(ran->stdout_text.find("/elsewhere"), std::string::npos);
    EXPECT_EQ(ran->stdout_text.find("anthropic_base_url"), std::string::npos);
    EXPECT_NE(ran->stdout_text.find("UV_OFFLINE=1"), std::string::npos);

    // A program that can't be started comes back as an error, not as an output with an exit code,
    // so callers have to test the result before they read `code`.
    runtime::ToolCommand missing;
    missing.time_limit = std::chrono::seconds(10);
    missing.program = "/nonexistent/uv";
    auto failed = await(lab.app(), runtime::run_tool(lab.app(), missing));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code(), "runtime_failed");
    EXPECT_TRUE(failed.error().text().starts_with("Could not start /nonexistent/uv: ")) << failed.error().text();

    orvo::test::TempDir dir;
    runtime::ToolCommand slow;
    slow.time_limit = std::chrono::milliseconds(800);
    slow.program = "/bin/sh";
    // The shell starts a grandchild, records its process id and then waits, so it is still running
    // when the limit ends. The id is written under another name and moved into place, so `pid` is
    // never seen half written. The sleep lasts far longer than the 800 ms limit: if it is gone
    // soon afterwards, it was stopped and did not just end.
    slow.args = {"-c", fmt::format("sleep 30 & echo $! > {0}/pid.writing && mv {0}/pid.writing {0}/pid; wait", dir.path().string())};
    auto timed_out = await(lab.app(), runtime::run_tool(lab.app(), slow));
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().code(), "runtime_timeout");
    // The message counts in minutes, and 800 ms comes to 0 of them.
    EXPECT_EQ(timed_out.error().text(), "/bin/sh did not finish within 0 minutes.");
    // If the shell was stopped before the move, the file reads as empty and `stoi` throws, so the
    // test fails instead of looking at a wrong process.
    auto pid = std::stoi(read_file(dir / "pid"));
    // Stopping just the shell would pass the checks above and leave the sleep running. The time
    // limit has to reach the whole family of processes.
    EXPECT_TRUE(orvo::test::process_goes(pid)) << "the tool's own child outlived its time limit";
}

TEST(RuntimeCheck, ReadingTheProbesAnswer) {
    // Each case gets the same four warning lines and exit code 1. The cases that end in "ready"
    // therefore also show that a readable answer counts for more than the exit code or the noise
    // on standard error.
    auto read = [](std::string out) {
        return runtime::read_probe_answer({std::move(out), "warn1\nwarn2\nwarn3\nwarn4\n", 1}, "/venv/bin/python",
                                          "lab venv", "/src")
            .status;
    };
    // The rows fix which fault is reported when several apply: a Python that is too old comes
    // before missing packages, and missing packages before a lab package that fails to load. The
    // fallbacks are fixed too: a bare 12 is valid JSON but no object, so both version numbers read
    // as 0 and the message says Python 0.0.
    struct Case {
        char const* name;
        // What the probe printed on standard output. The answer may follow other lines, as in the
        // first case, where a deprecation warning stands before the JSON.
        std::string out;
        char const* state;
        // Packages are listed by name, not in the order of the answer: tzdata comes first in the
        // JSON and last here. A version that is not a string, such as scipy's 1, shows as "?".
        // With no answer at all, the last three lines of standard error are quoted, so warn1 is
        // left out.
        std::string detail;
    } cases[] = {
        {"warnings first", "DeprecationWarning: x\n" R"({"python":"3.11.2","major":3,"minor":11,"worker":true,)"
                           R"("packages":{"tzdata":"2024.2","numpy":"2.2.1","httpx":"0.28.1","scipy":1,"pyarrow":"18","pandas":"2"}})",
         "ready", "Python 3.11.2 · httpx 0.28.1, numpy 2.2.1, pandas 2, pyarrow 18, scipy ?, tzdata 2024.2"},
        {"bare number", "12\n", "error",
         "Python 0.0 is too old; the lab needs Python 3.11 or newer. Click Set up to create the lab's own environment."},
        {"no packages", R"({"python":"3.12.1","major":3,"minor":12,"worker":true})", "ready", "Python 3.12.1 · "},
        {"no version", R"({"major":3,"minor":12,"worker":true})", "ready", "Python ? · "},
        {"old and missing", R"({"major":3,"minor":9,"missing":["numpy: ModuleNotFoundError"]})", "error",
         "Python 3.9 is too old; the lab needs Python 3.11 or newer. Click Set up to create the lab's own environment."},
        {"missing before lab error", R"({"major":3,"minor":11,"missing":["numpy: ImportError","scipy: X"],"labError":"E"})",
         "error", "Python packages are missing (numpy: ImportError, scipy: X). Click Set up to install them."},
        {"lab error", R"({"major":3,"minor":11,"labError":"SyntaxError: bad"})", "error",
         "The lab's Python package could not be loaded: SyntaxError: bad"},
        {"no worker", R"({"major":3,"minor":11,"worker":false})", "error",
         "The lab's Python package has no worker module (mivor_lab.worker) yet."},
        {"silent", "\n", "error",
         "The research runtime's Python did not answer the check (exit code 1): warn2 | warn3 | warn4"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto status = read(c.out);
        EXPECT_EQ(status.state, c.state);
        EXPECT_EQ(status.detail, c.detail);
        // Path and method are the ones handed in by the caller, and error statuses carry them too.
        EXPECT_EQ(status.pythonPath, "/venv/bin/python");
        EXPECT_EQ(status.method, "lab venv");
    }
}

TEST(RuntimeSetupStep, AFailureLeadsWithTheLineThatSaysWhatWentWrong) {
    // The rows run through an order of preference. A network failure wins over an error line, an
    // error line over the last line with text, and standard error over standard output, as
    // "Killed" is chosen over "step 2". In the hash case the last line is just "Expected sha256
    // 00", which would tell a user nothing.
    struct Case {
        char const* name;
        runtime::ToolOutput output;
        // The expected line has no indentation: uv's resolver message starts with two spaces that
        // are trimmed. In the network cases the text in brackets is taken from a line before pip's
        // ERROR lines, but from one after uv's error line.
        char const* headline;
    } cases[] = {
        {"pip's hash refusal",
         {"Collecting numpy==2.2.1\n", "ERROR: THESE PACKAGES DO NOT MATCH THE HASHES FROM THE REQUIREMENTS FILE.\n"
                                         "    numpy==2.2.1 from https://x/numpy.whl:\n        Expected sha256 00\n", 1},
         "ERROR: THESE PACKAGES DO NOT MATCH THE HASHES FROM THE REQUIREMENTS FILE."},
        {"uv's error", {"", "Resolved 14 packages\nerror: Failed to download `numpy==2.2.1`\n  Caused by: offline\n", 2},
         "error: Failed to download `numpy==2.2.1`"},
        {"uv's resolver", {"", "  \u00d7 No solution found when resolving dependencies:\n  \u2570\u2500\u25b6 numpy\n", 1},
         "\u00d7 No solution found when resolving dependencies:"},
        {"no error line: the last one", {"step 1\nstep 2\n", "warn a\nKilled\n", 137}, "Killed"},
        {"only standard output", {"a\nlast words\n\n", "", 1}, "last words"},
        {"nothing at all", {"", "", std::nullopt}, "it printed nothing"},
        {"pip without a network blames a version: the network is named",
         {"", "WARNING: Retrying (Retry(total=4, connect=None, read=None, redirect=None, status=None)) after connection "
              "broken by 'NewConnectionError('<pip._vendor.urllib3.connection.HTTPSConnection object at 0x7f>: Failed "
              "to establish a new connection: [Errno -3] Temporary failure in name resolution')': /simple/anyio/\n"
              "ERROR: Could not find a version that satisfies the requirement anyio==4.16.0 (from versions: none)\n"
              "ERROR: No matching distribution found for anyio==4.16.0\n", 1},
         "no package index could be reached (Temporary failure in name resolution) — check the network connection, "
         "then set up again"},
        {"uv without a network",
         {"", "error: Failed to fetch: `https://pypi.org/simple/anyio/`\n  Caused by: Request failed after 3 retries\n"
              "  Caused by: dns error: failed to lookup address information: Temporary failure in name resolution\n", 2},
         "no package index could be reached (Temporary failure in name resolution) — check the network connection, "
         "then set up again"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runtime::headline_of(c.output), c.headline);
    }
}

TEST(RuntimeCheck, ChoosingAnInterpreter) {
    orvo::test::TempDir dir;
    // The candidates need files that exist, because one whose executable is gone is passed over,
    // as the last check shows.
    auto exe = [&](char const* name) {
        write_script(dir / name, "exit 0\n");
        return dir / name;
    };
    using C = runtime::InterpreterCandidate;
    // One file per version lets the returned path tell which candidate won. What counts is the
    // version given in the candidate, not the file's name: further down `p313` is passed as a 3.11
    // just to tell two equal candidates apart.
    auto p311 = exe("p311"), p312 = exe("p312"), p313 = exe("p313"), p314 = exe("p314"), p310 = exe("p310");
    // The order of preference is 3.12, then 3.13, then 3.11, so the newest is not simply taken,
    // and the position in the list does not decide between different versions.
    EXPECT_EQ(runtime::choose_interpreter({C{3, 13, p313}, C{3, 12, p312}})->executable, p312);
    EXPECT_EQ(runtime::choose_interpreter({C{3, 11, p311}, C{3, 13, p313}})->executable, p313);
    EXPECT_EQ(runtime::choose_interpreter({C{3, 14, p314}, C{3, 12, p312}})->executable, p312);
    EXPECT_EQ(runtime::choose_interpreter({C{3, 11, p311}, C{3, 11, p313}})->executable, p313);  // the later one
    // No wheels are pinned past 3.13, so a newer Python is never chosen.
    EXPECT_EQ(runtime::choose_interpreter({C{3, 14, p314}, C{3, 11, p311}})->executable, p311);
    // With no usable candidate the result is empty. The major version is compared as well, so 4.0
    // does not pass.
    EXPECT_FALSE(runtime::choose_interpreter({C{3, 14, p314}, C{4, 0, p314}}));
    // 3.10 is below the range, and the 3.12 that would otherwise win has no file.
    EXPECT_FALSE(runtime::choose_interpreter({C{3, 10, p310}, C{3, 12, dir / "gone"}}));
}

// A lab whose source folder holds the stand-in package and a requirements file, with fake interpreters and uv
// in a folder that is the whole PATH.
class RuntimeSetup : public ::testing::Test {
protected:
    // PATH becomes the test's own folder so that a uv or Python installed on the machine can't be
    // picked up. The override variable is cleared because a working override would be accepted and
    // the set-up steps under test skipped.
    RuntimeSetup()
        : app_({.run_setup = false}), path_("PATH", (root_ / "bin").string()), home_("HOME", (root_ / "home").string()),
          override_("MIVOR_LAB_PYTHON", std::nullopt) {
        // The folder starts empty, so a test has neither Python nor uv until it calls `add_python`
        // or `add_uv`.
        fs::create_directories(root_ / "bin");
        fs::create_directories(root_ / "home");
        fs::create_directories(root_ / "source" / "python");
        fs::create_directory_symlink(ORVO_STAND_IN_SRC, root_ / "source" / "python" / "src");
        // The short hash does no harm because no real pip reads this file. It matters as a path in
        // the logged commands and as the bytes behind the fingerprint.
        write_text(requirements(), "numpy==2.2.1 --hash=sha256:00\n");
        auto paths = paths::resolve_from({root_ / "data", std::nullopt, (root_ / "source").string()});
        EXPECT_TRUE(paths) << paths.error().text();
        auto opened = store::open(paths->db);
        EXPECT_TRUE(opened);
        state_ = std::make_shared<LabState>(*paths, std::move(opened).release_value(), LabSettings::defaults(),
                                            store_lane(app_.app()));
        app_.app().state().manage(state_);
        worker::install_worker_state(app_.app(), StandInLab::quick_timings(), orvo::core::make_system_clock());
        // The venv's interpreter: answers the probe as a ready Python 3.11 and runs pip by logging its arguments;
        // anything else (a worker) is the stand-in worker under the real python3.
        write_script(root_ / "venv-python", fmt::format(R"(
case "$*" in
  "-m pip install"*) echo "pip $*" >> {log}; [ -f {root}/pip-fails ] && {{ echo "ERROR: hash mismatch"; exit 1; }}; exit 0;;
  "-X utf8 -m mivor_lab.engine.warm") echo "warm $PYTHONPATH $NUMBA_CACHE_DIR" >> {log}
    [ -f {root}/warm-fails ] && {{ echo "ModuleNotFoundError: No module named 'llvmlite'" >&2; exit 1; }}
    echo '{{"walk":"compiled"}}'; exit 0;;
  "-X utf8 -c"*) shift 4; echo "$*" > {root}/probed
    echo '{{"python":"3.11.2","major":3,"minor":11,"worker":true,"packages":{{"numpy":"2.2.1"}}}}'; exit 0;;
  "-c import sys, json"*) echo "[3, $(cat "$(dirname "$0")/../minor"), \"$0\"]"; exit 0;;
  *) exec {python3} "$@";;
esac
)",
                                                                   fmt::arg("log", log().string()), fmt::arg("root", root_.path().string()),
                                                                   fmt::arg("python3", ORVO_PYTHON3)));
    }
    // The pools are closed while the members still exist: workers run an interpreter from inside
    // `root_` and belong to `app_`.
    ~RuntimeSetup() override { worker::close_pools(app_.app()); }

    fs::path requirements() { return root_ / "source" / "python" / "requirements.txt"; }
    // The set-up's last step: the backtest's walk compiled with the lab's package into the workers' folder.
    std::string warm() {
        // The fake interpreter logs PYTHONPATH and NUMBA_CACHE_DIR in this form, so comparing the
        // line also checks the environment given to the compile step.
        return fmt::format("warm {} {}\n", state_->paths.python_src->string(), compiled_folder(state_->paths.home).string());
    }
    // The fakes append to this one file, so a single comparison checks the commands, their
    // arguments and their order.
    fs::path log() { return root_ / "calls.log"; }
    fs::path venv() { return state_->paths.venv; }
    std::string calls() { return read_file(log()); }
    App& app() { return app_.app(); }

    // A Python 3.11 on the PATH: answers the candidate probe and creates venvs holding the fake venv interpreter.
    void add_python(char const* name = "python3.11", int minor = 11) {
        // With `-c` it prints its version and path, so `add_python("python3", 9)` answers [3, 9,
        // its path]. `--minor` is known only to the fakes: the fake uv asks it which version the
        // new venv should have. In `-m venv DIR` the folder is the third argument. The number
        // saved in the venv's `minor` file is what the venv's own interpreter later reports.
        write_script(root_ / "bin" / name, fmt::format(R"(
case "$1" in
  -c) echo '[3, {minor}, "{self}"]';;
  --minor) echo {minor};;
  -m) echo "venv $*" >> {log}; mkdir -p "$3/bin" && cp {root}/venv-python "$3/bin/python" && echo {minor} > "$3/minor";;
esac
)",
                                                       fmt::arg("minor", minor), fmt::arg("self", (root_ / "bin" / name).string()),
                                                       fmt::arg("log", log().string()), fmt::arg("root", root_.path().string())));
    }
    // uv: "venv DIR --python P --no-python-downloads" creates the venv; "pip install …" logs and, while the file
    // "hold" exists, waits for it to go.
    void add_uv() {
        // In the venv command the folder is argument 2 and the chosen Python argument 4. The call
        // is logged before any waiting, so a test can see from the log that the install has begun
        // while `hold` keeps it from ending.
        write_script(root_ / "bin" / "uv", fmt::format(R"(
echo "uv $*" >> {log}
case "$1" in
  venv) mkdir -p "$2/bin" && cp {root}/venv-python "$2/bin/python" && "$4" --minor > "$2/minor";;
  pip) while [ -f {root}/hold ]; do sleep 0.05; done;;
esac
)",
                                                       fmt::arg("log", log().string()), fmt::arg("root", root_.path().string())));
    }

    // Goes through the command, not the runtime's functions, so tests see what a caller gets: a
    // failed install is a normal answer with a state, while a refused second call is an error.
    orvo::test::Answer set_up() { return app_.call("lab_runtime_setup", json::object(), "main", std::chrono::seconds(30)); }
    std::vector<std::string> event_titles() {
        // Events add up over the whole test and are not cleared between set-ups, so a test with
        // several of them looks at the last title.
        std::vector<std::string> out;
        for (auto const& e : app_.events().named("lab://event")) out.push_back(e.payload["title"].get<std::string>());
        return out;
    }

    // The order of these members matters. `path_` and `home_` are built from `root_`, and since
    // destruction runs backwards, the folder outlives the app and the state that point into it.
    orvo::test::TempDir root_;
    orvo::test::TestApp app_;
    ScopedEnv path_, home_, override_;
    std::shared_ptr<LabState> state_;
};

TEST_F(RuntimeSetup, BeforeAnyCheckTheStatusIsChecking) {
    auto status = runtime::status(app());
    // Comparing the text fixes the order of the keys and the explicit nulls as well as the values.
    // The pools are listed even with no worker running.
    EXPECT_EQ(status.serialize().dump(),
              R"({"state":"checking","pythonPath":null,"pythonVersion":null,"codeVersion":null,"method":null,)"
              R"("detail":"Checking the Python research runtime…","workers":[{"pool":"compute","running":0,"busy":0},)"
              R"({"pool":"data","running":0,"busy":0}]})");
}

TEST_F(RuntimeSetup, WithUvTheLabVenvIsCreatedWithTheChosenPythonAndFilledWithHashes) {
    add_python();
    add_uv();
    // This check changes nothing: the log compared below starts with the set-up's own venv
    // command.
    auto missing = await(app(), runtime::ensure_ready(app()));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->state, "missing");
    EXPECT_EQ(missing->detail, fmt::format("The Python research runtime is not set up yet. Click Set up: Orvo creates its own "
                                           "Python 3.11 environment from {} with uv, without admin rights.",
                                           (root_ / "bin" / "python3.11").string()));

    auto answer = set_up();
    ASSERT_TRUE(answer.ok()) << answer.value.dump();
    EXPECT_EQ(answer.value["state"], "ready");
    EXPECT_EQ(answer.value["method"], "lab venv (uv)");
    EXPECT_EQ(answer.value["pythonVersion"], "3.11.2");
    auto py = (venv() / "bin" / "python").string();
    // Three steps in a fixed order: create the venv, install, compile. The install names the
    // venv's interpreter, since otherwise the packages could end up in another environment.
    EXPECT_EQ(calls(), fmt::format("uv venv {} --python {} --no-python-downloads\n"
                                   "uv pip install --python {} --require-hashes -r {}\n{}",
                                   venv().string(), (root_ / "bin" / "python3.11").string(), py, requirements().string(),
                                   warm()));
    // The fingerprint is the hash of the file's bytes. Later checks compare it with the current
    // file to tell whether the venv still fits.
    EXPECT_EQ(read_file(venv() / "mivor-requirements.sha256"), sha256_hex(read_file(requirements())));
    // The check asks for every package the lab needs, the compiler of the backtest's walk among them.
    EXPECT_EQ(read_file(root_ / "probed"), "numpy pandas pyarrow scipy httpx tzdata numba\n");
    EXPECT_EQ(event_titles(), (std::vector<std::string>{"Setting up the Python research runtime",
                                                        "Python research runtime ready (Python 3.11.2, uv)"}));
    // Workers now start with the venv's interpreter (which runs the stand-in).
    auto pid = await(app(), worker::call(app(), worker::PoolKind::Compute, "pid", json::object(), std::chrono::seconds(20)));
    ASSERT_TRUE(pid) << pid.error().text();

    // The next check shows "lab venv" again; a changed requirements file makes it out of date.
    auto again = await(app(), runtime::ensure_ready(app()));
    EXPECT_EQ(again->method, "lab venv");
    EXPECT_EQ(again->state, "ready");
    // The venv itself is untouched here. The changed file alone no longer matches the stored
    // fingerprint, and that is enough to turn "ready" into "missing".
    write_text(requirements(), "numpy==2.2.2 --hash=sha256:01\n");
    auto stale = await(app(), runtime::ensure_ready(app()));
    EXPECT_EQ(stale->state, "missing");
    EXPECT_EQ(stale->detail, "The lab's Python environment is out of date for this Orvo version. Click Set up to update "
                             "its packages.");
    // The stale result replaces the earlier ready one, so no interpreter is offered until a new
    // set-up.
    EXPECT_FALSE(runtime::ready_runtime(app()));
}

TEST_F(RuntimeSetup, WithoutUvPythonMinusMVenvAndPipAreUsed) {
    add_python();
    auto answer = set_up();
    ASSERT_TRUE(answer.ok()) << answer.value.dump();
    EXPECT_EQ(answer.value["state"], "ready");
    EXPECT_EQ(answer.value["method"], "lab venv (pip)");
    // The first word of the first two lines is the fakes' own label and the rest is the real
    // arguments. No interpreter is named for pip because the venv's Python runs it as a module.
    EXPECT_EQ(calls(), fmt::format("venv -m venv {}\npip -m pip install --disable-pip-version-check --require-hashes -r {}\n{}",
                                   venv().string(), requirements().string(), warm()));
}

// These steps build on each other: files, venv and log carry over from one to the next, so their
// order can't be changed freely.
TEST_F(RuntimeSetup, FailuresResolveWithAStatus) {
    // Neither uv nor a Python: "missing".
    auto none = set_up();
    // Even a set-up that can't begin resolves normally, and the failure is in `state` and
    // `detail`.
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(none.value["state"], "missing");
    EXPECT_EQ(none.value["detail"], "No Python 3.11, 3.12 or 3.13 was found. Install Python 3.12 (from python.org or your "
                                    "system's packages), then click Set up again.");
    auto nothing = await(app(), runtime::ensure_ready(app()));
    EXPECT_EQ(nothing->detail, "The Python research runtime is not set up yet. Click Set up: Orvo creates its own "
                               "environment from an installed Python 3.11, 3.12 or 3.13 with venv and pip, without admin "
                               "rights.");
    // A Python too old is no candidate either.
    add_python("python3", 9);
    EXPECT_EQ(set_up().value["state"], "missing");
    // A failing install: "error" with the step's line that says why, and no fingerprint.
    add_python();
    // While this marker file exists, the fake pip prints its error on standard output and exits
    // with 1.
    write_text(root_ / "pip-fails", "");
    auto failed = set_up();
    EXPECT_EQ(failed.value["state"], "error");
    EXPECT_EQ(failed.value["detail"], "pip install failed (exit code 1): ERROR: hash mismatch");
    // A fingerprint here would make a half-filled venv pass for an up-to-date one at the next
    // check.
    EXPECT_FALSE(fs::exists(venv() / "mivor-requirements.sha256"));
    auto titles = event_titles();
    ASSERT_FALSE(titles.empty());
    EXPECT_EQ(titles.back(), "Research runtime setup failed: pip install failed (exit code 1): ERROR: hash mismatch");
    // The next check (as after a restart) says that the last set-up failed, not that the venv is out of date.
    auto after = await(app(), runtime::ensure_ready(app()));
    EXPECT_EQ(after->state, "error");
    EXPECT_EQ(after->detail, "The last set-up failed: pip install failed (exit code 1): ERROR: hash mismatch");
    // A note grown huge (a tool's whole output) is read by its tail, its newest lines.
    {
        auto note = venv() / runtime::setup_failed_file;
        // Growing the file fills it with zero bytes up to 64 MiB, after the old message at its
        // start. The expected detail holds just the line appended next, with an ellipsis for what
        // was left out.
        fs::resize_file(note, 64u << 20);
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the check reads the note.
        std::ofstream(note, std::ios::app) << "\nERROR: the disk is full";
        auto huge = await(app(), runtime::ensure_ready(app()));
        EXPECT_EQ(huge->detail, "The last set-up failed: \u2026ERROR: the disk is full");
    }
    // The next set-up does not reuse the venv the failed install left: it makes it afresh.
    fs::remove(root_ / "pip-fails");
    // Clearing the log leaves just the retry's commands in it. The venv command among them proves
    // that the existing folder was not reused.
    fs::remove(log());
    auto retried = set_up();
    EXPECT_EQ(retried.value["state"], "ready") << retried.value.dump();
    EXPECT_EQ(calls(), fmt::format("venv -m venv {}\npip -m pip install --disable-pip-version-check --require-hashes -r {}\n{}",
                                   venv().string(), requirements().string(), warm()));
    EXPECT_FALSE(fs::exists(venv() / runtime::setup_failed_file));
    EXPECT_EQ(await(app(), runtime::ensure_ready(app()))->state, "ready");
    // A compile that fails fails the set-up as an install does, and the next check says so.
    write_text(root_ / "warm-fails", "");
    // The install succeeds this time, so the failure comes from the compile step alone, and its
    // reason is read from standard error.
    auto uncompiled = set_up();
    EXPECT_EQ(uncompiled.value["state"], "error");
    EXPECT_EQ(uncompiled.value["detail"],
              "compiling the backtest engine failed (exit code 1): ModuleNotFoundError: No module named 'llvmlite'");
    EXPECT_EQ(await(app(), runtime::ensure_ready(app()))->detail,
              "The last set-up failed: compiling the backtest engine failed (exit code 1): ModuleNotFoundError: No module "
              "named 'llvmlite'");
    fs::remove(root_ / "warm-fails");
    EXPECT_EQ(set_up().value["state"], "ready");
    // Without a requirements file nothing is installed.
    fs::remove(requirements());
    // The venv was ready a moment ago, yet the set-up still refuses: without the file there is
    // nothing to check the packages against.
    EXPECT_EQ(set_up().value["detail"],
              "lab/python/requirements.txt is missing from this installation, so the research runtime can't be installed.");
}

TEST_F(RuntimeSetup, AVenvOfAnotherPythonIsMadeAfreshAndAGoodOneIsKept) {
    add_python();
    add_uv();
    ASSERT_EQ(set_up().value["state"], "ready");
    // The same Python again: the venv stays and only the packages are installed.
    fs::remove(log());
    ASSERT_EQ(set_up().value["state"], "ready");
    // Just the venv command must be absent, as the install runs again each time.
    EXPECT_EQ(calls().find("uv venv"), std::string::npos) << calls();
    // A Python 3.12 appears, which the set-up prefers: the 3.11 venv is replaced by one made with it.
    add_python("python3.12", 12);
    fs::remove(log());
    ASSERT_EQ(set_up().value["state"], "ready");
    EXPECT_TRUE(calls().starts_with(fmt::format("uv venv {} --python {} --no-python-downloads\n", venv().string(),
                                                (root_ / "bin" / "python3.12").string())))
        << calls();
    // The new number proves that the folder was really rebuilt: the fake uv writes it after asking
    // the chosen Python.
    EXPECT_EQ(read_file(venv() / "minor"), "12\n");
}

TEST_F(RuntimeSetup, ASecondClickWhileASetUpRunsIsBusyAndOthersSeeProvisioning) {
    add_python();
    add_uv();
    write_text(root_ / "hold", "");
    // The call blocks until the install ends, so it needs its own thread. Waiting for the pip line
    // in the log makes sure the set-up is under way before the second click.
    auto first = std::async(std::launch::async, [&] { return set_up(); });
    ASSERT_TRUE(orvo::test::eventually([&] { return calls().find("uv pip") != std::string::npos; }));
    // The second call is refused at once, not queued behind the first.
    auto second = set_up();
    EXPECT_EQ(second.code(), "runtime_busy");
    EXPECT_EQ(second.message(), "The research runtime is already being checked or set up.");
    // The check neither waits for the set-up nor starts a probe of its own. It returns the status
    // of the step in progress.
    auto seen = await(app(), runtime::ensure_ready(app()));
    EXPECT_EQ(seen->state, "provisioning");
    EXPECT_EQ(seen->method, "lab venv");
    EXPECT_EQ(seen->detail, "Installing numpy, pandas, pyarrow, scipy, httpx, tzdata and numba with uv…");
    fs::remove(root_ / "hold");
    // The first set-up still ends well, so the refused call and the check did not disturb it.
    EXPECT_EQ(first.get().value["state"], "ready");
}

TEST_F(RuntimeSetup, AWorkingOverrideIsAcceptedWithoutProvisioning) {
    // Passes its arguments on to the fake venv interpreter, so the probe gets a ready answer.
    write_script(root_ / "override-python", fmt::format("exec {} \"$@\"\n", (root_ / "venv-python").string()));
    // No Python and no uv were added to the PATH in this test, so "ready" can only come from the
    // override.
    ScopedEnv use("MIVOR_LAB_PYTHON", (root_ / "override-python").string());
    auto answer = set_up();
    ASSERT_TRUE(answer.ok()) << answer.value.dump();
    EXPECT_EQ(answer.value["state"], "ready");
    EXPECT_EQ(answer.value["method"], "MIVOR_LAB_PYTHON");
    // No event and no venv folder: the set-up stopped at the check and installed nothing.
    EXPECT_TRUE(event_titles().empty());
    EXPECT_FALSE(fs::exists(venv()));
}

}  // namespace
}  // namespace orvo::lab::test
