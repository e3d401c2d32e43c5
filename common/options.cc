#include "common/options.h"

#include <cstring>

namespace ovp {

namespace {

const char* program_name(int argc, char* const* argv) {
  if (argc < 1 || argv[0] == nullptr) return "";
  const char* name = argv[0];
  for (const char* p = name; *p; ++p) {
    if (*p == '/') name = p + 1;
#if defined(_WIN32)
    if (*p == '\\') name = p + 1;  // a Windows path names its folders with either
#endif
  }
  return name;
}

}  // namespace

OptionParser::OptionParser(int argc, char* const* argv, const char* letters, std::FILE* diagnostics)
    : argc_(argc), argv_(argv), letters_(letters), diagnostics_(diagnostics),
      program_(program_name(argc, argv)) {}

int OptionParser::next() {
  argument_ = nullptr;

  // Start a new word: it must be "-" followed by letters, and not "--".
  if (rest_ == nullptr || *rest_ == '\0') {
    if (index_ >= argc_) return -1;
    const char* word = argv_[index_];
    if (word == nullptr || word[0] != '-' || word[1] == '\0') return -1;
    if (std::strcmp(word, "--") == 0) {
      ++index_;
      return -1;
    }
    rest_ = word + 1;
  }

  const char letter = *rest_++;
  const char* known = letter == ':' ? nullptr : std::strchr(letters_, letter);
  const bool word_done = *rest_ == '\0';
  if (known == nullptr) {
    if (word_done) ++index_;
    std::fprintf(diagnostics_, "%s: illegal option -- %c\n", program_, letter);
    return '?';
  }
  if (known[1] != ':') {
    if (word_done) ++index_;
    return letter;
  }

  // The argument: the rest of this word, or the whole next word.
  if (!word_done) {
    argument_ = rest_;
    ++index_;
  } else if (index_ + 1 < argc_) {
    argument_ = argv_[index_ + 1];
    index_ += 2;
  } else {
    ++index_;
    rest_ = nullptr;
    std::fprintf(diagnostics_, "%s: option requires an argument -- %c\n", program_, letter);
    return '?';
  }
  rest_ = nullptr;
  return letter;
}

}  // namespace ovp
