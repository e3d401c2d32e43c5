// The one verdict (formats/verdict.h) in English, as OVPINFO and OVPPATCH
// print it; the page words the same value through its catalogues.
#ifndef OVP_PROGRAMS_WORDS_VERDICT_WORDS_H_
#define OVP_PROGRAMS_WORDS_VERDICT_WORDS_H_

#include <string>

#include "formats/patch.h"
#include "formats/verdict.h"

namespace ovp::words {

// The verdict's sentence, with what to do: "this patch applies to this image; ...".
std::string verdict_words(const PatchVerdict& v);

// The patch's integrity as the reports show it beside its facts:
// "CRC-32 matches (0A1B2C3D)", "an Adler-32 for every window", "no checksum:
// a cut download cannot always be told"; "" when there is nothing to say.
std::string integrity_words(const PatchFacts& facts);

// "a" or "an" before a format's name as it is read aloud: "an IPS", "a UPS".
const char* article(const char* name);

}  // namespace ovp::words

#endif  // OVP_PROGRAMS_WORDS_VERDICT_WORDS_H_
