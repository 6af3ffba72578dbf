// Operations whose real definitions are still being written; each is removed from here when
// its own file defines it.
#include "DialogMain.h"

// Display.cpp
void DialogMain::UpdateImageInfo() {}
void DialogMain::UpdateHistogram() {}
void DialogMain::RenderImage(bool) {}
void DialogMain::RenderThreshold() {}
void DialogMain::ApplyZoom() {}
void* DialogMain::ZoomWorker(void*) { return nullptr; }

// RawLoading.cpp
void DialogMain::LoadImageFile(const char*) {}
std::string DialogMain::PreparePath(const char* path, bool, bool* converted) {
  if (converted) *converted = false;
  return path ? path : "";
}

// LevelControls.cpp
void DialogMain::ToggleThreshold() {}
void DialogMain::ApplyHeight() {}
void DialogMain::PickLevel() {}
void DialogMain::ZoomFromSize(Fl_Int_Input*) {}
void DialogMain::FitView(int) {}

// Notifications.cpp
void DialogMain::OnRightClick(int, int) {}
void DialogMain::OnZoomChanged(float) {}
void DialogMain::OnPanning(int, int) {}
void DialogMain::OnMouseMove(int, int) {}
void DialogMain::OnMeasure(int, int, int, int, bool) {}
void DialogMain::OnDropFile(const char*) {}
void DialogMain::OnClipboardCopied() {}
void DialogMain::OnKeyPressed(int, int, int, int) {}
void DialogMain::OnMouseWheel(int, int) {}

// DicomLoading.cpp
void DialogMain::LoadDicomFile(const char*) {}
void DialogMain::LoadDroppedFile(const char*) {}

// Export.cpp
void DialogMain::StartExport() {}
void* DialogMain::ExportWorker(void*) { return nullptr; }
void DialogMain::FinishExport() {}
