// The benchmarks' one image generator: every image and every change a bench
// times is made here, from one generator of numbers, the same for the same
// seed on every machine. Plain C++, so that it builds for the page too.
#ifndef OVP_TOOLS_BENCH_IMAGES_H_
#define OVP_TOOLS_BENCH_IMAGES_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench {

using Bytes = std::vector<std::uint8_t>;

// Numbers that look random: a 64-bit linear congruential generator, its top
// 32 bits given.
struct Rng {
  std::uint64_t s;
  std::uint32_t next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(s >> 32);
  }
  std::size_t below(std::size_t n) { return next() % n; }
};

// Images. Those named "image" begin with the BigEndian signature, so that
// OVPMAKE takes them.

// Random bytes.
Bytes random_image(std::size_t size, std::uint64_t seed);
// Code-like: 4-byte words, half of them from a small vocabulary, with 256
// evenly spread regions of 16 KiB of text.
Bytes code_image(std::size_t size, std::uint64_t seed);
// Every byte `value`.
Bytes one_byte_image(std::size_t size, std::uint8_t value = 0xA5);
// Runs of 256 to 16,639 bytes, two in three of them text from "the quick
// brown fox..." and the others random bytes (no signature).
Bytes text_and_binary(std::size_t size, std::uint64_t seed);
// Each byte one of `alphabet`'s (no signature).
Bytes letters(std::size_t size, std::uint64_t seed, const std::string& alphabet);
// All 256 values, skewed towards few bits set: the AND of two random bytes
// (no signature).
Bytes skewed(std::size_t size, std::uint64_t seed);

// Changes: the modified image from the original.

// The profiles of change the programs' benchmark times OVPMAKE and OVPFIX on:
// identical, translation, code, dense, alternating, grow, shrink.
struct Profile {
  const char* name;
  std::function<Bytes(const Bytes&)> make;
};
const std::vector<Profile>& profiles();
const Profile* find_profile(const std::string& name);  // null when there is none

// On a code_image: 64 edits of 1 to 16 random bytes.
Bytes scattered_edits(const Bytes& source);
// On a code_image: every fourth text region rewritten in other words, a
// tenth longer or shorter, so that what follows moves.
Bytes text_translated(const Bytes& source);
// [from, from + length) moved to `to` (an offset in the image without it).
Bytes moved(const Bytes& source, std::size_t from, std::size_t length, std::size_t to);
// `length` random bytes inserted at `at`.
Bytes inserted(const Bytes& source, std::size_t at, std::size_t length);
// Every byte pair after the signature swapped.
Bytes pair_swapped(const Bytes& source);
// 64 blocks of 4 KiB to 260 KiB moved, 20,000 bytes changed, a run of
// 100,000 bytes inserted and 1 MiB of text_and_binary appended.
Bytes moved_and_grown(const Bytes& source, std::uint64_t seed);
// 4000 edits of 1 to 32 bytes after the first 4 KiB and the 1 MiB from
// 20 MiB rewritten in text (the source at least 21 MiB), the same size.
Bytes edits_and_region(const Bytes& source);

// A pair of consecutive builds of a program, shaped as an N64 homebrew
// rebuild is: MIPS code of functions that call each other (jal) and load
// addresses (lui/addiu pairs, lw/sw of %lo), then data (strings, pointer
// tables, blobs, zeros), padded with 0xFF to `size`. The new build edits
// `edits` functions (instructions inserted, removed or changed), rewrites a
// few strings and adds a function, and is laid out again: every address after
// a change moves, and with it every jal, lui/addiu pair and table entry that
// refers to what moved.
struct Build {
  Bytes old_image, new_image;
};
Build rebuilt_program(std::size_t size, std::uint64_t seed, int edits);

}  // namespace bench

#endif  // OVP_TOOLS_BENCH_IMAGES_H_
