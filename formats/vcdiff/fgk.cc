// FGK: the adaptive Huffman coding of a VCDIFF section kind.
#include "formats/vcdiff/secondary.h"

namespace ovp::vcdiff {

struct FgkModel::Tree {};

FgkModel::FgkModel() : tree_(std::make_unique<Tree>()) {}
FgkModel::FgkModel(const FgkModel& other) : tree_(std::make_unique<Tree>(*other.tree_)) {}
FgkModel& FgkModel::operator=(const FgkModel& other) {
  *tree_ = *other.tree_;
  return *this;
}
FgkModel::~FgkModel() = default;

bool FgkModel::decode(const std::uint8_t*, std::size_t, std::uint8_t*, std::size_t) {
  return false;  // not written yet: every payload is refused
}

void FgkModel::update(const std::uint8_t*, std::size_t) {}

}  // namespace ovp::vcdiff
