// dump: the element list of one DICOM file.
#include <vector>

#include "DicomDump.h"
#include "DicomTagReader.h"
#include "FileBytes.h"
#include "Imaging.h"
#include "Verbs.h"

// Either failure returns with only the error text filled in. The byte vector outlives the reader,
// which is given a pointer into it and is still in use while the listing is built.
JobOutcome DumpOf(const std::string& path) {
  JobOutcome outcome;
  std::vector<uint8_t> bytes;
  if (!ReadFileBytes(path, &bytes, &outcome.error)) return outcome;
  const DicomTagReader reader(bytes.data(), bytes.size());
  if (!reader.IsOpened()) {
    outcome.error = LoadFailureText(LoadResult{LoadReason::NotDicom});
    return outcome;
  }
  outcome.ok = true;
  outcome.text = DumpElements(reader);
  return outcome;
}
