// What both fuzz targets share: a scratch folder on a memory file system.
#ifndef OVP_FUZZ_HARNESS_H_
#define OVP_FUZZ_HARNESS_H_

#include <string>

#include "tests/support.h"

namespace ovp::fuzz {

using test::Bytes;

// The scratch folder, made once per process.
const std::string& scratch();

}  // namespace ovp::fuzz

#endif  // OVP_FUZZ_HARNESS_H_
