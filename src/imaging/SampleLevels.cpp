// Samples of every type to the store's levels: the range scan, the mapping and the conversion.
#include "Imaging.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Goes through a byte array, so `at` needs no alignment. Big-endian bytes are reversed and others
// copied as they are, which relies on a little-endian machine.
template <typename T>
T Load(const uint8_t* at, bool bigEndian) {
  uint8_t raw[sizeof(T)];
  if (bigEndian) {
    for (size_t b = 0; b < sizeof(T); ++b) raw[b] = at[sizeof(T) - 1 - b];
  } else {
    std::memcpy(raw, at, sizeof(T));
  }
  T value;
  std::memcpy(&value, raw, sizeof(T));
  return value;
}

// Calls body with a value of the C++ type that stores samples of `type`.
template <typename Body>
void WithSampleType(SampleType type, Body&& body) {
  // Only the type of the argument matters, not its zero value: callers take decltype of it, so the
  // choice is made once per call and not per sample.
  switch (type) {
    case SampleType::U8: return body(uint8_t{});
    case SampleType::U16: return body(uint16_t{});
    case SampleType::I16: return body(int16_t{});
    case SampleType::U32: return body(uint32_t{});
    case SampleType::I32: return body(int32_t{});
    case SampleType::F32: return body(float{});
    case SampleType::F64: return body(double{});
  }
}

template <typename T>
SampleRange ScanTyped(const uint8_t* bytes, size_t count, bool bigEndian) {
  // Starting with low above high marks a scan that met no finite sample: the two cross only once
  // one has been taken in.
  double low = std::numeric_limits<double>::infinity();
  double high = -low;
  uint64_t nonFinite = 0;
  const int64_t n = static_cast<int64_t>(count);
#pragma omp parallel for reduction(min : low) reduction(max : high) reduction(+ : nonFinite)
  for (int64_t i = 0; i < n; ++i) {
    const double v = static_cast<double>(Load<T>(bytes + i * sizeof(T), bigEndian));
    if (!std::isfinite(v)) {
      ++nonFinite;
      continue;
    }
    low = std::min(low, v);
    high = std::max(high, v);
  }
  SampleRange range;
  range.nonFinite = nonFinite;
  range.any = low <= high;
  if (range.any) {
    range.low = low;
    range.high = high;
  }
  return range;
}

template <typename T>
void ConvertTyped(const uint8_t* bytes, size_t count, bool bigEndian, const LevelMapping& m,
                  uint16_t* out) {
  const int64_t n = static_cast<int64_t>(count);
  if constexpr (std::is_floating_point_v<T>) {
    // A step of 0, as when all finite samples are equal, would divide by zero; with 0 here they
    // all land on level 0.
    const double perValue = m.step > 0.0 ? 1.0 / m.step : 0.0;
#pragma omp parallel for
    for (int64_t i = 0; i < n; ++i) {
      const double v = static_cast<double>(Load<T>(bytes + i * sizeof(T), bigEndian));
      // NaN fails the comparison and goes to level 0 with the infinities.
      const double level = std::isfinite(v) ? (v - m.low) * perValue + 0.5 : 0.0;
      // Clamped before the cast, since casting a double outside the target's range is undefined.
      // The 0.5 added above turns truncation into rounding.
      out[i] = static_cast<uint16_t>(std::clamp(level, 0.0, 65535.0));
    }
  } else {
#pragma omp parallel for
    for (int64_t i = 0; i < n; ++i) {
      // 64 bits hold every integer type here, so subtracting the base cannot overflow, even for
      // unsigned 32-bit samples.
      const int64_t s = static_cast<int64_t>(Load<T>(bytes + i * sizeof(T), bigEndian));
      out[i] = static_cast<uint16_t>(std::clamp<int64_t>((s - m.base) >> m.shift, 0, 65535));
    }
  }
}

}  // namespace

// Non-finite samples count even if the other part has no finite ones, but its low and high are
// then meaningless and are not read.
void SampleRange::Add(const SampleRange& other) {
  nonFinite += other.nonFinite;
  if (!other.any) return;
  low = any ? std::min(low, other.low) : other.low;
  high = any ? std::max(high, other.high) : other.high;
  any = true;
}

SampleRange ScanSamples(const uint8_t* bytes, size_t count, SampleType type, bool bigEndian) {
  SampleRange range;
  WithSampleType(type, [&](auto sample) {
    range = ScanTyped<decltype(sample)>(bytes, count, bigEndian);
  });
  return range;
}

// Float samples are spread over all 65536 levels, from the lowest to the highest finite value.
// Without a finite sample the default mapping stays.
LevelMapping MappingFor(SampleType type, const SampleRange& range) {
  LevelMapping mapping;
  mapping.type = type;
  if (!range.any) return mapping;
  if (type == SampleType::F32 || type == SampleType::F64) {
    mapping.low = range.low;
    mapping.step = (range.high - range.low) / 65535.0;
    return mapping;
  }
  // Integers that already fit the levels are not stretched, however narrow their range.
  if (range.low >= 0.0 && range.high <= 65535.0) return mapping;
  mapping.base = static_cast<int64_t>(range.low);
  // For samples 0 to 1,000,000 the shift ends at 4, as 1,000,000 >> 3 is 125,000 and >> 4 is
  // 62,500. Each level then covers 16 values.
  const int64_t span = static_cast<int64_t>(range.high) - mapping.base;
  while ((span >> mapping.shift) > 65535) ++mapping.shift;
  return mapping;
}

// The way back from level to value, offset + scale * level. After a shift it gives the lowest
// value of the level's group: with base 0 and shift 4, level 3 means 48 though it holds 48 to 63.
LevelMeaning LevelMapping::Meaning() const {
  LevelMeaning meaning;
  if (type == SampleType::F32 || type == SampleType::F64) {
    meaning.offset = low;
    meaning.scale = step;
  } else {
    meaning.offset = static_cast<double>(base);
    meaning.scale = std::ldexp(1.0, static_cast<int>(shift));
  }
  return meaning;
}

// For 2-byte samples out may be the same memory as bytes, as LevelSink uses it: each sample is
// read before its own level overwrites it. The mapping must have been made for the same type.
void SamplesToLevels(const uint8_t* bytes, size_t count, SampleType type, bool bigEndian,
                     const LevelMapping& mapping, uint16_t* out) {
  WithSampleType(type, [&](auto sample) {
    ConvertTyped<decltype(sample)>(bytes, count, bigEndian, mapping, out);
  });
}
