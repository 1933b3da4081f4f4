/*
 * Checks the standard and URL forms of base64 by fixed vectors, by round trips over many lengths,
 * and by malformed texts that decoding must refuse. Decoding reports failure through an empty
 * optional, so the tests assert a value before reading it.
 */
#include <gtest/gtest.h>

#include "zorva/base/base64.h"

namespace zorva::base64 {
namespace {

TEST(Base64, KnownVectorsRoundTrip) {
  // The RFC 4648 vectors.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, text] : cases) {
    EXPECT_EQ(encode(plain), text);
    auto back = decode(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(std::string(back->begin(), back->end()), plain);
  }
  // These bytes split into the six-bit values 62, 63, 62, 63, so the output uses just the last two
  // characters of the alphabet.
  const std::uint8_t high[] = {0xfb, 0xff, 0xbf};
  EXPECT_EQ(encode(high), "+/+/");
}

TEST(Base64, AllByteValuesRoundTrip) {
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  // 37 leaves remainder 1 when divided by 3, so successive lengths pass through all three padding
  // cases.
  for (std::size_t n = 0; n <= all.size(); n += 37) {
    std::span<const std::uint8_t> part(all.data(), n);
    auto back = decode(encode(part));
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(std::equal(back->begin(), back->end(), part.begin(), part.end()));
  }
}

TEST(Base64, MalformedTextIsRefused) {
  // "Zh==" and "Zm9=" have the right shape but nonzero left-over bits; accepting them would let
  // two texts decode to the same bytes.
  for (std::string_view bad : {"Zg=", "Zg", "Z===", "Zm9v\n", "Zm-v", "Zg==Zg==", "Zh==", "Zm9=",
                               "=Zg=", "Zm=v"}) {
    EXPECT_FALSE(decode(bad).has_value()) << bad;
  }
}


TEST(Base64, UrlAlphabetWithoutPadding) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"},
  };
  for (const auto& [plain, text] : cases) {
    EXPECT_EQ(encode_url(plain), text);
    auto back = decode_url(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(std::string(back->begin(), back->end()), plain);
  }
  // The same six-bit values as in the standard test, here written with '-' and '_'.
  const std::uint8_t high[] = {0xfb, 0xff, 0xbf};
  EXPECT_EQ(encode_url(high), "-_-_");
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  // Runs over every length from 0 to 256, so each remainder is met without padding to mark it.
  for (std::size_t n = 0; n <= all.size(); ++n) {
    std::span<const std::uint8_t> part(all.data(), n);
    auto back = decode_url(encode_url(part));
    ASSERT_TRUE(back.has_value()) << n;
    EXPECT_TRUE(std::equal(back->begin(), back->end(), part.begin(), part.end()));
  }
  // Padding, the standard alphabet's two characters, a dangling character and left-over
  // bits are all refused.
  for (std::string_view bad : {"Zg==", "Zm8=", "+/+/", "Zm9vY", "Zh", "Zm9", "Zm 9v", "Zm9v\n"}) {
    EXPECT_FALSE(decode_url(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace zorva::base64
