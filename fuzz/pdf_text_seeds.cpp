// Writes the PDF fuzz target's starting cases: small documents as the
// tests make them (text on pages, an empty page, no pages).
#include <string>

#include "seed_files.h"
#include "testing/pdf_fixture.h"

int main(int argc, char** argv) {
  const auto dir = corvane::fuzz::corpus_dir(argc, argv);
  if (!dir) return 2;
  using corvane::test::make_pdf;
  corvane::fuzz::write_text_seed(*dir, "one", make_pdf({"Hello, world"}));
  corvane::fuzz::write_text_seed(*dir, "three", make_pdf({"first page", "", "caf\\351 (x) \\(y\\)"}));
  corvane::fuzz::write_text_seed(*dir, "none", make_pdf({}));
  return 0;
}
