// A sparse list reads and writes as the vector it stands for.
#pragma once

#include <utility>
#include <vector>

#include "util/json/codecs.h"
#include "util/sparse_list.h"

namespace corvane::util::json {

template <class T>
struct Codec<SparseList<T>> {
  static Result<SparseList<T>> read(Reader& reader) {
    auto items = Codec<std::vector<T>>::read(reader);
    if (!items) return std::unexpected(std::move(items.error()));
    return SparseList<T>(std::move(*items));
  }
  static void write(Out& out, const SparseList<T>& list) { Codec<std::vector<T>>::write(out, list.items()); }
};

}  // namespace corvane::util::json
