// Visits a variant with one lambda per alternative: std::visit(Overload{…}, v).
#pragma once

namespace corvane::desktop {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};

}  // namespace corvane::desktop
