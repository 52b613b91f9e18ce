// A list that takes the room of one pointer while it is empty (an
// std::vector takes three), for records held by the ten thousand whose lists
// are mostly empty: the chat rows' attachments, images and thinking blocks.
// It reads like the vector it stands for, converts to one where a caller
// wants one, and is read and written as one (util/json/sparse_list_codec.h).
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace corvane::util {

template <class T>
class SparseList {
 public:
  using value_type = T;
  using const_iterator = typename std::vector<T>::const_iterator;
  using iterator = typename std::vector<T>::iterator;

  SparseList() = default;
  SparseList(std::vector<T> items) { *this = std::move(items); }  // NOLINT: a list of items is one
  SparseList(std::initializer_list<T> items) : SparseList(std::vector<T>(items)) {}
  SparseList(const SparseList& other)
      : items_(other.items_ ? std::make_unique<std::vector<T>>(*other.items_) : nullptr) {}
  SparseList(SparseList&&) noexcept = default;
  SparseList& operator=(const SparseList& other) {
    if (this != &other) *this = SparseList(other);
    return *this;
  }
  SparseList& operator=(SparseList&&) noexcept = default;
  SparseList& operator=(std::vector<T> items) {
    if (items.empty()) {
      items_.reset();
    } else {
      items_ = std::make_unique<std::vector<T>>(std::move(items));
    }
    return *this;
  }
  SparseList& operator=(std::initializer_list<T> items) { return *this = std::vector<T>(items); }
  ~SparseList() = default;

  // The items as a vector (a shared empty one when there are none).
  [[nodiscard]] const std::vector<T>& items() const { return items_ ? *items_ : empty_items(); }
  operator const std::vector<T>&() const& { return items(); }  // NOLINT: for callers that take one
  operator std::vector<T>() && {                               // NOLINT
    return items_ ? std::move(*items_) : std::vector<T>{};
  }
  // The vector itself, made when there is none, to change in place.
  [[nodiscard]] std::vector<T>& edit() {
    if (!items_) items_ = std::make_unique<std::vector<T>>();
    return *items_;
  }

  [[nodiscard]] bool empty() const { return !items_ || items_->empty(); }
  [[nodiscard]] std::size_t size() const { return items_ ? items_->size() : 0; }
  [[nodiscard]] const_iterator begin() const { return items().begin(); }
  [[nodiscard]] const_iterator end() const { return items().end(); }
  [[nodiscard]] iterator begin() { return items_ ? items_->begin() : iterator{}; }
  [[nodiscard]] iterator end() { return items_ ? items_->end() : iterator{}; }
  [[nodiscard]] const T& operator[](std::size_t i) const { return (*items_)[i]; }
  [[nodiscard]] T& operator[](std::size_t i) { return (*items_)[i]; }
  [[nodiscard]] const T& front() const { return items_->front(); }
  [[nodiscard]] const T& back() const { return items_->back(); }
  void push_back(T item) { edit().push_back(std::move(item)); }
  template <class... A>
  T& emplace_back(A&&... args) {
    return edit().emplace_back(std::forward<A>(args)...);
  }
  void clear() { items_.reset(); }

  friend bool operator==(const SparseList& a, const SparseList& b) { return a.items() == b.items(); }
  friend bool operator==(const SparseList& a, const std::vector<T>& b) { return a.items() == b; }

 private:
  static const std::vector<T>& empty_items() {
    static const std::vector<T> none;
    return none;
  }
  std::unique_ptr<std::vector<T>> items_;  // none or not empty, but edit() may leave it empty
};

}  // namespace corvane::util
