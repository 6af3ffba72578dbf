// The engine walks the file one line piece at a time (see ReadLine); the readers stop at the
// line they look for, the writer copies every line it passes and inserts or replaces one.
#include "minIni.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform.h"

namespace {

constexpr size_t kLineBufferSize = 512;
constexpr size_t kMaxLineBytes = kLineBufferSize - 1;  // the terminator takes the last byte

// One piece of a line: everything up to and including a line feed, or 511 bytes.
struct Line {
  char bytes[kLineBufferSize];
  size_t size = 0;      // bytes read, NUL bytes and the line feed included; copied as they are
  size_t textSize = 0;  // bytes before the first NUL: the part the dialect looks at
};

struct Span {
  const char* begin = nullptr;
  const char* end = nullptr;
  size_t size() const { return static_cast<size_t>(end - begin); }
};

bool ReadLine(FILE* in, Line& line) {
  line.size = 0;
  int c;
  while (line.size < kMaxLineBytes && (c = getc(in)) != EOF) {
    line.bytes[line.size++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  line.bytes[line.size] = '\0';
  line.textSize = strlen(line.bytes);
  return line.size > 0;
}

// Opens path for reading when it is a regular file, without ever waiting on a pipe or a
// device. Null otherwise, with errno telling why (EINVAL for a file of another kind).
FILE* OpenRegular(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat info;
  FILE* in = nullptr;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && fcntl(fd, F_SETFL, 0) == 0)
    in = fdopen(fd, "rb");
  if (!in) {
    close(fd);
    errno = EINVAL;
  }
  return in;
}

// Control bytes, the space and every byte with the high bit set (so a UTF-8 byte-order mark
// and a carriage return before the line feed vanish from names and values).
bool IsBlank(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 1 && u <= 32) || u >= 128;
}

const char* SkipBlanks(const char* p, const char* end) {
  while (p < end && IsBlank(*p)) ++p;
  return p;
}

const char* TrimBlanks(const char* begin, const char* end) {
  while (end > begin && IsBlank(end[-1])) --end;
  return end;
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The one rule by which section names and keys are compared.
bool NamesMatch(Span a, const char* name) {
  const size_t size = strlen(name);
  if (a.size() != size) return false;
  for (size_t i = 0; i < size; ++i) {
    if (AsciiLower(a.begin[i]) != AsciiLower(name[i])) return false;
  }
  return true;
}

const char* Find(const char* begin, const char* end, char c) {
  const void* hit = memchr(begin, c, static_cast<size_t>(end - begin));
  return hit ? static_cast<const char*>(hit) : nullptr;
}

// What a line means to the dialect.
struct LineView {
  // kIgnored: a blank line, a comment or a line without separator.
  enum Kind { kIgnored, kSectionStart, kEntry } kind = kIgnored;
  bool namesSection = false;  // a section start with a closing ']'
  Span name;                  // the section name of a header, or the key of an entry
  Span rawValue;              // an entry's text after the separator, leading blanks skipped
};

LineView Classify(const char* text, size_t textSize) {
  LineView view;
  const char* end = text + textSize;
  const char* p = SkipBlanks(text, end);
  if (p == end || *p == ';' || *p == '#') return view;
  if (*p == '[') {
    view.kind = LineView::kSectionStart;
    if (const char* close = Find(p + 1, end, ']')) {
      view.namesSection = true;
      view.name = {p + 1, close};
    }
    return view;
  }
  const char* separator = Find(p, end, '=');
  if (!separator) separator = Find(p, end, ':');
  if (!separator) return view;
  view.kind = LineView::kEntry;
  view.name = {p, TrimBlanks(p, separator)};
  view.rawValue = {SkipBlanks(separator + 1, end), end};
  return view;
}

// Where the search stopped.
enum class Stop { kKeyFound, kSectionEnd, kFileEnd };

struct WalkResult {
  Stop stop = Stop::kFileEnd;
  bool sectionFound = false;  // the line that stopped the walk lies inside the section
  Span rawValue;              // kKeyFound: the entry's raw value, inside the caller's line
};

// Writes the new file through a buffer, remembering the last two bytes and the first failed
// write.
struct Writer {
  explicit Writer(int fd) : fd(fd) {}

  int fd;
  bool ok = true;
  size_t written = 0;
  char tail[2] = {0, 0};  // the last two bytes written
  std::string pending;    // bytes not yet handed to the file

  void Write(const char* bytes, size_t size) {
    if (size == 0) return;
    pending.append(bytes, size);
    if (pending.size() >= kFlushBytes) Flush();
    if (size >= 2) {
      tail[0] = bytes[size - 2];
    } else {
      tail[0] = tail[1];
    }
    tail[1] = bytes[size - 1];
    written += size;
  }
  bool Flush() {
    ok = ok && WriteAllBytes(fd, pending.data(), pending.size());
    pending.clear();
    return ok;
  }
  // An appended line needs its own start unless the file so far ends with CR LF.
  bool NeedsLineBreak() const { return written > 0 && !(tail[0] == '\r' && tail[1] == '\n'); }

  static constexpr size_t kFlushBytes = 1 << 16;
};

// The core every operation goes through: reads lines from `in` up to the entry `key` of
// `section`, the line that ends that section, or the end of the file. Every line passed
// over is handed to `copy` when there is one; the stopping line stays in `line`.
WalkResult Walk(FILE* in, const char* section, const char* key, Line& line, Writer* copy) {
  WalkResult result;
  result.sectionFound = section[0] == '\0';
  while (ReadLine(in, line)) {
    const LineView view = Classify(line.bytes, line.textSize);
    if (result.sectionFound) {
      if (view.kind == LineView::kSectionStart) {
        result.stop = Stop::kSectionEnd;
        return result;
      }
      if (view.kind == LineView::kEntry && NamesMatch(view.name, key)) {
        result.stop = Stop::kKeyFound;
        result.rawValue = view.rawValue;
        return result;
      }
    } else if (view.namesSection && NamesMatch(view.name, section)) {
      result.sectionFound = true;
    }
    if (copy) copy->Write(line.bytes, line.size);
  }
  return result;
}

// Steps over one byte, or over the pairs "" and \" that never open or close a quote.
const char* StepQuoted(const char* p, const char* end, bool* isPair) {
  *isPair = p + 1 < end && p[1] == '"' && (*p == '"' || *p == '\\');
  return p + (*isPair ? 2 : 1);
}

// Turns a raw value into the value: cut at a comment outside quotes, trimmed, and unquoted
// when it is enclosed in double quotes. Stores at most outSize - 1 bytes and a terminator.
size_t CleanValue(Span raw, char* out, size_t outSize) {
  const char* end = raw.end;
  bool inQuotes = false;
  for (const char* p = raw.begin; p < end;) {
    if (!inQuotes && (*p == ';' || *p == '#')) {
      end = p;
      break;
    }
    bool isPair;
    const char* next = StepQuoted(p, end, &isPair);
    if (!isPair && *p == '"') inQuotes = !inQuotes;
    p = next;
  }
  end = TrimBlanks(raw.begin, end);
  const char* p = raw.begin;
  const bool quoted = end - p >= 2 && *p == '"' && end[-1] == '"';
  if (quoted) {
    ++p;
    --end;
  }
  size_t size = 0;
  while (p < end && size + 1 < outSize) {
    bool isPair = false;
    const char* next = quoted ? StepQuoted(p, end, &isPair) : p + 1;
    out[size++] = isPair ? '"' : *p;
    p = next;
  }
  out[size] = '\0';
  return size;
}

// Looks the value up; false when the file, the section or the key is missing.
bool FindValue(const char* section, const char* key, const char* path, char* out, size_t outSize,
               size_t* size) {
  if (!path) return false;
  FILE* in = OpenRegular(path);
  if (!in) return false;
  Line line;
  const WalkResult result = Walk(in, section ? section : "", key, line, nullptr);
  fclose(in);
  if (result.stop != Stop::kKeyFound) return false;
  *size = CleanValue(result.rawValue, out, outSize);
  return true;
}

// Formats "key=value\r\n" within one line piece, quoting the value where the reader would
// otherwise cut or trim it. Returns 0 for a key the reader could not find again, which
// would make every later write add another entry or break the section apart.
size_t FormatEntry(const char* key, const char* value, char (&out)[kLineBufferSize]) {
  const size_t keySize = strlen(key);
  if (keySize + 3 > kMaxLineBytes) return 0;
  memcpy(out, key, keySize);
  size_t size = keySize;
  out[size++] = '=';
  const LineView view = Classify(out, size);
  if (view.kind != LineView::kEntry || view.name.size() != keySize) return 0;

  const size_t limit = kMaxLineBytes - 2;  // room left for CR LF
  const size_t valueSize = strlen(value);
  const bool quoted = strpbrk(value, "\";#") || (valueSize > 0 && value[valueSize - 1] == ' ');
  if (!quoted) {
    const size_t kept = valueSize < limit - size ? valueSize : limit - size;
    memcpy(out + size, value, kept);
    size += kept;
  } else if (limit - size >= 2) {
    out[size++] = '"';
    for (const char* p = value; *p; ++p) {
      const size_t cost = *p == '"' ? 2 : 1;
      if (size + cost + 1 > limit) break;  // keep room for the closing quote
      if (*p == '"') out[size++] = '\\';
      out[size++] = *p;
    }
    out[size++] = '"';
  }
  out[size++] = '\r';
  out[size++] = '\n';
  return size;
}

// Formats "[name]\r\n"; 0 for a name that would not read back as itself.
size_t FormatHeader(const char* section, char (&out)[kLineBufferSize]) {
  const size_t nameSize = strlen(section);
  if (nameSize + 4 > kMaxLineBytes) return 0;
  out[0] = '[';
  memcpy(out + 1, section, nameSize);
  out[nameSize + 1] = ']';
  const LineView view = Classify(out, nameSize + 2);
  if (!view.namesSection || view.name.size() != nameSize) return 0;
  memcpy(out + nameSize + 2, "\r\n", 2);
  return nameSize + 4;
}

// The settings file open for reading under an exclusive advisory lock, so that reading it and
// writing it back is one step for every process that writes it this way. A missing file is
// created empty first, so that there is something to lock. The lock is on the file that is
// there when it is taken: another writer may have replaced the file while we waited, and then
// its new version is opened and locked instead.
class LockedSettings {
public:
  explicit LockedSettings(const char* path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      FILE* file = OpenRegular(path);
      if (!file && errno == ENOENT) file = Create(path);
      if (!file) {
        if (errno == EEXIST) continue;  // made by another writer just now
        return;
      }
      struct stat opened, named;
      if (flock(fileno(file), LOCK_EX) != 0 || fstat(fileno(file), &opened) != 0) {
        fclose(file);
        return;
      }
      if (stat(path, &named) != 0 || named.st_dev != opened.st_dev ||
          named.st_ino != opened.st_ino) {
        fclose(file);  // replaced meanwhile: take the new one
        created = false;
        continue;
      }
      in = file;
      identity = opened;
      return;
    }
  }
  ~LockedSettings() {
    if (in) fclose(in);  // releases the lock
  }
  LockedSettings(const LockedSettings&) = delete;
  LockedSettings& operator=(const LockedSettings&) = delete;

  // The locked file, positioned at its start; null when it could not be opened and locked.
  FILE* file() const { return in; }

  // Removes the file this lock created when it is still the empty file it made: a write
  // that failed leaves a missing settings file missing.
  void RemoveIfCreated(const char* path) const {
    struct stat named;
    if (created && stat(path, &named) == 0 && named.st_ino == identity.st_ino &&
        named.st_dev == identity.st_dev && named.st_size == 0)
      unlink(path);
  }

private:
  FILE* Create(const char* path) {
    int fd = open(path, O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) {
      // A link that leads nowhere: the file is made where it points.
      struct stat link;
      if (lstat(path, &link) == 0 && S_ISLNK(link.st_mode))
        fd = open(path, O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
      else
        errno = EEXIST;
    }
    FILE* file = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (fd >= 0 && !file) close(fd);
    created = file != nullptr;
    return file;
  }

  FILE* in = nullptr;
  bool created = false;
  struct stat identity {};
};

}  // namespace

int IniGetString(const char* section, const char* key, const char* defValue, char* buffer,
                 int bufferSize, const char* path) {
  if (bufferSize <= 0 || !key || !buffer) return 0;
  size_t size;
  if (FindValue(section, key, path, buffer, static_cast<size_t>(bufferSize), &size)) {
    return static_cast<int>(size);
  }
  const char* text = defValue ? defValue : "";
  size = strlen(text);
  if (size > static_cast<size_t>(bufferSize) - 1) size = static_cast<size_t>(bufferSize) - 1;
  memmove(buffer, text, size);
  buffer[size] = '\0';
  return static_cast<int>(size);
}

int32_t IniGetLong(const char* section, const char* key, int32_t defValue, const char* path) {
  if (!key) return defValue;
  char text[64];
  if (IniGetString(section, key, "", text, sizeof text, path) == 0) return defValue;
  const int base = (text[1] == 'x' || text[1] == 'X') ? 16 : 10;
  const long long value = strtoll(text, nullptr, base);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

int IniGetBool(const char* section, const char* key, int defValue, const char* path) {
  char text[2];
  if (IniGetString(section, key, "", text, sizeof text, path) == 0) return defValue;
  switch (text[0]) {
    case '1': case 't': case 'T': case 'y': case 'Y': return 1;
    case '0': case 'f': case 'F': case 'n': case 'N': return 0;
    default: return defValue;
  }
}

int IniPutString(const char* section, const char* key, const char* value, const char* path) {
  if (!key || !path || !path[0]) return 0;
  if (!section) section = "";
  if (!value) value = "";

  // A line feed inside a name or a value would start a line of its own.
  char entry[kLineBufferSize];
  char header[kLineBufferSize];
  const bool hasLineFeed = strchr(section, '\n') || strchr(key, '\n') || strchr(value, '\n');
  const size_t entrySize = hasLineFeed ? 0 : FormatEntry(key, value, entry);
  const size_t headerSize = section[0] ? FormatHeader(section, header) : 0;
  if (entrySize == 0 || (section[0] && headerSize == 0)) return 0;

  // Only a missing file is created anew; one that exists but cannot be read is left alone.
  const LockedSettings settings(path);
  FILE* in = settings.file();
  if (!in) return 0;
  Line line;
  const WalkResult current = Walk(in, section, key, line, nullptr);
  if (ferror(in)) return 0;
  if (current.stop == Stop::kKeyFound) {
    char stored[kLineBufferSize];
    CleanValue(current.rawValue, stored, sizeof stored);
    if (strcmp(stored, value) == 0) return 1;
  }
  rewind(in);

  const bool replaced = ReplaceFile(path, [&](int fd) {
    Writer writer(fd);
    WalkResult found = Walk(in, section, key, line, &writer);
    switch (found.stop) {
      case Stop::kKeyFound:
        writer.Write(entry, entrySize);
        break;
      case Stop::kSectionEnd:
        writer.Write(entry, entrySize);
        writer.Write(line.bytes, line.size);
        break;
      case Stop::kFileEnd:
        if (writer.NeedsLineBreak()) writer.Write("\r\n", 2);
        if (!found.sectionFound) writer.Write(header, headerSize);
        writer.Write(entry, entrySize);
        break;
    }
    while (ReadLine(in, line)) writer.Write(line.bytes, line.size);
    // A read error would make the copy short: it must not replace the settings file.
    return writer.Flush() && !ferror(in);
  }, nullptr);
  if (!replaced) settings.RemoveIfCreated(path);
  return replaced ? 1 : 0;
}

int IniPutLong(const char* section, const char* key, int32_t value, const char* path) {
  char text[16];
  snprintf(text, sizeof text, "%" PRId32, value);
  return IniPutString(section, key, text, path);
}
