// The paths a drop onto a window gives.
#include <gtest/gtest.h>

#include "lib/shell/drop_paths.h"

namespace orvo::lib::shell {
namespace {

TEST(DroppedFiles, OnlyLocalFilesGiveTheirPaths) {
    auto paths = local_paths_from_uris({"file:///home/owner/notes.md", "file:///tmp/two%20words.txt",
                                        "file://localhost/srv/report.pdf", "file://otherhost/share/x.txt",
                                        "https://example.com/a.png", "not a uri", "file:relative.txt"});
    // Entries with another host, another scheme or no absolute path are left out without failing
    // the rest: seven go in and three paths come out, in the order given.
    EXPECT_EQ(paths, (std::vector<std::string>{"/home/owner/notes.md", "/tmp/two words.txt", "/srv/report.pdf"}));
}

}  // namespace
}  // namespace orvo::lib::shell
