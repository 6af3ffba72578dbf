// The DICOM loading route: the file imported into the 16-bit store by the imaging layer and
// shown through its own window in threshold mode; and the choice between the two routes for a
// dropped file.
#include "DialogMain.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Light_Button.H>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "Fl_HistogramDrawer.h"
#include "Imaging.h"
#include "Platform.h"

void DialogMain::LoadDicomFile(const char* path) {
  if (path == nullptr || loading) return;
  // The system encoding is UTF-8, so the conversion keeps the bytes: the prepared path is
  // the name the user gave (a dropped URI decoded) and serves as the title too.
  const std::string prepared = PreparePath(path, true, nullptr);
  if (prepared.empty()) {
    loading = false;
    return;
  }
  if (processor == nullptr) processor = new RAWProcessor();
  mainWindow->cursor(FL_CURSOR_WAIT);

  Stopwatch watch;
  watch.Start();
  DicomView view;
  std::unique_ptr<RAWProcessor> incoming(new RAWProcessor());
  LoadResult result = ImportDicom(prepared, *incoming, &view);
  watch.Stop();
  switch (result.reason) {
    case LoadReason::Loaded: {
      ClearLog();
      char line[128];
      std::snprintf(line, sizeof line, "Load DCM time took %ld ms.\n\n", watch.ElapsedMs());
      AppendLog(line);
      const bool shown = ShowNewImage(incoming.release(), [&] {
        viewer->unloadimage();
        invert = view.inverse;
        rawHeightField->value(std::to_string(result.height).c_str());
        levelWindow = view.window;
        histogram->threshold(levelWindow.low, levelWindow.high);
        UpdateImageInfo();
        UpdateHistogram();
        thresholdButton->value(1);
        RenderThreshold();
      });
      if (shown) {
        currentPath = prepared;
      } else {
        result.reason = LoadReason::OutOfMemory;
        ReportLoadFailure(prepared, LoadFailureText(result));
      }
      break;
    }
    case LoadReason::NotDicom:
      break;  // a file the reader does not take changes nothing and says nothing
    case LoadReason::NoImageInformation:
      ClearLog();
      break;
    case LoadReason::UnsupportedPixelData: {
      // Nothing has been touched: the previous image, its log and the title stay.
      std::wstring text = L"Unsupported or incomplete DICOM pixel data:\n";
      text += ToWide(prepared.c_str());
      text += L"\n";
      ShowMessageBox(mainWindow, text.c_str(), L"Load Failure:", MessageIcon::Warning);
      break;
    }
    default:
      ReportLoadFailure(prepared, LoadFailureText(result));
  }

  mainWindow->cursor(FL_CURSOR_DEFAULT);
  // Before the first image the window keeps its program title.
  if (!currentPath.empty()) mainWindow->copy_label(currentPath.c_str());
  loading = false;
}

void DialogMain::LoadDroppedFile(const char* text) {
  if (text == nullptr) return;
  // Only the first name counts; the lines of a dropped list may end in CR LF.
  const std::string name(text, std::strcspn(text, "\r\n"));
  if (IsDicomName(name)) {
    LoadDicomFile(name.c_str());
  } else {
    LoadImageFile(name.c_str());
  }
}
