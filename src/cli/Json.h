// The little JSON the verbs write: quoted strings, and objects and arrays built item by item.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// text as a JSON string literal, quotes included; control characters are escaped and every
// byte that is not part of valid UTF-8 becomes U+FFFD, so the output is always valid JSON.
std::string JsonString(const std::string& text);

// The shortest decimal text of a finite value that reads back as the same double.
std::string ShortestReal(double value);

// [item, ...] of values already in JSON, one per line, indented by `indent` spaces (the items
// by two more).
std::string JsonArray(const std::vector<std::string>& items, int indent);

// Builds {"key": value, ...} in the order the fields are added, one field per line.
class JsonObject {
public:
  JsonObject& Text(const char* key, const std::string& value);
  JsonObject& Number(const char* key, int64_t value);
  // ShortestReal's text; null when not finite.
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
