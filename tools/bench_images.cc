#include "tools/bench_images.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace bench {

namespace {

constexpr std::uint8_t kBigEndianSignature[] = {0x80, 0x37, 0x12, 0x40};
constexpr char kFoxText[] = "the quick brown fox jumps over the lazy dog\n";

Bytes signed_image(Bytes image) {
  std::copy(kBigEndianSignature, kBigEndianSignature + std::min<std::size_t>(4, image.size()), image.begin());
  return image;
}

// A byte other than `b`.
std::uint8_t other(std::uint8_t b, Rng& r) { return static_cast<std::uint8_t>(b ^ (1 + r.below(255))); }

// Words of 2 to 9 of `letters`, a space or now and then a line's end after each.
std::string text(Rng& rng, std::size_t size, const char* letters) {
  std::string out;
  const std::size_t count = std::strlen(letters);
  while (out.size() < size) {
    const std::size_t word = 2 + rng.below(8);
    for (std::size_t k = 0; k < word && out.size() < size; ++k) out.push_back(letters[rng.below(count)]);
    if (out.size() < size) out.push_back(rng.below(12) == 0 ? '\n' : ' ');
  }
  return out;
}

constexpr std::size_t kTextRegions = 256;
constexpr std::size_t kTextRegionSize = 16384;

std::size_t text_region_at(std::size_t region, std::size_t size) {
  return (region * 2 + 1) * (size / (2 * kTextRegions));
}

std::vector<Profile> make_profiles() {
  return {
      {"identical", [](const Bytes& o) { return o; }},
      {"translation", [](const Bytes& o) {  // rewritten regions of 1 to 32 KiB, about 5 %
         Bytes m = o;
         Rng r{11};
         const std::size_t target = o.size() / 20;
         std::size_t changed = 0;
         while (changed < target) {
           const std::size_t len = 1024 + r.below(31 * 1024);
           const std::size_t at = 64 + r.below(o.size() - len - 64);
           for (std::size_t i = at; i < at + len; ++i) m[i] = other(o[i], r);
           changed += len;
         }
         return m;
       }},
      {"code", [](const Bytes& o) {  // runs of 1 to 16 differing bytes, gaps of 1 to 40
         Bytes m = o;
         Rng r{12};
         for (std::size_t at = 64; at < o.size();) {
           const std::size_t run = 1 + r.below(16);
           for (std::size_t i = at; i < at + run && i < o.size(); ++i) m[i] = other(o[i], r);
           at += run + 1 + r.below(40);
         }
         return m;
       }},
      {"dense", [](const Bytes& o) {
         Bytes m = o;
         for (std::size_t i = 4; i < m.size(); ++i) m[i] = static_cast<std::uint8_t>(~m[i]);
         return m;
       }},
      {"alternating", [](const Bytes& o) {
         Bytes m = o;
         for (std::size_t i = 4; i < m.size(); i += 2) m[i] = static_cast<std::uint8_t>(~m[i]);
         return m;
       }},
      {"grow", [](const Bytes& o) {  // 8 MiB of bytes that are not zero appended
         Bytes m = o;
         Rng r{13};
         m.reserve(o.size() + (8u << 20));
         for (std::size_t i = 0; i < (8u << 20); ++i) m.push_back(static_cast<std::uint8_t>(1 + r.below(255)));
         return m;
       }},
      {"shrink", [](const Bytes& o) { return Bytes(o.begin(), o.begin() + o.size() / 2); }},
  };
}

}  // namespace

Bytes random_image(std::size_t size, std::uint64_t seed) {
  Rng rng{seed};
  Bytes image(size);
  for (std::uint8_t& byte : image) byte = static_cast<std::uint8_t>(rng.next());
  return signed_image(std::move(image));
}

Bytes code_image(std::size_t size, std::uint64_t seed) {
  Rng rng{seed};
  std::vector<std::uint32_t> vocabulary(4096);
  for (std::uint32_t& word : vocabulary) word = rng.next();
  Bytes image(size);
  for (std::size_t at = 0; at + 4 <= size; at += 4) {
    const std::uint32_t word = rng.below(2) == 0 ? vocabulary[rng.below(vocabulary.size())] : rng.next();
    for (int k = 0; k < 4; ++k) image[at + k] = static_cast<std::uint8_t>(word >> (24 - 8 * k));
  }
  for (std::size_t r = 0; r < kTextRegions; ++r) {
    const std::string words = text(rng, kTextRegionSize, "etaoinshrdlucmfwyp");
    std::copy(words.begin(), words.end(), image.begin() + static_cast<std::ptrdiff_t>(text_region_at(r, size)));
  }
  return signed_image(std::move(image));
}

Bytes one_byte_image(std::size_t size, std::uint8_t value) { return signed_image(Bytes(size, value)); }

Bytes text_and_binary(std::size_t size, std::uint64_t seed) {
  Rng rng{seed};
  Bytes out;
  out.reserve(size);
  while (out.size() < size) {
    const std::size_t run = 256 + rng.below(16384);
    const bool is_text = rng.below(3) != 0;
    for (std::size_t i = 0; i < run && out.size() < size; ++i)
      out.push_back(is_text ? static_cast<std::uint8_t>(kFoxText[rng.below(sizeof kFoxText - 1)])
                            : static_cast<std::uint8_t>(rng.next()));
  }
  return out;
}

Bytes letters(std::size_t size, std::uint64_t seed, const std::string& alphabet) {
  Rng rng{seed};
  Bytes out(size);
  for (std::uint8_t& c : out) c = static_cast<std::uint8_t>(alphabet[rng.below(alphabet.size())]);
  return out;
}

Bytes skewed(std::size_t size, std::uint64_t seed) {
  Rng rng{seed};
  Bytes out(size);
  for (std::uint8_t& c : out) c = static_cast<std::uint8_t>(rng.next() & rng.next() & 0xFF);
  return out;
}

const std::vector<Profile>& profiles() {
  static const std::vector<Profile> all = make_profiles();
  return all;
}

const Profile* find_profile(const std::string& name) {
  for (const Profile& p : profiles())
    if (name == p.name) return &p;
  return nullptr;
}

Bytes scattered_edits(const Bytes& source) {
  Rng rng{11};
  Bytes target = source;
  for (int e = 0; e < 64; ++e) {
    const std::size_t at = 64 + rng.below(target.size() - 80);
    const std::size_t length = 1 + rng.below(16);
    for (std::size_t k = 0; k < length; ++k) target[at + k] = static_cast<std::uint8_t>(rng.next());
  }
  return target;
}

Bytes text_translated(const Bytes& source) {
  Rng rng{12};
  Bytes target;
  std::size_t copied = 0;
  for (std::size_t r = 0; r < kTextRegions; r += 4) {
    const std::size_t at = text_region_at(r, source.size());
    target.insert(target.end(), source.begin() + static_cast<std::ptrdiff_t>(copied),
                  source.begin() + static_cast<std::ptrdiff_t>(at));
    const std::size_t length = kTextRegionSize * (9 + rng.below(3)) / 10;
    const std::string words = text(rng, length, "eaiounsrtlcdmpvgbfhqj");
    target.insert(target.end(), words.begin(), words.end());
    copied = at + kTextRegionSize;
  }
  target.insert(target.end(), source.begin() + static_cast<std::ptrdiff_t>(copied), source.end());
  return target;
}

Bytes moved(const Bytes& source, std::size_t from, std::size_t length, std::size_t to) {
  Bytes rest(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(from));
  rest.insert(rest.end(), source.begin() + static_cast<std::ptrdiff_t>(from + length), source.end());
  Bytes target(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(to));
  target.insert(target.end(), source.begin() + static_cast<std::ptrdiff_t>(from),
                source.begin() + static_cast<std::ptrdiff_t>(from + length));
  target.insert(target.end(), rest.begin() + static_cast<std::ptrdiff_t>(to), rest.end());
  return target;
}

Bytes inserted(const Bytes& source, std::size_t at, std::size_t length) {
  Rng rng{13};
  Bytes block(length);
  for (std::uint8_t& byte : block) byte = static_cast<std::uint8_t>(rng.next());
  Bytes target(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(at));
  target.insert(target.end(), block.begin(), block.end());
  target.insert(target.end(), source.begin() + static_cast<std::ptrdiff_t>(at), source.end());
  return target;
}

Bytes pair_swapped(const Bytes& source) {
  Bytes target = source;
  for (std::size_t at = 4; at + 1 < target.size(); at += 2) std::swap(target[at], target[at + 1]);
  return target;
}

Bytes moved_and_grown(const Bytes& source, std::uint64_t seed) {
  Rng rng{seed};
  Bytes out = source;
  for (int i = 0; i < 64; ++i) {
    const std::size_t size = 4096 + rng.below(256 * 1024);
    const std::size_t from = rng.below(out.size() - size);
    const Bytes block(out.begin() + static_cast<std::ptrdiff_t>(from),
                      out.begin() + static_cast<std::ptrdiff_t>(from + size));
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(from), out.begin() + static_cast<std::ptrdiff_t>(from + size));
    const std::size_t to = rng.below(out.size());
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(to), block.begin(), block.end());
  }
  for (int i = 0; i < 20000; ++i) out[rng.below(out.size())] = static_cast<std::uint8_t>(rng.next());
  out.insert(out.begin() + static_cast<std::ptrdiff_t>(rng.below(out.size())), 100000, 0x55);
  const Bytes more = text_and_binary(1 << 20, seed + 1);
  out.insert(out.end(), more.begin(), more.end());
  return out;
}

Bytes edits_and_region(const Bytes& source) {
  Rng rng{14};
  Bytes target = source;
  for (int i = 0; i < 4000; ++i) {
    const std::size_t at = 0x1000 + rng.below(source.size() - 0x2000);
    const std::size_t length = 1 + rng.below(32);
    for (std::size_t k = 0; k < length; ++k) target[at + k] ^= 0x5A;
  }
  for (std::size_t i = 20u << 20; i < 21u << 20; ++i) target[i] = static_cast<std::uint8_t>(' ' + i % 90);
  return target;
}

}  // namespace bench
