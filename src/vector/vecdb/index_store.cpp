/*
 * Loads a stored index into an in-memory graph and writes the graph's changes back, through the
 * tables entries, graph and graph_state. Loading adds every node from its stored vector first,
 * then restores links and the entry point; if that second part finds damage, the links are made
 * anew from the vectors. Saving writes only the nodes the graph reports as changed, then drops
 * removed ones and records entry point and generation. A row of links is an optional mark, then
 * for each level a 32-bit count and its keys.
 */
#include "vector/vecdb/index_store.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "util/expected.h"
#include "vector/vecdb/distance.h"
#include "vector/vecdb/settings.h"

namespace corvane::vector::vecdb {
namespace {

// put, get and vector_bytes handle numbers as they lie in memory, with no byte swapping, so
// another byte order must not compile.
static_assert(std::endian::native == std::endian::little, "stored numbers are little-endian");

// A graph row whose keys all fit in 32 bits starts with this mark and
// stores them so: half the bytes, and the graph is rewritten in part with
// every batch. The mark is no level count (those are at most kMaxLinks),
// so rows of either width read alike.
constexpr std::uint32_t kNarrowMark = 0xFFFFFFFF;
// A key may equal the mark's value without confusion, because the mark is looked for only at the
// very start of a row.
constexpr std::int64_t kNarrowKeyMax = 0xFFFFFFFF;

// The code matters to load_index: Corrupt from restore_graph leads to a rebuild, while Corrupt
// from an entry ends the load.
std::unexpected<Error> corrupt(std::string message) {
  return std::unexpected(Error{Error::Code::Corrupt, std::move(message), {}});
}

// Writes exactly sizeof(T) bytes, so callers cast to the stored width first; a plain size() would
// take eight bytes on a 64-bit machine instead of four.
template <class T>
void put(std::vector<unsigned char>& out, T v) {
  const auto* p = reinterpret_cast<const unsigned char*>(&v);
  out.insert(out.end(), p, p + sizeof v);
}

// Copies rather than casts the pointer, since a number in a row may start at an address unfit for
// its type.
template <class T>
T get(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The stored links and entry point into `graph`, whose nodes are all there.
// Each row is decoded in place into lists reused from row to row: a load
// reads a row per node.
std::expected<void, Error> restore_graph(sql::Connection& conn, Hnsw& graph_out, std::int64_t count) {
  auto graph = TRY(conn.prepare("SELECT node, links FROM graph ORDER BY node"));
  std::int64_t rows = 0;
  std::vector<std::int64_t> keys;
  std::vector<std::span<const std::int64_t>> levels;
  while (TRY(graph.step())) {
    if (!graph.is_integer(0) || !graph.is_blob(1)) return corrupt("a graph row has values of the wrong kind");
    const std::int64_t node = graph.integer(0);
    // The spans in `levels` point into `keys`, so they must be used before the next row is
    // decoded.
    if (auto problem = decode_links_into(graph.blob(1), keys, levels); !problem.empty())
      return corrupt(fmt::format("the links of node {}: {}", node, problem));
    if (auto ok = graph_out.restore_links(node, levels); !ok) return corrupt("the graph is damaged: " + ok.error());
    ++rows;
  }
  // restore_links refuses nodes the graph does not have, so too few rows is the case left to
  // catch: with 9 rows for 10 entries, one node would silently stay without links.
  if (rows != count) return corrupt(fmt::format("the graph has {} nodes for {} entries", rows, count));

  auto state = TRY(conn.prepare("SELECT entry FROM graph_state WHERE id = 1"));
  if (!TRY(state.step())) return corrupt("the file has no graph state");
  std::optional<std::int64_t> entry;
  // NULL is what save_graph stores for a graph without nodes; restore_entry then decides whether
  // having no entry point fits.
  if (state.is_integer(0)) entry = state.integer(0);
  else if (!state.is_null(0)) return corrupt("the graph's entry point is not a number");
  if (auto ok = graph_out.restore_entry(entry); !ok) return corrupt("the graph is damaged: " + ok.error());
  return {};
}

}  // namespace

std::vector<unsigned char> encode_links(const Hnsw::Links& links) {
  std::vector<unsigned char> out;
  encode_links_into(links, out);
  return out;
}

void encode_links_into(const Hnsw::Links& links, std::vector<unsigned char>& out) {
  out.clear();
  // One width serves the whole row: a single negative key or one above 4294967295 makes every key
  // take eight bytes. Links {{1, 2}, {}} fit the narrow form: mark 4, count 4, keys 8, count 4, so
  // 20 bytes instead of 24.
  const bool narrow = std::all_of(links.begin(), links.end(), [](const auto& level) {
    return std::all_of(level.begin(), level.end(), [](std::int64_t key) { return key >= 0 && key <= kNarrowKeyMax; });
  });
  if (narrow) put(out, kNarrowMark);
  for (const auto& level : links) {
    // An empty level still writes its zero count, because the number of counts is how a reader
    // learns the number of levels.
    put(out, static_cast<std::uint32_t>(level.size()));
    for (const std::int64_t key : level) {
      if (narrow) put(out, static_cast<std::uint32_t>(key));
      else put(out, key);
    }
  }
}

// Returns the problem as text, or nothing when the row is good. All checks come before the outputs
// are filled, so a refused row leaves both lists empty. The spans hold until `keys` is next
// changed.
std::string decode_links_into(std::span<const unsigned char> bytes, std::vector<std::int64_t>& keys,
                              std::vector<std::span<const std::int64_t>>& levels) {
  keys.clear();
  levels.clear();
  std::size_t at = 0;
  std::size_t width = 8;
  if (bytes.size() >= 4 && get<std::uint32_t>(bytes.data()) == kNarrowMark) {
    width = 4;
    at = 4;
  }
  // The level counts first, so that the keys land in one run whose spans
  // stay valid.
  const std::size_t start = at;
  std::uint32_t counts[kMaxLevel + 1];
  std::size_t n_levels = 0;
  std::size_t total = 0;
  while (at < bytes.size()) {
    // Checked before the count is stored, so the 17 places of `counts` (levels 0 to 16) are never
    // overrun.
    if (n_levels > static_cast<std::size_t>(kMaxLevel)) return "too many levels";
    if (bytes.size() - at < 4) return "a level count is cut short";
    const std::uint32_t n = get<std::uint32_t>(bytes.data() + at);
    at += 4;
    if (n > kMaxLinks) return fmt::format("a level has {} links", n);
    // Dividing what is left avoids a product that could overflow: with 20 bytes left and eight per
    // key, 20 / 8 = 2, so a count of 3 is refused.
    if ((bytes.size() - at) / width < n) return "a level's links are cut short";
    counts[n_levels++] = n;
    total += n;
    at += width * n;
  }
  // Reached by an empty blob and by one that holds nothing but the mark.
  if (n_levels == 0) return "no levels";
  keys.resize(total);
  at = start;
  std::size_t next = 0;
  for (std::size_t l = 0; l < n_levels; ++l) {
    at += 4;
    const std::uint32_t n = counts[l];
    if (width == 8) {
      std::memcpy(keys.data() + next, bytes.data() + at, std::size_t{8} * n);
    } else {
      // Read as unsigned and then widened, so a stored 0xFFFFFFFF becomes 4294967295 and not -1.
      for (std::uint32_t i = 0; i < n; ++i) keys[next + i] = get<std::uint32_t>(bytes.data() + at + std::size_t{4} * i);
    }
    levels.emplace_back(keys.data() + next, n);
    at += width * n;
    next += n;
  }
  return {};
}

// Gives the values as stored, without scaling them to length 1. A vector of zeros passes here, as
// only size and finiteness are checked.
std::expected<std::vector<float>, std::string> decode_vector(std::span<const unsigned char> bytes,
                                                             std::size_t dimension) {
  if (bytes.size() != dimension * sizeof(float))
    return std::unexpected(fmt::format("the vector has {} bytes, not {}", bytes.size(), dimension * sizeof(float)));
  std::vector<float> values(dimension);
  std::memcpy(values.data(), bytes.data(), bytes.size());
  if (!std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); }))
    return std::unexpected(std::string("the vector holds a value that is not a finite number"));
  return values;
}

// A view, not a copy: `values` must outlive the span returned.
std::span<const unsigned char> vector_bytes(std::span<const float> values) {
  return {reinterpret_cast<const unsigned char*>(values.data()), values.size_bytes()};
}

std::expected<std::int64_t, Error> read_generation(sql::Connection& conn) {
  return conn.query_integer("SELECT generation FROM graph_state WHERE id = 1");
}

std::expected<LoadedIndex, Error> load_index(sql::Connection& conn, const StoredSettings& settings,
                                             std::size_t max_elements) {
  const auto count = TRY(conn.query_integer("SELECT count(*) FROM entries"));
  // The sign is tested first, since a negative count would turn into a huge one in the cast. Doing
  // this before reserve keeps an oversized file from claiming memory.
  if (count < 0 || static_cast<std::uint64_t>(count) > max_elements)
    return std::unexpected(
        Error{Error::Code::Full,
              fmt::format("the file holds {} entries, more than the limit of {}", count, max_elements),
              {}});
  LoadedIndex index{
      Hnsw(HnswParams{settings.dimension, settings.m, settings.m0, settings.ef_construction}), 0, 0, false, {}};
  index.generation = TRY(read_generation(conn));
  index.graph.reserve(static_cast<std::size_t>(count));

  // Each vector goes from the row straight into the graph, checked and
  // normalised on the way.
  auto entries = TRY(conn.prepare("SELECT node, id, vector FROM entries ORDER BY node"));
  const std::size_t vector_size = settings.dimension * sizeof(float);
  while (TRY(entries.step())) {
    if (!entries.is_integer(0) || !entries.is_text(1) || !entries.is_blob(2))
      return corrupt("an entry has values of the wrong kind");
    const std::int64_t node = entries.integer(0);
    const std::string_view id = entries.text(1);
    const auto bytes = entries.blob(2);
    if (bytes.size() != vector_size)
      return corrupt(fmt::format("entry \"{}\": the vector has {} bytes, not {}", id, bytes.size(), vector_size));
    // The unit vector is written straight into the room add_unlinked returns, which holds only
    // until the next node is added. The level comes from the id and m alone, so it agrees with the
    // stored links only if both are as they were when those were made.
    if (auto problem = normalise_stored(bytes, index.graph.add_unlinked(node, level_for(id, settings.m)));
        !problem.empty())
      return corrupt(fmt::format("entry \"{}\": the vector {}", id, problem));
    index.max_node = std::max(index.max_node, node);
  }

  // Only damage is mended by relinking; any other error, such as a failed query, is handed on,
  // because it says nothing about the stored links.
  if (auto restored = restore_graph(conn, index.graph, count); !restored) {
    if (restored.error().code != Error::Code::Corrupt) return std::unexpected(std::move(restored).error());
    // Some rows may already have been restored; relink_all drops those links too and marks every
    // node changed.
    index.graph.relink_all();
    index.rebuilt = true;
    index.damage = restored.error().message;
  }
  return index;
}

// REQUIRES: `removed` names no key that is in the graph again, because the deletions run after the
// writes and would drop its new row. No transaction is opened here, and taking the changes clears
// the graph's record of them, so a caller that must save all or nothing has to see to both.
std::expected<void, Error> save_graph(sql::Connection& conn, Hnsw& graph, std::span<const std::int64_t> removed,
                                      std::int64_t generation) {
  // A batch writes tens of thousands of rows: an existing row is updated in
  // place rather than deleted and inserted again, and the lists are built
  // in room kept from row to row.
  auto write = TRY(conn.prepare(
      "INSERT INTO graph (node, links) VALUES (?, ?) ON CONFLICT (node) DO UPDATE SET links = excluded.links"));
  Hnsw::Links links;
  std::vector<unsigned char> bytes;
  for (const std::int64_t key : graph.take_changed()) {
    graph.links_of(key, links);
    encode_links_into(links, bytes);
    // The row is run before the next pass, which reuses `bytes` for another node.
    write.bind(1, key).bind_blob(2, bytes);
    TRY(write.run());
  }
  auto drop = TRY(conn.prepare("DELETE FROM graph WHERE node = ?"));
  for (const std::int64_t key : removed) {
    drop.bind(1, key);
    TRY(drop.run());
  }
  auto state = TRY(conn.prepare("UPDATE graph_state SET entry = ?, generation = ? WHERE id = 1"));
  // A graph without nodes has no entry point; the NULL stored here is read back by restore_graph
  // as none.
  if (const auto entry = graph.entry()) state.bind(1, *entry);
  else state.bind_null(1);
  state.bind(2, generation);
  return state.run();
}

// REQUIRES: every node of the graph is marked changed, as relink_all leaves them. save_graph
// writes only marked nodes, so any other would lose its row when the table is cleared.
std::expected<void, Error> replace_graph(sql::Connection& conn, Hnsw& graph, std::int64_t generation) {
  // Rows of nodes that no longer exist may be among the damage.
  TRY(conn.exec("DELETE FROM graph"));
  return save_graph(conn, graph, {}, generation);
}

}  // namespace corvane::vector::vecdb
