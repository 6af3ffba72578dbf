// The command line: what each argument list parses to, and every usage error with its text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CliOptions.h"

namespace {

using Args = std::vector<std::string>;

CliOptions Parsed(const Args& args) {
  const ParsedCommandLine parsed = ParseCommandLine(args);
  EXPECT_EQ(parsed.outcome, ParseOutcome::Run) << parsed.message;
  return parsed.options;
}

TEST(CliOptions, DefaultsAreTheWindowsDefaults) {
  const CliOptions o = Parsed({"render", "a.raw", "-o", "a.png"});
  EXPECT_EQ(o.verb, Verb::Render);
  EXPECT_EQ(o.inputs, Args{"a.raw"});
  EXPECT_EQ(o.output, "a.png");
  EXPECT_EQ(o.rawHeight, 3072u);
  EXPECT_FALSE(o.swap);
  EXPECT_FALSE(o.singleByte);
  EXPECT_EQ(o.window, WindowChoice::Initial);
  EXPECT_FALSE(o.invert.has_value());
  EXPECT_EQ(o.zoom, 1.0);
  EXPECT_EQ(o.resizeMethod, 0);
  EXPECT_EQ(o.jobs, 1u);
}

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
    EXPECT_EQ(o.invert, false);
    EXPECT_EQ(o.zoom, 0.5);
    EXPECT_EQ(o.resizeMethod, 3);
    EXPECT_EQ(o.jobs, 4u);
  }
}

TEST(CliOptions, NamedWindowsKernelsAndTheLastInvertWins) {
  EXPECT_EQ(Parsed({"render", "a", "-o", "b", "--window", "auto"}).window, WindowChoice::Auto);
  EXPECT_EQ(Parsed({"render", "a", "-o", "b", "--window", "full"}).window, WindowChoice::Full);
  const char* const kernels[] = {"nearest", "bilinear", "bicubic", "lanczos3"};
  for (int m = 0; m < 4; ++m)
    EXPECT_EQ(Parsed({"export", "a", "-o", "b", "--kernel", kernels[m]}).resizeMethod, m);
  EXPECT_EQ(Parsed({"render", "a", "-o", "b", "--no-invert", "--invert"}).invert, true);
}

TEST(CliOptions, MeasurementOptions) {
  const CliOptions stats =
      Parsed({"stats", "a.dcm", "--roi", "-5,10,20,30", "--roi=1,2,3,4,ellipse", "--roi",
              "0,0,1,1,rectangle", "--cnr", "--srb", "130", "--frame", "3", "--pixel-spacing",
              "0.25", "--json"});
  ASSERT_EQ(stats.regions.size(), 3u);
  EXPECT_EQ(stats.regions[0].shape, RoiShape::Rectangle);
  EXPECT_EQ(stats.regions[0].x, -5);
  EXPECT_EQ(stats.regions[0].y, 10);
  EXPECT_EQ(stats.regions[0].width, 20u);
  EXPECT_EQ(stats.regions[0].height, 30u);
  EXPECT_EQ(stats.regions[1].shape, RoiShape::Ellipse);
  EXPECT_EQ(stats.regions[2].shape, RoiShape::Rectangle);
  EXPECT_TRUE(stats.cnr);
  EXPECT_EQ(stats.srbUm, 130.0);
  EXPECT_EQ(stats.frame, 3u);
  EXPECT_EQ(stats.pixelSpacing.xMm, 0.25);
  EXPECT_EQ(stats.pixelSpacing.yMm, 0.25);
  EXPECT_TRUE(stats.json);

  const CliOptions profile = Parsed(
      {"profile", "a.raw", "--line", "1.5,-2,30,40e0", "--width", "5", "--pixel-spacing",
       "0.1,0.2", "-o", "p.csv"});
  ASSERT_TRUE(profile.line.has_value());
  EXPECT_EQ(profile.line->x1, 1.5);
  EXPECT_EQ(profile.line->y1, -2.0);
  EXPECT_EQ(profile.line->x2, 30.0);
  EXPECT_EQ(profile.line->y2, 40.0);
  EXPECT_EQ(profile.lineWidth, 5u);
  EXPECT_EQ(profile.pixelSpacing.xMm, 0.1);
  EXPECT_EQ(profile.pixelSpacing.yMm, 0.2);
  EXPECT_EQ(profile.output, "p.csv");
  EXPECT_EQ(Parsed({"profile", "a", "--line", "0,0,1,1"}).frame, 1u);
  EXPECT_FALSE(Parsed({"profile", "a", "--line", "0,0,1,1"}).pixelSpacing.known());
}

TEST(CliOptions, DoubleDashEndsTheOptions) {
  const CliOptions o = Parsed({"dump", "--", "--json", "-x"});
  EXPECT_EQ(o.inputs, (Args{"--json", "-x"}));
}

TEST(CliOptions, HelpAndVersion) {
  for (const Args& args : {Args{"--help"}, Args{"-h"}, Args{"help"}}) {
    const ParsedCommandLine parsed = ParseCommandLine(args);
    EXPECT_EQ(parsed.outcome, ParseOutcome::ShowHelp);
    EXPECT_NE(parsed.helpText.find("Verbs:"), std::string::npos);
  }
  // Every verb has its own help, also without any input.
  for (const char* verb : {"info", "render", "export", "dump", "stats", "profile"}) {
    for (const Args& args : {Args{verb, "--help"}, Args{"help", verb}, Args{verb, "x", "-h"}}) {
      const ParsedCommandLine parsed = ParseCommandLine(args);
      EXPECT_EQ(parsed.outcome, ParseOutcome::ShowHelp) << verb;
      EXPECT_EQ(parsed.helpText.rfind(std::string("Usage: quorvel-cli ") + verb, 0), 0u) << verb;
    }
  }
  EXPECT_EQ(ParseCommandLine({"--version"}).outcome, ParseOutcome::ShowVersion);
  EXPECT_STREQ(CliVersion(), "0.7.12.232");
}

struct UsageCase {
  Args args;
  const char* message;
};

TEST(CliOptions, UsageErrorsNameTheCause) {
  const UsageCase cases[] = {
      {{}, "no verb given; try 'quorvel-cli --help'"},
      {{"show", "a"}, "no verb 'show'; the verbs are info, render, export, dump, stats, profile"},
      {{"help", "show"}, "no verb 'show'; the verbs are info, render, export, dump, stats, profile"},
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
      {{"stats", "a"}, "stats needs at least one --roi X,Y,W,H"},
      {{"stats", "a", "--roi", "1,2,3,4", "--cnr"},
       "--cnr needs two regions: --roi for the region, then --roi for its background"},
      {{"stats", "a", "--roi", "1,2,3"},
       "--roi is X,Y,W,H or X,Y,W,H,ellipse in whole pixels with W and H from 1, not '1,2,3'"},
      {{"stats", "a", "--roi", "1,2,0,4"},
       "--roi is X,Y,W,H or X,Y,W,H,ellipse in whole pixels with W and H from 1, not '1,2,0,4'"},
      {{"stats", "a", "--roi", "1.5,2,3,4"},
       "--roi is X,Y,W,H or X,Y,W,H,ellipse in whole pixels with W and H from 1, not '1.5,2,3,4'"},
      {{"stats", "a", "--roi", "1,2,3,4,circle"},
       "--roi is X,Y,W,H or X,Y,W,H,ellipse in whole pixels with W and H from 1, not "
       "'1,2,3,4,circle'"},
      {{"stats", "a", "--roi", "1,2,3,4", "--srb", "0"},
       "--srb needs the basic spatial resolution in micrometres, a positive number, not '0'"},
      {{"stats", "a", "--roi", "1,2,3,4", "--frame", "0"},
       "--frame needs a frame number from 1, not '0'"},
      {{"stats", "a", "--roi", "1,2,3,4", "--pixel-spacing", "0.1,-1"},
       "--pixel-spacing is MM or MM,MM: a pixel's width and height in millimetres, positive, "
       "not '0.1,-1'"},
      {{"stats", "a", "--roi", "1,2,3,4", "--pixel-spacing", "0.1,0.1,0.1"},
       "--pixel-spacing is MM or MM,MM: a pixel's width and height in millimetres, positive, "
       "not '0.1,0.1,0.1'"},
      {{"stats", "a", "--roi", "1,2,3,4", "--line", "1,2,3,4"},
       "option '--line' does not apply to stats"},
      {{"profile", "a"}, "profile needs --line X1,Y1,X2,Y2"},
      {{"profile", "a", "--line", "1,2,3"}, "--line is X1,Y1,X2,Y2 in pixels, not '1,2,3'"},
      {{"profile", "a", "--line", "1,2,3,inf"}, "--line is X1,Y1,X2,Y2 in pixels, not '1,2,3,inf'"},
      {{"profile", "a", "--line", "1,2,1,2.0"},
       "--line needs two different points, not '1,2,1,2.0'"},
      {{"profile", "a", "--line", "1,2,3,4", "--width", "0"},
       "--width needs a whole number of pixels from 1 to 65535, not '0'"},
      {{"profile", "a", "--line", "1,2,3,4", "--json"}, "option '--json' does not apply to profile"},
  };
  for (const UsageCase& c : cases) {
    const ParsedCommandLine parsed = ParseCommandLine(c.args);
    EXPECT_EQ(parsed.outcome, ParseOutcome::UsageError) << c.message;
    EXPECT_EQ(parsed.message, c.message);
  }
}

}  // namespace
