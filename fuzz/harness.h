// What both fuzz targets share: a scratch folder on a memory file system, the
// programs' standard output caught in a file, and runs of the programs'
// entry points in-process.
#ifndef OVP_FUZZ_HARNESS_H_
#define OVP_FUZZ_HARNESS_H_

#include <string>
#include <vector>

#include "tests/support.h"

namespace ovp::fuzz {

using test::Bytes;

// The scratch folder, made once per process.
const std::string& scratch();

// Runs `entry` with `args` (argv[0] first) and returns its status; `out`
// receives what it printed on standard output.
int run_in_process(int (*entry)(int, char* const*), std::vector<std::string> args, std::string* out);

}  // namespace ovp::fuzz

#endif  // OVP_FUZZ_HARNESS_H_
