// Command-line options by the POSIX getopt rules, as both programs read them.
//
// Several letters may stand behind one "-". A letter that takes an argument
// takes the rest of its word or, when nothing of the word is left, the whole
// next word, whatever that begins with. Parsing ends at the first word that does
// not begin with "-", at "-" alone and at "--" (which is consumed). Words are
// never reordered; what follows the end of parsing is not looked at.
#ifndef OVP_COMMON_OPTIONS_H_
#define OVP_COMMON_OPTIONS_H_

#include <cstdio>

namespace ovp {

class OptionParser {
 public:
  // `letters` lists the option letters, each that takes an argument followed by
  // ':' ("1:2:fq"). Diagnostics go to `diagnostics` (standard error by default).
  OptionParser(int argc, char* const* argv, const char* letters, std::FILE* diagnostics = stderr);

  // The next option letter; '?' after printing a diagnostic for an unknown
  // letter or a missing argument; -1 when parsing has ended.
  int next();

  // The argument of the letter that next() has just returned.
  const char* argument() const { return argument_; }

 private:
  int argc_;
  char* const* argv_;
  const char* letters_;
  std::FILE* diagnostics_;
  const char* program_;      // argv[0] without its directories
  int index_ = 1;            // word being read
  const char* rest_ = nullptr;  // letters left in that word
  const char* argument_ = nullptr;
};

}  // namespace ovp

#endif  // OVP_COMMON_OPTIONS_H_
