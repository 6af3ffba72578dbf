/*
 * Turns the numbers typed into the dialog into a RAW layout, checks that layout against the file's
 * size and shows its first frame. Each field edit, and each filling of the fields from a layout,
 * ends in FieldsChanged, which reads the widgets back through Chosen, sets the status line and OK,
 * and requests a preview. The preview job and the UI thread share nothing but the PreviewSlot,
 * where a rising request number tells a current picture from an overtaken one. Open has to come
 * first, since the checks and the preview need its path and file size.
 */
#include "RawLayoutDialog.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Float_Input.H>
#include <FL/Fl_Image.H>
#include <FL/Fl_Int_Input.H>
#include <FL/Fl_Return_Button.H>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

constexpr int kPreviewSide = 200;
// How often the UI thread looks for a finished preview while one is made.
constexpr double kPollSeconds = 0.03;

// The index in this table is also the index in the sample type menu. Chosen looks the type up here
// while Fill casts the enum to an index, so the order must match the enum's values.
constexpr SampleType kSampleTypes[] = {SampleType::U8,  SampleType::U16, SampleType::I16,
                                       SampleType::U32, SampleType::I32, SampleType::F32,
                                       SampleType::F64};

// Text without leading digits gives 0, and a number too large for 64 bits gives the largest one.
uint64_t FieldNumber(const char* text) { return std::strtoull(text, nullptr, 10); }

std::string GuessEntry(const RawLayoutGuess& guess, uint64_t size) {
  char score[32];
  std::snprintf(score, sizeof score, " (%.2f)", guess.score);
  return RawLayoutText(guess.layout, size) + score;
}

}  // namespace

// Owned jointly by the dialog and its jobs, so a job that outlasts the dialog still has a slot to
// write to. The picture is current only when `made` equals `wanted`: with 4 made and 5 wanted, the
// poll keeps waiting.
struct RawLayoutDialog::PreviewSlot {
  std::mutex lock;
  uint64_t wanted = 0;  // the request whose picture is wanted; 0: none any more
  uint64_t made = 0;    // the request whose picture is in `picture`
  DisplayPicture picture;
  std::string why;  // the reason there is no picture
};

RawLayoutDialog::RawLayoutDialog(std::function<void(const RememberedLayout&)> accept)
    : accepted(std::move(accept)), slot(std::make_shared<PreviewSlot>()) {
  // Without this the window would become a child of whatever group happens to be open.
  Fl_Group::current(nullptr);
  window = new Fl_Double_Window(480, 310, "RAW Layout");
  window->set_modal();
  window->callback(WidgetCallback, this);
  widthField = new Fl_Int_Input(120, 10, 110, 22, "Width:");
  heightField = new Fl_Int_Input(120, 40, 110, 22, "Height:");
  offsetField = new Fl_Int_Input(120, 70, 110, 22, "Header (bytes):");
  sampleChoice = new Fl_Choice(120, 100, 110, 22, "Sample type:");
  for (const SampleType type : kSampleTypes) sampleChoice->add(SampleTypeName(type));
  orderChoice = new Fl_Choice(120, 130, 110, 22, "Byte order:");
  orderChoice->add("little");
  orderChoice->add("big");
  framesField = new Fl_Int_Input(120, 160, 110, 22, "Frames:");
  pitchField = new Fl_Float_Input(120, 190, 110, 22, "Pixel pitch (mm):");
  pitchField->tooltip("The detector's pixel pitch, remembered with the layout; 0 when unknown.");
  guessChoice = new Fl_Choice(120, 220, 345, 22, "Guess:");
  guessChoice->tooltip("The layouts the file's size allows, best fitting first (lower is better).");
  previewBox = new Fl_Box(265, 10, kPreviewSide, kPreviewSide);
  previewBox->box(FL_DOWN_BOX);
  previewBox->color(FL_BLACK);
  previewBox->labelsize(11);
  previewBox->align(FL_ALIGN_CENTER | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);
  statusBox = new Fl_Box(10, 250, 460, 20);
  statusBox->labelsize(11);
  statusBox->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_CLIP);
  okButton = new Fl_Return_Button(290, 278, 85, 24, "OK");
  cancelButton = new Fl_Button(385, 278, 85, 24, "Cancel");
  for (Fl_Widget* field : {static_cast<Fl_Widget*>(widthField),
                           static_cast<Fl_Widget*>(heightField),
                           static_cast<Fl_Widget*>(offsetField),
                           static_cast<Fl_Widget*>(framesField),
                           static_cast<Fl_Widget*>(pitchField)}) {
    // Reports each keystroke, not just the moment a field loses the focus.
    field->when(FL_WHEN_CHANGED);
  }
  for (Fl_Widget* control :
       {static_cast<Fl_Widget*>(guessChoice), static_cast<Fl_Widget*>(widthField),
        static_cast<Fl_Widget*>(heightField), static_cast<Fl_Widget*>(offsetField),
        static_cast<Fl_Widget*>(sampleChoice), static_cast<Fl_Widget*>(orderChoice),
        static_cast<Fl_Widget*>(framesField), static_cast<Fl_Widget*>(pitchField),
        static_cast<Fl_Widget*>(okButton), static_cast<Fl_Widget*>(cancelButton)}) {
    control->callback(WidgetCallback, this);
  }
  window->end();
}

RawLayoutDialog::~RawLayoutDialog() {
  // The timer holds a bare pointer to this dialog and must not fire after it is gone.
  Fl::remove_timeout(PollPreview, this);
  {
    std::lock_guard<std::mutex> hold(slot->lock);
    // Requests count from 1, so a job still waiting finds no match and returns before reading the
    // file.
    slot->wanted = 0;
  }
  previewBox->image(nullptr);
  delete window;
}

void RawLayoutDialog::Open(const std::string& file, uint64_t size, const RememberedLayout& start,
                           const std::vector<RawLayoutGuess>& candidates, bool inverted) {
  // Path, size and inversion are set before Fill, which computes the width from the size and
  // starts a preview with all three.
  path = file;
  fileSize = size;
  invert = inverted;
  guesses = candidates;
  const size_t slash = file.find_last_of('/');
  window->copy_label(("RAW Layout: " + file.substr(slash == std::string::npos ? 0 : slash + 1))
                         .c_str());
  guessChoice->clear();
  // The entries hold no '/', '&' or '_', which a menu would read as its own syntax.
  for (const RawLayoutGuess& guess : guesses) guessChoice->add(GuessEntry(guess, size).c_str());
  if (guesses.empty()) {
    guessChoice->deactivate();
  } else {
    guessChoice->activate();
  }
  // No entry stays selected when the starting layout is none of the guesses.
  guessChoice->value(-1);
  for (size_t i = 0; i < guesses.size(); ++i) {
    if (SameRawLayout(guesses[i].layout, start.layout)) {
      guessChoice->value(static_cast<int>(i));
      break;
    }
  }
  Fill(start.layout, start.pixelPitchMm);
  window->show();
}

bool RawLayoutDialog::Shown() const { return window->shown() && window->visible(); }

// Setting a widget's value runs no callback, so the closing FieldsChanged handles the whole layout
// as one change and requests one preview.
void RawLayoutDialog::Fill(const RawLayout& layout, double pitchMm) {
  widthField->value(std::to_string(RawLayoutColumns(layout, fileSize)).c_str());
  heightField->value(
      std::to_string(layout.height != 0 ? layout.height : kDefaultRawHeight).c_str());
  offsetField->value(std::to_string(layout.offset).c_str());
  sampleChoice->value(static_cast<int>(layout.sample));
  orderChoice->value(layout.bigEndian ? 1 : 0);
  framesField->value(std::to_string(layout.frames).c_str());
  char pitch[32];
  // Keeps six significant digits: 0.1234567 comes back from the field as 0.123457.
  std::snprintf(pitch, sizeof pitch, "%g", pitchMm);
  pitchField->value(pitch);
  FieldsChanged();
}

RememberedLayout RawLayoutDialog::Chosen() const {
  RememberedLayout chosen;
  chosen.fileSize = fileSize;
  RawLayout& layout = chosen.layout;
  // Clamped before narrowing: 4294967297 would otherwise wrap round to a width of 1.
  layout.width = static_cast<uint32_t>(std::min<uint64_t>(FieldNumber(widthField->value()),
                                                          UINT32_MAX));
  layout.height = static_cast<uint32_t>(std::min<uint64_t>(FieldNumber(heightField->value()),
                                                           UINT32_MAX));
  layout.offset = FieldNumber(offsetField->value());
  // A choice with nothing selected reports -1, which is read as the first type.
  layout.sample = kSampleTypes[std::max(0, sampleChoice->value())];
  layout.bigEndian = orderChoice->value() == 1;
  layout.frames = static_cast<uint32_t>(std::min<uint64_t>(FieldNumber(framesField->value()),
                                                           UINT32_MAX));
  const double pitch = std::strtod(pitchField->value(), nullptr);
  chosen.pixelPitchMm = pitch > 0.0 ? pitch : 0.0;
  return chosen;
}

// Counts all the frames, not just the first. With 1000 bytes, a header of 100 and 10 frames, each
// frame may take (1000 - 100) / 10 = 90 bytes, so 9 x 5 samples of two bytes just fit. The tests
// for zero come first because the frame count is a divisor, and the offset is compared before it
// is subtracted from the unsigned size.
bool RawLayoutDialog::Fits() const {
  const RawLayout layout = Chosen().layout;
  if (layout.width == 0 || layout.height == 0 || layout.frames == 0) return false;
  const uint64_t frameBytes = uint64_t{layout.width} * layout.height * SampleBytes(layout.sample);
  return layout.offset <= fileSize && frameBytes <= (fileSize - layout.offset) / layout.frames;
}

void RawLayoutDialog::FieldsChanged() {
  const RawLayout layout = Chosen().layout;
  if (Fits()) {
    const uint64_t used = layout.offset + uint64_t{layout.width} * layout.height *
                                              SampleBytes(layout.sample) * layout.frames;
    status = RawLayoutText(layout, fileSize) + ": " + std::to_string(used) + " of " +
             std::to_string(fileSize) + " bytes";
    if (used < fileSize) status += ", " + std::to_string(fileSize - used) + " left over";
    okButton->activate();
  } else if (layout.width == 0 || layout.height == 0 || layout.frames == 0) {
    status = "Width, height and frames must be 1 or more.";
    okButton->deactivate();
  } else {
    status = "Does not fit: the file holds " + std::to_string(fileSize) + " bytes.";
    okButton->deactivate();
  }
  statusBox->copy_label(status.c_str());
  // Requested even when the layout does not fit; the box then shows whatever the job reports.
  RequestPreview();
}

const char* RawLayoutDialog::StatusText() const { return status.c_str(); }

void RawLayoutDialog::RequestPreview() {
  uint64_t request;
  {
    std::lock_guard<std::mutex> hold(slot->lock);
    request = ++slot->wanted;
  }
  pending = true;
  // The job captures copies and the slot, never `this`. Chosen runs here because widgets are read
  // on the UI thread.
  std::function<void()> job = [state = slot, file = path, layout = Chosen().layout,
                               inverted = invert, request] {
    {
      std::lock_guard<std::mutex> hold(state->lock);
      if (state->wanted != request) return;  // overtaken while it waited
    }
    DisplayPicture picture;
    // Made outside the lock, so the UI thread can poll or place a newer request meanwhile.
    const LoadResult result = PreviewRawLayout(file, layout, kPreviewSide - 4, inverted, &picture);
    std::lock_guard<std::mutex> hold(state->lock);
    // A request overtaken during the work is still stored, but its number differs from `wanted`,
    // so the poll passes it over.
    state->made = request;
    state->picture = std::move(picture);
    state->why = result.ok() ? "" : LoadFailureText(result);
  };
  if (!previewWorker.Post(job)) {
    pending = false;
    ShowPreview({}, "no preview: no thread for it");
    return;
  }
  // Restarts the wait, so quick typing leaves one timer running and not one per keystroke.
  Fl::remove_timeout(PollPreview, this);
  Fl::add_timeout(kPollSeconds, PollPreview, this);
}

void RawLayoutDialog::PollPreview(void* data) {
  auto* self = static_cast<RawLayoutDialog*>(data);
  DisplayPicture picture;
  std::string why;
  {
    std::lock_guard<std::mutex> hold(self->slot->lock);
    if (self->slot->made != self->slot->wanted) {
      Fl::repeat_timeout(kPollSeconds, PollPreview, data);
      return;
    }
    // Moving the picture out is fine, as the timer is not repeated after a match and the next
    // request brings its own.
    picture = std::move(self->slot->picture);
    why = self->slot->why;
  }
  self->pending = false;
  self->ShowPreview(picture, why);
}

void RawLayoutDialog::ShowPreview(const DisplayPicture& picture, const std::string& why) {
  // The image only points at the pixels of shownPicture, so it is unhooked from the box and
  // destroyed before those pixels are replaced.
  previewBox->image(nullptr);
  previewImage.reset();
  shownPicture = picture;
  if (shownPicture.pixels.empty()) {
    previewBox->copy_label(why.c_str());
  } else {
    previewBox->label(nullptr);
    previewImage = std::make_unique<Fl_RGB_Image>(shownPicture.pixels.data(),
                                                  static_cast<int>(shownPicture.width),
                                                  static_cast<int>(shownPicture.height), 1);
    previewBox->image(previewImage.get());
  }
  previewBox->redraw();
}

void RawLayoutDialog::PickGuess(int index) {
  if (index < 0 || size_t(index) >= guesses.size()) return;
  // A guess carries no pixel pitch, so the one in the field is kept.
  Fill(guesses[size_t(index)].layout, Chosen().pixelPitchMm);
}

void RawLayoutDialog::Accept() {
  // Checked again because Accept can be called without the button, whose deactivation would
  // otherwise be the only guard.
  if (!Fits()) return;
  const RememberedLayout chosen = Chosen();
  Close();
  accepted(chosen);
}

// Only hides the window: a preview under way and its timer carry on.
void RawLayoutDialog::Close() { window->hide(); }

void RawLayoutDialog::WidgetCallback(Fl_Widget* source, void* data) {
  auto* self = static_cast<RawLayoutDialog*>(data);
  if (source == self->okButton) {
    self->Accept();
  } else if (source == self->cancelButton || source == self->window) {
    self->Close();
  } else if (source == self->guessChoice) {
    self->PickGuess(self->guessChoice->value());
  } else {
    self->FieldsChanged();
  }
}
