/*
 * Makes test images of noise, code-like words or text, and altered copies of them to serve as
 * patch targets. Random draws come from generators seeded by an argument or a constant, so adding,
 * dropping or reordering a draw changes what follows it. The rebuilt pairs take a longer path: a
 * program is drawn as objects that refer to each other by index, laid out into the old image,
 * edited, and laid out again, so that one small edit also changes the addresses stored elsewhere.
 */
#include "tools/bench_images.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace bench {

namespace {

constexpr std::uint8_t kBigEndianSignature[] = {0x80, 0x37, 0x12, 0x40};
constexpr char kFoxText[] = "the quick brown fox jumps over the lazy dog\n";

Bytes signed_image(Bytes image) {
  // The minimum keeps the copy inside images shorter than four bytes.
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
    // Both loops stop at `size`, cutting the last word if need be, so the result is exactly `size`
    // bytes long; callers copy it into gaps of that length.
    for (std::size_t k = 0; k < word && out.size() < size; ++k) out.push_back(letters[rng.below(count)]);
    if (out.size() < size) out.push_back(rng.below(12) == 0 ? '\n' : ' ');
  }
  return out;
}

constexpr std::size_t kTextRegions = 256;
constexpr std::size_t kTextRegionSize = 16384;

std::size_t text_region_at(std::size_t region, std::size_t size) {
  // Region r starts at the odd multiple 2r + 1 of 1/512 of the image. For 64 MiB that step is 128
  // KiB: region 0 starts at 128 KiB, region 1 at 384 KiB, and the last at 511 steps. The last
  // region fits before the end only if a step is at least 16 KiB, so images must be 8 MiB or more.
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
           // The subtraction is unsigned, so the image must be larger than the longest region plus
           // 64 bytes, a little over 32 KiB. Regions may overlap and are then counted twice, which
           // leaves the changed share somewhat under 5 %.
           const std::size_t at = 64 + r.below(o.size() - len - 64);
           // Derived from the original byte, not from m[i], so that a byte rewritten by two
           // overlapping regions still differs from the original.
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
           // The added 1 keeps at least one equal byte between runs: a run of 5 and a draw of 9
           // advance by 15, leaving a gap of 10.
           at += run + 1 + r.below(40);
         }
         return m;
       }},
      {"dense", [](const Bytes& o) {
         Bytes m = o;
         // Starts after the four signature bytes; inverting makes every later byte differ.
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

// Half of the words, on average, come from a vocabulary of 4096 and so recur all over the image;
// the others are fresh random words. Text regions are then written over them. The size must be at
// least 8 MiB for the regions to fit, and bytes past the last whole word stay zero unless text
// covers them.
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
    // Text runs draw single characters from the sentence, giving its letter frequencies but not
    // its words; the -1 leaves out the terminating zero. Two runs in three are text on average.
    for (std::size_t i = 0; i < run && out.size() < size; ++i)
      out.push_back(is_text ? static_cast<std::uint8_t>(kFoxText[rng.below(sizeof kFoxText - 1)])
                            : static_cast<std::uint8_t>(rng.next()));
  }
  return out;
}

// The alphabet must not be empty. A character that occurs in it twice is drawn twice as often.
Bytes letters(std::size_t size, std::uint64_t seed, const std::string& alphabet) {
  Rng rng{seed};
  Bytes out(size);
  for (std::uint8_t& c : out) c = static_cast<std::uint8_t>(alphabet[rng.below(alphabet.size())]);
  return out;
}

Bytes skewed(std::size_t size, std::uint64_t seed) {
  Rng rng{seed};
  Bytes out(size);
  // The AND of two draws sets each bit with a chance of 1/4, so low values dominate: a zero byte
  // comes up about one time in ten, 0xFF about once in 65536.
  for (std::uint8_t& c : out) c = static_cast<std::uint8_t>(rng.next() & rng.next() & 0xFF);
  return out;
}

const std::vector<Profile>& profiles() {
  // Built on the first call and kept until the program ends, so the pointers find_profile returns
  // stay valid.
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
    // The margin of 80 keeps the longest edit inside: the highest start is size - 17, and 16 bytes
    // from there end before the last byte. The source must be longer than 80 bytes.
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
  // Every fourth region is replaced, 64 of the 256. `copied` is how far the source has been used
  // up; the stretch from there to the next region is taken over unchanged.
  for (std::size_t r = 0; r < kTextRegions; r += 4) {
    const std::size_t at = text_region_at(r, source.size());
    target.insert(target.end(), source.begin() + static_cast<std::ptrdiff_t>(copied),
                  source.begin() + static_cast<std::ptrdiff_t>(at));
    // 90, 100 or 110 % of the old length (14745, 16384 or 18022 bytes), so that what follows a
    // replaced region is usually shifted as well.
    const std::size_t length = kTextRegionSize * (9 + rng.below(3)) / 10;
    const std::string words = text(rng, length, "eaiounsrtlcdmpvgbfhqj");
    target.insert(target.end(), words.begin(), words.end());
    copied = at + kTextRegionSize;
  }
  target.insert(target.end(), source.begin() + static_cast<std::ptrdiff_t>(copied), source.end());
  return target;
}

// `to` is an offset in the image with the block already taken out, which is also where the block
// starts in the result. Moving 1 MiB from 8 MiB to 40 MiB shifts the source's 9 to 41 MiB down by
// 1 MiB. It needs from + length within the source and `to` no more than the length of the rest.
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
  // Starts after the signature, and an odd byte at the end stays where it is.
  for (std::size_t at = 4; at + 1 < target.size(); at += 2) std::swap(target[at], target[at + 1]);
  return target;
}

Bytes moved_and_grown(const Bytes& source, std::uint64_t seed) {
  Rng rng{seed};
  Bytes out = source;
  for (int i = 0; i < 64; ++i) {
    const std::size_t size = 4096 + rng.below(256 * 1024);
    // The image must be longer than the largest block, just under 260 KiB, or the unsigned
    // subtraction wraps.
    const std::size_t from = rng.below(out.size() - size);
    // Copied out first, because the erase below overwrites or drops these bytes.
    const Bytes block(out.begin() + static_cast<std::ptrdiff_t>(from),
                      out.begin() + static_cast<std::ptrdiff_t>(from + size));
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(from), out.begin() + static_cast<std::ptrdiff_t>(from + size));
    // Drawn after the erase, so that the offset lies within the shortened image.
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
    // XOR with a constant that is not zero always changes the byte, but a second edit over the
    // same place restores it.
    for (std::size_t k = 0; k < length; ++k) target[at + k] ^= 0x5A;
  }
  // Needs a source of at least 21 MiB. The fill runs through the 90 characters from the space on,
  // again and again.
  for (std::size_t i = 20u << 20; i < 21u << 20; ++i) target[i] = static_cast<std::uint8_t>(' ' + i % 90);
  return target;
}

namespace {

// A program as symbols: functions of instructions and data objects, with
// references resolved only when it is laid out.
struct Insn {
  // Jal takes a 26-bit word address; Hi and Lo take the two halves of one address and are emitted
  // as a pair with the same symbol and addend.
  enum Kind { Plain, Jal, Hi, Lo } kind = Plain;
  std::uint32_t word = 0;  // the instruction with its address field zero
  int symbol = -1;         // what Jal, Hi and Lo refer to
  std::uint32_t addend = 0;
};
struct Object {
  bool code = false;
  std::vector<Insn> insns;       // code
  Bytes bytes;                   // data
  std::vector<int> pointers;     // data: a table of these symbols' addresses, after `bytes`
};
// Symbols are indexes into `objects`, so entries must not be moved or removed there; a new object
// is appended, and its place in the image is set through `order` alone.
struct Program {
  std::vector<Object> objects;   // in layout order; symbol k is objects[k]
  std::vector<std::size_t> order;
};

// Registers 2 to 25, which leaves out the zero register, the assembler's temporary, and the stack
// pointer and return address.
std::uint32_t reg(Rng& rng) { return 2 + static_cast<std::uint32_t>(rng.below(24)); }

// `length` covers the two opening instructions and the body; three closing ones come on top. A
// pick may add two instructions, so the body can overshoot by one: length 8 gives 11 or 12 in all.
// The percentages below are shares of picks, not of instructions.
std::vector<Insn> function_body(Rng& rng, std::size_t symbols, std::size_t length) {
  std::vector<Insn> body;
  // The negative stack adjustment as a 16-bit two's complement: a draw of 0 gives 0x10000 - 16 =
  // 0xFFF0, that is addiu sp, sp, -16.
  body.push_back({Insn::Plain, 0x27BD0000u | (0x10000u - 8 * (2 + static_cast<std::uint32_t>(rng.below(8)))) , -1, 0});
  body.push_back({Insn::Plain, 0xAFBF0000u | static_cast<std::uint32_t>(4 * rng.below(8)), -1, 0});
  while (body.size() < length) {
    const std::size_t pick = rng.below(100);
    const int symbol = static_cast<int>(rng.below(symbols));
    if (pick < 12) {
      body.push_back({Insn::Jal, 0x0C000000u, symbol, 0});
      body.push_back({Insn::Plain, 0, -1, 0});  // the delay slot
    } else if (pick < 24) {
      const std::uint32_t r = reg(rng), addend = static_cast<std::uint32_t>(4 * rng.below(16));
      body.push_back({Insn::Hi, 0x3C000000u | r << 16, symbol, addend});
      // Uses the register loaded by the Hi word as its base, either to add the low half or to load
      // from the address.
      body.push_back({Insn::Lo, (rng.below(2) ? 0x24000000u : 0x8C000000u) | r << 21 | reg(rng) << 16, symbol, addend});
    } else if (pick < 44) {  // lw/sw off the stack
      body.push_back({Insn::Plain, (rng.below(2) ? 0x8FA00000u : 0xAFA00000u) | reg(rng) << 16 |
                                       static_cast<std::uint32_t>(4 * rng.below(16)), -1, 0});
    } else if (pick < 54) {  // a short branch
      body.push_back({Insn::Plain, (rng.below(2) ? 0x10000000u : 0x14000000u) | reg(rng) << 21 | reg(rng) << 16 |
                                       static_cast<std::uint32_t>(1 + rng.below(20)), -1, 0});
    } else if (pick < 62) {
      body.push_back({Insn::Plain, 0, -1, 0});
    } else if (pick < 80) {  // R-type arithmetic
      static const std::uint32_t functs[] = {0x21, 0x23, 0x24, 0x25, 0x2A, 0x00, 0x02};
      const std::uint32_t funct = functs[rng.below(7)];
      // Only the two shifts, functs 0x00 and 0x02, have a shift amount; the field stays zero for
      // the others.
      const std::uint32_t shift = funct <= 0x02 ? static_cast<std::uint32_t>(rng.below(32)) << 6 : 0;
      body.push_back({Insn::Plain, reg(rng) << 21 | reg(rng) << 16 | reg(rng) << 11 | shift | funct, -1, 0});
    } else {  // an immediate
      body.push_back({Insn::Plain, (0x20000000u + 0x04000000u * static_cast<std::uint32_t>(rng.below(6))) |
                                       reg(rng) << 21 | reg(rng) << 16 | static_cast<std::uint32_t>(rng.below(256)),
                      -1, 0});
    }
  }
  body.push_back({Insn::Plain, 0x8FBF0000u | static_cast<std::uint32_t>(4 * rng.below(8)), -1, 0});
  body.push_back({Insn::Plain, 0x03E00008u, -1, 0});  // jr ra
  body.push_back({Insn::Plain, 0x27BD0000u | static_cast<std::uint32_t>(8 * (2 + rng.below(8))), -1, 0});
  return body;
}

Bytes message(Rng& rng) {
  static const char* const words[] = {"player", "score", "level", "press", "start", "error", "memory", "pak",
                                      "save", "load", "the", "of", "%d", "%s", "frame", "audio", "menu", "ok"};
  std::string text;
  const std::size_t count = 2 + rng.below(7);
  for (std::size_t k = 0; k < count; ++k) text += std::string(k ? " " : "") + words[rng.below(18)];
  text += rng.below(2) ? "\n" : "";
  Bytes bytes(text.begin(), text.end());
  // Adds at least one zero, then pads to a multiple of four: 5 characters take 8 bytes, 8
  // characters take 12. This keeps the objects that follow aligned to words.
  do bytes.push_back(0); while (bytes.size() % 4 != 0);
  return bytes;
}

Program random_program(Rng& rng, std::size_t functions, std::size_t data) {
  Program program;
  // Counted before any object exists, so that functions can refer to ones created later. Functions
  // get the indexes below `functions` and data the rest, which rebuilt_program relies on.
  const std::size_t symbols = functions + data;
  for (std::size_t f = 0; f < functions; ++f) {
    Object object;
    object.code = true;
    object.insns = function_body(rng, symbols, 8 + rng.below(rng.below(4) == 0 ? 600 : 120));
    program.objects.push_back(std::move(object));
  }
  for (std::size_t d = 0; d < data; ++d) {
    Object object;
    const std::size_t pick = rng.below(10);
    if (pick < 5) {
      object.bytes = message(rng);
    } else if (pick < 7) {
      for (std::size_t k = 0, n = 2 + rng.below(30); k < n; ++k) object.pointers.push_back(static_cast<int>(rng.below(symbols)));
    } else if (pick < 9) {  // a blob: graphics, tables of numbers
      object.bytes.resize(4 * (16 + rng.below(rng.below(4) == 0 ? 4096 : 256)));
      std::uint8_t value = static_cast<std::uint8_t>(rng.next());
      // Draws a new value about one time in three and otherwise repeats the last, giving short
      // runs as in graphics.
      for (std::uint8_t& byte : object.bytes) byte = rng.below(3) == 0 ? (value = static_cast<std::uint8_t>(rng.next())) : value;
    } else {
      object.bytes.assign(4 * (1 + rng.below(64)), 0);
    }
    program.objects.push_back(std::move(object));
  }
  for (std::size_t k = 0; k < program.objects.size(); ++k) program.order.push_back(k);
  return program;
}

constexpr std::uint32_t kLoadAddress = 0x80000400u;
// Where kLoadAddress lies in the image: address 0x80000400 is stored at offset 0x1000.
constexpr std::size_t kCodeOffset = 0x1000;

// Works in two passes, since references can point forward: the first gives each object its address
// in layout order, the second writes the bytes with the references filled in. What does not fit in
// `size` is cut off, and what the program does not fill stays 0xFF.
Bytes lay_out(const Program& program, std::size_t size, std::uint64_t boot_seed) {
  std::vector<std::uint32_t> address(program.objects.size());
  std::uint32_t at = kLoadAddress;
  for (const std::size_t k : program.order) {
    address[k] = at;
    const Object& object = program.objects[k];
    at += static_cast<std::uint32_t>(object.code ? 4 * object.insns.size()
                                                 : object.bytes.size() + 4 * object.pointers.size());
    // Because of the rounding, an edit moves later objects by multiples of 16 bytes or not at all:
    // growing from 13 to 14 instructions still takes 64 bytes, from 16 to 17 takes 80 instead of
    // 64.
    if (object.code) at = (at + 15) & ~15u;  // functions aligned to 16 bytes
  }
  Bytes image(size, 0xFF);
  Rng boot{boot_seed};
  for (std::size_t k = 0; k < kCodeOffset && k < size; ++k) image[k] = static_cast<std::uint8_t>(boot.next());
  const auto put = [&](std::size_t offset, std::uint32_t word) {
    if (offset + 4 > size) return;
    for (int b = 0; b < 4; ++b) image[offset + b] = static_cast<std::uint8_t>(word >> (24 - 8 * b));
  };
  for (const std::size_t k : program.order) {
    std::size_t offset = kCodeOffset + (address[k] - kLoadAddress);
    const Object& object = program.objects[k];
    if (object.code) {
      const std::size_t end = offset + 4 * object.insns.size();
      for (const Insn& insn : object.insns) {
        std::uint32_t word = insn.word;
        const std::uint32_t target = insn.symbol < 0 ? 0 : address[static_cast<std::size_t>(insn.symbol)] + insn.addend;
        // The address in words, cut to 26 bits: 0x80000400 gives 0x100, and the instruction
        // becomes 0x0C000100.
        if (insn.kind == Insn::Jal) word |= (target >> 2) & 0x03FFFFFFu;
        // The low half is sign-extended when used, so the high half is rounded up from 0x8000 on.
        // For 0x80018000 the halves are 0x8002 and 0x8000, and 0x80020000 - 0x8000 gives the
        // address back.
        if (insn.kind == Insn::Hi) word |= ((target + 0x8000u) >> 16) & 0xFFFFu;
        if (insn.kind == Insn::Lo) word |= target & 0xFFFFu;
        put(offset, word);
        offset += 4;
      }
      // Fills the gap left by the first pass's alignment with zero words, which are nops. Rounding
      // the offset matches rounding the address because both bases are multiples of 16.
      for (; offset < ((end + 15) & ~std::size_t{15}); offset += 4) put(offset, 0);
    } else {
      for (std::size_t b = 0; b < object.bytes.size() && offset + b < size; ++b) image[offset + b] = object.bytes[b];
      offset += object.bytes.size();
      for (const int symbol : object.pointers) {
        put(offset, address[static_cast<std::size_t>(symbol)]);
        offset += 4;
      }
    }
  }
  // Done last, since the random boot bytes also cover the start; the image must hold at least four
  // bytes.
  std::copy(std::begin(kBigEndianSignature), std::end(kBigEndianSignature), image.begin());
  return image;
}

}  // namespace

Build rebuilt_program(std::size_t size, std::uint64_t seed, int edits) {
  Rng rng{seed};
  // About 60 % of the image filled.
  const std::size_t functions = size / 1100, data = size / 2400;
  Program program = random_program(rng, functions, data);
  Build build;
  build.old_image = lay_out(program, size, seed);
  const std::size_t symbols = program.objects.size();
  for (int e = 0; e < edits; ++e) {
    Object& function = program.objects[rng.below(functions)];
    // Stays behind the two opening instructions and before the last two.
    const std::size_t at = 2 + rng.below(function.insns.size() - 4);
    const std::size_t pick = rng.below(3);
    const std::vector<Insn> fresh = function_body(rng, symbols, 2 + rng.below(8));
    if (pick == 0) {  // inserted
      // Only the middle of the fresh body goes in, without its opening and closing: from none to 8
      // instructions. Later objects move by the growth, and references to them change throughout
      // the image.
      function.insns.insert(function.insns.begin() + static_cast<std::ptrdiff_t>(at), fresh.begin() + 2, fresh.end() - 3);
    } else if (pick == 1) {  // removed
      // Takes out 1 to 6 instructions, stopping short so that the last two remain.
      function.insns.erase(function.insns.begin() + static_cast<std::ptrdiff_t>(at),
                           function.insns.begin() + static_cast<std::ptrdiff_t>(std::min(at + 1 + rng.below(6), function.insns.size() - 2)));
    } else {  // changed in place
      // The function keeps its length, so no address moves and the edit stays local.
      for (std::size_t k = 0; k + 5 < fresh.size() && at + k + 2 < function.insns.size(); ++k) function.insns[at + k] = fresh[k + 2];
    }
  }
  for (int s = 0; s < 1 + edits / 4; ++s) {  // strings rewritten
    for (int tries = 0; tries < 100; ++tries) {
      Object& object = program.objects[functions + rng.below(data)];
      // Looks for a string by its first byte, 0x01 to 0x7F, which passes over pointer tables and
      // zero fill. If 100 draws find none, this rewrite is left out.
      if (!object.code && object.pointers.empty() && !object.bytes.empty() && object.bytes[0] > 0 && object.bytes[0] < 0x80) {
        object.bytes = message(rng);
        break;
      }
    }
  }
  // A new function, somewhere in the code.
  Object added;
  added.code = true;
  added.insns = function_body(rng, symbols, 20 + rng.below(200));
  program.objects.push_back(std::move(added));
  // Placed before one of the original functions, so that everything after it moves. `symbols` was
  // counted earlier, so no reference points to the new function.
  program.order.insert(program.order.begin() + static_cast<std::ptrdiff_t>(rng.below(functions)), program.objects.size() - 1);
  // The same seed gives both builds the same boot bytes, leaving only the program to differ.
  build.new_image = lay_out(program, size, seed);
  return build;
}

}  // namespace bench
