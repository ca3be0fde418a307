/*
 * Tests the path from a recording to its transcript: the argument list, the form of the
 * recording's path, the time limit, the clean-up of the output and the errors a failed run turns
 * into. The first tests call these helpers directly. The later ones run a fake engine through
 * `transcribe_local`, steered by files beside the model: it plays `<model>.script` and leaves its
 * arguments in `<model>.log` and its process id in `<model>.pid`. A script must therefore be
 * written before the run it is meant for.
 */
#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/processes.h"
#include "support/temp_dir.h"
#include "voice/audio.h"
#include "voice/codes.h"
#include "voice/stt/engine.h"

namespace orvo::voice::stt {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string slurp(fs::path const& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(fs::path const& path, std::string const& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// Arguments come back in the order they were logged, without their "arg " mark; other log lines,
// such as the "read" line, are skipped. A missing log gives an empty list, so the tests check the
// size before indexing.
std::vector<std::string> logged_args(fs::path const& model) {
    std::vector<std::string> args;
    std::istringstream log(slurp(model.string() + ".log"));
    for (std::string line; std::getline(log, line);)
        if (line.rfind("arg ", 0) == 0) args.push_back(line.substr(4));
    return args;
}

TEST(EngineArgs, ParakeetTakesSevenItemsAndWhisperSixteen) {
    // The language "cs" is passed in but has no place in the Parakeet list.
    auto parakeet = engine_args(SpeechEngine::Parakeet, "model.bin", "../tmp/a.wav", 4, "cs");
    EXPECT_EQ(parakeet, (std::vector<std::string>{"-m", "model.bin", "-f", "../tmp/a.wav", "-np", "-t", "4"}));
    auto whisper = engine_args(SpeechEngine::Whisper, "ggml.bin", "a.wav", 8, "auto");
    EXPECT_EQ(whisper, (std::vector<std::string>{"-m", "ggml.bin", "-f", "a.wav", "-np", "-t", "8", "-nt", "-l", "auto",
                                                 "-bs", "1", "-bo", "1", "--prompt", "Orvo"}));
}

TEST(EngineArgs, RecordingPathRelativeToTheModelFolderOnlyInAscii) {
    struct Case {
        char const* workdir;
        char const* recording;
        std::optional<std::string> want;
    };
    for (auto const& c : {
             // The non-ASCII folder lies in the shared start, which the result leaves out, so this
             // path can still be given to the engine.
             Case{"/home/Žofie/.local/share/orvo/models", "/home/Žofie/.local/share/orvo/tmp/take.wav", "../tmp/take.wav"},
             Case{"/data/models/whisper", "/data/tmp/a.wav", "../../tmp/a.wav"},
             Case{"/data/models", "/data/models/a.wav", "a.wav"},
             // Below the shared start every name must be ASCII.
             Case{"/data/models", "/data/tmp/nahrávka.wav", std::nullopt},
             // Names are compared exactly: "Data" and "data" are two folders here.
             Case{"/srv/Data/models", "/srv/data/tmp/a.wav", "../../data/tmp/a.wav"},
             Case{"/srv/Dáta/models", "/srv/dáta/tmp/a.wav", std::nullopt},
         }) {
        SCOPED_TRACE(c.recording);
        EXPECT_EQ(relative_ascii(c.workdir, c.recording), c.want);
    }
}

TEST(EngineOutput, CleaningKeepsOnlyTheSpokenText) {
    struct Case {
        char const* out;
        char const* want;
    };
    for (auto const& c : {
             // Bracketed parts go wherever they stand, nested ones included, while an unmatched
             // `]` and a lone `*` stay as text. Subtitle credits are dropped as whole lines, and
             // what is left is joined with single spaces.
             Case{"[00:00:00.000 --> 00:00:02.000]   Hello there.\n", "Hello there."},
             Case{"[BLANK_AUDIO]\n(music)\n*laughs*\n", ""},
             Case{"*\n", "*"},
             Case{"Turn [inaudible] the lights\r\n  on  \n", "Turn the lights on"},
             Case{"a ] b\n", "a ] b"},
             Case{"[outer [inner] still] kept\n", "kept"},
             Case{"What time is it?\nSubtitles BY the community\nTitulky vytvořil někdo\n", "What time is it?"},
             Case{"", ""},
         }) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(clean_output(c.out), c.want);
    }
}

TEST(EngineLimits, TimeLimitFollowsTheRecordingsLength) {
    // 900 s is a ceiling: 140 s of sound reaches it and 2^60 ms gets no more. An unknown length
    // gets 240 s.
    EXPECT_EQ(time_limit_for(10'000), 120'000ms);
    EXPECT_EQ(time_limit_for(140'000), 900'000ms);
    EXPECT_EQ(time_limit_for(std::uint64_t{1} << 60), 900'000ms);
    EXPECT_EQ(time_limit_for(std::nullopt), 240'000ms);
    auto threads = engine_threads();
    EXPECT_GE(threads, 1u);
    EXPECT_LE(threads, 16u);
}

TEST(EngineFiles, WavLengthAndCopyExtension) {
    test::TempDir dir;
    ASSERT_TRUE(audio::write_wav(dir / "a.wav", std::vector<float>(24'000, 0.1f)));
    EXPECT_EQ(wav_duration_ms(dir / "a.wav"), 1'500u);
    write_file(dir / "b.wav", "not a wav file at all");
    EXPECT_EQ(wav_duration_ms(dir / "b.wav"), std::nullopt);
    EXPECT_EQ(wav_duration_ms(dir / "missing.wav"), std::nullopt);

    // The extension is lower-cased and kept if it is short and ASCII; otherwise the copy is named
    // wav. `.hidden` and `..` have no extension by the rules of std::filesystem.
    for (auto [name, want] : std::vector<std::pair<char const*, char const*>>{
             {"take.WAV", "wav"}, {"take.flac", "flac"}, {"take.Ogg", "ogg"}, {".hidden", "wav"}, {"noext", "wav"},
             {"take.toolong", "wav"}, {"take.", "wav"}, {"take.wáv", "wav"}, {"..", "wav"}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(temp_copy_extension(fs::path("/tmp") / name), want);
    }
}

// Runs of the fake engine from a private copy of its runtime folder.
class EngineRunTest : public ::testing::Test {
protected:
    // `models` and `tmp` are made siblings so that the recording is reached as ../tmp/take.wav
    // from the model's folder. The runtime is copied because one test deletes a library from it.
    void SetUp() override {
        runtime = dir / "runtime";
        fs::create_directories(runtime);
        for (auto name : {"whisper-cli", "libwhisper.so"})
            fs::copy_file(fs::path(ORVO_FAKE_SPEECH_DIR) / name, runtime / name);
        model = dir / "models" / "ggml-base.bin";
        write_file(model, "model");
        fs::create_directories(dir / "tmp");
        ASSERT_TRUE(audio::write_wav(dir / "tmp" / "take.wav", std::vector<float>(16'000, 0.2f)));
    }

    EngineRun run_of(fs::path const& recording) const {
        EngineRun run;
        run.program = runtime / "whisper-cli";
        run.model = model;
        run.recording = recording;
        run.language = "cs";
        run.threads = 2;
        run.env = {{"PATH", "/usr/bin:/bin"}};
        return run;
    }

    void script(std::string const& text) const { write_file(model.string() + ".script", text); }

    test::TempDir dir;
    fs::path runtime;
    fs::path model;
};

TEST_F(EngineRunTest, SharedStartPassesARelativePathAndCleansTheTranscript) {
    script("out [00:00:00.000 --> 00:00:01.000]  Hey, what's the weather?\nout [BLANK_AUDIO]\n");
    auto text = transcribe_local(run_of(dir / "tmp" / "take.wav"));
    ASSERT_TRUE(text) << text.error().text();
    EXPECT_EQ(*text, "Hey, what's the weather?");
    auto args = logged_args(model);
    ASSERT_EQ(args.size(), 16u);
    EXPECT_EQ(args[1], "ggml-base.bin");
    EXPECT_EQ(args[3], "../tmp/take.wav");
    EXPECT_EQ(args.back(), "Orvo");
    // One second of sound is 16,000 samples of 2 bytes plus a 44-byte header, 32,044 bytes. The
    // line shows that the engine could open the relative path from its working directory.
    EXPECT_NE(slurp(model.string() + ".log").find("read ../tmp/take.wav RIFF 32044"), std::string::npos);
}

TEST_F(EngineRunTest, NonAsciiBelowTheSharedStartGoesThroughAPrivateCopy) {
    auto odd = dir / "tmp" / "nahrávka.wav";
    fs::copy_file(dir / "tmp" / "take.wav", odd);
    auto text = transcribe_local(run_of(odd));
    ASSERT_TRUE(text) << text.error().text();
    EXPECT_EQ(*text, "hello from the fake engine");
    auto args = logged_args(model);
    ASSERT_GE(args.size(), 4u);
    // The name is the prefix, 32 characters and a 4-character ending. The copy lies in the model's
    // folder, where a bare name is enough, and the loop below checks that it is gone after the
    // run.
    EXPECT_EQ(args[3].rfind("mivor-stt-", 0), 0u);
    EXPECT_EQ(args[3].size(), std::string("mivor-stt-").size() + 32 + 4);
    EXPECT_NE(slurp(model.string() + ".log").find(" RIFF 32044"), std::string::npos);
    for (auto const& entry : fs::directory_iterator(model.parent_path()))
        EXPECT_EQ(entry.path().filename().string().rfind("mivor-stt-", 0), std::string::npos) << entry.path();
    EXPECT_TRUE(fs::exists(odd));
}

TEST_F(EngineRunTest, ExitStatusesBecomeSpeechErrors) {
    // The last line of error output with something in it is quoted, trimmed: the two blank ones
    // after "second problem" are passed over. With no error output the text ends after the exit
    // code.
    script("err first problem\nerr   second problem  \nerr\nerr \nexit 3\n");
    auto failed = transcribe_local(run_of(dir / "tmp" / "take.wav"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code(), codes::stt_failed);
    EXPECT_EQ(failed.error().text(), "Speech recognition failed (exit code 3): second problem");

    script("exit 2\n");
    failed = transcribe_local(run_of(dir / "tmp" / "take.wav"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "Speech recognition failed (exit code 2)");

    auto bad = run_of(dir / "tmp" / "take.wav");
    // No such file was written, so the answer also shows that the name is checked before the file
    // is looked for.
    bad.model = dir / "models" / "módel.bin";
    failed = transcribe_local(bad);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "The speech model file name is not supported.");

    bad.model = "model.bin";
    failed = transcribe_local(bad);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code(), codes::stt_not_installed);
}

TEST_F(EngineRunTest, AMissingEngineLibraryIsReportedByName) {
    // A run that fails for want of a library gets its own code, apart from stt_failed, and its
    // text must name the library.
    fs::remove(runtime / "libwhisper.so");
    auto failed = transcribe_local(run_of(dir / "tmp" / "take.wav"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code(), codes::stt_runtime_vcredist);
    EXPECT_NE(failed.error().text().find("libwhisper.so"), std::string::npos) << failed.error().text();
}

TEST_F(EngineRunTest, AnEngineThatHangsIsKilledAtItsLimit) {
    script("out partial\nhang\n");
    auto run = run_of(dir / "tmp" / "take.wav");
    run.time_limit = 1s;
    auto began = std::chrono::steady_clock::now();
    auto failed = transcribe_local(run);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code(), codes::stt_timeout);
    EXPECT_EQ(failed.error().text(), "Speech recognition took too long and was stopped.");
    // At least the full second must pass, and the partial output is given up for the error. The
    // process id is used to show that the engine itself is gone, not just the wait for it.
    EXPECT_GE(std::chrono::steady_clock::now() - began, 1s);
    auto pid = std::stoi(slurp(model.string() + ".pid"));
    EXPECT_TRUE(orvo::test::process_goes(pid));
}

}  // namespace
}  // namespace orvo::voice::stt
