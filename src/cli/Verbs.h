// The four verbs of quorvel-cli, each the work for one input, and the batch around them.
#pragma once

#include <string>

#include "Batch.h"
#include "CliOptions.h"

// Runs the verb of options over all its inputs; standard output gets the verbs' text in input
// order, standard error one "quorvel-cli: FILE: cause" line per failed input, a "quorvel-cli:
// FILE: warning: ..." line per input whose load left samples over (neither changes the exit
// status) and the progress line when it is a terminal. Returns the exit status: 0 all done, 1 for a usage error found
// only now (an output name two inputs would share, a file as -o for several inputs), 2 when
// some input failed or the output folder cannot be made.
int RunVerb(const CliOptions& options);

// The work for one input. `output` is the file to write (render, export).
JobOutcome InfoOf(const std::string& path, const CliOptions& options);
JobOutcome RenderOne(const std::string& path, const std::string& output, const CliOptions& options);
JobOutcome ExportOne(const std::string& path, const std::string& output, const CliOptions& options);
JobOutcome DumpOf(const std::string& path);
