// The steps the BPS and UPS tests take alike through a format's seam
// (formats/patch.h): viewing the tests' bytes, a read followed by an apply,
// and the real image pairs beside the project.
#ifndef OVP_TESTS_FORMAT_RUN_H_
#define OVP_TESTS_FORMAT_RUN_H_

#include <filesystem>
#include <string>
#include <vector>

#include "formats/patch.h"
#include "tests/support.h"

namespace ovp::test {

inline Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline ovp::Bytes view(const Bytes& b) { return ovp::Bytes{b.data(), b.size()}; }

// The library's whole run: read, then apply.
struct Applied {
  PatchFacts facts;
  Problem problem;
  Bytes out;
};
inline Applied run(const PatchFormat& format, const Bytes& patch, const Bytes& image) {
  Applied r;
  r.facts = format.read(view(patch));
  r.problem = format.apply(r.facts, view(patch), view(image), r.out);
  return r;
}

// The real image pairs beside the project (old, new); none when the corpus
// is not there.
struct ImagePair {
  std::string name;
  Bytes old_image, new_image;
};
inline std::vector<ImagePair> corpus_pairs() {
  const std::filesystem::path corpus = CORPUS_DIR;
  std::vector<ImagePair> pairs;
  if (!std::filesystem::exists(corpus / "gbemu-old.z64")) return pairs;
  for (const char* name : {"gbemu", "snesemu", "tile"}) {
    pairs.push_back({name, read_file((corpus / (std::string(name) + "-old.z64")).string()),
                     read_file((corpus / (std::string(name) + "-new.z64")).string())});
  }
  return pairs;
}

}  // namespace ovp::test

#endif  // OVP_TESTS_FORMAT_RUN_H_
