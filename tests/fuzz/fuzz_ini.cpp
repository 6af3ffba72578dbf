// Treats the input as a settings file: reads a fixed set of names from it, writes one of
// them and checks what a write promises. The written value reads back, writing it again
// changes no byte, and every other name reads as before.
#include "minIni.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace {

struct Name {
  const char* section;
  const char* key;
};

// Names found in the seed files, in other letter case, and ones found nowhere.
const Name kNames[] = {
    {"", "top"},           {"POSITION", "X"},    {"position", "y"},   {"colors", "HG_1"},
    {"COLORS", "late"},    {" COLORS ", "inner"}, {"s", "key"},       {"a", "k"},
    {"DEFAULT", "HEIGHT"}, {"flags", "a"},       {"numbers", "hex"}, {"missing", "none"},
};
constexpr size_t kNameCount = sizeof kNames / sizeof kNames[0];

// A folder of its own (in memory where there is one, as every write is flushed to disk),
// removed when the fuzzer exits.
std::string folder;

void RemoveFolder() {
  const std::string file = folder + "/settings.ini";
  remove(file.c_str());
  rmdir(folder.c_str());
}

const std::string& SettingsPath() {
  static const std::string path = [] {
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/fuzz_ini_XXXXXX";
    if (!mkdtemp(pattern.data())) abort();
    folder = pattern;
    atexit(RemoveFolder);
    return pattern + "/settings.ini";
  }();
  return path;
}

void Store(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f || fwrite(data, 1, size, f) != size || fclose(f) != 0) abort();
}

std::string Load(const std::string& path) {
  std::string bytes;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) abort();
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, got);
  fclose(f);
  return bytes;
}

// A value the dialect keeps as it is: printable ASCII, no leading blank, short enough.
bool KeptExactly(const std::string& value) {
  if (value.size() > 100 || (!value.empty() && value[0] == ' ')) return false;
  for (char c : value) {
    if (c < 32 || c > 126) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = SettingsPath();
  Store(path, data, size);

  std::string before[kNameCount];
  for (size_t i = 0; i < kNameCount; ++i) {
    char buffer[512];
    IniGetString(kNames[i].section, kNames[i].key, "<none>", buffer, sizeof buffer, path.c_str());
    before[i] = buffer;
    IniGetLong(kNames[i].section, kNames[i].key, -1, path.c_str());
    IniGetBool(kNames[i].section, kNames[i].key, -1, path.c_str());
  }

  // The value is the start of the input, so that it varies with the file.
  const size_t valueSize = strnlen(reinterpret_cast<const char*>(data), size < 40 ? size : 40);
  const std::string value(reinterpret_cast<const char*>(data), valueSize);
  const size_t target = size > 0 ? data[size - 1] % kNameCount : 0;
  const Name& name = kNames[target];

  const int written = IniPutString(name.section, name.key, value.c_str(), path.c_str());
  if (value.find('\n') != std::string::npos) {
    // Refused: the file is left as it was.
    const std::string input(reinterpret_cast<const char*>(data), size);
    if (written != 0 || Load(path) != input) abort();
    return 0;
  }
  if (written != 1) abort();
  const std::string once = Load(path);
  for (size_t i = 0; i < kNameCount; ++i) {
    char buffer[512];
    IniGetString(kNames[i].section, kNames[i].key, "<none>", buffer, sizeof buffer, path.c_str());
    if (i == target ? KeptExactly(value) && value != buffer : before[i] != buffer) abort();
  }
  if (IniPutString(name.section, name.key, value.c_str(), path.c_str()) != 1) abort();
  if (Load(path) != once) abort();
  return 0;
}
