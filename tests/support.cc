#include "tests/support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace ovp::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ovp-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool file_exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

Bytes make_image(std::size_t size, std::uint32_t seed) {
  Bytes image(size);
  std::uint32_t x = seed * 2654435761u + 12345u;
  for (auto& b : image) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  const std::uint8_t signature[] = {0x80, 0x37, 0x12, 0x40};
  std::memcpy(image.data(), signature, std::min<std::size_t>(4, size));
  // Identity fields: checksum 11 22 33 44 55 66 77 88, cartridge ID "AB", country 'E'.
  const std::uint8_t checksum[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  for (std::size_t i = 0; i < 8 && 0x10 + i < size; ++i) image[0x10 + i] = checksum[i];
  const std::uint8_t tail[] = {'A', 'B', 'E', 0x00};
  for (std::size_t i = 0; i < 4 && 0x3C + i < size; ++i) image[0x3C + i] = tail[i];
  return image;
}

Bytes pair_swap(Bytes bytes) {
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
  return bytes;
}

Bytes make_front(const Front& front) {
  Bytes out(kFixedPartSize);
  encode_patch_header(front.description, out.data());
  ImageBlock block;
  block.image_format = front.image_format;
  block.identity = front.identity;
  encode_image_block(block, out.data() + kPatchHeaderSize);
  put_le32(out.data() + kPatchHeaderSize + kImageBlockSize, front.target_size);
  return out;
}

Front front_for(const Bytes& image, std::int32_t target_size) {
  const bool swapped = image.size() >= 4 && image[0] == 0x37 && image[1] == 0x80;
  const Bytes be = swapped ? pair_swap(image) : image;
  Front front;
  front.image_format = swapped ? kFormatPairSwapped : kFormatBigEndian;
  std::memcpy(front.identity.cartridge_id, &be[0x3C], 2);
  front.identity.country_code = be[0x3E];
  std::memcpy(front.identity.checksum, &be[0x10], 8);
  front.target_size = target_size;
  return front;
}

void add_data_record(Bytes& patch, std::int32_t offset, const Bytes& data) {
  std::uint8_t head[5];
  put_le32(head, offset);
  head[4] = static_cast<std::uint8_t>(data.size());
  patch.insert(patch.end(), head, head + 5);
  patch.insert(patch.end(), data.begin(), data.end());
}

void add_fill_record(Bytes& patch, std::int32_t offset, std::uint8_t fill, std::uint8_t repeat) {
  std::uint8_t rec[7];
  put_le32(rec, offset);
  rec[4] = 0;
  rec[5] = fill;
  rec[6] = repeat;
  patch.insert(patch.end(), rec, rec + 7);
}

Outcome run_program(const std::string& program, const std::vector<std::string>& args,
                const std::string& cwd, long file_size_limit) {
  int out_pipe[2], err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int null_in = ::open("/dev/null", O_RDONLY);
    ::dup2(null_in, 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    if (file_size_limit >= 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {static_cast<rlim_t>(file_size_limit), static_cast<rlim_t>(file_size_limit)};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);

  Outcome run;
  struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_count = 2;
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

std::string banner(const std::string& program) {
  if (program == "OVPMAKE")
    return "\nOVPMAKE v0.1 (BETA) Build 980709\nMakes patches for Nintendo 64 cartridge images\n\n";
  return "\nOVPFIX v0.1 (BETA) Build 980709\nApplies patches to Nintendo 64 cartridge images\n\n";
}

}  // namespace ovp::test
