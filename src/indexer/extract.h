// Document text extraction for the content index: PDF, DOCX, and plain text
// (binary files refused). Every failure, however malformed the file, is an
// error for that file; nothing here ends the program.
#pragma once

#include <string>

#include "core/error.h"

namespace kestrova {

Result<std::string> ExtractText(const std::string& path);
Result<std::string> extractPlainText(const std::string& path);
Result<std::string> extractPDFText(const std::string& path);
Result<std::string> extractDocxText(const std::string& path);

}  // namespace kestrova
