// The RAW layout choices of the window on detector-like files made here: the notice that
// offers the guessed layout for a wrong height (and never for a right one) and its key and
// button, the layout dialog filled in by the guess with its live preview, OK reopening the
// file, and the layout remembered per file size in the settings file.
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Float_Input.H>
#include <FL/Fl_Int_Input.H>

#include <cstring>

#include "../support/DetectorImages.h"
#include "Fl_NoticeBar.h"
#include "RawImageFixture.h"

namespace {

class RawLayoutTest : public RawImageFixture {
protected:
  // A 16-bit exposure of width x height; its samples in `samples` when asked.
  std::string WriteExposure(const std::string& name, uint32_t width, uint32_t height,
                            uint32_t seed = 7, std::vector<uint16_t>* samples = nullptr) {
    std::vector<uint16_t> levels;
    for (const float level : Exposure(width, height, seed))
      levels.push_back(static_cast<uint16_t>(level));
    if (samples != nullptr) *samples = levels;
    return WriteFile(name, RawBytes(levels));
  }

  bool NoticeShown() const { return controller->layoutNotice->visible() != 0; }

  // The layout dialog, opened by its key and shown with its first preview.
  RawLayoutDialog& OpenDialog() {
    controller->OnKeyPressed('l', 0, FL_CTRL, 0);
    EXPECT_NE(controller->layoutDialog, nullptr);
    RawLayoutDialog& dialog = *controller->layoutDialog;
    EXPECT_TRUE(dialog.Shown());
    EXPECT_TRUE(PumpUntil([&] { return !dialog.PreviewPending(); }));
    return dialog;
  }

  uint32_t StoreWidth() const { return controller->processor->width; }
  uint32_t StoreHeight() const { return controller->processor->height; }
};

TEST_F(RawLayoutTest, AWrongHeightOpensAsGivenAndTheNoticeOffersTheGuess) {
  Start();
  std::vector<uint16_t> samples;
  const std::string path = WriteExposure("detector.raw", 640, 512, 7, &samples);
  Load(path, "3072");
  // Opened as given: 106 columns of the default height.
  EXPECT_EQ(StoreWidth(), 106u);
  EXPECT_EQ(StoreHeight(), 3072u);
  ASSERT_TRUE(NoticeShown());
  EXPECT_STREQ(controller->layoutNotice->text(),
               "Looks like 640 x 512 u16 \u2014 press L to reopen with it");
  EXPECT_NE(LogText().find("Looks like 640 x 512 u16"), std::string::npos);
  EXPECT_TRUE(Boxes().empty());  // nothing that blocks

  controller->OnKeyPressed('l', 0, 0, 0);
  ASSERT_TRUE(WaitForZoom());
  EXPECT_FALSE(NoticeShown());
  EXPECT_EQ(StoreWidth(), 640u);
  EXPECT_EQ(StoreHeight(), 512u);
  EXPECT_TRUE(std::equal(samples.begin(), samples.end(), controller->processor->GetPixels()));
  EXPECT_STREQ(controller->rawHeightField->value(), "512");
  EXPECT_STREQ(controller->mainWindow->label(), path.c_str());
  EXPECT_STREQ(controller->widthField->value(), "640");
  EXPECT_STREQ(controller->heightField->value(), "512");
  // The layout taken is remembered for the size: no notice for this file any more.
  Load(path, "3072");
  EXPECT_EQ(StoreWidth(), 640u);
  EXPECT_FALSE(NoticeShown());
  EXPECT_NE(LogText().find("Read with the layout remembered for files of 655360 bytes: 640 x "
                           "512 u16."),
            std::string::npos)
      << LogText();
}

TEST_F(RawLayoutTest, RightHeightsNeverShowTheNotice) {
  Start();
  const struct {
    uint32_t width, height;
  } sizes[] = {{640, 512}, {1536, 1024}, {1000, 1000}, {2048, 1536}, {512, 512}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
    const std::string path = WriteExposure("right.raw", size.width, size.height);
    Load(path, std::to_string(size.height).c_str());
    EXPECT_EQ(StoreWidth(), size.width);
    EXPECT_FALSE(NoticeShown());
  }
}

TEST_F(RawLayoutTest, TheNoticesButtonReopensAndANewLoadOrItsTimeEndsIt) {
  Start();
  const std::string path = WriteExposure("sheared.raw", 1536, 1024);
  Load(path, "1000");
  ASSERT_TRUE(NoticeShown());
  controller->layoutNotice->button()->do_callback();
  ASSERT_TRUE(WaitForZoom());
  EXPECT_EQ(StoreWidth(), 1536u);
  EXPECT_EQ(StoreHeight(), 1024u);
  EXPECT_FALSE(NoticeShown());

  const std::string other = WriteExposure("other.raw", 640, 512);
  Load(other, "3072");
  ASSERT_TRUE(NoticeShown());
  Load(WriteExposure("right.raw", 320, 256), "256");  // the next load ends it
  EXPECT_FALSE(NoticeShown());
  controller->OnKeyPressed('l', 0, 0, 0);  // without a notice, L does nothing
  EXPECT_FALSE(controller->loading);
  EXPECT_EQ(StoreWidth(), 320u);

  controller->layoutNotice->notice("soon gone", 0.05);
  ASSERT_TRUE(NoticeShown());
  EXPECT_TRUE(PumpUntil([&] { return !NoticeShown(); }));
}

TEST_F(RawLayoutTest, TheDialogIsFilledByTheGuessAndPreviewsItsFields) {
  Start();
  EXPECT_FALSE(controller->layoutButton->active());  // nothing to lay out yet
  controller->OnKeyPressed('l', 0, FL_CTRL, 0);
  EXPECT_EQ(controller->layoutDialog, nullptr);
  const std::string path = WriteExposure("detector.raw", 640, 512);
  Load(path, "3072");
  EXPECT_TRUE(controller->layoutButton->active());
  EXPECT_NE(std::string(controller->layoutButton->tooltip()).find("(Ctrl+L)"),
            std::string::npos);
  RawLayoutDialog& dialog = OpenDialog();
  EXPECT_STREQ(dialog.widthField->value(), "640");
  EXPECT_STREQ(dialog.heightField->value(), "512");
  EXPECT_STREQ(dialog.offsetField->value(), "0");
  EXPECT_STREQ(dialog.sampleChoice->text(), "u16");
  EXPECT_STREQ(dialog.orderChoice->text(), "little");
  EXPECT_STREQ(dialog.framesField->value(), "1");
  EXPECT_EQ(dialog.guessChoice->value(), 0);
  EXPECT_GE(dialog.guessChoice->size() - 1, 2);  // the guesses, best first
  EXPECT_STREQ(dialog.StatusText(), "640 x 512 u16: 655360 of 655360 bytes");
  EXPECT_TRUE(dialog.okButton->active());
  // The first frame as laid out, the longer side filling the preview.
  const DisplayPicture first = dialog.Preview();
  EXPECT_EQ(first.width, 196u);
  EXPECT_EQ(first.height, 156u);

  // Every change lays the picture out anew.
  dialog.heightField->value("256");
  dialog.heightField->do_callback();
  EXPECT_STREQ(dialog.StatusText(), "640 x 256 u16: 327680 of 655360 bytes, 327680 left over");
  EXPECT_TRUE(dialog.PreviewPending());
  ASSERT_TRUE(PumpUntil([&] { return !dialog.PreviewPending(); }));
  EXPECT_EQ(dialog.Preview().height, 78u);
  dialog.widthField->value("2000");
  dialog.widthField->do_callback();
  EXPECT_STREQ(dialog.StatusText(), "Does not fit: the file holds 655360 bytes.");
  EXPECT_FALSE(dialog.okButton->active());
  ASSERT_TRUE(PumpUntil([&] { return !dialog.PreviewPending(); }));
  EXPECT_TRUE(dialog.Preview().pixels.empty());
  // A guess picked goes into the fields.
  dialog.guessChoice->value(0);
  dialog.guessChoice->do_callback();
  EXPECT_STREQ(dialog.widthField->value(), "640");
  EXPECT_STREQ(dialog.heightField->value(), "512");

  dialog.cancelButton->do_callback();
  EXPECT_FALSE(dialog.Shown());
  EXPECT_FALSE(controller->loading);
  EXPECT_EQ(StoreWidth(), 106u);  // Cancel changes nothing
}

TEST_F(RawLayoutTest, OkReopensWithTheLayoutAndItIsRememberedInTheSettingsFile) {
  Start();
  std::vector<uint16_t> samples;
  const std::string path = WriteExposure("detector.raw", 640, 512, 7, &samples);
  Load(path, "3072");
  RawLayoutDialog& dialog = OpenDialog();
  dialog.pitchField->value("0.139");
  dialog.pitchField->do_callback();
  dialog.okButton->do_callback();
  EXPECT_FALSE(dialog.Shown());
  ASSERT_TRUE(WaitForZoom());
  EXPECT_EQ(StoreWidth(), 640u);
  EXPECT_EQ(StoreHeight(), 512u);
  EXPECT_TRUE(std::equal(samples.begin(), samples.end(), controller->processor->GetPixels()));
  EXPECT_EQ(controller->processor->maxLevel,
            *std::max_element(samples.begin(), samples.end()));
  EXPECT_NE(LogText().find("Layout 640 x 512 u16 remembered for files of 655360 bytes."),
            std::string::npos);
  Stop();  // the close writes the settings file
  EXPECT_NE(ReadFile("Quorvel.ini")
                .find("[RAWLAYOUTS]\r\n1=655360 640 512 0 u16 little 1 0.139\r\n"),
            std::string::npos)
      << ReadFile("Quorvel.ini");

  // The next run opens another file of that size with the layout by itself.
  Start();
  std::vector<uint16_t> others;
  const std::string other = WriteExposure("other.raw", 640, 512, 99, &others);
  Load(other, "3072");
  EXPECT_EQ(StoreWidth(), 640u);
  EXPECT_EQ(StoreHeight(), 512u);
  EXPECT_TRUE(std::equal(others.begin(), others.end(), controller->processor->GetPixels()));
  EXPECT_FALSE(NoticeShown());
  EXPECT_NE(LogText().find("Read with the layout remembered for files of 655360 bytes"),
            std::string::npos);
  // The dialog starts from the remembered layout, pixel pitch included.
  RawLayoutDialog& again = OpenDialog();
  EXPECT_STREQ(again.pitchField->value(), "0.139");
  again.Close();
}

TEST_F(RawLayoutTest, TheDialogGuessesEveryFieldOfAFloatFileAndOkOpensItsFrames) {
  Start();
  // Two frames of 640 x 512 big-endian floats (attenuation) after a 512-byte header.
  std::string bytes(512, '\0');
  std::memcpy(bytes.data(), "DETECTOR FRAME HEADER", 21);
  std::vector<float> first;
  for (uint32_t seed : {3u, 4u}) {
    for (const float level : Exposure(640, 512, seed)) {
      const float value = level / 4096.0f * 2.5f;
      if (seed == 3) first.push_back(value);
      uint8_t raw[4];
      std::memcpy(raw, &value, 4);
      bytes.append({static_cast<char>(raw[3]), static_cast<char>(raw[2]),
                    static_cast<char>(raw[1]), static_cast<char>(raw[0])});
    }
  }
  const std::string path = WriteFile("float.raw", bytes);
  Load(path, "3072");
  controller->layoutButton->do_callback();
  ASSERT_NE(controller->layoutDialog, nullptr);
  RawLayoutDialog& dialog = *controller->layoutDialog;
  ASSERT_TRUE(dialog.Shown());
  EXPECT_STREQ(dialog.widthField->value(), "640");
  EXPECT_STREQ(dialog.heightField->value(), "512");
  EXPECT_STREQ(dialog.offsetField->value(), "512");
  EXPECT_STREQ(dialog.sampleChoice->text(), "f32");
  EXPECT_STREQ(dialog.orderChoice->text(), "big");
  EXPECT_STREQ(dialog.framesField->value(), "2");
  ASSERT_TRUE(PumpUntil([&] { return !dialog.PreviewPending(); }));
  EXPECT_FALSE(dialog.Preview().pixels.empty());

  dialog.Accept();
  ASSERT_TRUE(WaitForZoom());
  EXPECT_EQ(StoreWidth(), 640u);
  EXPECT_EQ(StoreHeight(), 512u);
  EXPECT_STREQ(controller->mainWindow->label(), (path + " [frame 1/2]").c_str());
  EXPECT_NE(LogText().find("Layout 640 x 512 f32 big-endian x 2 frames after 512 header bytes "
                           "remembered for files of " + std::to_string(bytes.size()) + " bytes."),
            std::string::npos)
      << LogText();
  // The levels follow the first frame's values: a larger value never has a smaller level.
  const uint16_t* levels = controller->processor->GetPixels();
  size_t disorder = 0;
  for (size_t i = 1; i < first.size(); i += 97) {
    disorder += (first[i] > first[i - 1]) != (levels[i] > levels[i - 1]) &&
                first[i] != first[i - 1] && levels[i] != levels[i - 1];
  }
  EXPECT_EQ(disorder, 0u);
}

TEST_F(RawLayoutTest, AFileOfAnotherSizeIsNotTouchedByTheMemory) {
  WriteSettings("[RAWLAYOUTS]\r\n1=655360 640 512 0 u16 little 1 0\r\n");
  Start();
  Load(WriteExposure("larger.raw", 1536, 1024), "1024");
  EXPECT_EQ(StoreWidth(), 1536u);
  EXPECT_EQ(LogText().find("remembered"), std::string::npos);
}

}  // namespace
