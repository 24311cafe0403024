// The one finalizer of every hash the library computes: the journal's and
// the manifest's checksums (on storage, so its constants never change),
// and the in-memory tables of the listings, the open loans and import's
// duplicate check.
#pragma once

#include <cstdint>

namespace lib::hash {

// Odd constants that spread each word's bits before words are combined.
inline constexpr std::uint64_t spread[3] = {0x9e3779b97f4a7c15u, 0xbf58476d1ce4e5b9u, 0x94d049bb133111ebu};

// Every bit of `h` moved into every bit of the result; a bijection, so no
// two inputs meet.
constexpr std::uint64_t finish(std::uint64_t h) {
  h ^= h >> 31;
  h *= 0xd6e8feb86659fd93u;
  return h ^ (h >> 32);
}

// A key of up to three words: each spread by its own constant, combined,
// then finished.
constexpr std::uint64_t ofWords(std::uint64_t a, std::uint64_t b, std::uint64_t c = 0) {
  return finish(a * spread[0] ^ b * spread[1] ^ c * spread[2]);
}

}  // namespace lib::hash
