/*
 * Extracts plain text from a document, choosing the method by the file name's extension.
 * extract_text refuses unlisted extensions, then sends PDF and DOCX bytes to their own extractors
 * and reads the others as UTF-8, with HTML converted to text afterwards. The extractors return
 * bare messages, which extract_text wraps in a ParseError with the path shown to the user. File
 * sizes and the unpacked DOCX part are held to the same cap.
 */
#include "vector/parse.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <pugixml.hpp>

#include "content/html_markdown.h"
#include "content/pdf_text.h"
#include "net/shared_library.h"
#include "util/file.h"
#include "util/text.h"
#include "util/utf8.h"

namespace corvane::vector::parse {
namespace {

namespace fs = std::filesystem;

// Entries are lower case without the dot, the form extension_of returns. The count must match the
// list: with a larger one the spare entries would be empty strings, and files without an extension
// would then count as supported.
constexpr std::array<std::string_view, 37> kExtensions{
    "txt", "md", "markdown", "rst", "org", "csv", "tsv",  "log",  "json", "yaml", "yml", "toml", "rs",
    "py",  "js", "ts",       "tsx", "jsx", "go",  "java", "c",    "h",    "cpp",  "hpp", "cc",   "rb",
    "php", "sh", "bash",     "zsh", "sql", "xml", "tex",  "html", "htm",  "pdf",  "docx"};

ParseError failure(ParseError::Kind kind, std::string_view shown, std::string source) {
  return ParseError{.kind = kind, .path = std::string(shown), .source = std::move(source)};
}

std::string file_error_text(const util::FileError& error) {
  // The system's own wording for an errno; the file layer's for a cap or a
  // file of another kind.
  return util::to_error(error).message();
}

std::expected<std::string, std::string> pdf_text(const std::string& bytes) {
  auto doc = content::PdfDocument::open(bytes);
  if (!doc) {
    switch (doc.error().kind) {
      case content::PdfOpenError::Kind::Unavailable:
        return std::unexpected("PDF support is unavailable: " + doc.error().detail);
      case content::PdfOpenError::Kind::Locked: return std::unexpected("the document is protected by a password");
      case content::PdfOpenError::Kind::Damaged: break;
    }
    return std::unexpected("the file is damaged or not a PDF");
  }
  // A negative count is the failure signal; a document of zero pages gives empty text.
  const int count = doc->pages();
  if (count < 0) return std::unexpected("the page count cannot be read");
  std::string out;
  for (int i = 0; i < count; ++i) {
    std::optional<std::string> page = doc->page_text(i);
    // One unreadable page fails the whole document, so partial text is not returned. Messages
    // number pages from 1.
    if (!page) return std::unexpected("page " + std::to_string(i + 1) + " cannot be read");
    // The extractor ends a page with a line feed and a form feed of its
    // own; one line feed per page is the store's layout.
    std::string text = std::move(*page);
    while (!text.empty() && (text.back() == '\f' || text.back() == '\n' || text.back() == '\r')) text.pop_back();
    out += text;
    out += '\n';
  }
  return out;
}

// The text of a WordprocessingML body: runs' text in order, tabs and breaks
// kept, a line feed after every paragraph.
void docx_walk(const pugi::xml_node& root, std::string& out) {
  // An explicit stack replaces recursion, so deep nesting costs heap memory rather than call
  // stack.
  std::vector<pugi::xml_node> stack{root};
  while (!stack.empty()) {
    const pugi::xml_node node = stack.back();
    stack.pop_back();
    // A null node is the end-of-paragraph marker. Children are pushed only when they exist, so it
    // cannot be confused with content.
    if (!node) {
      out += '\n';
      continue;
    }
    const std::string_view name = node.name();
    if (name == "w:t") {
      out += node.text().get();
      continue;
    }
    if (name == "w:tab") {
      out += '\t';
      continue;
    }
    if (name == "w:br" || name == "w:cr") {
      out += '\n';
      continue;
    }
    // Pushed before the children and so popped after them. A paragraph with runs A and B leaves
    // the marker, B, A on the stack and comes out as A, B, line feed.
    if (name == "w:p") stack.emplace_back();  // closes the paragraph
    std::vector<pugi::xml_node> kids;
    for (pugi::xml_node kid = node.first_child(); kid; kid = kid.next_sibling()) {
      if (kid.type() == pugi::node_element) kids.push_back(kid);
    }
    // Pushed in reverse, because the stack hands back the last one first and the text must keep
    // document order.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  }
}

// libzip is opened at the first DOCX: linked, it and its bzip2 library were
// mapped and relocated at every start, for documents few sessions read.
struct ZipApi {
  // decltype takes each type from the libzip header without using the function itself, so no link
  // dependency arises.
  decltype(&::zip_error_init) error_init;
  decltype(&::zip_error_fini) error_fini;
  decltype(&::zip_error_strerror) error_strerror;
  decltype(&::zip_source_buffer_create) source_buffer_create;
  decltype(&::zip_source_free) source_free;
  decltype(&::zip_open_from_source) open_from_source;
  decltype(&::zip_discard) discard;
  decltype(&::zip_strerror) strerror;
  decltype(&::zip_stat_init) stat_init;
  decltype(&::zip_stat) stat;
  decltype(&::zip_fopen) fopen;
  decltype(&::zip_fread) fread;
  decltype(&::zip_fclose) fclose;
  decltype(&::zip_file_strerror) file_strerror;
};

const std::expected<ZipApi, std::string>& zip_api() {
  using net::detail::SharedLibrary;
  // A local static is initialised once, even with several threads calling. A failed load is kept
  // as well, so later DOCX files get the same error without another attempt.
  static const auto loaded = net::detail::load_api<ZipApi>("libzip.so.4", [](SharedLibrary& lib, ZipApi& a) {
    // The symbol name is only a string, so the compiler cannot check that it names the function
    // whose type the field has. Keep the pairs in step with the struct.
    lib.bind(a.error_init, "zip_error_init");
    lib.bind(a.error_fini, "zip_error_fini");
    lib.bind(a.error_strerror, "zip_error_strerror");
    lib.bind(a.source_buffer_create, "zip_source_buffer_create");
    lib.bind(a.source_free, "zip_source_free");
    lib.bind(a.open_from_source, "zip_open_from_source");
    lib.bind(a.discard, "zip_discard");
    lib.bind(a.strerror, "zip_strerror");
    lib.bind(a.stat_init, "zip_stat_init");
    lib.bind(a.stat, "zip_stat");
    lib.bind(a.fopen, "zip_fopen");
    lib.bind(a.fread, "zip_fread");
    lib.bind(a.fclose, "zip_fclose");
    lib.bind(a.file_strerror, "zip_file_strerror");
  });
  return loaded;
}

std::expected<std::string, std::string> docx_text(const std::string& bytes) {
  const auto& loaded = zip_api();
  if (!loaded) return std::unexpected(loaded.error());
  const ZipApi& zip = *loaded;
  zip_error_t error;
  zip.error_init(&error);
  // The 0 tells libzip not to free the buffer. It is borrowed, not copied, so bytes must outlive
  // the archive.
  zip_source_t* source = zip.source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    std::string text = zip.error_strerror(&error);
    zip.error_fini(&error);
    return std::unexpected(text);
  }
  // Once open succeeds the archive owns the source. The deleter is zip_discard, which closes
  // without writing anything back.
  std::unique_ptr<zip_t, decltype(&zip_discard)> archive(zip.open_from_source(source, ZIP_RDONLY, &error), zip.discard);
  if (!archive) {
    // A failed open leaves the source with the caller, so it is freed here. The message is copied
    // before error_fini releases the error it belongs to.
    zip.source_free(source);
    std::string text = std::string("not a DOCX (ZIP) archive: ") + zip.error_strerror(&error);
    zip.error_fini(&error);
    return std::unexpected(text);
  }
  zip.error_fini(&error);
  constexpr const char* kPart = "word/document.xml";
  zip_stat_t stat;
  zip.stat_init(&stat);
  if (zip.stat(archive.get(), kPart, 0, &stat) != 0) return std::unexpected("the archive has no word/document.xml");
  // The size counts only when its valid bit is set. This refuses an oversized part before any
  // unpacking.
  if ((stat.valid & ZIP_STAT_SIZE) && stat.size > kMaxFileBytes) {
    return std::unexpected("word/document.xml unpacks to more than " + std::to_string(kMaxFileBytes) + " bytes");
  }
  // Declared after archive and therefore closed before it, as an open entry depends on its
  // archive.
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> part(zip.fopen(archive.get(), kPart, 0), zip.fclose);
  if (!part) return std::unexpected(std::string("word/document.xml cannot be opened: ") + zip.strerror(archive.get()));
  // The stated size is the archive's word; the cap is held while unpacking.
  std::string xml;
  std::array<char, 64 * 1024> buffer{};
  for (;;) {
    const zip_int64_t got = zip.fread(part.get(), buffer.data(), buffer.size());
    if (got < 0)
      return std::unexpected(std::string("word/document.xml cannot be read: ") + zip.file_strerror(part.get()));
    if (got == 0) break;
    // Tested before appending, so xml never grows past the cap.
    if (xml.size() + static_cast<std::size_t>(got) > kMaxFileBytes) {
      return std::unexpected("word/document.xml unpacks to more than " + std::to_string(kMaxFileBytes) + " bytes");
    }
    xml.append(buffer.data(), static_cast<std::size_t>(got));
  }
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size());
  if (!parsed) return std::unexpected(std::string("word/document.xml is not well-formed XML: ") + parsed.description());
  // pugixml does not resolve namespaces, so the w: prefix is matched literally. A missing
  // w:document yields a null node whose child is null too, and one test covers both.
  const pugi::xml_node body = doc.child("w:document").child("w:body");
  if (!body) return std::unexpected("word/document.xml has no document body");
  std::string out;
  docx_walk(body, out);
  if (!util::is_valid_utf8(out)) return std::unexpected("the document text is not valid UTF-8");
  return out;
}

}  // namespace

std::string extension_of(const fs::path& path) {
  const std::string name = path.filename().native();
  if (name.empty() || name == "..") return {};
  const std::size_t dot = name.rfind('.');
  // A name whose only dot comes first, such as .bashrc, has no extension. For a.tar.GZ the last
  // dot counts and the result is gz.
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext = name.substr(dot + 1);
  if (!util::is_valid_utf8(ext)) return {};
  // Only ASCII letters are folded, independent of the locale; other bytes stay as they are.
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

bool is_supported(const fs::path& path) {
  const std::string ext = extension_of(path);
  return std::find(kExtensions.begin(), kExtensions.end(), ext) != kExtensions.end();
}

// The path is opened, while shown appears only in errors. Invalid UTF-8 is reported as an Io
// error, like a failed read.
std::expected<std::string, ParseError> read_to_string(const fs::path& path, std::string_view shown) {
  auto bytes = util::read_file(path, kMaxFileBytes);
  if (!bytes) return std::unexpected(failure(ParseError::Kind::Io, shown, file_error_text(bytes.error())));
  if (!util::is_valid_utf8(*bytes)) {
    return std::unexpected(failure(ParseError::Kind::Io, shown, "stream did not contain valid UTF-8"));
  }
  return std::move(*bytes);
}

std::expected<std::string, ParseError> extract_text(const fs::path& path) {
  const std::string shown = util::display_path(path);
  const std::string ext = extension_of(path);
  // This error carries the extension and no path, unlike those built by failure().
  if (!is_supported(path)) return std::unexpected(ParseError{.kind = ParseError::Kind::Unsupported, .extension = ext});
  if (ext == "pdf" || ext == "docx") {
    const auto kind = ext == "pdf" ? ParseError::Kind::Pdf : ParseError::Kind::Docx;
    // Read as raw bytes, since neither format is text and the UTF-8 check of read_to_string would
    // reject it.
    auto bytes = util::read_file(path, kMaxFileBytes);
    if (!bytes) return std::unexpected(failure(kind, shown, file_error_text(bytes.error())));
    auto text = ext == "pdf" ? pdf_text(*bytes) : docx_text(*bytes);
    if (!text) return std::unexpected(failure(kind, shown, std::move(text).error()));
    return std::move(*text);
  }
  auto text = read_to_string(path, shown);
  if (!text) return text;
  if (ext == "html" || ext == "htm") return content::html_to_text(*text);
  return text;
}

}  // namespace corvane::vector::parse
