// The expectations a Python script of tests/dicom writes at test time from what pydicom makes of
// real files: the script writes one "key words..." line per fact into <dir>/expectations.txt,
// and the test reads them back here.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

// Runs tests/dicom/<script> with dir and arguments, then calls take(key, words) for every line
// it wrote, words positioned after the key. False when the script fails.
template <typename Take>
bool ReadExpectationLines(const std::string& script, const std::string& dir,
                          const std::string& arguments, Take take) {
  const std::string command = "/usr/bin/python3 " + std::string(QUORVEL_SOURCE_DIR) +
                              "/tests/dicom/" + script + " " + dir + " " + arguments;
  if (std::system(command.c_str()) != 0) return false;
  std::ifstream in(dir + "/expectations.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    take(key, words);
  }
  return true;
}
