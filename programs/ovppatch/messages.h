// Every line that OVPPATCH prints of its own. The verdict on a patch is the
// one verdict's, in the words OVPINFO gives it (programs/words/), and the
// words for a file that is no patch are OVPINFO's (programs/ovpinfo/messages.h).
#ifndef OVP_PROGRAMS_OVPPATCH_MESSAGES_H_
#define OVP_PROGRAMS_OVPPATCH_MESSAGES_H_

#include "common/program.h"

namespace ovp::patcher::msg {

// print_usage shows this text for -h, for --help alone, and when parse_options counts the options
// wrong. Its letters have to agree with the option string 1:2:o:l:cd:u:frjqh in run.cc, where a
// colon marks a letter that takes an argument.
inline constexpr char kUsage[] =
    "OVPPATCH -1 <Image> -2 <Patch> [-2 <Patch> ...] [-o <Output>] : apply, in the order given\n"
    "OVPPATCH -1 <Image> -o <Output>                             : convert to another layout\n"
    "OVPPATCH -c -1 <Original> -2 <Modified> -o <Patch.bps|.ovp>  : make a patch\n"
    " -1 <Filename>      : File 1 / Image File (the Original File with -c)\n"
    " -2 <Filename>      : File 2 / Patch File (the Modified File with -c)\n"
    " -o <Filename>      : Output File (default: \"<image> (patched).<ext>\" beside the image)\n"
    " -l <z64|v64|n64>   : Layout of the Output Image\n"
    " -c                 : Create a Patch: BPS for .bps, OVP for .ovp\n"
    " -d \"<Text>\"        : Description of the Patch (with -c)\n"
    " -u <Filename>      : Also Write a BPS Patch That Undoes the Run\n"
    " -f                 : Force Patching Where the Fit Alone Is in Doubt\n"
    " -r                 : Replace an Existing Output\n"
    " -j                 : JSON Output\n"
    " -q                 : Quiet Mode\n"
    " -h, --help         : This Help\n"
    " --version          : The Version\n"
    "Exit status: 0 written, 1 refused or failed (nothing written), 2 nothing to do\n";
inline constexpr ProgramText kProgram = {
    "OVPPATCH", "Applies, converts and makes patches of every format for Nintendo 64 cartridge images\n", kUsage};

// The labels of the lines of a run: "Image       : ...".
inline constexpr char kLine[] = "%-12s: %s\n";
inline constexpr char kImage[] = "Image";
inline constexpr char kPatch[] = "Patch %zu";
inline constexpr char kLayoutLabel[] = "Layout";
inline constexpr char kOutput[] = "Output";
inline constexpr char kUndo[] = "Undo";
inline constexpr char kOriginal[] = "Original";
inline constexpr char kModified[] = "Modified";
// With twelve characters this label fills the %-12s column of kLine exactly; a longer one would
// push its colon out of line.
inline constexpr char kOriginalDigests[] = "Original z64";
inline constexpr char kModifiedDigests[] = "Modified z64";

// What the lines say.
inline constexpr char kFileShown[] = "%s, %s, %llu bytes, CRC-32 %s";  // path, layout, size, CRC-32
inline constexpr char kPatchShown[] = "%s (%s): %s";                   // path, format, verdict
inline constexpr char kDigestsShown[] = "CRC-32 %s, MD5 %s, SHA-1 %s";
inline constexpr char kAppliedInForm[] = "patch %zu applied to the %s form of your image, the result put back as %s";
inline constexpr char kConverted[] = "converted from %s to %s";
// The slots take which image, its own layout and the BigEndian layout. read_image says it only
// after a conversion, so a BigEndian input gets no such line.
inline constexpr char kMadeInForm[] = "the %s, %s, converted to %s for the patch";
// No article here or in kTheModifiedShort, because kMadeInForm already puts "the" before the slot;
// kTheModified brings its own, as kCheckFailed has none.
inline constexpr char kTheOriginal[] = "original";
inline constexpr char kTheModifiedShort[] = "modified image";
// verdict_line joins this to finished verdict words, hence the leading semicolon. A forced verdict
// gets it in place of kWaivable, never both.
inline constexpr char kForced[] = "; -f went past it";
inline constexpr char kHeldSkipped[] = "; nothing to apply, the next patch follows";
// run_make says this only after the patch, applied in memory, gave bytes equal to the modified
// image. The %llu needs the size cast to unsigned long long.
inline constexpr char kPatchWritten[] = "%s, %s patch, %llu bytes: read back and applied, it gives the modified image";
inline constexpr char kUndoWritten[] = "%s, BPS patch, %llu bytes: read back and applied, it gives the image back";

// Nothing to do (exit status 2): nothing written.
inline constexpr char kNothingToDo[] = "nothing to do: %s; nothing written\n";
inline constexpr char kHoldsEvery[] = "the image already holds every patch";
inline constexpr char kAlreadyInLayout[] = "the image is already %s";

// Refusals and failures (exit status 1): nothing written. Said on standard
// error as "OVPPATCH: <why>".
inline constexpr char kRefused[] = "OVPPATCH: %s\n";
inline constexpr char kRefusedPatch[] = "patch %zu (%s): %s";
inline constexpr char kWaivable[] = " (-f goes on past it)";
inline constexpr char kNothingWritten[] = "; nothing written";
// layout_of_word compares exactly with the extension less its dot, so ".z64" ends here as well as
// an unknown word.
inline constexpr char kBadLayout[] = "-l takes z64, v64 or n64, not \"%s\"";
inline constexpr char kNoOutputLayout[] =
    "%s: its extension names no layout (.z64, .v64, .n64): give one with -l";
inline constexpr char kNoLayoutToConvert[] = "%s is not in a layout this program knows: it cannot be converted";
// Reached with -c and no -2, or with two of them: run_make wants exactly one. With neither -2 nor
// -o, parse_options prints the usage first instead.
inline constexpr char kMakeNeedsTwo[] = "-c needs one -1 (the original) and one -2 (the modified image)";
inline constexpr char kMakeNeedsOutput[] = "-c needs -o <Patch>, ending in .bps or .ovp";
// ends_in lowers the letters first, so game.BPS passes. A name with no dot after its last slash
// gives an empty extension and is refused here.
inline constexpr char kMakeFormat[] = "%s: -c makes BPS (.bps) and OVP (.ovp) patches; the name ends in neither";
inline constexpr char kNotAnImage[] = "%s: %s";
inline constexpr char kExists[] = "%s already exists: give another -o, or -r to replace it";
inline constexpr char kIsInput[] = "%s is %s: give another -o, or -r to replace it";
inline constexpr char kTheImage[] = "the image (-1)";
inline constexpr char kAPatch[] = "a patch (-2)";
inline constexpr char kTheOriginalInput[] = "the original (-1)";
inline constexpr char kTheModifiedInput[] = "the modified image (-2)";
inline constexpr char kUndoIsOutput[] = "-u and -o name one file";
inline constexpr char kUndoNeedsApply[] = "-u goes with an apply (-1 and -2)";
inline constexpr char kCannotWrite[] = "cannot write %s: %s";
inline constexpr char kCannotPlace[] = "cannot put %s in its place: %s";
inline constexpr char kCannotClear[] = "cannot remove %s, left by an earlier run: %s";
// One message for three failures: the patch does not read, does not apply, or gives other bytes.
// run_make refuses with it before write_outputs, so no output has been placed yet.
inline constexpr char kCheckFailed[] = "%s, read back and applied in memory, does not give %s: it is not kept";
inline constexpr char kTheModified[] = "the modified image";
inline constexpr char kTheImageBack[] = "the image back";
// The default of not_a_patch, when recognize() finds neither an image, nor an unread patch, nor an
// archive.
inline constexpr char kNotAPatchRead[] = "this file is not a patch of a format this program reads";
inline constexpr char kMakeFailed[] = "the OVP patch could not be made";

}  // namespace ovp::patcher::msg

#endif  // OVP_PROGRAMS_OVPPATCH_MESSAGES_H_
