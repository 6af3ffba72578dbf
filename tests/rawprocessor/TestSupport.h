// Small helpers shared by the engine's tests: sample images, scratch folders, thread counts.
#pragma once

#include "Platform.h"
#include "RAWProcessor.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// Little-endian bytes of the samples, as a RAW file holds them.
inline std::vector<uint8_t> LittleEndian(const std::vector<uint16_t>& samples) {
  std::vector<uint8_t> bytes;
  for (uint16_t s : samples) {
    bytes.push_back(uint8_t(s));
    bytes.push_back(uint8_t(s >> 8));
  }
  return bytes;
}

inline bool LoadSamples(RAWProcessor& store, const std::vector<uint16_t>& samples, uint32_t height) {
  const std::vector<uint8_t> bytes = LittleEndian(samples);
  return store.LoadFromMemory(bytes.data(), uint32_t(bytes.size()), height);
}

inline std::vector<uint16_t> HeldSamples(const RAWProcessor& store) {
  const uint16_t* p = store.GetPixels();
  return p ? std::vector<uint16_t>(p, p + store.GetPixelCount()) : std::vector<uint16_t>();
}

// Seeded 12-bit detector-like noise.
inline std::vector<uint16_t> RandomSamples(size_t n, uint16_t maxLevel = 4095, unsigned seed = 7) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> level(0, maxLevel);
  std::vector<uint16_t> samples(n);
  for (uint16_t& s : samples) s = uint16_t(level(random));
  return samples;
}

// A fresh folder removed with everything in it at the end of the test.
class ScratchFolder {
public:
  ScratchFolder() {
    char pattern[] = "/tmp/quorvel-raw-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~ScratchFolder() { std::filesystem::remove_all(path_); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
      names.push_back(entry.path().filename().string());
    return names;
  }
  const std::string& path() const { return path_; }

private:
  std::string path_;
};

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The wide form of a path as the shell hands it over (kept: the conversion buffer is shared).
inline std::wstring Wide(const std::string& path) { return ToWide(path.c_str()); }

// Runs the engine's parallel loops with a given team size for one scope.
class ThreadCount {
public:
  explicit ThreadCount(int threads) : previous_(omp_get_max_threads()) { omp_set_num_threads(threads); }
  ~ThreadCount() { omp_set_num_threads(previous_); }

private:
  int previous_;
};
