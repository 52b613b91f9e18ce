/*
 * Checks the graph against answers worked out another way: brute force, a second graph built
 * alike, or links written by hand. Most graph tests start from Fixture, whose keys run from 1
 * while its vectors and level ids count from 0, so a test rebuilds the node of key k from data[k -
 * 1] and the text of k - 1. The restoring tests add nodes first, then links, then the entry point,
 * because each step is checked against the one before. The last two tests leave the graph aside
 * and check the dot product and the normalisation.
 */
#include "vector/vecdb/hnsw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "vector/vecdb/distance.h"
#include "vector/vecdb/sample_vectors.h"

namespace corvane::vector::vecdb {
namespace {

// Fixture and the query generators share this length, since a graph takes only vectors of exactly
// params().dimension values.
constexpr std::size_t kDim = 24;

// A vector that cannot be normalised fails the calling test here, but the helper still returns, so
// later failures in the same test may only follow from this one.
std::vector<float> unit(std::vector<float> v) {
  std::vector<float> out(v.size());
  EXPECT_EQ(normalise_into(v, out), "");
  return out;
}

// n vectors with keys 1..n; data[i] belongs to key i + 1.
struct Fixture {
  std::vector<std::vector<float>> data;
  // In order: dimension, m, m0, ef_construction. The 16 for m has to match the 16 given to
  // level_for below and in the tests that add nodes again.
  Hnsw graph{HnswParams{kDim, 16, 32, 100}};

  // Two fixtures with the same n and seed must hold the same vectors; the test of equal graphs
  // depends on it.
  explicit Fixture(std::size_t n, std::uint64_t seed = 7) {
    sample::Vectors gen(kDim, 8, seed);
    for (std::size_t i = 0; i < n; ++i) {
      data.push_back(unit(gen.next()));
      // The level is drawn from the text of i, not from the key: key 42 gets the level of "41". A
      // test that adds a node again must use k - 1 for its id, or the level may differ.
      graph.insert(static_cast<std::int64_t>(i + 1), level_for(std::to_string(i), 16), data.back());
    }
  }
};

// The share of the true ten nearest that search finds over 100 queries. With ten true neighbours
// per query the total is 1000, so a bound of 0.98 allows 20 misses. `alive` must not be empty, or
// the division is 0 by 0.
double recall_at_10(const Hnsw& graph, const std::vector<std::vector<float>>& data, const std::set<std::int64_t>& alive,
                    std::uint64_t seed) {
  // brute_force answers with positions in the list it is given, so the living vectors are packed
  // together and keys[i] names the node of live[i].
  std::vector<std::vector<float>> live;
  std::vector<std::int64_t> keys;
  for (const auto key : alive) {
    live.push_back(data[static_cast<std::size_t>(key - 1)]);
    keys.push_back(key);
  }
  // Callers pass a seed other than the fixture's 7, so the queries do not repeat the stream the
  // stored vectors came from.
  sample::Vectors gen(kDim, 8, seed);
  std::size_t hits = 0, total = 0;
  for (int q = 0; q < 100; ++q) {
    const auto query = unit(gen.next());
    std::set<std::int64_t> truth;
    for (const auto i : sample::brute_force(live, query, 10)) truth.insert(keys[i]);
    for (const auto& s : graph.search(query, 10, 100)) hits += truth.count(s.key);
    total += truth.size();
  }
  return static_cast<double>(hits) / static_cast<double>(total);
}

TEST(HnswLevel, GeometricAndPinned) {
  // Levels are recomputed from ids when a file is loaded and checked against
  // its stored graph, so they must never change between builds.
  std::vector<int> counts(kMaxLevel + 1, 0);
  // Levels run from 0 to kMaxLevel inclusive, which is why there is one counter more than
  // kMaxLevel.
  for (int i = 0; i < 160000; ++i) ++counts[static_cast<std::size_t>(level_for("chunk-" + std::to_string(i), 16))];
  // With m = 16, level 0 expects 160000 * 15/16 = 150000 ids, and each level above a sixteenth of
  // the one below: 9375, then about 586.
  EXPECT_NEAR(counts[0], 150000, 1000);
  EXPECT_NEAR(counts[1], 9375, 400);
  EXPECT_NEAR(counts[2], 586, 100);
  struct Case {
    const char* id;
    int level;
  };
  // The counts above would still pass with a different but equally even hash; these fixed pairs
  // are what fails when the hash itself changes.
  const Case pinned[] = {{"", 0}, {"a", 1}, {"chunk-0", 0}, {"chunk-36", 1}, {"chunk-61", 1}, {"chunk-740", 2}};
  for (const auto& c : pinned) EXPECT_EQ(level_for(c.id, 16), c.level) << c.id;
}

TEST(Hnsw, SearchAgreesWithBruteForce) {
  Fixture f(3000);
  std::set<std::int64_t> all;
  for (std::int64_t k = 1; k <= 3000; ++k) all.insert(k);
  EXPECT_GE(recall_at_10(f.graph, f.data, all, 99), 0.98);

  // Scores are cosine similarities, best first.
  const auto hits = f.graph.search(f.data[41], 5, 100);
  ASSERT_EQ(hits.size(), 5u);
  // The query is the stored vector data[41], which belongs to key 42, so that node must come first
  // with a similarity of 1.
  EXPECT_EQ(hits[0].key, 42);
  EXPECT_NEAR(hits[0].score, 1.0f, 1e-5);
  for (std::size_t i = 1; i < hits.size(); ++i) {
    EXPECT_GE(hits[i - 1].score, hits[i].score);
    // The score is compared with a cosine computed apart from the graph, so a wrong conversion
    // from distance to score shows even when the order is right.
    EXPECT_NEAR(hits[i].score, sample::cosine(f.data[41], f.data[static_cast<std::size_t>(hits[i].key - 1)]), 1e-5);
  }
}

TEST(Hnsw, SmallGraphsAndLargeK) {
  Hnsw graph(HnswParams{kDim, 16, 32, 100});
  const auto q = unit(std::vector<float>(kDim, 1.0f));
  EXPECT_TRUE(graph.search(q, 10, 100).empty());
  graph.insert(5, 0, q);
  // Asking for more than the graph holds gives what there is, not padding.
  ASSERT_EQ(graph.search(q, 10, 100).size(), 1u);
  EXPECT_EQ(graph.entry(), 5);

  Fixture f(50);
  // The breadth is max(ef, k) = 200 here, wide enough to take in all 50 nodes.
  EXPECT_EQ(f.graph.search(q, 200, 100).size(), 50u);  // k above ef and above the size
  EXPECT_TRUE(f.graph.search(q, 0, 100).empty());
}

TEST(Hnsw, SameInsertsGiveTheSameGraph) {
  Fixture a(800), b(800);
  EXPECT_EQ(a.graph.entry(), b.graph.entry());
  // Links are compared as lists, so the order within a level must agree too, not just the set of
  // neighbours.
  for (std::int64_t k = 1; k <= 800; ++k) ASSERT_EQ(a.graph.links_of(k), b.graph.links_of(k)) << k;
}

TEST(Hnsw, RemovalKeepsTheGraphWholeAndSearchable) {
  Fixture f(2000);
  std::set<std::int64_t> alive;
  for (std::int64_t k = 1; k <= 2000; ++k) alive.insert(k);
  // Remove the entry point and a third of the rest, in a few rounds.
  std::vector<std::int64_t> doomed{*f.graph.entry()};
  // The multiples of 3 up to 1998 are 666 keys; with the entry point the list holds 667, removed
  // in seven calls, the last one of 67.
  for (std::int64_t k = 3; k <= 2000; k += 3) doomed.push_back(k);
  for (std::size_t start = 0; start < doomed.size(); start += 100) {
    const auto end = std::min(doomed.size(), start + 100);
    // The entry point goes in the first round, so the later rounds work on a graph that has
    // already had to choose another and mend its links.
    f.graph.remove(std::span(doomed).subspan(start, end - start));
  }
  for (const auto k : doomed) alive.erase(k);
  ASSERT_EQ(f.graph.size(), alive.size());
  ASSERT_TRUE(f.graph.entry());
  EXPECT_TRUE(alive.contains(*f.graph.entry()));

  for (const auto k : alive) {
    for (const auto& level : f.graph.links_of(k))
      for (const auto to : level) ASSERT_TRUE(alive.contains(to)) << k << " links to removed " << to;
  }
  // Every remaining node can still be found by its own vector.
  std::size_t found = 0;
  for (const auto k : alive) {
    // With k = 1 the search still explores with breadth 100, so a miss points to a node that is
    // hard to reach rather than to a narrow search.
    const auto hits = f.graph.search(f.data[static_cast<std::size_t>(k - 1)], 1, 100);
    found += !hits.empty() && hits[0].key == k;
  }
  // About 1333 nodes remain, so some 13 may be missed: the search is approximate and mending gives
  // no promise for every node.
  EXPECT_GE(static_cast<double>(found) / static_cast<double>(alive.size()), 0.99);
  EXPECT_GE(recall_at_10(f.graph, f.data, alive, 5), 0.97);

  // The freed slots take new nodes.
  for (const auto k : doomed)
    f.graph.insert(k, level_for(std::to_string(k - 1), 16), f.data[static_cast<std::size_t>(k - 1)]);
  EXPECT_EQ(f.graph.size(), 2000u);
}

TEST(Hnsw, RemovingEverythingEmptiesTheGraph) {
  Fixture f(40);
  std::vector<std::int64_t> all;
  for (std::int64_t k = 1; k <= 40; ++k) all.push_back(k);
  f.graph.remove(all);
  EXPECT_EQ(f.graph.size(), 0u);
  EXPECT_FALSE(f.graph.entry());
  EXPECT_TRUE(f.graph.search(f.data[0], 5, 100).empty());
  // Removing a key the graph does not know must be harmless, even with no nodes left.
  const std::int64_t unknown = 999;
  f.graph.remove(std::span(&unknown, 1));
}

TEST(Hnsw, TakeChangedNamesEveryRewrittenNode) {
  Fixture f(300);
  const auto first = f.graph.take_changed();
  EXPECT_EQ(first.size(), 300u);
  EXPECT_TRUE(std::is_sorted(first.begin(), first.end()));
  // Taking the changes also clears them, so a second call straight after has nothing to name.
  EXPECT_TRUE(f.graph.take_changed().empty());

  // A copy of every node's links before the removal, with key k at position k - 1, to compare with
  // afterwards.
  auto before = [&] {
    std::vector<Hnsw::Links> all;
    for (std::int64_t k = 1; k <= 300; ++k) all.push_back(f.graph.links_of(k));
    return all;
  }();
  const std::int64_t gone = 17;
  f.graph.remove(std::span(&gone, 1));
  const auto changed = f.graph.take_changed();
  std::set<std::int64_t> changed_set(changed.begin(), changed.end());
  // save_graph asks for the links of every key named here, so a removed node must not be among
  // them.
  EXPECT_FALSE(changed_set.contains(gone));
  for (std::int64_t k = 1; k <= 300; ++k) {
    if (k == gone) continue;
    // The check goes one way: naming an unchanged node only costs a write, but leaving out a
    // changed one would keep an outdated row in the stored graph.
    if (f.graph.links_of(k) != before[static_cast<std::size_t>(k - 1)]) {
      EXPECT_TRUE(changed_set.contains(k)) << k;
    }
  }

  // A node added and removed between two takes is not named; the node
  // that takes its room is, once.
  sample::Vectors gen(kDim, 8, 99);
  f.graph.insert(500, 0, unit(gen.next()));
  const std::int64_t brief = 500;
  f.graph.remove(std::span(&brief, 1));
  // Changes are marked by slot, not by key, so a mark left by node 500 must neither bring its key
  // back nor list 501 twice.
  f.graph.insert(501, 0, unit(gen.next()));
  const auto after_reuse = f.graph.take_changed();
  EXPECT_TRUE(std::is_sorted(after_reuse.begin(), after_reuse.end()));
  EXPECT_EQ(std::count(after_reuse.begin(), after_reuse.end(), 501), 1);
  EXPECT_EQ(std::count(after_reuse.begin(), after_reuse.end(), 500), 0);
  // The list is sorted, so any repeated key would stand next to its twin.
  EXPECT_EQ(std::adjacent_find(after_reuse.begin(), after_reuse.end()), after_reuse.end());
}

TEST(Hnsw, RestoredGraphSearchesAlike) {
  Fixture f(1000);
  Hnsw copy(f.graph.params());
  for (std::int64_t k = 1; k <= 1000; ++k)
    copy.add_unlinked(k, level_for(std::to_string(k - 1), 16), f.data[static_cast<std::size_t>(k - 1)]);
  // Every node is added before the first links are restored, because a link to a node not yet
  // there is refused.
  for (std::int64_t k = 1; k <= 1000; ++k) ASSERT_TRUE(copy.restore_links(k, f.graph.links_of(k))) << k;
  ASSERT_TRUE(copy.restore_entry(f.graph.entry()));
  sample::Vectors gen(kDim, 8, 3);
  for (int q = 0; q < 20; ++q) {
    const auto query = unit(gen.next());
    const auto a = f.graph.search(query, 10, 100);
    const auto b = copy.search(query, 10, 100);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].key, b[i].key);
  }
}

TEST(Hnsw, RelinkingGivesTheGraphOfInsertsInKeyOrder) {
  Fixture f(1000);
  Hnsw copy(f.graph.params());
  for (std::int64_t k = 1; k <= 1000; ++k)
    copy.add_unlinked(k, level_for(std::to_string(k - 1), 16), f.data[static_cast<std::size_t>(k - 1)]);
  // Half the stored links came back before the damage was found.
  for (std::int64_t k = 1; k <= 500; ++k) ASSERT_TRUE(copy.restore_links(k, f.graph.links_of(k)));
  copy.relink_all();
  // The fixture inserted its keys in ascending order, the order relink_all uses, so entry point
  // and links must match exactly and nothing of the half-restored links may remain.
  EXPECT_EQ(copy.entry(), f.graph.entry());
  for (std::int64_t k = 1; k <= 1000; ++k) ASSERT_EQ(copy.links_of(k), f.graph.links_of(k)) << k;
  EXPECT_EQ(copy.take_changed().size(), 1000u);  // every row is to be written again
}

TEST(Hnsw, ExactSearchIsTheBruteForce) {
  Fixture f(700);
  sample::Vectors gen(kDim, 8, 11);
  for (int q = 0; q < 20; ++q) {
    const auto query = unit(gen.next());
    const auto truth = sample::brute_force(f.data, query, 10);
    const auto hits = f.graph.exact(query, 10);
    ASSERT_EQ(hits.size(), truth.size());
    // Position i in the data is key i + 1, and unlike search this must match at every rank.
    for (std::size_t i = 0; i < hits.size(); ++i) EXPECT_EQ(hits[i].key, static_cast<std::int64_t>(truth[i] + 1));
  }
  EXPECT_EQ(f.graph.exact(f.data[0], 5000).size(), 700u);
}

TEST(Hnsw, RestoreRefusesInconsistentLinks) {
  // Keys 1, 2 and 3 times `scale`: 1 and 2 on level 0, 3 on level 1. Spread
  // far apart, the keys are looked up another way than the near-dense keys
  // of a stored file.
  for (const std::int64_t scale : {std::int64_t{1}, std::int64_t{1'000'000'000'000}}) {
    SCOPED_TRACE(scale);
    auto make = [scale] {
      // Two dimensions, m = 2 and m0 = 3: a node may hold three links on level 0 and two on level
      // 1.
      Hnsw g(HnswParams{2, 2, 3, 10});
      g.add_unlinked(1 * scale, 0, unit({1, 0}));
      g.add_unlinked(2 * scale, 0, unit({0, 1}));
      g.add_unlinked(3 * scale, 1, unit({1, 1}));
      return g;
    };
    struct Case {
      const char* name;
      std::int64_t key;
      Hnsw::Links links;
      bool ok;
    };
    // A node needs one list for each of its levels, empty ones included: node 3 on level 1 gives
    // two lists, nodes 1 and 2 give one. A link on level 1 may lead only to a node that reaches
    // level 1.
    const Case cases[] = {
        {"fine", 3, {{1, 2}, {}}, true},
        {"unknown node", 9, {{1}}, false},
        {"too few levels", 3, {{1}}, false},
        {"too many levels", 1, {{2}, {3}}, false},
        {"link to itself", 1, {{1}}, false},
        {"link to a missing node", 1, {{7}}, false},
        {"link to a negative key", 1, {{-2}}, false},
        {"link repeated", 1, {{2, 2}}, false},
        {"link above the target's level", 3, {{1}, {1}}, false},
        {"a bad link after good levels", 3, {{1, 2}, {5}}, false},
        {"more links than m0", 3, {{1, 2, 1, 2}, {}}, false},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      auto g = make();
      Hnsw::Links links = c.links;
      // Links are scaled like the nodes' own keys, so each case means the same at both scales; at
      // the large one key 3 becomes 3'000'000'000'000, far too sparse for a table indexed by key.
      for (auto& level : links)
        for (auto& k : level) k *= scale;
      EXPECT_EQ(g.restore_links(c.key * scale, links).has_value(), c.ok);
      if (c.ok) {
        EXPECT_EQ(g.links_of(c.key * scale), links);
      } else {
        // A refused list leaves the node as it was: without links.
        for (const auto& level : g.links_of(c.key * scale)) EXPECT_TRUE(level.empty());
      }
    }
    auto g = make();
    EXPECT_FALSE(g.restore_entry(1 * scale));  // not on the top level
    EXPECT_FALSE(g.restore_entry(8 * scale));
    // A graph with nodes must be given an entry point; only the empty graph below accepts none.
    EXPECT_FALSE(g.restore_entry(std::nullopt));
    EXPECT_TRUE(g.restore_entry(3 * scale));
  }
  Hnsw empty(HnswParams{2, 2, 3, 10});
  EXPECT_TRUE(empty.restore_entry(std::nullopt));
}

// The dot product and the normalisation against double arithmetic, at
// lengths that end inside and between the kernels' blocks; stored bytes at
// an odd address give the same units as floats do.
TEST(Distance, AgreesWithDoubleArithmetic) {
  for (const std::size_t n : {1, 3, 7, 8, 15, 16, 17, 31, 32, 33, 63, 768, 771}) {
    SCOPED_TRACE(n);
    sample::Vectors gen(n, 0, n);
    const auto a = gen.next();
    const auto b = gen.next();
    double want = 0, norm = 0;
    for (std::size_t i = 0; i < n; ++i) {
      want += static_cast<double>(a[i]) * b[i];
      norm += static_cast<double>(a[i]) * a[i];
    }
    // The allowed error grows with the length of `a` and the number of values, since rounding adds
    // up over the sum.
    EXPECT_NEAR(dot(a.data(), b.data(), n), want, 1e-4 * std::sqrt(norm) * n);

    std::vector<float> u(n);
    ASSERT_EQ(normalise_into(a, u), "");
    for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(u[i], a[i] / std::sqrt(norm), 1e-6) << i;
    // One spare byte in front moves the floats to an odd address, where they cannot be read as
    // aligned floats.
    std::vector<unsigned char> bytes(n * sizeof(float) + 1);
    std::memcpy(bytes.data() + 1, a.data(), n * sizeof(float));
    std::vector<float> from_bytes(n);
    ASSERT_EQ(normalise_stored(std::span(bytes).subspan(1), from_bytes), "");
    // Exact equality, not nearness: both routes must round alike, so a vector read from a file
    // gives the same unit as the one first inserted.
    EXPECT_EQ(from_bytes, u);
  }
}

TEST(Distance, NormalisingRefusesWhatHasNoDirection) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::size_t at;  // of 37 values, all 1 but this one
    float value;
    std::string_view problem;
  };
  // The positions put the odd value at the start, in the middle and in the last place of 37. The
  // largest float is finite and must pass although its square, about 1e77, is beyond a float.
  const Case cases[] = {
      {"not a number first", 0, nan, "holds a value that is not a finite number"},
      {"infinite in a block", 20, inf, "holds a value that is not a finite number"},
      {"minus infinity in the tail", 36, -inf, "holds a value that is not a finite number"},
      {"the largest float is fine", 5, std::numeric_limits<float>::max(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> v(37, 1.0f), out(37);
    v[c.at] = c.value;
    EXPECT_EQ(normalise_into(v, out), c.problem);
    const std::span bytes(reinterpret_cast<const unsigned char*>(v.data()), v.size() * sizeof(float));
    // Both functions must word a problem alike; load_index puts "the vector" in front of the text
    // to make its message.
    EXPECT_EQ(normalise_stored(bytes, out), c.problem);
  }
  std::vector<float> zero(37, 0.0f), out(37);
  EXPECT_EQ(normalise_into(zero, out), "has length zero");
  // 36 floats are 144 bytes where 37 need 148. The bytes are also all zero, so this shows that the
  // size is reported before the missing direction.
  const std::vector<unsigned char> short_bytes(36 * 4, 0);
  EXPECT_EQ(normalise_stored(short_bytes, out), "has the wrong number of bytes");
}

}  // namespace
}  // namespace corvane::vector::vecdb
