#include "Verbs.h"

JobOutcome InfoOf(const std::string&, const CliOptions&) { return {false, "", "this verb is not available yet"}; }
JobOutcome RenderOne(const std::string&, const std::string&, const CliOptions&) { return {false, "", "this verb is not available yet"}; }
JobOutcome ExportOne(const std::string&, const std::string&, const CliOptions&) { return {false, "", "this verb is not available yet"}; }
