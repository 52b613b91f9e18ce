// The writers against the bytes the earlier tree-based writer (a document
// tree printed by util/json/tree_writer) gave for the same large records: the
// sizes and SHA-256 digests below were taken from its output.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fmt/format.h>

#include "storage/file_storage.h"
#include "storage/large_fixture.h"
#include "testing/temp_dir.h"
#include "util/file.h"

namespace corvane::storage {
namespace {

std::string sha256(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return "no digest";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

TEST(StorageGolden, LargeConversationFile) {
  const Conversation conversation = test::conversation(2000);
  const std::string text = to_pretty_json(conversation);
  EXPECT_EQ(text.size(), 847318u);
  EXPECT_EQ(sha256(text), "6be776c962964d18373900345942b8cfffbe7dfc74263d07d5b6f769bef73e58");
  // What a save writes: the same bytes in pieces, and with the messages
  // supplied apart from a record that holds none.
  EXPECT_EQ(conversation_pieces(conversation).joined(), text);
  Conversation record = conversation;
  record.messages.clear();
  const auto apart = conversation_pieces(record, [&](util::json::Out& out) {
    for (const Message& message : conversation.messages) util::json::write(out, message);
  });
  EXPECT_EQ(apart.joined(), text);
}

// The bytes on disk: a save of the whole record, then a save that takes
// the message list from the first save's file (copied within the kernel)
// and writes only what lies around it, then a save streamed into its file.
TEST(StorageGolden, LargeConversationOnDisk) {
  constexpr std::string_view kDigest = "6be776c962964d18373900345942b8cfffbe7dfc74263d07d5b6f769bef73e58";
  const Conversation conversation = test::conversation(2000);
  test::TempDir dir;
  auto storage = FileStorage::open(dir / "conversations");
  ASSERT_TRUE(storage) << storage.error().full();
  const std::filesystem::path file = (*storage)->dir() / (conversation.id.to_string() + ".json");
  const auto on_disk = [&] { return util::read_file(file, std::size_t{1} << 24).value_or("unreadable"); };

  auto first = (*storage)->save_text(conversation, ConversationText{conversation_pieces(conversation), {}});
  ASSERT_TRUE(first) << first.error().full();
  ASSERT_NE(*first, nullptr);
  EXPECT_EQ(sha256(on_disk()), kDigest);

  Conversation record = conversation;
  record.messages.clear();
  std::size_t list_start = 0;
  ConversationText text{conversation_pieces(record,
                                            [&](util::json::Out& list) {
                                              list_start = list.size();
                                              list.items_elsewhere();
                                            }),
                        {}};
  ASSERT_LT(text.text.size(), 847318u);
  text.reused = ConversationText::Reused{*first, list_start, 847318u - text.text.size(), list_start};
  auto second = (*storage)->save_text(record, text);
  ASSERT_TRUE(second) << second.error().full();
  EXPECT_EQ(sha256(on_disk()), kDigest);

  // A whole save written into the new file window by window as it is built.
  ASSERT_TRUE(std::filesystem::remove(file));
  auto staged = (*storage)->save(conversation);
  ASSERT_TRUE(staged) << staged.error().full();
  EXPECT_EQ(sha256(on_disk()), kDigest);
}

TEST(StorageGolden, LargeIndexFile) {
  const std::string text = to_compact_json(test::index(2000));
  EXPECT_EQ(text.size(), 672008u);
  EXPECT_EQ(sha256(text), "0a418ac01a06cd1c5ff1420e863c4db1b91650e7f4ea97a4e0b63f7fff5c2680");
}

}  // namespace
}  // namespace corvane::storage
