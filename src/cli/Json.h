// The little JSON the info verb writes: quoted strings and flat objects built field by field.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// text as a JSON string literal, quotes included; control characters are escaped and every
// byte that is not part of valid UTF-8 becomes U+FFFD, so the output is always valid JSON.
std::string JsonString(const std::string& text);

// Builds {"key": value, ...} in the order the fields are added, one field per line.
class JsonObject {
public:
  JsonObject& Text(const char* key, const std::string& value);
  JsonObject& Number(const char* key, int64_t value);
  // The shortest text that reads back the same, a whole number without exponent; null when
  // not finite.
  JsonObject& Real(const char* key, double value);
  JsonObject& Bool(const char* key, bool value);
  JsonObject& Null(const char* key);
  JsonObject& Raw(const char* key, const std::string& json);  // a nested value already in JSON
  // The object, indented by `indent` spaces (its fields by two more).
  std::string Str(int indent = 0) const;

private:
  JsonObject& Add(const char* key, const std::string& json);
  std::vector<std::string> fields;  // "key": value, in order
};
