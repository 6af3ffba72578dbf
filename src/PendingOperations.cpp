// Operations whose real definitions are still being written; each is removed from here when
// its own file defines it.
#include "DialogMain.h"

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
