// Where in a document a reading error happened. A PathReader wraps a
// json::Reader and puts the path of the value being read in front of the
// first error that reading raises: "choices[0].message.content: invalid
// type: integer `5`, expected a string at line 1 column 52". Keys are
// joined with ".", array indexes written "[i]"; an error about the
// document itself has no path. For outside documents (provider bodies),
// where the position alone tells a reader little. One reading at a time.
#pragma once

#include <string>

#include "util/json/pull_reader.h"

namespace corvane::util::json {

// Reads `read(reader)` (a callable taking a Reader& and returning a
// Result) through a PathReader over `reader`.
template <class Read>
auto read_with_path(Reader& reader, Read&& read) -> decltype(read(std::declval<Reader&>()));

class PathReader final : public Reader {
 public:
  // The whole document: no path of its own.
  explicit PathReader(Reader& inner) : inner_(inner), parent_(nullptr) {}

  [[nodiscard]] Result<Kind> peek() override { return note(inner_.peek()); }
  [[nodiscard]] Result<std::string> string(std::string_view expected) override { return note(inner_.string(expected)); }
  [[nodiscard]] Result<bool> boolean(std::string_view expected) override { return note(inner_.boolean(expected)); }
  [[nodiscard]] Result<Number> number(std::string_view expected) override { return note(inner_.number(expected)); }
  [[nodiscard]] Result<bool> null() override { return note(inner_.null()); }
  [[nodiscard]] Result<void> skip() override { return note(inner_.skip()); }
  [[nodiscard]] Result<Value> value() override { return note(inner_.value()); }
  [[nodiscard]] Result<void> map(std::string_view expected, const MapVisitor& visit) override;
  [[nodiscard]] Result<void> seq(std::string_view expected, const SeqVisitor& visit) override;
  [[nodiscard]] Result<void> record(std::string_view expected, const MapVisitor& visit_map,
                                    const SeqVisitor& visit_seq) override;
  [[nodiscard]] Result<std::size_t> unit_variant(std::span<const std::string_view> variants) override {
    return note(inner_.unit_variant(variants));
  }
  [[nodiscard]] Error locate(Error error) const override { return inner_.locate(std::move(error)); }

  // "a.b[2]"; empty for the document.
  [[nodiscard]] std::string path() const;

 private:
  friend class PathMapAccess;
  friend class PathSeqAccess;

  // A member or element of `parent`: key or index.
  PathReader(Reader& inner, const PathReader& parent, std::string key)
      : inner_(inner), parent_(&parent), key_(std::move(key)) {}
  PathReader(Reader& inner, const PathReader& parent, std::size_t index)
      : inner_(inner), parent_(&parent), index_(index), is_index_(true) {}

  [[nodiscard]] bool& noted() const;
  template <class T>
  Result<T> note(Result<T> result) {
    if (!result) note_error(result.error(), path());
    return result;
  }
  // Puts `where` in front of the error unless an error of this reading
  // already has its path.
  void note_error(Error& error, const std::string& where) const;

  Reader& inner_;
  const PathReader* parent_;
  std::string key_;
  std::size_t index_ = 0;
  bool is_index_ = false;
  mutable bool noted_ = false;  // the document's reader only
};

template <class Read>
auto read_with_path(Reader& reader, Read&& read) -> decltype(read(std::declval<Reader&>())) {
  PathReader paths(reader);
  return read(static_cast<Reader&>(paths));
}

}  // namespace corvane::util::json
