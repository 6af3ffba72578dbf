// Stands in for the layout guess until its branch is merged; goes with that merge.
#include "Imaging.h"

std::vector<RawLayoutGuess> GuessRawLayouts(int, uint64_t, size_t) { return {}; }

LoadResult GuessRawLayouts(const std::string&, std::vector<RawLayoutGuess>* guesses, size_t) {
  guesses->clear();
  return {};
}
