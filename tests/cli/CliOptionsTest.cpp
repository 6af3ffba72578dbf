// The command line: what each argument list parses to, and every usage error with its text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CliOptions.h"

namespace {

using Args = std::vector<std::string>;

// Parses arguments that are expected to be valid. The check is not fatal, so a rejected list
// reports its message and the caller still goes on to compare the options.
CliOptions Parsed(const Args& args) {
  const ParsedCommandLine parsed = ParseCommandLine(args);
  EXPECT_EQ(parsed.outcome, ParseOutcome::Run) << parsed.message;
  return parsed.options;
}

// Gives only what render requires, an input and -o, so every other value checked here comes from
// the defaults.
TEST(CliOptions, DefaultsAreTheWindowsDefaults) {
  const CliOptions o = Parsed({"render", "a.raw", "-o", "a.png"});
  EXPECT_EQ(o.verb, Verb::Render);
  EXPECT_EQ(o.inputs, Args{"a.raw"});
  EXPECT_EQ(o.output, "a.png");
  EXPECT_EQ(o.rawHeight, 3072u);
  EXPECT_FALSE(o.swap);
  EXPECT_FALSE(o.singleByte);
  EXPECT_EQ(o.window, WindowChoice::Initial);
  // Empty means that neither --invert nor --no-invert was given, which is distinct from an
  // explicit false.
  EXPECT_FALSE(o.invert.has_value());
  EXPECT_EQ(o.zoom, 1.0);
  EXPECT_EQ(o.resizeMethod, 0);
  EXPECT_EQ(o.jobs, 1u);
}

// The first list puts values in separate arguments and the inputs last. The second joins values
// with an equals sign or directly, as in -j4, writes the kernel in capitals and places inputs on
// both sides of the options. Both must produce the same result, with the inputs in their given
// order.
TEST(CliOptions, EveryRenderOptionInEitherSpelling) {
  for (const Args& args :
       {Args{"render", "--height", "800", "--swap", "--single-byte", "--window", "10:4000",
             "--no-invert", "--zoom", "0.5", "--kernel", "lanczos3", "-j", "4", "-o", "x",
             "a.raw", "b.raw"},
        Args{"render", "a.raw", "--height=800", "--swap", "--single-byte", "--window=10:4000",
             "--no-invert", "--zoom=0.5", "--kernel=LANCZOS3", "-j4", "--output=x", "b.raw"}}) {
    const CliOptions o = Parsed(args);
    EXPECT_EQ(o.inputs, (Args{"a.raw", "b.raw"}));
    EXPECT_EQ(o.output, "x");
    EXPECT_EQ(o.rawHeight, 800u);
    EXPECT_TRUE(o.swap);
    EXPECT_TRUE(o.singleByte);
    EXPECT_EQ(o.window, WindowChoice::Levels);
    EXPECT_EQ(o.low, 10);
    EXPECT_EQ(o.high, 4000);
    // An empty optional does not equal false, so this also proves that the option was recorded.
    EXPECT_EQ(o.invert, false);
    EXPECT_EQ(o.zoom, 0.5);
    EXPECT_EQ(o.resizeMethod, 3);
    EXPECT_EQ(o.jobs, 4u);
  }
}

// Covers the options describing a raw file's layout, first all given and then mostly left out, so
// that explicit values can be told from defaults.
TEST(CliOptions, RawLayoutsAndFrames) {
  const CliOptions given =
      Parsed({"export", "--width", "640", "--height=512", "--offset", "4096", "--sample", "f32",
              "--big-endian", "--frames", "0", "--frame", "all", "a.raw", "-o", "b.raw"});
  EXPECT_EQ(given.rawWidth, 640u);
  EXPECT_EQ(given.rawHeight, 512u);
  // Separate from the height itself, because a height of 3072 could be either the default or an
  // explicit choice.
  EXPECT_TRUE(given.rawHeightGiven);
  EXPECT_EQ(given.rawOffset, 4096u);
  EXPECT_EQ(given.rawSample, SampleType::F32);
  // --big-endian sets the same flag as --swap.
  EXPECT_TRUE(given.swap);
  // Zero is kept as given; it stands for as many frames as the file holds, while the default is 1.
  EXPECT_EQ(given.rawFrames, 0u);
  EXPECT_EQ(given.frame, kAllFrames);
  const CliOptions plain = Parsed({"info", "--frame", "3", "--single-byte", "a.raw"});
  EXPECT_EQ(plain.rawWidth, 0u);
  EXPECT_FALSE(plain.rawHeightGiven);
  EXPECT_EQ(plain.rawOffset, 0u);
  // --single-byte sets its own flag and leaves the sample type empty, so the two remain
  // distinguishable.
  EXPECT_FALSE(plain.rawSample.has_value());
  EXPECT_TRUE(plain.singleByte);
  EXPECT_EQ(plain.rawFrames, 1u);
  EXPECT_EQ(plain.frame, 3u);
  EXPECT_EQ(Parsed({"info", "a.raw"}).frame, 1u);
}

TEST(CliOptions, NamedWindowsKernelsAndTheLastInvertWins) {
  EXPECT_EQ(Parsed({"render", "a", "-o", "b", "--window", "auto"}).window, WindowChoice::Auto);
  EXPECT_EQ(Parsed({"render", "a", "-o", "b", "--window", "full"}).window, WindowChoice::Full);
  const char* const kernels[] = {"nearest", "bilinear", "bicubic", "lanczos3"};
  // The position in the list is the expected method number, so reordering the names would break
  // the test.
  for (int m = 0; m < 4; ++m)
    EXPECT_EQ(Parsed({"export", "a", "-o", "b", "--kernel", kernels[m]}).resizeMethod, m);
  // The reverse of the order that would leave inversion off: the later option replaces the earlier
  // one.
  EXPECT_EQ(Parsed({"render", "a", "-o", "b", "--no-invert", "--invert"}).invert, true);
}

// Both names start with a dash and would be read as options without the separator; after it they
// are plain inputs.
TEST(CliOptions, DoubleDashEndsTheOptions) {
  const CliOptions o = Parsed({"dump", "--", "--json", "-x"});
  EXPECT_EQ(o.inputs, (Args{"--json", "-x"}));
}

TEST(CliOptions, HelpAndVersion) {
  for (const Args& args : {Args{"--help"}, Args{"-h"}, Args{"help"}}) {
    const ParsedCommandLine parsed = ParseCommandLine(args);
    EXPECT_EQ(parsed.outcome, ParseOutcome::ShowHelp);
    // The general help is recognised by its list of verbs, whichever of the three forms asked for
    // it.
    EXPECT_NE(parsed.helpText.find("Verbs:"), std::string::npos);
  }
  // Every verb has its own help, also without any input.
  for (const char* verb : {"info", "render", "export", "dump"}) {
    // The last form has an input but no -o, which render and export otherwise demand, so a help
    // request takes precedence over that usage error.
    for (const Args& args : {Args{verb, "--help"}, Args{"help", verb}, Args{verb, "x", "-h"}}) {
      const ParsedCommandLine parsed = ParseCommandLine(args);
      EXPECT_EQ(parsed.outcome, ParseOutcome::ShowHelp) << verb;
      // Searching backwards from position 0 can match only at the start, so this tests that the
      // help begins with the verb's usage line.
      EXPECT_EQ(parsed.helpText.rfind(std::string("Usage: quorvel-cli ") + verb, 0), 0u) << verb;
    }
  }
  EXPECT_EQ(ParseCommandLine({"--version"}).outcome, ParseOutcome::ShowVersion);
  // The exact text is pinned, so a version change has to be made here as well.
  EXPECT_STREQ(CliVersion(), "0.7.12.232");
}

// One rejected command line and the complete message expected for it.
struct UsageCase {
  Args args;
  const char* message;
};

// Messages are compared whole, so any rewording in the parser needs the same change in this table.
// Where a value is rejected, the message quotes it as typed.
TEST(CliOptions, UsageErrorsNameTheCause) {
  // Several rows sit on a boundary. 2147483648 is one more than the largest row count, 4294967296
  // is 2 to the 32nd and 18446744073709551616 is 2 to the 64th, so an overflowing number must be
  // refused rather than wrapped. 1e300 and 1e-300 are finite, nonzero doubles and are still
  // refused as zooms. The window 5:5 shows that LOW must be strictly below HIGH. In --height -5
  // the dash does not make the value an option, and an empty -o value counts as given but is
  // refused with its own message.
  const UsageCase cases[] = {
      {{}, "no verb given; try 'quorvel-cli --help'"},
      {{"show", "a"}, "no verb 'show'; the verbs are info, render, export, dump"},
      {{"help", "show"}, "no verb 'show'; the verbs are info, render, export, dump"},
      {{"info"}, "info needs at least one input file"},
      {{"render", "a.raw"}, "render needs -o OUT (a file for one input, a folder for several)"},
      {{"export", "a.raw", "-o"}, "option '-o' needs a value"},
      {{"info", "--frobnicate", "a"}, "unknown option '--frobnicate' for info"},
      {{"info", "-x", "a"}, "unknown option '-x' for info"},
      {{"info", "--zoom", "2", "a"}, "option '--zoom' does not apply to info"},
      {{"dump", "--height", "2", "a"}, "option '--height' does not apply to dump"},
      {{"export", "--window", "auto", "a", "-o", "b"},
       "option '--window' does not apply to export"},
      {{"render", "--json", "a", "-o", "b"}, "option '--json' does not apply to render"},
      {{"info", "--swap=1", "a"}, "option '--swap=1' takes no value"},
      {{"info", "--height", "0", "a"},
       "--height needs a whole number of rows from 1 to 2147483647, not '0'"},
      {{"info", "--height", "-5", "a"},
       "--height needs a whole number of rows from 1 to 2147483647, not '-5'"},
      {{"info", "--height", "12x", "a"},
       "--height needs a whole number of rows from 1 to 2147483647, not '12x'"},
      {{"info", "--height", "2147483648", "a"},
       "--height needs a whole number of rows from 1 to 2147483647, not '2147483648'"},
      {{"info", "-j", "0", "a"}, "-j needs a number of jobs from 1 to 1024, not '0'"},
      {{"info", "-jx", "a"}, "-j needs a number of jobs from 1 to 1024, not 'x'"},
      {{"render", "--zoom", "0", "a", "-o", "b"}, "--zoom needs a positive number, not '0'"},
      {{"render", "--zoom", "-1", "a", "-o", "b"}, "--zoom needs a positive number, not '-1'"},
      {{"render", "--zoom", "nan", "a", "-o", "b"}, "--zoom needs a positive number, not 'nan'"},
      {{"render", "--zoom", "1e300", "a", "-o", "b"},
       "--zoom needs a positive number, not '1e300'"},
      {{"render", "--zoom", "1e-300", "a", "-o", "b"},
       "--zoom needs a positive number, not '1e-300'"},
      {{"render", "--kernel", "spline", "a", "-o", "b"},
       "--kernel is one of nearest, bilinear, bicubic, lanczos3, not 'spline'"},
      {{"render", "--window", "4000:10", "a", "-o", "b"},
       "--window is auto, full or LOW:HIGH with levels 0..65535 and LOW below HIGH, not '4000:10'"},
      {{"render", "--window", "5:5", "a", "-o", "b"},
       "--window is auto, full or LOW:HIGH with levels 0..65535 and LOW below HIGH, not '5:5'"},
      {{"render", "--window", "0:65536", "a", "-o", "b"},
       "--window is auto, full or LOW:HIGH with levels 0..65535 and LOW below HIGH, not '0:65536'"},
      {{"render", "--window", "mid", "a", "-o", "b"},
       "--window is auto, full or LOW:HIGH with levels 0..65535 and LOW below HIGH, not 'mid'"},
      {{"render", "-o", "", "a"}, "-o needs a file or folder name"},
      {{"info", "--width", "0", "a"},
       "--width needs a whole number of columns from 1 to 2147483647, not '0'"},
      {{"info", "--offset", "1k", "a"}, "--offset needs a whole number of header bytes, not '1k'"},
      {{"info", "--offset", "18446744073709551616", "a"},
       "--offset needs a whole number of header bytes, not '18446744073709551616'"},
      {{"info", "--sample", "float", "a"},
       "--sample is one of u8, u16, i16, u32, i32, f32, f64, not 'float'"},
      {{"info", "--frames", "4294967296", "a"},
       "--frames needs a whole number of frames (0: as many as the file holds), not "
       "'4294967296'"},
      {{"info", "--frame", "all", "a"},
       "--frame all applies to render and export; info takes one frame number"},
      {{"info", "--frame", "0", "a"}, "--frame needs a frame number from 1, not '0'"},
      {{"export", "--frame", "first", "a", "-o", "b"},
       "--frame needs a frame number from 1 or all, not 'first'"},
      {{"info", "--sample", "f32", "--single-byte", "a"}, "--single-byte and --sample f32 disagree"},
      {{"dump", "--frame", "2", "a"}, "option '--frame' does not apply to dump"},
  };
  // Neither check is fatal, so one failing row does not hide the rest; the expected message is
  // printed with the outcome to identify the row.
  for (const UsageCase& c : cases) {
    const ParsedCommandLine parsed = ParseCommandLine(c.args);
    EXPECT_EQ(parsed.outcome, ParseOutcome::UsageError) << c.message;
    EXPECT_EQ(parsed.message, c.message);
  }
}

}  // namespace
