// Unsigned add and subtract that stop at the type's ends instead of wrapping
// (the standard's add_sat/sub_sat are not in GCC 12).
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>

namespace norva::base {

template <class T>
concept SaturatingUnsigned = std::same_as<T, uint32_t> || std::same_as<T, uint64_t>;

template <SaturatingUnsigned T>
constexpr T add_sat(T a, T b) {
  T sum = a + b;
  return sum < a ? std::numeric_limits<T>::max() : sum;
}

template <SaturatingUnsigned T>
constexpr T sub_sat(T a, T b) {
  return a < b ? T{0} : a - b;
}

}  // namespace norva::base
