// dump: the element list of one DICOM file.
#include <cstdio>
#include <vector>

#include "DicomDump.h"
#include "DicomTagReader.h"
#include "Verbs.h"

JobOutcome DumpOf(const std::string& path) {
  JobOutcome outcome;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    outcome.error = "cannot open";
    return outcome;
  }
  std::vector<uint8_t> bytes;
  uint8_t block[65536];
  for (size_t n; (n = std::fread(block, 1, sizeof block, file)) > 0;) bytes.insert(bytes.end(), block, block + n);
  std::fclose(file);
  DicomTagReader reader(bytes.data(), bytes.size());
  if (!reader.IsOpened()) {
    outcome.error = "not a DICOM file (no \"DICM\" after the 128-byte preamble)";
    return outcome;
  }
  outcome.ok = true;
  outcome.text = DumpElements(reader);
  return outcome;
}
