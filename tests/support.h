// What the tests share: a scratch folder per test, files as byte strings,
// small images and patches made on the spot, and runners for the programs:
// built, or their entry points in this process.
#ifndef OVP_TESTS_SUPPORT_H_
#define OVP_TESTS_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "formats/ovp/ovp_format.h"

namespace ovp::test {

using Bytes = std::vector<std::uint8_t>;

// A fresh folder, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& root() const { return dir_; }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

// Numbers that look random, the same for the same seed.
struct Rng {
  std::uint32_t s;
  std::uint32_t next() { return s = s * 1664525u + 1013904223u; }
  std::size_t below(std::size_t n) { return (next() >> 8) % n; }
};

// The step of the byte generator below: x = x * 1103515245 + 12345 (mod 2^32),
// the new x returned.
inline std::uint32_t lcg_step(std::uint32_t& x) { return x = x * 1103515245u + 12345u; }

// `size` bytes, byte i the top byte of x_(i+1), where x_0 = `seed` and
// x_(i+1) = lcg_step(x_i): from seed 1, the synthetic image whose boot
// checksums the cartridge notes give.
Bytes lcg_bytes(std::size_t size, std::uint32_t seed);

// `bytes` with the byte at `at` set to `value`; `bytes` cut to `size`.
Bytes with_byte(Bytes bytes, std::size_t at, std::uint8_t value);
Bytes cut(Bytes bytes, std::size_t size);

void write_file(const std::string& path, const Bytes& bytes);
Bytes read_file(const std::string& path);
bool file_exists(const std::string& path);

// A BigEndian image of `size` bytes (at least 4): the signature, a cartridge
// header with recognisable identity fields, then bytes made from `seed`.
Bytes make_image(std::size_t size, std::uint32_t seed = 1);

// The pair swap: bytes 2k and 2k+1 exchanged (a last odd byte stays).
Bytes pair_swap(Bytes bytes);
// Little-endian 32-bit words: bytes 4k..4k+3 reversed (the bytes after the
// last whole word stay).
Bytes word_swap(Bytes bytes);

// The fixed front of a patch, with the fields as given.
struct Front {
  std::string description;
  std::uint8_t image_format = kFormatBigEndian;
  ImageIdentity identity;
  std::int32_t target_size = 0;
};
Bytes make_front(const Front& front);
// The front that fits a BigEndian or PairSwapped image as it stands.
Front front_for(const Bytes& image, std::int32_t target_size);
// The fixed front that fits `image`, its own size as the TargetSize and
// "Test" as the description, edited as asked.
Bytes test_front(const Bytes& image, const std::function<void(Front&)>& edit = {});
// The patch of two records the end-to-end tests share (1 2 3 at 100, ten 'Z'
// at 500) behind test_front(image), and the image it makes of `image`.
Bytes two_record_patch(const Bytes& image);
Bytes two_records_applied(Bytes image);
void add_data_record(Bytes& patch, std::int32_t offset, const Bytes& data);
void add_fill_record(Bytes& patch, std::int32_t offset, std::uint8_t fill, std::uint8_t repeat);

// A finished run of a program.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `program` (process.cc, POSIX only) in the folder `cwd` with `args` (argv[0] is the program's own
// path), no standard input, and optionally a file-size limit. SIGXFSZ keeps its default action
// (the end of the process), so a program that reports a write over the limit ignores it itself.
Outcome run_process(const std::string& program, const std::vector<std::string>& args,
                const std::string& cwd, long file_size_limit = -1);

// As run_process, but a run by root gives up root first and runs as the user
// "nobody", so that the file rights it meets are those a user meets: the
// program, `cwd` and what it reads must be open to every user.
Outcome run_process_as_user(const std::string& program, const std::vector<std::string>& args,
                            const std::string& cwd);
// run_process_as_user on a copy of `program` made in `dir` (opened to every
// user first), so that a build folder other users may not enter does not
// stand in the way.
Outcome run_copy_as_user(const std::string& program, const std::vector<std::string>& args, const TempDir& dir);

// Runs the built OVPFIX (process.cc) in `dir` on copies of `image` and `patch`, written there as
// "img" and "p": `flags`, then -1 img -2 p.
Outcome fix(const Bytes& image, const Bytes& patch, const TempDir& dir, std::vector<std::string> flags = {"-q"},
            long file_size_limit = -1);

// Starts `program` as run_process does, with all three standard streams on /dev/null, and
// returns its process id at once; wait_program waits for it to end and gives its status as
// run_process does (128 + the signal for a killed one).
int start_program(const std::string& program, const std::vector<std::string>& args, const std::string& cwd);
int wait_program(int pid);

// Runs a program's entry point (creator::run, applier::run) in this process, so that the
// platform layer's faults and hooks reach it: `args` is its command line, argv[0] first. Its
// standard output and standard error are caught, by their file descriptors.
Outcome run_in_process(int (*entry)(int, char* const*), std::vector<std::string> args);

// The value of the first `key` in OVPINFO's JSON, as written on its line
// (a string keeps its quotes), the comma after it dropped; "<none>" when the
// key is not there.
std::string json_value(const std::string& json, const std::string& key);

// xdelta3, the yardstick the VCDIFF tests make and read patches with: its
// path when it is on PATH, else "". xdelta3_missing() is "" when it is there,
// else the one message the tests give without it.
std::string xdelta3_path();
std::string xdelta3_missing();
// Whether a missing xdelta3 fails the test instead of skipping it: when the
// environment sets OVP_NEED_XDELTA3 (CI does, so that it never skips).
bool xdelta3_required();

// At the top of a test that runs xdelta3 (gtest at the place of use): without
// it the test is skipped, or fails where xdelta3_required().
#define OVP_NEED_XDELTA3()                                                     \
  do {                                                                         \
    const std::string ovp_xdelta3_missing = ::ovp::test::xdelta3_missing();    \
    if (!ovp_xdelta3_missing.empty()) {                                        \
      if (::ovp::test::xdelta3_required()) FAIL() << ovp_xdelta3_missing;      \
      GTEST_SKIP() << ovp_xdelta3_missing;                                     \
    }                                                                          \
  } while (false)

// The banner each program prints (OVPMAKE, OVPFIX, OVPINFO): an empty line,
// the title line, the second line, an empty line.
std::string banner(const std::string& program);

}  // namespace ovp::test

#endif  // OVP_TESTS_SUPPORT_H_
