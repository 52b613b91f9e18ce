// Writes the image fuzz target's starting cases: a small image of each
// type the program decodes, each behind the byte that names its type.
#include <string>

#include "content/image_test_support.h"
#include "seed_files.h"

int main(int argc, char** argv) {
  const auto dir = corvane::fuzz::corpus_dir(argc, argv);
  if (!dir) return 2;
  namespace test = corvane::test;
  using corvane::content::ImageMediaType;
  const auto seed = [&](const std::string& name, ImageMediaType type, const std::string& bytes) {
    corvane::fuzz::write_text_seed(*dir, name, std::string(1, static_cast<char>(type)) + bytes);
  };
  seed("png", ImageMediaType::Png, test::png(test::gradient(5, 3)));
  seed("png-alpha", ImageMediaType::Png, test::png(test::gradient(3, 4, 4)));
  seed("jpeg", ImageMediaType::Jpeg, test::jpeg(test::gradient(9, 7)));
  seed("gif", ImageMediaType::Gif, test::gif());
  seed("webp", ImageMediaType::WebP, test::webp(test::gradient(6, 5)));
  seed("png-header", ImageMediaType::Png, test::png_header(7000, 7000));
  return 0;
}
