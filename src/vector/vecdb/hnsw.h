// A hierarchical navigable small-world graph over unit vectors, held in
// memory: the nearest-neighbour index of a vector database. Nodes are named
// by the caller's keys (the database's node numbers). Links are chosen with
// the neighbour-selection heuristic (a candidate is kept only when it is
// closer to the node than to every neighbour kept before it), which keeps
// clustered data navigable. The same inserts and removals in the same order
// give the same graph on every machine.
//
// Not thread-safe, searches included (they share scratch space): the owner
// serialises every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvane::vector::vecdb {

struct HnswParams {
  std::size_t dimension = 0;
  std::size_t m = 16;   // links per node on the levels above 0
  std::size_t m0 = 32;  // links per node on level 0
  std::size_t ef_construction = 100;
};

inline constexpr int kMaxLevel = 16;

// Room for the graph's large arrays (vectors, level-0 links). From 2 MiB up
// it is whole 2 MiB pages that the kernel is asked to back with huge pages:
// searches and inserts jump between nodes all over hundreds of MB, and on
// small pages most of those jumps also miss the address cache; a load
// touches every page once, and takes a fault per small page.
void* big_alloc(std::size_t bytes);
void big_free(void* p, std::size_t bytes);

template <class T>
struct BigAllocator {
  using value_type = T;
  BigAllocator() = default;
  template <class U>
  BigAllocator(const BigAllocator<U>&) {}  // NOLINT: converting, as allocators are
  T* allocate(std::size_t n) { return static_cast<T*>(big_alloc(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) { big_free(p, n * sizeof(T)); }
  friend bool operator==(const BigAllocator&, const BigAllocator&) = default;
};

// The level of the node for `id`: l with probability (1/m)^l * (1 - 1/m),
// capped at kMaxLevel, drawn from a hash of the id alone, so that a rebuild
// places every node on the same level. REQUIRES: m >= 2.
[[nodiscard]] int level_for(std::string_view id, std::size_t m);

class Hnsw {
 public:
  struct Scored {
    std::int64_t key;
    float score;  // cosine similarity with the query
  };
  using Links = std::vector<std::vector<std::int64_t>>;  // by level, as keys

  explicit Hnsw(HnswParams params);

  [[nodiscard]] const HnswParams& params() const { return p_; }
  [[nodiscard]] std::size_t size() const { return slot_of_.size(); }
  [[nodiscard]] bool contains(std::int64_t key) const { return slot_of_.contains(key); }
  [[nodiscard]] std::optional<std::int64_t> entry() const;
  void reserve(std::size_t nodes);

  // REQUIRES: `key` is not in the graph; `unit` has length 1 and
  // params().dimension values; 0 <= level <= kMaxLevel.
  void insert(std::int64_t key, int level, std::span<const float> unit);
  // Removes the nodes (unknown keys are ignored). The nodes that linked to
  // them drop those links; one left with less than half its room on a
  // level is linked anew there.
  void remove(std::span<const std::int64_t> keys);
  // Up to k nodes, best first, searching level 0 with breadth max(ef, k).
  [[nodiscard]] std::vector<Scored> search(std::span<const float> unit, std::size_t k, std::size_t ef) const;
  // The k nearest nodes by comparing the query with every node: what a
  // small graph answers cheaper and without ever missing one.
  [[nodiscard]] std::vector<Scored> exact(std::span<const float> unit, std::size_t k) const;

  [[nodiscard]] Links links_of(std::int64_t key) const;
  // The same into `out`, whose lists keep their room from call to call.
  void links_of(std::int64_t key, Links& out) const;
  // Keys of the nodes whose links changed since the last call, ascending.
  [[nodiscard]] std::vector<std::int64_t> take_changed();

  // Restoring a stored graph: add every node, then give each its links, then
  // name the entry point. The restore calls check what they are given and
  // say what is wrong; they change nothing then.
  void add_unlinked(std::int64_t key, int level, std::span<const float> unit);
  // The same, leaving the node's unit vector to be written into the room
  // returned (valid until the next node is added).
  [[nodiscard]] std::span<float> add_unlinked(std::int64_t key, int level);
  [[nodiscard]] std::expected<void, std::string> restore_links(std::int64_t key, const Links& links);
  // `links` as one list of keys per level.
  [[nodiscard]] std::expected<void, std::string> restore_links(std::int64_t key,
                                                               std::span<const std::span<const std::int64_t>> links);
  [[nodiscard]] std::expected<void, std::string> restore_entry(std::optional<std::int64_t> key);
  // Drops every link and links the nodes anew, in ascending key order, as
  // if each were inserted afresh: a graph whose stored links were damaged
  // comes back from the vectors alone.
  void relink_all();

 private:
  struct Cand {
    float dist;
    std::uint32_t slot;
  };

  [[nodiscard]] std::size_t cap(int level) const { return level == 0 ? p_.m0 : p_.m; }
  [[nodiscard]] const float* vec(std::uint32_t slot) const { return vectors_.data() + slot * p_.dimension; }
  [[nodiscard]] float dist(const float* q, std::uint32_t slot) const;
  [[nodiscard]] bool closer(const Cand& a, const Cand& b) const;
  [[nodiscard]] std::uint32_t* list(std::uint32_t slot, int level);
  [[nodiscard]] const std::uint32_t* list(std::uint32_t slot, int level) const;
  [[nodiscard]] std::uint32_t next_tag() const;

  std::uint32_t alloc_slot(std::int64_t key, int level);
  [[nodiscard]] std::optional<std::uint32_t> restored_slot(std::int64_t key);
  // Drops the table restored_slot builds: a node added or removed makes it stale.
  void end_restore();
  void mark_changed(std::uint32_t slot);
  [[nodiscard]] std::uint32_t descend(const float* q, int from, int to) const;
  void search_layer(const float* q, std::span<const Cand> entry_points, std::size_t ef, int level,
                    std::vector<Cand>& out) const;
  void sort_cands(std::vector<Cand>& cands) const;
  void select(const std::vector<Cand>& sorted, std::size_t max, std::vector<std::uint32_t>& out) const;
  void set_list(std::uint32_t slot, int level, std::span<const std::uint32_t> links);
  void connect(std::uint32_t from, std::uint32_t to, int level);
  void link_new(std::uint32_t slot, int level, int top);

  HnswParams p_;
  std::vector<float, BigAllocator<float>> vectors_;                 // by slot, dimension values each
  std::vector<std::int64_t> keys_;                                  // by slot
  std::vector<int> levels_;                                         // by slot; -1 for a free slot
  std::vector<std::uint32_t, BigAllocator<std::uint32_t>> links0_;  // by slot: a count, then m0 slots
  std::vector<std::vector<std::uint32_t>> upper_;                   // by slot: levels 1.. as a count, then m slots
  std::unordered_map<std::int64_t, std::uint32_t> slot_of_;
  std::vector<std::uint32_t> free_;
  std::optional<std::uint32_t> entry_;
  int max_level_ = -1;
  // The nodes whose links changed since take_changed: a mark by slot, and
  // the slots marked, in the order they were.
  std::vector<std::uint8_t> changed_flag_;
  std::vector<std::uint32_t> changed_slots_;

  // While a stored graph is restored: the slot + 1 of every key, by key,
  // when the keys are dense enough for that (0 for none); empty otherwise.
  std::vector<std::uint32_t> restore_slots_;
  bool restore_slots_built_ = false;
  std::vector<std::uint32_t> restore_scratch_;

  // Scratch space of connect, which runs for every link an insert makes.
  std::vector<Cand> connect_cands_;
  std::vector<std::uint32_t> connect_kept_;

  // Scratch space of searches.
  mutable std::vector<std::uint32_t> visited_;
  mutable std::uint32_t visit_tag_ = 0;
  mutable std::vector<Cand> heap_near_;
  mutable std::vector<Cand> heap_far_;
};

}  // namespace corvane::vector::vecdb
