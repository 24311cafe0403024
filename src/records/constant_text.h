// Texts made at compile time from other constants, so that a name or a
// number is written once and every text that shows it is built from it:
// a temporary's name from its data file's, "at most 19 bytes" from the
// field's size. Nothing here runs at run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lib {

// A text of N - 1 bytes and its zero byte, usable wherever a C string is.
template <std::size_t N> struct ConstantText {
  char bytes[N]{};

  constexpr operator const char*() const { return bytes; }
  constexpr operator std::string_view() const { return {bytes, N - 1}; }
  constexpr std::string_view view() const { return {bytes, N - 1}; }
};

template <std::size_t N> constexpr ConstantText<N> constantText(const char (&text)[N]) {
  ConstantText<N> made;
  for (std::size_t i = 0; i < N; ++i) made.bytes[i] = text[i];
  return made;
}
template <std::size_t N> constexpr ConstantText<N> constantText(const ConstantText<N>& text) { return text; }

// The bytes of a text and its zero byte.
template <class T> struct SizeOf;
template <std::size_t N> struct SizeOf<char[N]> { static constexpr std::size_t value = N; };
template <std::size_t N> struct SizeOf<ConstantText<N>> { static constexpr std::size_t value = N; };

// The texts one after the other.
template <class... Texts> constexpr auto join(const Texts&... texts) {
  constexpr std::size_t size = (SizeOf<Texts>::value + ...) - sizeof...(Texts) + 1;
  ConstantText<size> made;
  std::size_t at = 0;
  auto add = [&](const auto& text) {
    auto part = constantText(text);
    for (std::size_t i = 0; i + 1 < sizeof part.bytes; ++i) made.bytes[at++] = part.bytes[i];
  };
  (add(texts), ...);
  return made;
}

// The decimal digits of `number`.
template <std::uint64_t number> constexpr auto decimal() {
  constexpr std::size_t digits = [] {
    std::size_t count = 1;
    for (std::uint64_t rest = number; rest >= 10; rest /= 10) ++count;
    return count;
  }();
  ConstantText<digits + 1> made;
  std::uint64_t rest = number;
  for (std::size_t i = digits; i-- > 0; rest /= 10) made.bytes[i] = static_cast<char>('0' + rest % 10);
  return made;
}

}  // namespace lib
