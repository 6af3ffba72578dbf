// The RAW layout dialog: the fields of a layout (width, height, header bytes, sample type,
// byte order, frames, pixel pitch) for the RAW file on display, filled in with the layout it
// should have (a remembered one, else the best guess), the guesses to pick from, and a live
// preview of the first frame as the fields lay it out. OK hands the layout to the controller,
// Cancel (or the close box, or Escape) closes the dialog. Modal while shown.
//
// The preview is made on a worker of the dialog's own (PreviewRawLayout reads only the rows
// it shows): each change of a field asks for a new one, a request overtaken by a later one is
// dropped unmade, and the UI thread picks the picture up by a short timer, so the dialog never
// waits. The dialog is made once and reused; deleting it drops what its worker still holds.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AppSettings.h"
#include "Imaging.h"
#include "Platform.h"

class Fl_Box;
class Fl_Button;
class Fl_Choice;
class Fl_Double_Window;
class Fl_Float_Input;
class Fl_Int_Input;
class Fl_RGB_Image;
class Fl_Widget;

class RawLayoutDialog {
public:
  // accept gets the chosen layout (with the file's size and the pixel pitch) when OK is pressed;
  // the dialog has closed by then.
  explicit RawLayoutDialog(std::function<void(const RememberedLayout&)> accept);
  ~RawLayoutDialog();
  RawLayoutDialog(const RawLayoutDialog&) = delete;
  RawLayoutDialog& operator=(const RawLayoutDialog&) = delete;

  // Shows the dialog for the file at path of size bytes, with the fields of `start` and the
  // guesses (best first) to choose from; the preview is inverted when invert.
  void Open(const std::string& path, uint64_t size, const RememberedLayout& start,
            const std::vector<RawLayoutGuess>& guesses, bool invert);
  bool Shown() const;
  // The layout the fields give (a field that is no number counts as 0).
  RememberedLayout Chosen() const;
  // True when the first frame of the fields' layout lies within the file (OK is usable then).
  bool Fits() const;
  // OK (when the layout fits) and Cancel, as their buttons do.
  void Accept();
  void Close();
  // A field changed: the status line and OK follow at once, the preview a moment later.
  void FieldsChanged();
  // The guess of that index (in the guess choice) into the fields.
  void PickGuess(int index);

  // ---- what the tests read ----
  // A preview is asked for and not yet shown.
  bool PreviewPending() const { return pending; }
  // The picture on display (empty when the layout has none) and the line below it.
  const DisplayPicture& Preview() const { return shownPicture; }
  const char* StatusText() const;

  Fl_Double_Window* window = nullptr;
  Fl_Choice* guessChoice = nullptr;
  Fl_Int_Input* widthField = nullptr;
  Fl_Int_Input* heightField = nullptr;
  Fl_Int_Input* offsetField = nullptr;
  Fl_Choice* sampleChoice = nullptr;  // the entries in SampleType's order
  Fl_Choice* orderChoice = nullptr;   // "little", "big"
  Fl_Int_Input* framesField = nullptr;
  Fl_Float_Input* pitchField = nullptr;
  Fl_Box* previewBox = nullptr;
  Fl_Box* statusBox = nullptr;
  Fl_Button* okButton = nullptr;
  Fl_Button* cancelButton = nullptr;

private:
  // What the worker hands to the UI thread, under its lock.
  struct PreviewSlot;

  void Fill(const RawLayout& layout, double pitchMm);
  void RequestPreview();
  void ShowPreview(const DisplayPicture& picture, const std::string& why);
  static void WidgetCallback(Fl_Widget* source, void* dialog);
  static void PollPreview(void* dialog);

  std::function<void(const RememberedLayout&)> accepted;
  std::string path;
  uint64_t fileSize = 0;
  bool invert = false;
  std::vector<RawLayoutGuess> guesses;
  std::string status;
  bool pending = false;
  DisplayPicture shownPicture;
  std::unique_ptr<Fl_RGB_Image> previewImage;  // views shownPicture's pixels
  std::shared_ptr<PreviewSlot> slot;
  SerialWorker previewWorker;  // last member: it goes first, before what its jobs use
};
