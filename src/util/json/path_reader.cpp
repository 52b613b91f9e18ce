/*
 * Container visits go through wrappers that give the visitor a child PathReader for each value,
 * holding a key or index and a pointer to its parent. When a read fails, the path is built by
 * walking those parents and put in front of the message. The innermost reader to see the error
 * does this and sets a flag on the root, so the outer readers that the error then passes through
 * leave it alone.
 */
#include "util/json/path_reader.h"

#include <optional>
#include <vector>

#include "util/expected.h"

namespace corvane::util::json {

// The accesses hand out readers for the members and elements they reach;
// each lives until the next one is asked for, which is as long as the
// visitor may use it.
class PathMapAccess final : public MapAccess {
 public:
  PathMapAccess(MapAccess& inner, const PathReader& owner) : inner_(inner), owner_(owner) {}

  [[nodiscard]] Result<std::optional<std::string>> next_key() override {
    // Until value() succeeds, an error such as an unknown or missing field belongs to the map and
    // not to the previous member.
    reading_value_ = false;
    auto key = inner_.next_key();
    if (key && *key) key_ = **key;
    return key;
  }
  [[nodiscard]] Result<Reader*> value() override {
    Reader* inner = TRY(inner_.value());
    child_.reset();
    child_.emplace(PathReader(*inner, owner_, key_));
    reading_value_ = true;
    return &*child_;
  }

  // An error the visitor raised about the value it was reading (a number
  // out of range, a check of its own) belongs to that value.
  void place(Error& error) const {
    if (reading_value_) owner_.note_error(error, child_->path());
  }

 private:
  MapAccess& inner_;
  const PathReader& owner_;
  std::string key_;
  std::optional<PathReader> child_;
  // child_ outlives the reading of its value, so this flag tells whether that value is still the
  // current one.
  bool reading_value_ = false;
};

class PathSeqAccess final : public SeqAccess {
 public:
  PathSeqAccess(SeqAccess& inner, const PathReader& owner) : inner_(inner), owner_(owner) {}

  [[nodiscard]] Result<Reader*> next() override {
    // Dropped before the next element is sought, so that a failure there is charged to the
    // sequence, not to the element before it.
    child_.reset();
    Reader* inner = TRY(inner_.next());
    if (inner == nullptr) return nullptr;
    child_.emplace(PathReader(*inner, owner_, index_++));
    return &*child_;
  }

  void place(Error& error) const {
    if (child_) owner_.note_error(error, child_->path());
  }

 private:
  SeqAccess& inner_;
  const PathReader& owner_;
  std::size_t index_ = 0;
  std::optional<PathReader> child_;
};

namespace {

template <class Access, class Inner, class Visit>
Result<void> visit_through(const PathReader& owner, Inner& inner, const Visit& visit) {
  Access wrapped(inner, owner);
  auto r = visit(wrapped);
  // Must happen before the error reaches the container's own note(), which would otherwise claim
  // it with the shorter path.
  if (!r) wrapped.place(r.error());
  return r;
}

}  // namespace

Result<void> PathReader::map(std::string_view expected, const MapVisitor& visit) {
  return note(
      inner_.map(expected, [&](MapAccess& access) { return visit_through<PathMapAccess>(*this, access, visit); }));
}

Result<void> PathReader::seq(std::string_view expected, const SeqVisitor& visit) {
  return note(
      inner_.seq(expected, [&](SeqAccess& access) { return visit_through<PathSeqAccess>(*this, access, visit); }));
}

Result<void> PathReader::record(std::string_view expected, const MapVisitor& visit_map, const SeqVisitor& visit_seq) {
  return note(inner_.record(
      expected, [&](MapAccess& access) { return visit_through<PathMapAccess>(*this, access, visit_map); },
      [&](SeqAccess& access) { return visit_through<PathSeqAccess>(*this, access, visit_seq); }));
}

void PathReader::note_error(Error& error, const std::string& where) const {
  if (noted()) return;
  // Set even when `where` is empty, so an error of the document itself stays without a path.
  noted() = true;
  if (!where.empty()) error.message = where + ": " + error.message;
}

bool& PathReader::noted() const {
  const PathReader* root = this;
  while (root->parent_ != nullptr) root = root->parent_;
  return root->noted_;
}

std::string PathReader::path() const {
  // Collected from the leaf upwards and printed in reverse: choices, 0, 1, type gives
  // "choices[0][1].type".
  std::vector<const PathReader*> chain;
  for (const PathReader* r = this; r->parent_ != nullptr; r = r->parent_) chain.push_back(r);
  std::string out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if ((*it)->is_index_) {
      out += "[" + std::to_string((*it)->index_) + "]";
    } else {
      if (!out.empty()) out += '.';
      out += (*it)->key_;
    }
  }
  return out;
}

}  // namespace corvane::util::json
