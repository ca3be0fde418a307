// A purpose-built child for the process tests; its first argument picks what it does.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

extern char** environ;

namespace {

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n <= 0) std::exit(3);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "args") {  // each argument in brackets, one per line
        for (int i = 2; i < argc; ++i) write_all(1, "[" + std::string(argv[i]) + "]\n");
        return 0;
    }
    if (mode == "env") {
        for (char** e = environ; *e; ++e) write_all(1, std::string(*e) + "\n");
        return 0;
    }
    if (mode == "cwd") {
        write_all(1, std::filesystem::current_path().string() + "\n");
        return 0;
    }
    if (mode == "signals") {  // the ignored and the blocked signal sets, as /proc shows them
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.starts_with("SigIgn:") || line.starts_with("SigBlk:")) write_all(1, line + "\n");
        return 0;
    }
    if (mode == "exit") return std::atoi(argv[2]);
    if (mode == "signal") {
        ::signal(std::atoi(argv[2]), SIG_DFL);
        ::raise(std::atoi(argv[2]));
        return 99;
    }
    if (mode == "flood") {  // N bytes on each stream, alternating, so a reader of only one stream stalls us
        long total = std::atol(argv[2]);
        std::string chunk(4096, 'o');
        std::string err_chunk(4096, 'e');
        for (long done = 0; done < total; done += 4096) {
            auto n = static_cast<std::size_t>(std::min<long>(4096, total - done));
            write_all(1, std::string_view(chunk).substr(0, n));
            write_all(2, std::string_view(err_chunk).substr(0, n));
        }
        return 0;
    }
    if (mode == "echo") {  // stdin to stdout until the end of the input
        char buffer[65536];
        for (;;) {
            ssize_t n = ::read(0, buffer, sizeof buffer);
            if (n <= 0) break;
            write_all(1, std::string_view(buffer, static_cast<std::size_t>(n)));
        }
        return 0;
    }
    if (mode == "stdin-eof") {
        char c;
        write_all(1, ::read(0, &c, 1) == 0 ? "eof\n" : "data\n");
        return 0;
    }
    if (mode == "fds") {  // descriptors above the standard three
        for (auto const& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            int fd = std::atoi(entry.path().filename().c_str());
            if (fd > 2) write_all(1, std::to_string(fd) + "\n");
        }
        return 0;
    }
    if (mode == "grandchild" || mode == "orphan") {
        // Starts a sleeping grandchild and records both pids; then sleeps itself, or exits for "orphan".
        pid_t grandchild = ::fork();
        if (grandchild == 0) {
            for (;;) ::pause();
        }
        std::string pids = std::to_string(::getpid()) + " " + std::to_string(grandchild) + "\n";
        {
            std::ofstream out(std::string(argv[2]) + ".tmp");
            out << pids;
        }
        std::filesystem::rename(std::string(argv[2]) + ".tmp", argv[2]);
        write_all(1, pids);
        if (mode == "orphan") return 0;
        for (;;) ::pause();
    }
    if (mode == "sleep") {
        for (;;) ::pause();
    }
    std::fprintf(stderr, "unknown mode\n");
    return 2;
}
