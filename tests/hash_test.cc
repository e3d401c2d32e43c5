// MD5 and SHA-1: the published test vectors, messages whose padding ends on
// each side of a block's edge, and the same message given in pieces split at
// awkward places.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/hex.h"
#include "common/md5.h"
#include "common/sha1.h"
#include "support.h"

namespace ovp {
namespace {

template <typename Hash>
std::string hex_of(const typename Hash::Digest& digest) {
  return lowercase_hex(digest.data(), digest.size());
}

// The message given to one Hash in pieces of the sizes in `pieces`, then
// the rest in one piece.
template <typename Hash>
std::string digest_in_pieces(const test::Bytes& message, const std::vector<std::size_t>& pieces) {
  Hash hash;
  std::size_t at = 0;
  for (std::size_t size : pieces) {
    hash.update(message.data() + at, size);
    at += size;
  }
  hash.update(message.data() + at, message.size() - at);
  return hex_of<Hash>(hash.finish());
}

struct Vector {
  const char* message;
  const char* digest;
};

TEST(Md5, GivesTheDigestsOfTheRfcSuite) {
  const Vector suite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Vector& v : suite) {
    EXPECT_EQ(md5_hex(v.message, std::string(v.message).size()), v.digest) << '"' << v.message << '"';
  }
}

TEST(Sha1, GivesTheDigestsOfThePublishedExamples) {
  const Vector examples[] = {
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      // 448 bits: the padding's length field no longer fits the first block.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
  };
  for (const Vector& v : examples) {
    EXPECT_EQ(sha1_hex(v.message, std::string(v.message).size()), v.digest) << '"' << v.message << '"';
  }
}

TEST(Hashes, GiveTheDigestsOfAMillionAs) {
  const std::string million(1000000, 'a');
  EXPECT_EQ(md5_hex(million.data(), million.size()), "7707d6ae4e027c70eea2a935c2296f21");
  EXPECT_EQ(sha1_hex(million.data(), million.size()), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Hashes, PadMessagesEndingOnEitherSideOfABlocksEdge) {
  // n bytes 'a'; the digests are md5sum's and sha1sum's.
  struct Row {
    std::size_t size;
    const char* md5;
    const char* sha1;
  };
  const Row rows[] = {
      {55, "ef1772b6dff9a122358552954ad0df65", "c1c8bbdc22796e28c0e15163d20899b65621d65a"},  // the pad byte and the length just fit
      {56, "3b0c8ac703f828b04c6c197006d17218", "c2db330f6083854c99d4b5bfb6e8f29f201be699"},  // the length spills into a second block
      {57, "652b906d60af96844ebd21b674f35e93", "f08f24908d682555111be7ff6f004e78283d989a"},
      {63, "b06521f39153d618550606be297466d5", "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},  // only the pad byte fits
      {64, "014842d480b571495a4a0363793f7367", "0098ba824b5c16427bd7a1122a5a442a25ec644d"},  // a whole block: padding alone in the next
      {65, "c743a45e0d2e6a95cb859adae0248435", "11655326c708d70319be2610e8a57d9a5b959d3b"},
      {119, "8a7bd0732ed6a28ce75f6dabc90e1613", "ee971065aaa017e0632a8ca6c77bb3bf8b1dfc56"},  // the same edges one block on
      {120, "5f61c0ccad4cac44c75ff505e1f1e537", "f34c1488385346a55709ba056ddd08280dd4c6d6"},
      {128, "e510683b3f5ffe4093d021808bc6ff70", "ad5b3fdbcb526778c2839d2f151ea753995e26a0"},
  };
  for (const Row& row : rows) {
    const std::string message(row.size, 'a');
    EXPECT_EQ(md5_hex(message.data(), message.size()), row.md5) << row.size << " bytes";
    EXPECT_EQ(sha1_hex(message.data(), message.size()), row.sha1) << row.size << " bytes";
  }
}

TEST(Hashes, GiveTheSameDigestForAMessageSplitAnywhere) {
  const test::Bytes message = test::lcg_bytes(1000, 7);
  std::vector<std::size_t> bytewise(message.size(), 1);
  const std::vector<std::vector<std::size_t>> splits = {
      {0, 0},           // empty pieces first
      {1},              // one byte waits for the rest of its block
      {63},             // one byte short of a block
      {64},             // a whole block, nothing left waiting
      {65},             // a block and one byte over
      {1, 63},          // the waiting byte topped up to exactly a block
      {1, 64},          // a block's worth given after one waiting byte: it straddles two blocks
      {30, 30, 30},     // waiting bytes grow over calls, then spill into the next block
      {10, 0, 200, 3},  // an empty piece between, a piece of several blocks
      {127, 129},
      {999},            // all but the last byte
      bytewise,         // a byte a call
  };
  const std::string md5 = md5_hex(message.data(), message.size());
  const std::string sha1 = sha1_hex(message.data(), message.size());
  for (const auto& pieces : splits) {
    EXPECT_EQ(digest_in_pieces<Md5>(message, pieces), md5) << pieces.size() << " pieces, the first " << pieces[0];
    EXPECT_EQ(digest_in_pieces<Sha1>(message, pieces), sha1) << pieces.size() << " pieces, the first " << pieces[0];
  }
}

TEST(Hashes, StartANewMessageAfterInit) {
  Md5 md5;
  Sha1 sha1;
  md5.update("something else", 14);
  sha1.update("something else", 14);
  md5.finish();
  sha1.finish();
  md5.init();
  sha1.init();
  md5.update("abc", 3);
  sha1.update("abc", 3);
  EXPECT_EQ(hex_of<Md5>(md5.finish()), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(hex_of<Sha1>(sha1.finish()), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

}  // namespace
}  // namespace ovp
