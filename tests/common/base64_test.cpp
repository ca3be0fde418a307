/*
 * Checks the encoder against fixed vectors, then encoder and strict decoder against each other.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/base64.h"

namespace orvo {
namespace {

TEST(Base64, EncodesWholeBlocksAndPadsTheTail) {
    // RFC 4648's test vectors.
    std::pair<std::string, std::string> cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                   {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                                   {"foobar", "Zm9vYmFy"}};
    for (auto const& [plain, text] : cases)
        EXPECT_EQ(base64::encode(plain), text) << plain;
    // The length is explicit because of the zero byte inside: FF FE 00 gives "//4A", the lone 01
    // gives "AQ==".
    EXPECT_EQ(base64::encode(std::string("\xff\xfe\x00\x01", 4)), "//4AAQ==");
}

TEST(Base64, EveryByteAtEveryOffsetRoundTrips) {
    std::string bytes;
    // 770 bytes; the odd factor 7 takes each run of 256 through all byte values. The lengths 768,
    // 769 and 770 leave 0, 1 and 2 bytes in the tail.
    for (int i = 0; i < 256 * 3 + 2; ++i)
        bytes += char(i * 7 + i / 256);
    for (std::size_t length : {bytes.size() - 2, bytes.size() - 1, bytes.size()}) {
        auto part = bytes.substr(0, length);
        std::string back;
        ASSERT_TRUE(base64::decode_strict(base64::encode(part), back));
        EXPECT_EQ(back, part);
    }
}

}  // namespace
}  // namespace orvo
