// FGK: the adaptive Huffman coding of a VCDIFF section kind.
//
// Each section kind (data, instructions, addresses) has one model for the
// whole file, created empty the first time a section of that kind is coded,
// and changed after every byte the same way in the encoder and here. A
// payload (bits.h) codes its U bytes one after the other:
//
//   a byte seen before    the path from the root to its leaf, 1 going right
//   a byte not yet seen   the path to the NYT leaf (none while the NYT leaf is
//                         the root, before the first byte), then the byte's
//                         index among the k unseen values, in increasing
//                         order, in ceil(log2 k) bits, first bit most
//                         significant
//
// and ends with zero bits up to the end of its last byte.
//
// The model: 256 leaves, one per byte value, and up to 255 inner nodes made
// as new values arrive. Every node in the tree has a weight and a place in
// the order list (ranks, the NYT leaf lowest and the root highest), and every
// node of nonzero weight belongs to a block, a shared record that names one
// node, its leader. Blocks are told apart by identity only. The NYT leaf is
// the leaf of the smallest unseen value, the only leaf of weight 0; once
// every value has been seen there is none.
//
// Update with byte v (the encoder does exactly this, and so must a decoder,
// or the two trees part):
//
//   A. v unseen, k unseen values before it is taken out.
//      k = 1: v's leaf is the NYT leaf and stays where it is; it joins the
//      block of the node above it in the order if that one weighs 1, else it
//      leads a new block. There is no NYT leaf from then on.
//      k > 1: a new inner node N of weight 0 takes the NYT leaf Z's place in
//      the tree, with the new NYT leaf Z' (the smallest value still unseen)
//      on its left and v's leaf on its right; Z', v's leaf and N, in that
//      order, take Z's place in the order. If Z was the root, v's leaf and N
//      each lead a new block; otherwise N joins the block of the node R above
//      Z in the order if R weighs 1, else leads a new block, and v's leaf
//      joins N's block.
//   B. From v's leaf q up to the root, for each q of nonzero weight:
//      swap   b, the leader of q's block: unless b is q or q's parent, q and b
//             trade places in the order and in the tree (their subtrees move
//             with them), and q leads the block;
//      block  with l and r the nodes below and above q in the order:
//             (i) l is q's right child and q's left child weighs 0 (q is the
//             NYT leaf's parent): if r is not the root and weighs one more
//             than q, q and l join r's block;
//             (ii) else, l is the NYT leaf or there is none: nothing;
//             (iii) else: if l shares q's block it leads it; then q joins r's
//             block if r is not the root and weighs one more than q, or else
//             leads a new block.
//      Then q weighs one more and q moves to its (new) parent. Last, the root
//      weighs one more.
//
// The encoder models every section of 10 bytes or more, including those it
// then stores uncompressed; `update` feeds those through the same steps.
#include <algorithm>
#include <array>
#include <cstring>

#include "formats/vcdiff/bits.h"
#include "formats/vcdiff/secondary.h"

namespace ovp::vcdiff {

namespace {

constexpr int kValues = 256;
constexpr int kNodes = 2 * kValues - 1;  // 256 leaves and 255 inner nodes
constexpr int kBlocks = kNodes + 1;      // every node's block, and one being made
constexpr std::int16_t kNone = -1;

// ceil(log2 k) for k = 1 to 256: the bits of an unseen value's index.
int index_bits(int k) {
  int bits = 0;
  while ((1 << bits) < k) ++bits;
  return bits;
}

}  // namespace

// Nodes 0 to 255 are the leaves of those byte values; inner nodes follow in
// the order they are made. The order list is kept as an array from the
// highest rank down (the root first), so that the NYT leaf, always the
// lowest, is the last entry and a new value's nodes are appended.
struct FgkModel::Tree {
  struct Node {
    std::uint32_t weight = 0;
    std::int16_t parent = kNone;
    std::array<std::int16_t, 2> child{kNone, kNone};  // left (bit 0) and right (bit 1); a leaf has none
    std::int16_t block = kNone;
    std::int16_t place = kNone;  // index in `order`
  };

  std::array<Node, kNodes> nodes{};
  std::array<std::int16_t, kNodes> order{};  // highest rank first
  int in_order = 0;
  int inner = 0;  // inner nodes made so far
  std::int16_t root = 0;
  std::int16_t nyt = 0;  // kNone once every value is seen
  std::array<std::uint8_t, kValues> unseen{};  // increasing
  int unseen_count = kValues;
  std::array<bool, kValues> seen{};
  std::array<std::int16_t, kBlocks> leader{};
  std::array<std::int16_t, kBlocks> members{};
  std::array<std::int16_t, kBlocks> free_blocks{};
  int free_count = kBlocks;
  // Set when the tree stops being one (no byte sequence does this; kept so
  // that a model can never loop or index out of bounds).
  bool broken = false;

  Tree() {
    for (int i = 0; i < kValues; ++i) unseen[i] = static_cast<std::uint8_t>(i);
    for (int b = 0; b < kBlocks; ++b) free_blocks[b] = static_cast<std::int16_t>(kBlocks - 1 - b);
    order[0] = 0;
    in_order = 1;
    nodes[0].place = 0;
  }

  std::int16_t new_block(std::int16_t lead) {
    std::int16_t b = free_blocks[--free_count];
    leader[b] = lead;
    members[b] = 0;
    return b;
  }
  void join(std::int16_t node, std::int16_t block) {
    ++members[block];
    std::int16_t old = nodes[node].block;
    nodes[node].block = block;
    if (old != kNone && --members[old] == 0) free_blocks[free_count++] = old;
  }

  // The nodes just below and above `node` in the order, or kNone.
  std::int16_t below(std::int16_t node) const {
    int p = nodes[node].place + 1;
    return p < in_order ? order[p] : kNone;
  }
  std::int16_t above(std::int16_t node) const {
    int p = nodes[node].place;
    return p > 0 ? order[p - 1] : kNone;
  }

  void replace_child(std::int16_t parent, std::int16_t from, std::int16_t to) {
    if (nodes[parent].child[0] == from) {
      nodes[parent].child[0] = to;
    } else {
      nodes[parent].child[1] = to;
    }
  }

  // Trades the places of q and b in the order and in the tree.
  void exchange(std::int16_t q, std::int16_t b) {
    Node& nq = nodes[q];
    Node& nb = nodes[b];
    std::swap(order[nq.place], order[nb.place]);
    std::swap(nq.place, nb.place);
    std::int16_t pq = nq.parent;
    std::int16_t pb = nb.parent;
    if (pq == pb) {
      std::swap(nodes[pq].child[0], nodes[pq].child[1]);
      return;
    }
    replace_child(pq, q, b);
    replace_child(pb, b, q);
    nq.parent = pb;
    nb.parent = pq;
  }

  // Step A for an unseen value v with k = unseen_count > 1: the NYT leaf
  // splits into an inner node over the new NYT leaf and v's leaf.
  void split_nyt(std::int16_t v) {
    const std::int16_t z = nyt;
    const bool z_was_root = z == root;
    const std::int16_t r = above(z);
    take_unseen(v);
    const std::int16_t z2 = unseen[0];
    const std::int16_t n = static_cast<std::int16_t>(kValues + inner++);
    Node& nn = nodes[n];
    nn = Node{};
    nn.parent = nodes[z].parent;
    if (z_was_root) {
      root = n;
    } else {
      replace_child(nn.parent, z, n);
    }
    nn.child[0] = z2;
    nn.child[1] = v;
    nodes[z2].parent = n;
    nodes[v].parent = n;
    // In the order, Z', v and N take Z's place (N highest).
    const int place = nodes[z].place;
    order[place] = n;
    nn.place = static_cast<std::int16_t>(place);
    order[place + 1] = v;
    nodes[v].place = static_cast<std::int16_t>(place + 1);
    order[place + 2] = z2;
    nodes[z2].place = static_cast<std::int16_t>(place + 2);
    in_order = place + 3;
    if (z_was_root) {
      join(v, new_block(v));
      join(n, new_block(n));
    } else {
      join(n, nodes[r].weight == 1 ? nodes[r].block : new_block(n));
      join(v, nodes[n].block);
    }
    nyt = z2;
  }

  void take_unseen(std::int16_t v) {
    int i = 0;
    while (unseen[i] != v) ++i;
    std::memmove(&unseen[i], &unseen[i + 1], static_cast<std::size_t>(unseen_count - i - 1));
    --unseen_count;
    seen[v] = true;
  }

  void update(std::uint8_t value) {
    if (broken) return;
    std::int16_t q = value;
    if (!seen[value]) {
      if (unseen_count == 1) {
        // The last unseen value: the NYT leaf becomes its leaf where it is.
        std::int16_t r = above(q);
        if (r == kNone || nyt != q) {
          broken = true;
          return;
        }
        join(q, nodes[r].weight == 1 ? nodes[r].block : new_block(q));
        take_unseen(q);
        nyt = kNone;
      } else {
        split_nyt(q);
      }
    }
    for (int steps = 0; q != root; ++steps) {
      if (steps == kNodes || q == kNone) {
        broken = true;
        return;
      }
      Node& nq = nodes[q];
      if (nq.weight > 0) {
        if (nq.block == kNone) {
          broken = true;
          return;
        }
        // Swap with the block's leader.
        std::int16_t b = leader[nq.block];
        if (b != q && b != nq.parent) {
          if (b == root || b == kNone) {
            broken = true;
            return;
          }
          exchange(q, b);
          leader[nq.block] = q;
        }
        // Re-block.
        std::int16_t l = below(q);
        std::int16_t r = above(q);
        if (r == kNone) {
          broken = true;
          return;
        }
        bool r_next = r != root && nodes[r].weight == nq.weight + 1;
        if (nq.child[0] != kNone && l == nq.child[1] && nodes[nq.child[0]].weight == 0) {
          if (r_next) {
            std::int16_t block = nodes[r].block;
            join(q, block);
            join(l, block);
          }
        } else if (l != kNone && l != nyt) {
          if (nodes[l].block == nq.block) leader[nq.block] = l;
          join(q, r_next ? nodes[r].block : new_block(q));
        }
      }
      ++nq.weight;
      q = nq.parent;
    }
    ++nodes[root].weight;
  }

  // One byte from the bits, or -1 for an index past the unseen values.
  int decode(BitReader& bits) {
    // The path, from the window's bits while they last.
    std::int16_t node = root;
    bits.refill();
    std::uint64_t window = bits.window();
    int used = 0;
    for (int steps = 0; nodes[node].child[0] != kNone; ++steps) {
      if (steps == kNodes) return -1;
      if (used == BitReader::kRefilled) {
        bits.skip(used);
        bits.refill();
        window = bits.window();
        used = 0;
      }
      node = nodes[node].child[(window >> used) & 1];
      ++used;
    }
    bits.skip(used);
    if (node != nyt) return node;
    int index = static_cast<int>(bits.field(index_bits(unseen_count)));
    if (index >= unseen_count) return -1;
    return unseen[index];
  }
};

FgkModel::FgkModel() : tree_(std::make_unique<Tree>()) {}
FgkModel::FgkModel(const FgkModel& other) : tree_(std::make_unique<Tree>(*other.tree_)) {}
FgkModel& FgkModel::operator=(const FgkModel& other) {
  *tree_ = *other.tree_;
  return *this;
}
FgkModel::~FgkModel() = default;

bool FgkModel::decode(const std::uint8_t* in, std::size_t in_size, std::uint8_t* out, std::size_t out_size) {
  Tree& tree = *tree_;
  if (out_size == 0 || tree.broken) return false;
  BitReader bits(in, in_size);
  for (std::size_t done = 0; done < out_size; ++done) {
    int value = tree.decode(bits);
    if (value < 0 || bits.overrun()) return false;
    out[done] = static_cast<std::uint8_t>(value);
    tree.update(out[done]);
    if (tree.broken) return false;
  }
  return bits.at_clean_end();
}

void FgkModel::update(const std::uint8_t* bytes, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) tree_->update(bytes[i]);
}

}  // namespace ovp::vcdiff
