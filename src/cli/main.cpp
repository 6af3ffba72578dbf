// quorvel-cli: the viewer's loaders, conversions and writers from the command line.
#include <cstdio>
#include <string>
#include <vector>

#include "CliOptions.h"
#include "Platform.h"
#include "Verbs.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const ParsedCommandLine parsed = ParseCommandLine(args);
  switch (parsed.outcome) {
    case ParseOutcome::ShowHelp:
      std::fputs(parsed.helpText.c_str(), stdout);
      return 0;
    case ParseOutcome::ShowVersion:
      std::printf("quorvel-cli %s\n", CliVersion());
      return 0;
    case ParseOutcome::UsageError:
      std::fprintf(stderr, "quorvel-cli: %s\n", parsed.message.c_str());
      return 1;
    case ParseOutcome::Run:
      break;
  }
  // The engines are built for these instruction sets; without them they would crash.
  if (!CheckCpuFeatures()) {
    std::fputs("quorvel-cli: this processor lacks SSE3, SSE4.1, SSE4.2 or AVX\n", stderr);
    return 2;
  }
  return RunVerb(parsed.options);
}
