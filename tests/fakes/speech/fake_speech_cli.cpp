// A stand-in for the command-line speech engines. It parses their arguments, answers "--version", notes the
// arguments and the recording it read in "<model>.log", and plays "<model>.script" from its working folder:
//   out TEXT     a line on standard output        err TEXT   a line on standard error
//   delay MS     a pause                          hang       wait until killed (its pid goes in "<model>.pid")
//   exit N       the exit code (0 unless given)
// Without a script it prints "hello from the fake engine".
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

extern "C" int fake_speech_engine_ready();

int main(int argc, char** argv) {
    if (fake_speech_engine_ready() != 1) return 90;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "--version") {
        std::cout << "fake-speech-cli\nwhisper.cpp version: 1.7.5-fake\n";
        return 0;
    }
    std::string model, recording;
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "-m") model = args[i + 1];
        if (args[i] == "-f") recording = args[i + 1];
    }
    if (model.empty() || recording.empty()) {
        std::cerr << "usage: fake-speech-cli -m MODEL -f FILE [options]\n";
        return 2;
    }
    {
        std::ofstream log(model + ".log", std::ios::app);
        for (auto const& a : args) log << "arg " << a << '\n';
        std::ifstream wav(recording, std::ios::binary);
        std::string head(4, '\0');
        if (wav.read(head.data(), 4)) {
            wav.seekg(0, std::ios::end);
            log << "read " << recording << ' ' << head << ' ' << wav.tellg() << '\n';
        } else {
            log << "unreadable " << recording << '\n';
        }
    }
    std::ifstream script(model + ".script");
    if (!script) {
        std::cout << "hello from the fake engine\n";
        return 0;
    }
    int code = 0;
    std::string line;
    while (std::getline(script, line)) {
        auto space = line.find(' ');
        auto word = line.substr(0, space);
        auto rest = space == std::string::npos ? std::string() : line.substr(space + 1);
        if (word == "out") std::cout << rest << '\n' << std::flush;
        else if (word == "err") std::cerr << rest << '\n' << std::flush;
        else if (word == "delay") std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(rest)));
        else if (word == "exit") code = std::stoi(rest);
        else if (word == "hang") {
            // Renamed into place whole: the test reads it once this process is killed.
            std::ofstream(model + ".pid.writing") << getpid() << '\n';
            std::rename((model + ".pid.writing").c_str(), (model + ".pid").c_str());
            for (;;) pause();
        }
    }
    return code;
}
