// dump: the element list of one DICOM file.
#include <vector>

#include "DicomDump.h"
#include "Imaging.h"
#include "Verbs.h"

// Reads the whole file into memory, then lists it into outcome.text. A failed read or a file that
// is not DICOM returns early with only the error set.
JobOutcome DumpOf(const std::string& path) {
  JobOutcome outcome;
  std::vector<uint8_t> bytes;
  const LoadResult read = ReadWholeFile(path, &bytes);
  if (!read.ok()) {
    outcome.error = LoadFailureText(read);
    return outcome;
  }
  if (!DumpFileImage(bytes.data(), bytes.size(), &outcome.text)) {
    outcome.error = LoadFailureText(LoadResult{LoadReason::NotDicom});
    return outcome;
  }
  outcome.ok = true;
  return outcome;
}
