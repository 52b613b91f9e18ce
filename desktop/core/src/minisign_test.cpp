/*
 * Checks the minisign parsers and verifiers with signatures made during the test, with hand-built
 * malformed texts and with the built-in release key. The first test creates two keys in a
 * temporary directory, signs one file several ways and passes each result through parse_signature
 * and verify. The second stays in the parsers and compares exact error texts, and the last pins
 * the release key's length and id.
 */
#include "minisign.h"

#include <gtest/gtest.h>

#include "../tests/update_test_support.h"
#include "self_update.h"

namespace corvane::desktop::minisign {
namespace {

using testing::MinisignKey;
using testing::TempDir;

// The tool's own files: both forms verify, and every change to the file,
// the trusted comment or the signer is caught with its text.
TEST(Minisign, ToolSignaturesTable) {
  TempDir dir;
  const auto ours = MinisignKey::make(dir.path(), "ours");
  const auto theirs = MinisignKey::make(dir.path(), "theirs");
  const auto file = dir / "Corvane.AppImage";
  testing::spit(file, "the new image\n");
  const auto key = parse_public_key(testing::slurp(ours.pub));
  ASSERT_TRUE(key) << key.error();
  const auto their_key = parse_public_key(testing::slurp(theirs.pub));
  ASSERT_TRUE(their_key) << their_key.error();

  // Both versions are 13 characters long, so only the comment's text changes and the signature
  // lines stay as they were. If the comment were absent, find would return npos and replace would
  // throw.
  const auto swap_comment = [](std::string sig) {
    const auto at = sig.find("version:1.2.3");
    return sig.replace(at, 13, "version:9.9.9");
  };
  struct Case {
    const char* name;
    std::string sig;
    // The bytes handed to verify, separate from the file on disk, which keeps the content that was
    // signed. That is how a row tampers with the file after signing.
    std::string content;
    std::string want;  // the trusted comment, or the error text
  };
  // Each form is signed once for its own content and once for altered content, because the two
  // take different branches in verify. In the last row the signature is genuine but made by the
  // other key, so the id comparison fails before any cryptography runs.
  const Case cases[] = {
      {"pre-hashed", ours.sign(file, "version:1.2.3"), "the new image\n", "version:1.2.3"},
      {"legacy", ours.sign(file, "version:1.2.3", true), "the new image\n", "version:1.2.3"},
      {"tampered file", ours.sign(file, "version:1.2.3"), "the new image!\n",
       "update signature does not match the downloaded file"},
      {"tampered legacy file", ours.sign(file, "version:1.2.3", true), "",
       "update signature does not match the downloaded file"},
      {"swapped trusted comment", swap_comment(ours.sign(file, "version:1.2.3")), "the new image\n",
       "update signature's trusted comment is not signed by the trusted key"},
      {"another key", theirs.sign(file, "version:1.2.3"), "the new image\n",
       "update signature is by key " + key_id_text(their_key->key_id) + ", not by the trusted key " +
           key_id_text(key->key_id)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sig = parse_signature(c.sig);
    ASSERT_TRUE(sig) << sig.error();
    const auto r = verify(c.content, *sig, *key);
    // Success and failure are folded into one string, so a wrong outcome shows the text that came
    // back.
    EXPECT_EQ(r ? *r : r.error(), c.want);
  }
  // The key id as the tool prints it in the key file's comment (a hex
  // number, so without leading zeros).
  std::string id = key_id_text(key->key_id);
  // "00AB" becomes "AB". For an id of zeros alone, find_first_not_of returns npos, and the minimum
  // with size - 1 leaves a single "0" instead of an empty string.
  id.erase(0, std::min(id.find_first_not_of('0'), id.size() - 1));
  // The newline in the searched text makes the id match up to the end of its line, not just as a
  // prefix.
  EXPECT_NE(testing::slurp(ours.pub).find("public key " + id + "\n"), std::string::npos);
}

TEST(Minisign, MalformedTexts) {
  const std::string sig_line =
      "RUQzYXWWlvgyT+mkzcsWTv15qgMSOjU3UrYpiDOPmydIk4Ov4nJmZINCIih5UKR5A8TEJqk+ovsVlgt03Q4L9W7KCwIfY5RBQQE=";
  const std::string global = "eIhPq4VKSr9r/a+hFkXVTigu1PU+9TCTHGuqXP2M4X3Z4e5XGPn1is/nc3C0ttP7J4Y3h7UxQGuQAb9Ow3npAw==";
  struct Case {
    std::string text, want;
  };
  // Each row breaks one part and leaves the earlier ones valid, since parse_signature reports the
  // first fault it meets. Cutting four base64 characters removes three bytes, leaving 71 instead
  // of 74, while the appended "!" is caught by the decoder's end check.
  const Case cases[] = {
      {"untrusted comment: x\n" + sig_line + "\ntrusted comment: t\n",
       "malformed update signature: expected four lines"},
      {"comment: x\n" + sig_line + "\ntrusted comment: t\n" + global,
       "malformed update signature: no untrusted comment"},
      {"untrusted comment: x\n" + sig_line.substr(4) + "\ntrusted comment: t\n" + global,
       "malformed update signature: the signature line is not 74 bytes of base64"},
      {"untrusted comment: x\n" + sig_line + "\nuntrusted comment: t\n" + global,
       "malformed update signature: no trusted comment"},
      {"untrusted comment: x\n" + sig_line + "\ntrusted comment: t\n" + global + "!",
       "malformed update signature: the global signature is not 64 bytes of base64"},
      {"untrusted comment: x\nRXQzYXWWlvgyT+mkzcsWTv15qgMSOjU3UrYpiDOPmydIk4Ov4nJmZINCIih5UKR5A8TEJqk+ovsVlgt03Q4L9W7KCwIfY5RBQQE=\n"
       "trusted comment: t\n" +
           global,
       "malformed update signature: unknown signature algorithm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = parse_signature(c.text);
    EXPECT_EQ(r ? std::string("parsed") : r.error(), c.want);
  }
  // Four base64 characters decode to three bytes, so the line is valid base64 but far from 42
  // bytes.
  EXPECT_EQ(parse_public_key("untrusted comment: k\nRWQz\n").error(),
            "malformed update public key: the key line is not 42 bytes of base64");
}

// Replacing the release key means updating both values here; a well-formed key with another id
// still fails.
TEST(Minisign, BuiltInReleaseKeyIsAPublicKeyFile) {
  const auto key = parse_encoded_public_key(update::kReleaseKey);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(update::kReleaseKey.size(), 152u);
  EXPECT_EQ(key_id_text(key->key_id), "CB1BB1639ABF03E4");
}

}  // namespace
}  // namespace corvane::desktop::minisign
