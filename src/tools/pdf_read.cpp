/*
 * Turns a page range of a PDF into one text with a header line before each page. `call` checks the
 * JSON arguments and hands the blocking work to a pool; `run` resolves the path, reads the file
 * under a size cap, opens it and collects pages until the range or a limit ends. Problems come
 * back as error results that say what to do differently, while a limit reached midway still gives
 * a successful result with a note on where to continue.
 */
#include "tools/pdf_read.h"

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <climits>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "content/file_errors.h"
#include "content/pdf_text.h"
#include "llm/tool_definition.h"
#include "tools/blocking_call.h"
#include "tools/tool_args.h"
#include "util/file.h"
#include "util/text.h"
#include "util/utf8.h"

namespace corvane::tools {
namespace {

// The members the model may give.
constexpr auto kArgs = util::json::fields("the arguments object", util::json::field("path", &PdfReadArgs::path),
                                          util::json::optional_field("first_page", &PdfReadArgs::first_page),
                                          util::json::optional_field("last_page", &PdfReadArgs::last_page));

}  // namespace

llm::ToolDefinition PdfReadTool::definition() const {
  return {
      name(),
      "Read the text of a PDF file, page by page. Give first_page and last_page to read part of a long document. "
      "Scanned pages without a text layer come back empty. The path is absolute or relative to the working "
      "directory.",
      llm::Json{
          {"type", "object"},
          {"properties",
           {{"path",
             {{"type", "string"}, {"description", "The PDF file, absolute or relative to the working directory."}}},
            {"first_page",
             {{"type", "integer"}, {"minimum", 1}, {"description", "First page to read (1-based, default 1)."}}},
            {"last_page",
             {{"type", "integer"},
              {"minimum", 1},
              {"description", "Last page to read (inclusive, default the last)."}}}}},
          {"required", {"path"}},
      },
  };
}

// Bad arguments are answered before any pool work starts. The parsed arguments are moved along, so
// the job does not depend on the JSON text.
boost::asio::awaitable<ToolResult> PdfReadTool::call(std::string arguments) {
  auto args = read_args(arguments, kArgs);
  if (!args) co_return std::unexpected(std::move(args).error());
  co_return co_await run_on_pool(*this, std::move(*args));
}

// The checks go from cheap to costly: path, size, header, parse, then page range. Each later step
// relies on the earlier ones having passed.
ToolResult PdfReadTool::run(const PdfReadArgs& args) const {
  auto path = workspace_.resolve(args.path);
  if (!path) return std::unexpected(std::move(path).error());
  const std::string shown = util::display_path(*path);
  auto bytes = util::read_file(*path, kPdfMaxFileBytes);
  if (!bytes) return tool_error(content::describe_file_error(bytes.error()));
  // Readers accept a header anywhere in the first KiB.
  if (std::string_view(*bytes).substr(0, 1024).find("%PDF-") == std::string_view::npos) {
    return tool_error(fmt::format("{} is not a PDF file (no %PDF- header) — read text files with file_read", shown));
  }

  auto doc = content::PdfDocument::open(*bytes);
  if (!doc) {
    // `Damaged` leaves the switch for the general message below. Having no default label lets a
    // compiler warn when a new kind is added but not handled here.
    switch (doc.error().kind) {
      case content::PdfOpenError::Kind::Unavailable:
        return tool_error(fmt::format("{} cannot be read: PDF support is unavailable: {}", shown, doc.error().detail));
      case content::PdfOpenError::Kind::Locked:
        return tool_error(fmt::format("{} is protected by a password; pdf_read cannot open it", shown));
      case content::PdfOpenError::Kind::Damaged: break;
    }
    return tool_error(fmt::format("{} could not be parsed as a PDF: the file is damaged or not a PDF", shown));
  }
  const int count = doc->pages();
  if (count <= 0) return tool_error(fmt::format("{} has no pages", shown));
  // The count is known to be positive here, so the cast keeps its value.
  const auto pages = static_cast<std::uint32_t>(count);

  const std::uint32_t first = args.first_page.value_or(1);
  if (first == 0) return tool_error("first_page counts from 1");
  if (first > pages) {
    return tool_error(fmt::format("first_page {} is past the end of {}, which has {} pages", first, shown, pages));
  }
  // A `last_page` past the end is clamped, not refused: 99 in a 3-page file becomes 3. A value of
  // 0 needs no check of its own, since it is always below `first` and fails the next test.
  const std::uint32_t last = std::min(args.last_page.value_or(pages), pages);
  if (last < first) return tool_error(fmt::format("last_page {} is before first_page {}", last, first));

  std::string out;
  for (std::uint32_t number = first; number <= last; ++number) {
    // The first page always gets past this test, as the difference is 0 and `out` is empty.
    // Starting at page 1, pages 1 to 500 are shown and the stop comes before 501.
    if (number - first >= kPdfMaxPagesPerCall || out.size() >= kPdfMaxOutputBytes) {
      out += fmt::format("\n[stopped before page {} of {} — pass first_page {} to read on]", number, pages, number);
      break;
    }
    // Pages count from 0 in the document but from 1 in the arguments and messages. A page whose
    // text cannot be had is treated like an empty one.
    std::string text = doc->page_text(static_cast<int>(number - 1)).value_or(std::string());
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\f')) text.pop_back();
    if (text.empty()) text = "(no text on this page — it may be a scanned image)";
    if (!out.empty()) out += "\n\n";
    out += fmt::format("--- page {} of {} ---\n", number, pages);
    // The header just added may have carried `out` past the limit, and an unsigned subtraction
    // would then wrap to a huge number. With 262140 bytes before a 20-byte header, the room is 0.
    const std::size_t room = kPdfMaxOutputBytes > out.size() ? kPdfMaxOutputBytes - out.size() : 0;
    if (text.size() > room) {
      // Cutting at a character boundary keeps a multi-byte UTF-8 character from being split.
      out += util::truncate_to_char_boundary(text, room);
      out += fmt::format("\n[page {} cut after {} of its {} bytes — pass first_page {} to read on]", number, room,
                         text.size(), number + 1 <= pages ? number + 1 : number);
      break;
    }
    out += text;
  }
  return out;
}

}  // namespace corvane::tools
