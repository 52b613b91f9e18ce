/*
 * Loads an image file, makes it small enough for the model and returns it as JSON with a text part
 * and a base64 image part. call() parses the arguments and hands run() to the pool; run()
 * resolves, reads, identifies and decodes the file, then fit_for_model() keeps or re-encodes it.
 * Each stage needs the result of the one before, and the first failure ends the call with an error
 * text.
 */
#include "tools/view_image.h"

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "content/file_errors.h"
#include "content/image_decode.h"
#include "content/image_load.h"
#include "llm/tool_definition.h"
#include "tools/blocking_call.h"
#include "tools/tool_args.h"
#include "util/base64.h"
#include "util/file.h"
#include "util/json/field_table.h"
#include "util/json/text_writer.h"

namespace corvane::tools {
namespace {

// The members the model may give.
constexpr auto kArgs = util::json::fields("the arguments object", util::json::field("path", &ViewImageArgs::path));

constexpr int kJpegQuality = 85;
// Every retry shrinks the sides to at most 0.9 of the last attempt, so the sixteenth encoding is
// at about 0.21 of the starting scale or below.
constexpr int kMaxScaleSteps = 16;

// Length with padding: each started group of 3 bytes takes 4 characters, so 3 bytes give 4 and 4
// bytes give 8. The division must come before the multiplication for the rounding to work.
std::size_t base64_size(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

// The size always belongs to these bytes, not to the source file, once the image has been
// re-encoded.
struct Shown {
  std::string bytes;
  content::ImageMediaType type;
  int width;
  int height;
};

// The image as it can go to the model: the file itself when it is within
// the limits, else a smaller re-encoding (PNG when it has transparency,
// JPEG otherwise), shrunk until it fits.
std::expected<Shown, std::string> fit_for_model(std::string bytes, content::ImageMediaType type,
                                                const content::Pixels& pixels, std::size_t byte_limit) {
  const int longest = std::max(pixels.width, pixels.height);
  // The byte limit is held against the base64 length, since that is the form that is sent. An
  // image within both limits keeps its original encoding.
  if (base64_size(bytes.size()) <= byte_limit && longest <= kViewImageMaxSide) {
    return Shown{std::move(bytes), type, pixels.width, pixels.height};
  }
  const bool alpha = pixels.channels == 4;
  // Capped at 1.0 so that small images are never enlarged. An image that breaks only the byte
  // limit is therefore first re-encoded at full size.
  double scale = std::min(1.0, static_cast<double>(kViewImageMaxSide) / longest);
  for (int step = 0; step < kMaxScaleSteps; ++step) {
    // A very thin image could round to a side of 0, so each side is kept at 1 pixel or more.
    const int width = std::max(1, static_cast<int>(std::lround(pixels.width * scale)));
    const int height = std::max(1, static_cast<int>(std::lround(pixels.height * scale)));
    // Scales from the original pixels each time, so the losses of earlier attempts do not add up.
    const content::Pixels scaled = scale < 1.0 ? content::resize_image(pixels, width, height) : pixels;
    auto encoded = alpha ? content::encode_png(scaled) : content::encode_jpeg(scaled, kJpegQuality);
    if (!encoded) return std::unexpected(std::move(encoded).error());
    const std::size_t size = base64_size(encoded->size());
    if (size <= byte_limit) {
      return Shown{std::move(*encoded), alpha ? content::ImageMediaType::Png : content::ImageMediaType::Jpeg, width,
                   height};
    }
    // Nothing smaller exists, so further rounds would repeat the same encoding.
    if (width == 1 && height == 1) break;
    // The encoded size goes roughly with the pixel count, so each side
    // shrinks by the square root of the overshoot, and a little more.
    const double ratio = static_cast<double>(byte_limit) / static_cast<double>(size);
    // An encoding four times too large has ratio 0.25, giving 0.5 * 0.9 = 0.45 of the current
    // scale. The lower bound keeps one huge overshoot from collapsing the image in a single step.
    scale *= std::clamp(std::sqrt(ratio) * 0.9, 0.1, 0.9);
  }
  return std::unexpected(fmt::format("it cannot be made smaller than the model's limit of {} bytes", byte_limit));
}

}  // namespace

llm::ToolDefinition ViewImageTool::definition() const {
  return {
      name(),
      "Look at an image file (PNG, JPEG, GIF or WebP). Large images are scaled down to fit. The path is absolute "
      "or relative to the working directory. To show an image to the user, embed it in your reply as Markdown "
      "instead.",
      llm::Json{
          {"type", "object"},
          {"properties",
           {{"path",
             {{"type", "string"}, {"description", "The image file, absolute or relative to the working directory."}}}}},
          {"required", {"path"}},
      },
  };
}

boost::asio::awaitable<ToolResult> ViewImageTool::call(std::string arguments) {
  auto args = read_args(arguments, kArgs);
  if (!args) co_return std::unexpected(std::move(args).error());
  // Reading, decoding and repeated encoding are slow, blocking work, so they run away from the
  // calling coroutine's thread.
  co_return co_await run_on_pool(*this, std::move(*args));
}

ToolResult ViewImageTool::run(const ViewImageArgs& args) const {
  auto path = workspace_.resolve(args.path);
  if (!path) return std::unexpected(std::move(path).error());
  const std::string shown_path = util::display_path(*path);
  // The size cap applies to the read itself, before any decoding.
  auto bytes = util::read_file(*path, kViewImageMaxFileBytes);
  if (!bytes) return tool_error(content::describe_file_error(bytes.error()));

  // The type comes from the bytes, so a PNG named photo.jpg is decoded and labelled as PNG.
  const auto type = content::sniff_image_type(*bytes);
  if (!type) {
    return tool_error(
        fmt::format("{} is not a PNG, JPEG, GIF or WebP image (judged by its content, not its name)", shown_path));
  }
  auto pixels = content::decode_image(*bytes, *type);
  if (!pixels) {
    return tool_error(fmt::format("{} could not be decoded as a {} image: {}", shown_path, content::display_name(*type),
                                  pixels.error()));
  }
  // Taken before the bytes are moved into fit_for_model(); the note on scaling needs it
  // afterwards.
  const std::size_t original_size = bytes->size();
  auto shown = fit_for_model(std::move(*bytes), *type, *pixels, byte_limit_);
  if (!shown) return tool_error(fmt::format("{} cannot be shown: {}", shown_path, shown.error()));

  const std::string name = content::image_file_name(*path);
  std::string text = fmt::format("{}: {} image, {}×{} pixels, {} bytes", name, content::display_name(shown->type),
                                 shown->width, shown->height, shown->bytes.size());
  // A file passed through untouched keeps both its size and its type, so it gets no note.
  if (shown->bytes.size() != original_size || shown->type != *type) {
    text += fmt::format(" (scaled down from {} {}×{}, {} bytes, to fit the model's image limit)",
                        content::display_name(*type), pixels->width, pixels->height, original_size);
  }
  std::optional<storage::ImageRef> ref;
  // The callback is optional. When set, it receives the bytes the model will see, not those of the
  // source file.
  if (spill_) ref = spill_(shown->bytes, shown->type, name);

  // Written straight to text: the image data is megabytes.
  std::string out;
  util::json::Out json(out, util::json::Layout::Compact);
  json.begin_object();
  json.key("parts");
  json.begin_array();
  json.begin_object();
  json.key("type");
  json.string("text");
  json.key("text");
  json.string(text);
  json.end_object();
  json.begin_object();
  json.key("type");
  json.string("image");
  json.key("data");
  json.string(util::base64_encode(shown->bytes));
  json.key("media_type");
  json.string(content::mime_type(shown->type));
  json.end_object();
  json.end_array();
  // Written in every result, as null when there is no reference, so readers find the same members
  // each time.
  json.key("image_ref");
  if (ref) {
    util::json::write(json, *ref);
  } else {
    json.null();
  }
  json.end_object();
  return out;
}

}  // namespace corvane::tools
