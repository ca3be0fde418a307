// The keys and value kinds of each lab record's JSON form, as the records' field tables declare them, held
// byte for byte to tests/lab/golden/record_shapes.json. The page's lab record types are generated from the
// same tables (ui/src/generated/labRecords.ts). ORVO_UPDATE_GOLDEN=1 writes the file afresh.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "lab/commands/record_shapes.h"

namespace orvo::lab::test {
namespace {

TEST(RecordShapes, MatchTheGolden) {
    auto shapes = commands::record_shapes();
    auto text = shapes.dump(2) + "\n";
    std::string const file = ORVO_RECORD_SHAPES_GOLDEN;
    if (std::getenv("ORVO_UPDATE_GOLDEN")) {
        std::ofstream(file, std::ios::binary) << text;
        return;
    }
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << file << " is missing; run with ORVO_UPDATE_GOLDEN=1";
    std::ostringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(text, golden.str()) << "a record's fields changed; the golden is " << file;
}

}  // namespace
}  // namespace orvo::lab::test
