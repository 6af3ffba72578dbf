// minIni: reads and writes single values of a small INI settings file.
//
// The engine keeps no state between calls: every call opens the file, works through it
// line by line with one 512-byte buffer and closes it again. A write holds an exclusive
// advisory lock (flock) on the settings file from its read to the replacement, so writers
// in several processes take turns and each starts from the file as the previous one left
// it: no key is lost when two programs save at once. The new file is written by ReplaceFile
// (Platform.h): under a temporary name of its own in the same folder, flushed to disk and
// renamed over the settings file in one step, so the settings file is either the old one or
// the complete new one, never missing or half-written; a symbolic link is written through,
// the file's mode is kept, and a settings file we may not write (read-only) is left as it is.
//
// Dialect
//   - A line ends with (and includes) a line feed. A line longer than 511 bytes is read in
//     pieces of at most 511 bytes, each piece treated as a line of its own. A NUL byte ends
//     the text of its line for reading; a write copies it unchanged with the rest.
//   - Blanks are the bytes 1..32 and 128..255; they are skipped before and trimmed after
//     names and values (so a UTF-8 byte-order mark and a CR before the LF are blanks).
//   - "[name]" starts a section: the name is the text between the first '[' and the first
//     ']', taken exactly. A section runs until the next line whose first non-blank byte is
//     '['. The lines before the first header form the section with the empty name.
//   - ';' or '#' as the first non-blank byte makes a comment line.
//   - An entry is "key=value"; a line without '=' uses its first ':' instead.
//   - Section names and keys match when they have the same length and are equal ignoring
//     ASCII letter case; the first matching header and, inside it, the first matching
//     entry win.
//   - A value is cut at the first ';' or '#' outside double quotes and trimmed; a value
//     then enclosed in double quotes is unquoted, with \" and "" each giving one '"'.
//   - Written entries are "key=value\r\n" (at most 511 bytes, an overlong value is cut);
//     a value containing '"', ';' or '#', or ending with a space, is written in double
//     quotes with every '"' inside written as \". Headers are written "[name]\r\n".
//
// A path that is not a regular file (a pipe, a device, a folder) reads as a missing file and
// is never written; it is never opened in a way that could wait.
//
// Arguments: all strings are zero-terminated narrow text; `path` is the file's path. An
// empty or null `section` selects the lines before the first header. A null `key` never
// matches. No call throws or keeps a pointer it was given.
#pragma once

#include <cstdint>

// Copies the value of `key` in `section`, or `defValue` (null counts as empty) when the
// file, the section or the key is missing, into `buffer`, cut to bufferSize - 1 bytes and
// zero-terminated. Returns the number of bytes stored before the terminator. Returns 0
// and leaves the buffer untouched when bufferSize is not positive or key or buffer is null.
int IniGetString(const char* section, const char* key, const char* defValue, char* buffer,
                 int bufferSize, const char* path);

// Reads the value as an integer: base 16 when its second byte is 'x' or 'X' ("0x" prefix
// accepted), else base 10; leading blanks and one sign allowed; the longest valid run of
// digits is used and a value beyond the 32-bit range gives the nearest limit. Returns
// `defValue` when key is null or the value is missing or empty, and 0 when a non-empty
// value holds no digits.
int32_t IniGetLong(const char* section, const char* key, int32_t defValue, const char* path);

// Reads the first byte of the value: '1', 't', 'T', 'y' or 'Y' give 1; '0', 'f', 'F',
// 'n' or 'N' give 0; anything else, an empty value and a missing value give `defValue`.
int IniGetBool(const char* section, const char* key, int defValue, const char* path);

// Sets `key` in `section` to `value` (null counts as empty). The entry replaces the first
// matching entry of the first matching section, or is added at the end of that section
// (or of the file, with a new header, when the section is missing). Every other byte of
// the file is kept, line endings included. Writing the value already stored leaves the
// file untouched.
// Returns 1 on success (including the unchanged case). Returns 0 and writes nothing when
// key or path is null or the path is empty, when the section, key or value holds a line feed,
// when a key or section name would not read back as itself (a key that begins with '[',
// ';' or '#' or a blank, ends with a blank or holds '='; a section name that holds ']'),
// or when "key=" or "[section]" alone does not fit into a 511-byte line. Returns 0 as well
// when the file exists but cannot be read, locked or replaced (it is not a regular file, or
// we may not write it), when it does not exist and cannot be created, and when the
// temporary file cannot be created, written, flushed or renamed over the settings file; an
// existing settings file is then left as it was, a missing one stays missing, and no
// temporary file is left.
int IniPutString(const char* section, const char* key, const char* value, const char* path);

// Writes `value` as decimal text ('-' for negative values, no leading zeros) through
// IniPutString; returns what IniPutString returns.
int IniPutLong(const char* section, const char* key, int32_t value, const char* path);
