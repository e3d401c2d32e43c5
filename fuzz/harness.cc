/*
 * Cuts a fuzzer's bytes into an image and a patch, and makes a scratch folder. Flag bits then
 * rework the patch in order: front, seal, changed byte. The size limit judges the final patch.
 */
#include "fuzz/harness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/model.h"

namespace ovp::fuzz {

const std::string& scratch() {
  static const std::string dir = [] {
    std::string pattern = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm/ovp-fuzz-XXXXXX" : "/tmp/ovp-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  return dir;
}

bool split_input(const std::uint8_t* data, std::size_t size, Pair& pair) {
  // Images and patches stay small, and so must what a patch can make of them.
  constexpr std::int64_t kSizeLimit = 1 << 20;
  if (size < 3) return false;
  const std::uint8_t flags = data[0];
  pair.flags = flags;
  pair.force = flags & 1;
  pair.quiet = flags & 2;
  // The length is clamped to the bytes present: a claim of 300 in a 10-byte input gives a 7-byte
  // image and an empty patch.
  const std::size_t image_size = std::min<std::size_t>(data[1] | (data[2] & 0x0F) << 8, size - 3);
  Bytes& image = pair.image;
  Bytes& patch = pair.patch;
  image.assign(data + 3, data + 3 + image_size);
  patch.assign(data + 3 + image_size, data + size);

  if (flags & 4) {
    // A front that fits the image, a TargetSize near its size, then the records.
    if (image.size() < 64) image.resize(64, 0);
    const std::uint8_t be[] = {0x80, 0x37, 0x12, 0x40}, ps[] = {0x37, 0x80, 0x40, 0x12};
    std::memcpy(image.data(), flags & 8 ? ps : be, 4);
    const std::uint8_t grow = patch.empty() ? 0 : patch[0];
    // Signed growth in steps of 9: a byte of 40 adds 360 bytes, 0xFF takes 9 off.
    const auto target = static_cast<std::int32_t>(image.size()) + (static_cast<std::int8_t>(grow) * 9);
    Bytes front = test::make_front(test::front_for(image, target));
    if ((flags & 16) && patch.size() >= 3) front[patch[1] % front.size()] = patch[2];
    // The first three patch bytes served as growth, position and value, so the records start after
    // them.
    front.insert(front.end(), patch.begin() + std::min<std::size_t>(patch.size(), 3), patch.end());
    patch.swap(front);
  }
  if ((flags & 32) && patch.size() >= kFixedPartSize) {
    patch = model::with_integrity(patch);
    // The OR with 1 keeps the XOR mask nonzero, so the byte always changes.
    if ((flags & 64) && size >= 5) patch[(data[3] | data[4] << 8) % patch.size()] ^= data[size - 1] | 1;
  }
  return model::stays_below(patch, kSizeLimit);
}

}  // namespace ovp::fuzz
