#include "LoadedInput.h"

#include <omp.h>

LoadResult LoadInput(const std::string& path, const CliOptions& options, LoadedInput* input) {
  input->dicom = TakesDicomRoute(path);
  if (!input->dicom) {
    RawImportOptions raw;
    raw.height = options.rawHeight;
    raw.bigEndian = options.swap;
    raw.singleByte = options.singleByte;
    const LoadResult result = ImportRaw(path, raw, input->store);
    // The window's INVERT setting is on unless its settings file says otherwise.
    input->shown = RawGraySettings(true);
    return result;
  }
  // The decoders take the threads of the job's team, as the engine's loops do.
  const LoadResult result = ImportDicom(path, input->store, &input->view,
                                        static_cast<unsigned>(omp_get_max_threads()));
  input->shown = DicomGraySettings(input->view);
  return result;
}
