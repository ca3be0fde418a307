#include "platform/process.h"

#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

namespace orvo::process {
namespace {

struct Seen {
    std::vector<std::string> lines;
    std::vector<std::size_t> overlong;
};

Seen split(std::vector<std::string> const& chunks, std::size_t limit) {
    Seen seen;
    LineSplitter splitter(limit);
    auto on_line = [&](std::string_view l) { seen.lines.emplace_back(l); };
    auto on_overlong = [&](std::size_t n) { seen.overlong.push_back(n); };
    for (auto const& c : chunks) splitter.feed(c, on_line, on_overlong);
    splitter.finish(on_line, on_overlong);
    return seen;
}

TEST(LineSplitter, SplitsChunksIntoLinesWithinTheLimit) {
    struct Case {
        char const* name;
        std::vector<std::string> chunks;
        std::size_t limit;
        std::vector<std::string> lines;
        std::vector<std::size_t> overlong;
    };
    Case const cases[] = {
        {"several lines in one chunk", {"a\nbb\n\nccc\n"}, 10, {"a", "bb", "", "ccc"}, {}},
        {"a line across chunks", {"ab", "cd", "e\nf\n"}, 10, {"abcde", "f"}, {}},
        {"unterminated last line", {"a\nlast"}, 10, {"a", "last"}, {}},
        {"carriage return kept", {"a\r\n"}, 10, {"a\r"}, {}},
        {"exactly the limit", {"12345\n"}, 5, {"12345"}, {}},
        {"overlong line dropped, the next kept", {"123456\nok\n"}, 5, {"ok"}, {6}},
        {"overlong across chunks", {"123", "456", "789\nok\n"}, 5, {"ok"}, {9}},
        {"overlong at the end of the stream", {"ok\n12345678"}, 5, {"ok"}, {8}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto seen = split(c.chunks, c.limit);
        EXPECT_EQ(seen.lines, c.lines);
        EXPECT_EQ(seen.overlong, c.overlong);
    }
}

TEST(LineSplitter, ReadsLinesFromADescriptorToItsEnd) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string text(100'000, 'x');
    text.append("\nshort\n");
    text.append(10, 'y');
    // More than the pipe holds, so the writer runs beside the reader.
    std::thread writer([&] {
        std::string_view rest = text;
        while (!rest.empty()) {
            ssize_t n = ::write(fds[1], rest.data(), rest.size());
            if (n <= 0) break;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        ::close(fds[1]);
    });
    std::vector<std::string> lines;
    std::vector<std::size_t> overlong;
    auto done = read_lines(
        fds[0], 1000, [&](std::string_view l) { lines.emplace_back(l); },
        [&](std::size_t n) { overlong.push_back(n); });
    writer.join();
    ::close(fds[0]);
    ASSERT_TRUE(done);
    EXPECT_EQ(lines, (std::vector<std::string>{"short", std::string(10, 'y')}));
    EXPECT_EQ(overlong, std::vector<std::size_t>{100'000});
}

}  // namespace
}  // namespace orvo::process
