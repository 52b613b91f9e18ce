#include "vector/vecdb/hnsw.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include <fmt/format.h>

#include "vector/vecdb/distance.h"
#include "vector/vecdb/settings.h"

namespace corvane::vector::vecdb {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

void* big_alloc(std::size_t bytes) {
  if (bytes < kHugePage) return ::operator new(bytes);
  const std::size_t whole = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* p = ::operator new (whole, std::align_val_t{kHugePage});
  ::madvise(p, whole, MADV_HUGEPAGE);  // a hint: small pages serve as well, only slower
  return p;
}

void big_free(void* p, std::size_t bytes) {
  if (bytes < kHugePage) return ::operator delete(p);
  ::operator delete (p, std::align_val_t{kHugePage});
}

int level_for(std::string_view id, std::size_t m) {
  // FNV-1a over the bytes, then a 64-bit finaliser so that ids differing in
  // one character land far apart.
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const char c : id) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ull;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebull;
  h ^= h >> 31;
  // Integer thresholds instead of a logarithm: the same level on every
  // machine and every library version.
  int level = 0;
  std::uint64_t bound = std::numeric_limits<std::uint64_t>::max();
  while (level < kMaxLevel) {
    bound /= m;
    if (h > bound) break;
    ++level;
  }
  return level;
}

Hnsw::Hnsw(HnswParams params) : p_(params) {}

std::optional<std::int64_t> Hnsw::entry() const {
  if (!entry_) return std::nullopt;
  return keys_[*entry_];
}

void Hnsw::reserve(std::size_t nodes) {
  vectors_.reserve(nodes * p_.dimension);
  keys_.reserve(nodes);
  levels_.reserve(nodes);
  links0_.reserve(nodes * (p_.m0 + 1));
  upper_.reserve(nodes);
  visited_.reserve(nodes);
  slot_of_.reserve(nodes);
}

float Hnsw::dist(const float* q, std::uint32_t slot) const { return 1.0f - dot(q, vec(slot), p_.dimension); }

// Nearer first; equal distances by key, so that the order does not depend on
// where nodes happen to sit in memory.
bool Hnsw::closer(const Cand& a, const Cand& b) const {
  if (a.dist != b.dist) return a.dist < b.dist;
  return keys_[a.slot] < keys_[b.slot];
}

std::uint32_t* Hnsw::list(std::uint32_t slot, int level) {
  if (level == 0) return links0_.data() + slot * (p_.m0 + 1);
  return upper_[slot].data() + static_cast<std::size_t>(level - 1) * (p_.m + 1);
}

const std::uint32_t* Hnsw::list(std::uint32_t slot, int level) const {
  return const_cast<Hnsw*>(this)->list(slot, level);
}

std::uint32_t Hnsw::next_tag() const {
  if (++visit_tag_ == 0) {
    std::fill(visited_.begin(), visited_.end(), 0);
    visit_tag_ = 1;
  }
  return visit_tag_;
}

void Hnsw::mark_changed(std::uint32_t slot) {
  if (changed_flag_[slot]) return;
  changed_flag_[slot] = 1;
  changed_slots_.push_back(slot);
}

void Hnsw::end_restore() {
  if (!restore_slots_built_) return;
  restore_slots_ = {};
  restore_slots_built_ = false;
}

std::uint32_t Hnsw::alloc_slot(std::int64_t key, int level) {
  end_restore();
  std::uint32_t slot;
  if (!free_.empty()) {
    slot = free_.back();
    free_.pop_back();
  } else {
    slot = static_cast<std::uint32_t>(keys_.size());
    keys_.push_back(0);
    levels_.push_back(-1);
    vectors_.resize(vectors_.size() + p_.dimension);
    links0_.resize(links0_.size() + p_.m0 + 1);
    upper_.emplace_back();
    visited_.push_back(0);
    changed_flag_.push_back(0);
  }
  keys_[slot] = key;
  levels_[slot] = level;
  links0_[slot * (p_.m0 + 1)] = 0;
  upper_[slot].assign(static_cast<std::size_t>(level) * (p_.m + 1), 0);
  slot_of_.emplace(key, slot);
  return slot;
}

// Greedy walk from the entry point through levels `from` down to `to`,
// moving to a nearer neighbour until there is none.
std::uint32_t Hnsw::descend(const float* q, int from, int to) const {
  std::uint32_t cur = *entry_;
  float cur_dist = dist(q, cur);
  for (int level = from; level >= to; --level) {
    bool moved = true;
    while (moved) {
      moved = false;
      const std::uint32_t* l = list(cur, level);
      for (std::uint32_t i = 1; i <= l[0]; ++i) {
        const float d = dist(q, l[i]);
        if (closer(Cand{d, l[i]}, Cand{cur_dist, cur})) {
          cur = l[i];
          cur_dist = d;
          moved = true;
        }
      }
    }
  }
  return cur;
}

void Hnsw::search_layer(const float* q, std::span<const Cand> entry_points, std::size_t ef, int level,
                        std::vector<Cand>& out) const {
  const std::uint32_t tag = next_tag();
  // heap_near_ pops the nearest candidate; heap_far_ keeps the ef best seen
  // with the farthest of them on top.
  auto farther = [this](const Cand& a, const Cand& b) { return closer(b, a); };
  auto nearer = [this](const Cand& a, const Cand& b) { return closer(a, b); };
  auto keep = [&](const Cand& c) {
    heap_near_.push_back(c);
    std::push_heap(heap_near_.begin(), heap_near_.end(), farther);
    heap_far_.push_back(c);
    std::push_heap(heap_far_.begin(), heap_far_.end(), nearer);
    if (heap_far_.size() > ef) {
      std::pop_heap(heap_far_.begin(), heap_far_.end(), nearer);
      heap_far_.pop_back();
    }
  };
  heap_near_.clear();
  heap_far_.clear();
  for (const Cand& e : entry_points) {
    if (visited_[e.slot] == tag) continue;
    visited_[e.slot] = tag;
    keep(e);
  }
  while (!heap_near_.empty()) {
    const Cand c = heap_near_.front();
    std::pop_heap(heap_near_.begin(), heap_near_.end(), farther);
    heap_near_.pop_back();
    if (heap_far_.size() >= ef && closer(heap_far_.front(), c)) break;
    const std::uint32_t* l = list(c.slot, level);
    std::uint32_t fresh[kMaxLinks];
    std::uint32_t n = 0;
    for (std::uint32_t i = 1; i <= l[0]; ++i) {
      if (visited_[l[i]] == tag) continue;
      visited_[l[i]] = tag;
      fresh[n++] = l[i];
    }
    for (std::uint32_t i = 0; i < n; ++i) __builtin_prefetch(vec(fresh[i]));
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint32_t s = fresh[i];
      const Cand cand{dist(q, s), s};
      if (heap_far_.size() < ef || closer(cand, heap_far_.front())) keep(cand);
    }
  }
  out.assign(heap_far_.begin(), heap_far_.end());
  sort_cands(out);
}

void Hnsw::sort_cands(std::vector<Cand>& cands) const {
  std::sort(cands.begin(), cands.end(), [this](const Cand& a, const Cand& b) { return closer(a, b); });
}

// The neighbour-selection heuristic over candidates sorted nearest first. With
// no more candidates than room, all are kept.
void Hnsw::select(const std::vector<Cand>& sorted, std::size_t max, std::vector<std::uint32_t>& out) const {
  out.clear();
  if (sorted.size() <= max) {
    for (const Cand& c : sorted) out.push_back(c.slot);
    return;
  }
  for (const Cand& c : sorted) {
    if (out.size() >= max) break;
    const float* cv = vec(c.slot);
    const bool diverse =
        std::none_of(out.begin(), out.end(), [&](std::uint32_t kept) { return dist(cv, kept) < c.dist; });
    if (diverse) out.push_back(c.slot);
  }
}

void Hnsw::set_list(std::uint32_t slot, int level, std::span<const std::uint32_t> links) {
  std::uint32_t* l = list(slot, level);
  l[0] = static_cast<std::uint32_t>(links.size());
  std::copy(links.begin(), links.end(), l + 1);
  mark_changed(slot);
}

// Adds the link from -> to on `level`; a full list is cut back with the
// selection heuristic.
void Hnsw::connect(std::uint32_t from, std::uint32_t to, int level) {
  std::uint32_t* l = list(from, level);
  const std::uint32_t n = l[0];
  if (std::find(l + 1, l + 1 + n, to) != l + 1 + n) return;
  if (n < cap(level)) {
    l[1 + n] = to;
    l[0] = n + 1;
    mark_changed(from);
    return;
  }
  const float* fv = vec(from);
  std::vector<Cand>& cands = connect_cands_;
  cands.clear();
  for (std::uint32_t i = 1; i <= n; ++i) cands.push_back(Cand{dist(fv, l[i]), l[i]});
  cands.push_back(Cand{dist(fv, to), to});
  sort_cands(cands);
  select(cands, cap(level), connect_kept_);
  set_list(from, level, connect_kept_);
}

// Links a node already placed in its slot into levels min(level, top) to 0,
// starting from the current entry point, which lies on level `top`.
void Hnsw::link_new(std::uint32_t slot, int level, int top) {
  const float* q = vec(slot);
  std::uint32_t start = top > level ? descend(q, top, level + 1) : *entry_;
  std::vector<Cand> entry_points{Cand{dist(q, start), start}};
  std::vector<Cand> found;
  std::vector<std::uint32_t> chosen;
  for (int l = std::min(level, top); l >= 0; --l) {
    search_layer(q, entry_points, p_.ef_construction, l, found);
    std::erase_if(found, [slot](const Cand& c) { return c.slot == slot; });
    select(found, cap(l), chosen);
    set_list(slot, l, chosen);
    for (const std::uint32_t n : chosen) connect(n, slot, l);
    entry_points = found;
    if (entry_points.empty()) entry_points.push_back(Cand{dist(q, start), start});
  }
}

void Hnsw::insert(std::int64_t key, int level, std::span<const float> unit) {
  const std::uint32_t slot = alloc_slot(key, level);
  std::copy(unit.begin(), unit.end(), vectors_.begin() + static_cast<std::ptrdiff_t>(slot * p_.dimension));
  mark_changed(slot);
  if (!entry_) {
    entry_ = slot;
    max_level_ = level;
    return;
  }
  link_new(slot, level, max_level_);
  if (level > max_level_) {
    entry_ = slot;
    max_level_ = level;
  }
}

void Hnsw::remove(std::span<const std::int64_t> keys) {
  end_restore();
  std::vector<char> gone(keys_.size(), 0);
  std::vector<std::uint32_t> removed;
  for (const std::int64_t key : keys) {
    const auto it = slot_of_.find(key);
    if (it == slot_of_.end() || gone[it->second]) continue;
    gone[it->second] = 1;
    removed.push_back(it->second);
  }
  if (removed.empty()) return;

  // Every node that linked to a removed one loses those links; one left
  // with fewer than half its room gets a new list, chosen among its
  // remaining links and the removed nodes' links on that level.
  std::vector<std::pair<std::uint32_t, int>> stranded;
  std::vector<Cand> cands;
  std::vector<std::uint32_t> kept;
  for (std::uint32_t x = 0; x < keys_.size(); ++x) {
    if (levels_[x] < 0 || gone[x]) continue;
    for (int l = 0; l <= levels_[x]; ++l) {
      const std::uint32_t* xl = list(x, l);
      const std::uint32_t* xend = xl + 1 + xl[0];
      if (std::none_of(xl + 1, xend, [&](std::uint32_t s) { return gone[s] != 0; })) continue;
      // A list that keeps at least half its links stays a good list without
      // the dead ones: choosing anew among the neighbours' neighbours costs
      // hundreds of distances per node, and a batch of deletes touches tens
      // of nodes per removed one.
      kept.clear();
      for (const std::uint32_t* p = xl + 1; p != xend; ++p) {
        if (!gone[*p]) kept.push_back(*p);
      }
      if (kept.size() * 2 >= cap(l)) {
        set_list(x, l, kept);
        continue;
      }
      const std::uint32_t tag = next_tag();
      visited_[x] = tag;
      cands.clear();
      const float* xv = vec(x);
      auto offer = [&](std::uint32_t s) {
        if (gone[s] || visited_[s] == tag) return;
        visited_[s] = tag;
        cands.push_back(Cand{dist(xv, s), s});
      };
      for (const std::uint32_t* p = xl + 1; p != xend; ++p) {
        if (!gone[*p]) {
          offer(*p);
          continue;
        }
        const std::uint32_t* rl = list(*p, l);
        for (std::uint32_t i = 1; i <= rl[0]; ++i) offer(rl[i]);
      }
      sort_cands(cands);
      select(cands, cap(l), kept);
      set_list(x, l, kept);
      if (kept.empty()) stranded.emplace_back(x, l);
    }
  }

  for (const std::uint32_t r : removed) {
    changed_flag_[r] = 0;
    slot_of_.erase(keys_[r]);
    levels_[r] = -1;
    links0_[r * (p_.m0 + 1)] = 0;
    upper_[r].clear();
    free_.push_back(r);
  }

  if (entry_ && gone[*entry_]) {
    entry_.reset();
    max_level_ = -1;
    for (std::uint32_t s = 0; s < keys_.size(); ++s) {
      if (levels_[s] < 0) continue;
      if (levels_[s] > max_level_ || (levels_[s] == max_level_ && keys_[s] < keys_[*entry_])) {
        entry_ = s;
        max_level_ = levels_[s];
      }
    }
  }

  // A node whose every link on a level went away is linked again by a fresh
  // search, as if it were new on that level.
  std::vector<Cand> found;
  for (const auto& [x, l] : stranded) {
    if (!entry_ || *entry_ == x || list(x, l)[0] != 0) continue;
    const float* q = vec(x);
    const std::uint32_t start = max_level_ > l ? descend(q, max_level_, l + 1) : *entry_;
    const Cand entry_point{dist(q, start), start};
    search_layer(q, std::span(&entry_point, 1), p_.ef_construction, l, found);
    std::erase_if(found, [x](const Cand& c) { return c.slot == x; });
    select(found, cap(l), kept);
    set_list(x, l, kept);
    for (const std::uint32_t n : kept) connect(n, x, l);
  }
}

std::vector<Hnsw::Scored> Hnsw::search(std::span<const float> unit, std::size_t k, std::size_t ef) const {
  std::vector<Scored> out;
  if (!entry_ || k == 0) return out;
  const float* q = unit.data();
  const std::uint32_t start = max_level_ > 0 ? descend(q, max_level_, 1) : *entry_;
  const Cand entry_point{dist(q, start), start};
  std::vector<Cand> found;
  search_layer(q, std::span(&entry_point, 1), std::max(ef, k), 0, found);
  const std::size_t n = std::min(k, found.size());
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(Scored{keys_[found[i].slot], 1.0f - found[i].dist});
  return out;
}

std::vector<Hnsw::Scored> Hnsw::exact(std::span<const float> unit, std::size_t k) const {
  std::vector<Cand> all;
  all.reserve(slot_of_.size());
  for (std::uint32_t s = 0; s < keys_.size(); ++s) {
    if (levels_[s] >= 0) all.push_back(Cand{dist(unit.data(), s), s});
  }
  const std::size_t n = std::min(k, all.size());
  std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n), all.end(),
                    [this](const Cand& a, const Cand& b) { return closer(a, b); });
  std::vector<Scored> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(Scored{keys_[all[i].slot], 1.0f - all[i].dist});
  return out;
}

Hnsw::Links Hnsw::links_of(std::int64_t key) const {
  Links out;
  links_of(key, out);
  return out;
}

void Hnsw::links_of(std::int64_t key, Links& out) const {
  const auto it = slot_of_.find(key);
  if (it == slot_of_.end()) {
    out.clear();
    return;
  }
  const std::uint32_t slot = it->second;
  out.resize(static_cast<std::size_t>(levels_[slot]) + 1);
  for (int l = 0; l <= levels_[slot]; ++l) {
    auto& level = out[static_cast<std::size_t>(l)];
    level.clear();
    const std::uint32_t* ls = list(slot, l);
    for (std::uint32_t i = 1; i <= ls[0]; ++i) level.push_back(keys_[ls[i]]);
  }
}

std::vector<std::int64_t> Hnsw::take_changed() {
  std::vector<std::int64_t> out;
  out.reserve(changed_slots_.size());
  // A slot freed since it was marked is unmarked; one reused after that is
  // listed twice, and taken once.
  for (const std::uint32_t s : changed_slots_) {
    if (!changed_flag_[s]) continue;
    changed_flag_[s] = 0;
    out.push_back(keys_[s]);
  }
  changed_slots_.clear();
  std::sort(out.begin(), out.end());
  return out;
}

void Hnsw::add_unlinked(std::int64_t key, int level, std::span<const float> unit) {
  const std::span<float> room = add_unlinked(key, level);
  std::copy(unit.begin(), unit.end(), room.begin());
}

std::span<float> Hnsw::add_unlinked(std::int64_t key, int level) {
  const std::uint32_t slot = alloc_slot(key, level);
  if (level > max_level_) max_level_ = level;
  return {vectors_.data() + static_cast<std::size_t>(slot) * p_.dimension, p_.dimension};
}

// A restore looks up every link's key: a table by key costs one memory
// read where the map costs several, and a stored graph's keys are nearly
// always the numbers 1 to n with few gaps.
std::optional<std::uint32_t> Hnsw::restored_slot(std::int64_t key) {
  if (!restore_slots_built_) {
    restore_slots_built_ = true;
    std::int64_t lowest = 0;
    std::int64_t highest = -1;
    for (std::uint32_t s = 0; s < keys_.size(); ++s) {
      if (levels_[s] < 0) continue;
      lowest = std::min(lowest, keys_[s]);
      highest = std::max(highest, keys_[s]);
    }
    const auto room = static_cast<std::uint64_t>(slot_of_.size()) * 4 + 1024;
    if (lowest >= 0 && static_cast<std::uint64_t>(highest) < room) {
      restore_slots_.assign(static_cast<std::size_t>(highest) + 1, 0);
      for (std::uint32_t s = 0; s < keys_.size(); ++s) {
        if (levels_[s] >= 0) restore_slots_[static_cast<std::size_t>(keys_[s])] = s + 1;
      }
    }
  }
  if (!restore_slots_.empty()) {
    if (key < 0 || static_cast<std::uint64_t>(key) >= restore_slots_.size()) return std::nullopt;
    const std::uint32_t s = restore_slots_[static_cast<std::size_t>(key)];
    if (s == 0) return std::nullopt;
    return s - 1;
  }
  const auto it = slot_of_.find(key);
  if (it == slot_of_.end()) return std::nullopt;
  return it->second;
}

std::expected<void, std::string> Hnsw::restore_links(std::int64_t key, const Links& links) {
  std::vector<std::span<const std::int64_t>> levels(links.begin(), links.end());
  return restore_links(key, std::span<const std::span<const std::int64_t>>(levels));
}

std::expected<void, std::string> Hnsw::restore_links(std::int64_t key,
                                                     std::span<const std::span<const std::int64_t>> links) {
  const auto found = restored_slot(key);
  if (!found) return std::unexpected(fmt::format("node {} has links but no entry", key));
  const std::uint32_t slot = *found;
  if (links.size() != static_cast<std::size_t>(levels_[slot]) + 1)
    return std::unexpected(fmt::format("node {} has links on {} levels, not {}", key, links.size(), levels_[slot] + 1));
  // Every level is checked before any is written.
  restore_scratch_.clear();
  for (int l = 0; l <= levels_[slot]; ++l) {
    const auto keys = links[static_cast<std::size_t>(l)];
    if (keys.size() > cap(l))
      return std::unexpected(
          fmt::format("node {} has {} links on level {}, more than {}", key, keys.size(), l, cap(l)));
    // Repeats are found among the level's own few links, which are at
    // hand, rather than by marks in a table by slot: a load checks every
    // link of every node, and each mark would be a read far away. Every
    // node is on level 0.
    const std::size_t first = restore_scratch_.size();
    for (const std::int64_t to : keys) {
      const auto target = to == key ? std::nullopt : restored_slot(to);
      if (!target || (l > 0 && levels_[*target] < l) ||
          std::find(restore_scratch_.begin() + static_cast<std::ptrdiff_t>(first), restore_scratch_.end(), *target) !=
              restore_scratch_.end())
        return std::unexpected(fmt::format("node {} has a bad link to {} on level {}", key, to, l));
      restore_scratch_.push_back(*target);
    }
  }
  const std::uint32_t* from = restore_scratch_.data();
  for (int l = 0; l <= levels_[slot]; ++l) {
    std::uint32_t* ls = list(slot, l);
    const auto n = static_cast<std::uint32_t>(links[static_cast<std::size_t>(l)].size());
    ls[0] = n;
    std::copy(from, from + n, ls + 1);
    from += n;
  }
  return {};
}

void Hnsw::relink_all() {
  end_restore();
  std::vector<std::uint32_t> order;
  order.reserve(slot_of_.size());
  for (std::uint32_t s = 0; s < keys_.size(); ++s) {
    if (levels_[s] < 0) continue;
    order.push_back(s);
    links0_[s * (p_.m0 + 1)] = 0;
    std::fill(upper_[s].begin(), upper_[s].end(), 0);
  }
  std::sort(order.begin(), order.end(), [this](std::uint32_t a, std::uint32_t b) { return keys_[a] < keys_[b]; });
  entry_.reset();
  max_level_ = -1;
  // A node not yet linked has no links and none point to it, so the
  // searches of link_new see only the nodes linked before it.
  for (const std::uint32_t s : order) {
    mark_changed(s);
    if (!entry_) {
      entry_ = s;
      max_level_ = levels_[s];
      continue;
    }
    link_new(s, levels_[s], max_level_);
    if (levels_[s] > max_level_) {
      entry_ = s;
      max_level_ = levels_[s];
    }
  }
}

std::expected<void, std::string> Hnsw::restore_entry(std::optional<std::int64_t> key) {
  if (!key) {
    if (!slot_of_.empty()) return std::unexpected(std::string("the graph has nodes but no entry point"));
    return {};
  }
  const auto it = slot_of_.find(*key);
  if (it == slot_of_.end()) return std::unexpected(fmt::format("the entry point {} is not a node", *key));
  if (levels_[it->second] != max_level_)
    return std::unexpected(fmt::format("the entry point {} is not on the top level {}", *key, max_level_));
  entry_ = it->second;
  end_restore();
  return {};
}

}  // namespace corvane::vector::vecdb
