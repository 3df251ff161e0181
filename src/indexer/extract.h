// Document text extraction for the content index: PDF, DOCX, and plain text
// (binary files refused). Every failure, however malformed the file, is an
// error for that file; nothing here ends the program.
//
// Every reader opens the file the same way: a symbolic link as the path's
// last element is refused, the open never waits (a named pipe swapped in for
// a file cannot stall the content pass), and only a regular file, as the open
// descriptor shows it, is read. With `roots` given, a file whose real path
// lies in none of those folders is refused too, so that a link inside an
// indexed folder never brings outside text into the index. Docx parsing is
// bounded in nesting depth and element count besides decompressed size.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"

namespace kestrova {

// Folders a file's real path must lie in; empty admits any path.
using ExtractRoots = std::vector<std::string>;

Result<std::string> ExtractText(const std::string& path, const ExtractRoots& roots = {});
Result<std::string> extractPlainText(const std::string& path, const ExtractRoots& roots = {});
Result<std::string> extractPDFText(const std::string& path, const ExtractRoots& roots = {});
Result<std::string> extractDocxText(const std::string& path, const ExtractRoots& roots = {});

}  // namespace kestrova
