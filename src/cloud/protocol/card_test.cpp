/*
 * Checks card encoding, the name rule and the errors of parsing, using real keys from the test
 * devices. The malformed inputs are made by overwriting bytes of a good card at fixed offsets, so
 * a change to the layout moves those offsets as well.
 */
#include "cloud/protocol/card.h"

#include <gtest/gtest.h>

#include "cloud/protocol/test_bytes.h"
#include "cloud/protocol/test_devices.h"

namespace corvane::cloud {
namespace {

// Built on first use and then shared by the tests here, which copy its card before changing it.
const testing::Device& a_device() {
  static const testing::Device d = testing::device(7);
  return d;
}

TEST(DeviceCard, EncodesToItsSizesAndParsesBack) {
  // The fixed part is 3216 bytes, so names of 64 bytes and 1 byte give 3280 and 3217.
  for (const auto& [name, size] : {std::pair{std::string(64, 'n'), 3280u}, std::pair{std::string("x"), 3217u}}) {
    auto card = DeviceCard::create(a_device().keys, name, 3).value();
    const auto bytes = card.encode();
    EXPECT_EQ(bytes.size(), size);
    EXPECT_EQ(DeviceCard::parse(bytes).value(), card);
  }
  // The id follows from the keys alone.
  auto renamed = DeviceCard::create(a_device().keys, "desk", 9).value();
  EXPECT_EQ(renamed.device_id(), a_device().card.device_id());
  EXPECT_NE(testing::device(8).card.device_id(), a_device().card.device_id());
  EXPECT_TRUE(a_device().card.public_key().has_value());
}

TEST(DeviceCard, NameRule) {
  // The cases cover the length limits, white space at either end, and control or format characters
  // inside. The NUL case passes its length of 7 explicitly, because a string built from the plain
  // literal would end at "lap".
  const std::pair<std::string, bool> cases[] = {
      {"my laptop", true},
      {"éàüöçñø", true},  // seven accented letters, 14 bytes
      {"Ünïcødé", true},
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {"", false},
      {" laptop", false},
      {"laptop ", false},
      {"lap\ttop", false},
      {"lap\u200btop", false},
      {"\u00a0laptop", false},
      {"laptop\u3000", false},
      {"lap\u00adtop", false},
      {"lap\ufefftop", false},
      {"lap\x7ftop", false},
      {std::string("lap\0top", 7), false},
      {"\xff\xfe", false},
  };
  for (const auto& [name, ok] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(validate_name(name).has_value(), ok);
    EXPECT_EQ(DeviceCard::create(a_device().keys, name, 1).has_value(), ok);
  }
}

TEST(DeviceCard, ParseChecksInOrder) {
  const auto good = a_device().card.encode();
  // Overwrites in place, so the total size stays the same and the error comes from the changed
  // field.
  auto with = [&](std::size_t at, std::vector<std::uint8_t> bytes) {
    auto b = good;
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
  };
  // Sets the name directly and so bypasses create, which would refuse it. Encode does not check,
  // and the bad name reaches parse.
  auto name_card = [&](std::string name) {
    auto card = a_device().card;
    card.name = std::move(name);
    return card.encode();
  };
  auto longer = good;
  longer.push_back(0);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    Error want;
  };
  // Offsets into the good card: the first algorithm name has its length at 1 and its text at 5,
  // the signature key has its length at 14 and its bytes from 18 to 1969, and the KEM name has its
  // length at 1970 and its text at 1974. The bytes 0x0a20 are 2592.
  const Case cases[] = {
      {"empty", {}, Error::MalformedStructure},
      {"version 2", with(0, {2}), Error::UnknownVersion},
      {"ml-dsa-87", with(5, {'m', 'l', '-', 'd', 's', 'a', '-', '8', '7'}), Error::UnsupportedAlgorithm},
      {"upper case", with(5, {'M', 'L', '-', 'D', 'S', 'A', '-', '6', '5'}), Error::UnsupportedAlgorithm},
      {"an algorithm name length of 65", with(1, {0, 0, 0, 65}), Error::MalformedStructure},
      {"a signature key length of 2592", with(14, {0, 0, 0x0a, 0x20}), Error::MalformedStructure},
      {"another KEM", with(1974, {'y'}), Error::UnsupportedAlgorithm},
      {"a byte after the platform", longer, Error::MalformedStructure},
      {"no platform byte", std::vector<std::uint8_t>(good.begin(), good.end() - 1), Error::MalformedStructure},
      {"a name breaking the rule", name_card(" x"), Error::MalformedStructure},
      {"an empty name", name_card(""), Error::MalformedStructure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = DeviceCard::parse(c.bytes);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.want);
  }
}

}  // namespace
}  // namespace corvane::cloud
