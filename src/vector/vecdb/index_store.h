// The index as the file keeps it: vectors in the entries table, each node's
// links in the graph table (per level: a u32 count, then the linked node
// numbers as i64, all little-endian; or, when every number fits in 32 bits,
// a u32 mark 0xFFFFFFFF and then the same with the numbers as u32), the
// entry point and the generation in graph_state. The generation counts committed changes to entries and graph;
// a connection whose loaded index has an older generation than the file
// loads it again. Called with the owning Database's lock held, inside the
// caller's transaction.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "vector/vecdb/error.h"
#include "vector/vecdb/hnsw.h"
#include "vector/vecdb/schema.h"
#include "vector/vecdb/sql.h"

namespace corvane::vector::vecdb {

struct LoadedIndex {
  Hnsw graph;
  std::int64_t generation = 0;
  std::int64_t max_node = 0;  // the highest node number in use, 0 when none
  // Set when the stored links were damaged and the graph was linked anew
  // from the vectors: `damage` says what was wrong, and the graph still has
  // to be written back (replace_graph).
  bool rebuilt = false;
  std::string damage;
};

[[nodiscard]] std::expected<std::int64_t, Error> read_generation(sql::Connection& conn);

// Reads every vector and link and checks that they fit together: each entry
// has its graph row with one list per level of its id, links name existing
// nodes on their level, the entry point is on the top level. Damaged
// vectors fail the load; damaged links only make it rebuild the graph from
// the vectors, which are what the file is for.
[[nodiscard]] std::expected<LoadedIndex, Error> load_index(sql::Connection& conn, const StoredSettings& settings,
                                                           std::size_t max_elements);

// Writes the graph rows of the nodes whose links changed, deletes the rows
// of `removed`, and stores the entry point with `generation`.
[[nodiscard]] std::expected<void, Error> save_graph(sql::Connection& conn, Hnsw& graph,
                                                    std::span<const std::int64_t> removed, std::int64_t generation);

// Replaces every graph row with those of `graph` (after a rebuild).
[[nodiscard]] std::expected<void, Error> replace_graph(sql::Connection& conn, Hnsw& graph, std::int64_t generation);

[[nodiscard]] std::vector<unsigned char> encode_links(const Hnsw::Links& links);
void encode_links_into(const Hnsw::Links& links, std::vector<unsigned char>& out);
// Decodes a graph row into `keys`, one run for all levels, and `levels`, a
// span of it per level; an empty text on success, else what is wrong.
[[nodiscard]] std::string decode_links_into(std::span<const unsigned char> bytes, std::vector<std::int64_t>& keys,
                                            std::vector<std::span<const std::int64_t>>& levels);

// A stored vector blob (float32, little-endian) of exactly `dimension`
// finite values.
[[nodiscard]] std::expected<std::vector<float>, std::string> decode_vector(std::span<const unsigned char> bytes,
                                                                           std::size_t dimension);
[[nodiscard]] std::span<const unsigned char> vector_bytes(std::span<const float> values);

}  // namespace corvane::vector::vecdb
