// How a vector database is opened, and the limits every file and call is
// held to. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>

namespace corvane::vector::vecdb {

// The distance is always cosine: vectors are compared by direction only.
struct Settings {
  // Fixed when a file is created; an existing file keeps its own.
  std::size_t dimension = 0;          // values in every vector
  std::size_t m = 16;                 // graph links per node above level 0
  std::size_t m0 = 32;                // graph links per node on level 0
  std::size_t ef_construction = 100;  // search breadth while linking a new node
  // Of this connection only.
  std::size_t ef_search = 100;        // search breadth; a search for k uses max(ef_search, k)
  std::size_t max_elements = 100000;  // entries the file may hold; more are refused
};

inline constexpr std::size_t kMaxDimension = 16384;
inline constexpr std::size_t kMaxLinks = 256;          // m and m0
inline constexpr std::size_t kMaxBreadth = 4096;       // ef_construction, ef_search, k
inline constexpr std::size_t kMaxElements = 10000000;  // max_elements
inline constexpr std::size_t kMaxIdBytes = 4096;
inline constexpr std::size_t kMaxMetadataBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMaxNameBytes = 4096;
inline constexpr std::size_t kMaxNamedValueBytes = std::size_t{64} << 20;

// What is wrong with the creation settings, or "" when nothing is.
[[nodiscard]] std::string creation_settings_problem(std::size_t dimension, std::size_t m, std::size_t m0,
                                                    std::size_t ef_construction);

}  // namespace corvane::vector::vecdb
