// The batch around the verbs: where each input's result goes, the ordered printing of the
// results and failures, and the exit status.
#include "Verbs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "Json.h"

namespace {

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The input's file name without its folder and without its last extension (a name that
// starts with its only '.' keeps it).
std::string Stem(const std::string& path) {
  const size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot != 0) name.erase(dot);
  return name;
}

std::string InFolder(const std::string& folder, const std::string& name) {
  return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

enum class Plan { Ready, UsageError, Failed };

// The file each input is written to: -o itself for one input, unless it names a folder;
// NAME.ext inside the -o folder (made when missing) otherwise.
Plan PlanOutputs(const CliOptions& o, const char* extension, std::vector<std::string>* outputs,
                 std::string* why) {
  if (o.inputs.size() == 1 && !IsFolder(o.output)) {
    outputs->push_back(o.output);
    return Plan::Ready;
  }
  std::map<std::string, std::string> takenBy;  // output name -> the input that has it
  for (const std::string& input : o.inputs) {
    const std::string name = Stem(input) + extension;
    const auto [slot, fresh] = takenBy.emplace(name, input);
    if (!fresh) {
      *why = "inputs " + slot->second + " and " + input + " would both be written to " + name;
      return Plan::UsageError;
    }
    outputs->push_back(InFolder(o.output, name));
  }
  struct stat st;
  if (stat(o.output.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) {
      *why = "-o " + o.output + " must be a folder for several inputs";
      return Plan::UsageError;
    }
  } else if (mkdir(o.output.c_str(), 0777) != 0) {
    *why = o.output + ": cannot make the output folder: " + std::strerror(errno);
    return Plan::Failed;
  }
  return Plan::Ready;
}

}  // namespace

int RunVerb(const CliOptions& options) {
  std::vector<std::string> outputs;
  const bool writes = options.verb == Verb::Render || options.verb == Verb::Export;
  if (writes) {
    std::string why;
    const Plan plan =
        PlanOutputs(options, options.verb == Verb::Render ? ".png" : ".raw", &outputs, &why);
    if (plan != Plan::Ready) {
      std::fprintf(stderr, "quorvel-cli: %s\n", why.c_str());
      return plan == Plan::UsageError ? 1 : 2;
    }
  }

  const std::vector<std::string>& inputs = options.inputs;
  const bool json = options.verb == Verb::Info && options.json;
  const bool headed = options.verb == Verb::Dump && inputs.size() > 1;
  ProgressLine progress(stderr, isatty(STDERR_FILENO) != 0);
  if (json) std::fputs("[\n", stdout);

  const auto job = [&](size_t i) -> JobOutcome {
    switch (options.verb) {
      case Verb::Info: return InfoOf(inputs[i], options);
      case Verb::Render: return RenderOne(inputs[i], outputs[i], options);
      case Verb::Export: return ExportOne(inputs[i], outputs[i], options);
      case Verb::Dump: return DumpOf(inputs[i]);
    }
    return JobOutcome{};
  };
  const auto emit = [&](size_t i, const JobOutcome& outcome) {
    std::string text = outcome.text;
    if (json) {
      if (!outcome.ok) {
        text = "  " + JsonObject().Text("file", inputs[i]).Text("error", outcome.error).Str(2);
      }
      text += i + 1 < inputs.size() ? ",\n" : "\n";
    } else if (headed && outcome.ok) {
      text = "# " + inputs[i] + "\n" + text;
    }
    if (!text.empty()) {
      // Standard output may be the same terminal: the text goes where the line was.
      progress.Clear();
      std::fputs(text.c_str(), stdout);
      std::fflush(stdout);
    }
    if (!outcome.warning.empty()) {
      progress.Print("quorvel-cli: " + inputs[i] + ": warning: " + outcome.warning + "\n");
    }
    if (!outcome.ok) progress.Print("quorvel-cli: " + inputs[i] + ": " + outcome.error + "\n");
    progress.Update(i + 1, inputs.size(), inputs[i]);
  };
  const size_t failed = RunBatch(inputs.size(), options.jobs, job, emit);
  progress.Clear();
  if (json) std::fputs("]\n", stdout);
  return failed == 0 ? 0 : 2;
}
