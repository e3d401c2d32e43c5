#include "common/options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace ovp {
namespace {

// Parses `words` with "1:2:fq" and tells what the parser returned, one entry
// per call: the letter and its argument, "?" for an error, and what it printed.
struct Parsed {
  std::string calls;
  std::string diagnostics;
};

Parsed parse(std::vector<std::string> words, const char* letters = "1:2:fq") {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::FILE* diag = std::tmpfile();
  OptionParser parser(static_cast<int>(words.size()), argv.data(), letters, diag);
  Parsed p;
  for (int c; (c = parser.next()) != -1;) {
    p.calls += static_cast<char>(c);
    if (parser.argument()) p.calls += std::string("=") + parser.argument();
    p.calls += ' ';
    if (c == '?') break;  // the programs stop at the first error
  }
  std::rewind(diag);
  for (int c; (c = std::fgetc(diag)) != EOF;) p.diagnostics += static_cast<char>(c);
  std::fclose(diag);
  return p;
}

TEST(OptionParser, FollowsPosixGetopt) {
  struct Case {
    std::vector<std::string> words;
    std::string calls;
    std::string diagnostics;
  } cases[] = {
      {{"OVPFIX"}, "", ""},
      {{"OVPFIX", "-1", "a", "-2", "b"}, "1=a 2=b ", ""},
      {{"OVPFIX", "-1a", "-2b"}, "1=a 2=b ", ""},                      // argument in the same word
      {{"OVPFIX", "-fq1", "a"}, "f q 1=a ", ""},                      // grouped letters
      {{"OVPFIX", "-qf2b"}, "q f 2=b ", ""},
      {{"OVPFIX", "-1", "-2", "b"}, "1=-2 ", ""},                      // the next word, whatever it is
      {{"OVPFIX", "-1", "--"}, "1=-- ", ""},
      {{"OVPFIX", "file", "-1", "a"}, "", ""},                          // a plain word ends parsing
      {{"OVPFIX", "-1", "a", "b", "-2", "c"}, "1=a ", ""},             // and nothing is reordered
      {{"OVPFIX", "-", "-1", "a"}, "", ""},
      {{"OVPFIX", "--", "-1", "a"}, "", ""},
      {{"OVPFIX", "-1", "a", "-1", "b"}, "1=a 1=b ", ""},              // a repeat is read again
      {{"OVPFIX", "-x", "-1", "a"}, "? ", "OVPFIX: illegal option -- x\n"},
      {{"OVPFIX", "-qx"}, "q ? ", "OVPFIX: illegal option -- x\n"},
      {{"OVPFIX", "-:"}, "? ", "OVPFIX: illegal option -- :\n"},       // ':' is no letter
      {{"/usr/local/bin/OVPFIX", "-1"}, "? ", "OVPFIX: option requires an argument -- 1\n"},
      {{"./x/OVPFIX", "-q2"}, "q ? ", "OVPFIX: option requires an argument -- 2\n"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& w : c.words) line += w + " ";
    SCOPED_TRACE(line);
    const Parsed p = parse(c.words);
    EXPECT_EQ(p.calls, c.calls);
    EXPECT_EQ(p.diagnostics, c.diagnostics);
  }
}

TEST(OptionParser, ContinuesAfterAnErrorWhenAsked) {
  // The parser itself keeps going; only the programs stop at the first '?'.
  std::vector<std::string> words = {"P", "-xq", "-1", "a"};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  std::FILE* null = std::tmpfile();
  OptionParser parser(static_cast<int>(argv.size()), argv.data(), "1:q", null);
  EXPECT_EQ(parser.next(), '?');
  EXPECT_EQ(parser.next(), 'q');
  EXPECT_EQ(parser.next(), '1');
  EXPECT_STREQ(parser.argument(), "a");
  EXPECT_EQ(parser.next(), -1);
  std::fclose(null);
}

}  // namespace
}  // namespace ovp
