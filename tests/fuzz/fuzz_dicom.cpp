// Parses arbitrary bytes as a DICOM file, both as given and behind a valid preamble and magic (so
// that most inputs reach the element rules), and asks every facade question about the result;
// the data set lists its elements as the command line's dump walks them. Every byte handed out
// is touched, so that the sanitizers see any read past a value.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "DicomDataSet.h"
#include "DicomDictionary.h"
#include "DicomFacade.h"
#include "DicomFacadeMemory.h"
#include "DicomTagReader.h"

namespace {

volatile uint8_t sink;

void Touch(const uint8_t* bytes, size_t count) {
  uint8_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  sink = sum;
}

void TouchElement(const DicomElement& e) {
  if (e.onHeap) {
    Touch(e.heapValue, e.length);
  } else {
    sink = static_cast<uint8_t>(std::strlen(e.inlineValue));  // always terminated
  }
  char vr[2];
  LookupVR(e.tagId, vr);
}

void Query(const uint8_t* data, size_t size) {
  // The reader's own list, element by element.
  {
    const DicomTagReader reader(data, size);
    const uint64_t count = reader.GetCount();
    for (uint64_t i = 0; i < count; ++i) TouchElement(*reader.ElementAt(static_cast<uint32_t>(i)));
    if (reader.ElementAt(static_cast<uint32_t>(count)) != nullptr) __builtin_trap();
  }
  {
    DicomDataSet dataSet;
    std::vector<DicomDataElement> listing;
    if (dataSet.Read(data, size, &listing))
      for (const DicomDataElement& e : listing) Touch(e.value.data, e.value.size);
  }
  const bool opened = OpenDCMFromMemory(data, size);
  if ((GetElementCount() >= 0) != opened) __builtin_trap();
  for (uint32_t tag : {0x00280010u, 0x00280011u, 0x00280101u, 0x00280030u, 0x00281050u,
                       0x00281051u, 0x20500020u, 0x7FE00010u}) {
    if (const DicomElement* e = FindElement(tag)) TouchElement(*e);
  }
  if (const DicomElement* e = FindPixelData()) TouchElement(*e);
  DicomImageInfo info{};
  if (ReadImageInfo(&info)) Touch(info.pixelData, info.pixelDataLength);
  GetLastErrorText();
  CloseDCM();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Query(data, size);
  std::vector<uint8_t> framed(132, 0);
  std::memcpy(framed.data() + 128, "DICM", 4);
  framed.insert(framed.end(), data, data + size);
  Query(framed.data(), framed.size());
  return 0;
}
