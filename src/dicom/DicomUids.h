// Names of the transfer syntaxes and SOP classes, from the generated registry table.
#pragma once

#include <string>

// The registered name, or null when the UID is not a registered transfer syntax (or SOP class).
const char* TransferSyntaxName(const std::string& uid);
const char* SopClassName(const std::string& uid);
