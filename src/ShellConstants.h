// The numbers and texts that more than one part of the shell must agree on: the smallest
// main window, the level readout's grid, the overlay's texts and when a load shows it.
// Toolkit-free, so that the settings code and its tests use it too. The RAW height used when
// neither the settings nor the height field give one is the imaging layer's
// kDefaultRawHeight, which the command-line tool shares.
#pragma once

// The main window never gets smaller than this; a stored size of exactly this means the user
// never sized it.
inline constexpr int kMinWindowW = 420;
inline constexpr int kMinWindowH = 300;

// The level readout: a neighbourhood of the clicked pixel, row by row, the clicked pixel in
// the centre cell.
inline constexpr int kReadoutColumns = 19;
inline constexpr int kReadoutRows = 13;
inline constexpr int kReadoutCentreColumn = kReadoutColumns / 2;
inline constexpr int kReadoutCentreRow = kReadoutRows / 2;
inline constexpr int kReadoutCells = kReadoutColumns * kReadoutRows;
inline constexpr int kReadoutCentre = kReadoutCentreRow * kReadoutColumns + kReadoutCentreColumn;

// Seconds a load runs before the busy overlay says so: a short one leaves the window as it was.
inline constexpr double kLoadBusyDelay = 0.2;

// The overlay's text while the 8-bit picture is computed, and while an export runs.
inline constexpr const char* kCalculatingText = "...WAIT WHILE CALCULATING...";
inline constexpr const char* kSavingText = "...WAIT WHILE SAVING IMAGE...";
