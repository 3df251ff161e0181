// The benchmark corpus: a seeded generator of file trees that look like a
// real user's disk, so that index, search and content benchmarks measure the
// names, depths and extension mix the program meets in practice rather than
// "file000001.txt".
//
// A corpus is a list of paths under one root, each a file or a folder. What it
// promises, for every root, count and seed:
// - Exactly `count` entries, none of them the root itself, all strictly under
//   it ("<root>/..."); the same root, count and seed always give the same
//   entries in the same order, on every machine (no std distributions, no
//   floating point in the choices).
// - A folder comes before everything inside it (the order a scanner that
//   walks top-down reports), and no two entries of one folder differ only in
//   ASCII letter case, so the tree can be materialised on a case-insensitive
//   file system too.
// - Names are valid UTF-8 without "/", "\", newlines or control characters;
//   none is "." or "..", none is longer than 255 bytes.
// - The mix: home-style folders (documents, photos, music, videos, downloads,
//   dot-folders with caches and settings) and code projects with `.git` and
//   `node_modules` folders full of small files; names with spaces, dots, mixed
//   case, punctuation (`'`, `&`, `%`, `_`, parentheses) and non-ASCII scripts;
//   and a few folder chains 30-60 levels deep.
//
// Callers: the benchmarks (bench/), and any later test or tool that needs a
// large realistic tree. The generator itself never touches the disk; the path
// list and `materialiseCorpus` do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace kestrova::bench {

struct CorpusEntry {
  std::string path;  // full path, no trailing slash
  bool isDir = false;

  bool operator==(const CorpusEntry&) const = default;
};

struct CorpusOptions {
  std::string root = "/home/user";  // trailing slashes are ignored
  std::size_t count = 0;
  std::uint64_t seed = 1;
};

// Streams the corpus to `sink`, one entry at a time, without holding it in
// memory; answers the number of entries produced (always `opt.count`).
using CorpusSink = std::function<void(const CorpusEntry&)>;
std::size_t generateCorpus(const CorpusOptions& opt, const CorpusSink& sink);

// The same corpus as one vector.
std::vector<CorpusEntry> generateCorpus(const CorpusOptions& opt);

// The path list: one path per line, a folder's line ends in "/". A path with a
// newline cannot be written this way and is refused.
Error writePathList(const std::string& file, const std::vector<CorpusEntry>& entries);
// Generates and writes in one pass, holding only a buffer in memory.
Error writePathList(const std::string& file, const CorpusOptions& opt);
Result<std::vector<CorpusEntry>> readPathList(const std::string& file);

struct MaterialiseOptions {
  // Files whose extension is a text format get a few lines of words (the same
  // for a given path and seed) so content-search benchmarks find something;
  // otherwise every file gets a small size (0-4 KiB) without written data.
  bool writeText = false;
  std::uint64_t seed = 1;
};

// Creates `root` and every entry below it on disk, in list order. Stops at the
// first failure. Entries that already exist with the right type are reused.
Error materialiseCorpus(const std::string& root, const std::vector<CorpusEntry>& entries,
                        const MaterialiseOptions& opt = {});

// Whether a file name's extension is one `materialiseCorpus` writes text for.
bool isTextName(std::string_view name);

}  // namespace kestrova::bench
