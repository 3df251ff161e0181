#include "indexer/extract.h"

#include <expat.h>
#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string_view>

#include "core/paths.h"
#include "core/text.h"
#include "indexer/pdf_reader.h"
#include "platform/files.h"

namespace kestrova {

namespace {

// How many leading bytes are looked at for a zero byte before a file counts as
// text.
constexpr size_t kBinaryProbe = 1024;

// PDF streams and docx members are compressed and can inflate a
// thousandfold, so a small file may hold gigabytes. document.xml is streamed
// through the XML reader, so memory stays small however large the member is;
// these caps bound the time spent and the text kept. Real documents stay far
// below both: the indexer offers files of at most 5 MiB.
constexpr std::uint64_t kMaxDocumentXml = 64ull << 20;  // decompressed bytes read
constexpr size_t kMaxText = 16u << 20;                  // bytes of text returned
constexpr int kZipChunk = 64 << 10;
// The XML reader keeps every open element on a stack of its own, so a few
// kilobytes of deflated "<a><a><a>..." cost gigabytes; and millions of empty
// elements cost seconds of CPU for no text. Word's own documents nest a few
// dozen deep (tables in tables included) and hold well under a million
// elements per 5 MiB file.
constexpr int kMaxXmlDepth = 256;
constexpr std::uint64_t kMaxXmlElements = 4'000'000;

constexpr const char* kDocumentXml = "word/document.xml";

// Pages are joined with one form feed, the usual page break of plain text; it
// also keeps the last word of a page apart from the first word of the next.
// poppler ends a page's text with a form feed of its own, which is dropped
// first so that there is exactly one between pages and none at the end.
constexpr char kPageSeparator = '\f';

// The extension as ExtractText dispatches on it: the last path element's part
// after its last dot, lower-cased; "" when that element has no dot. Both
// slashes end an element, so Windows paths split the same way.
std::string extensionForDispatch(std::string_view path) {
  size_t slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return asciiLower(name.substr(dot + 1));
}

bool insideFolder(const std::string& path, const std::string& folder) {
  return !folder.empty() && atOrBelowPath(path, folder);
}

// The whole content of the document at `path`, read the one safe way every
// reader shares (see extract.h). Errors name the operation and the path.
Result<std::string> readDocument(const std::string& path, const ExtractRoots& roots) {
  auto file = platform::File::openRead(path, platform::Links::NoFollow);
  if (!file.ok()) return file.err.wrap(fmt::format("open {}: ", path));
  auto st = file.value.stat();
  if (!st.ok()) return st.err.wrap(fmt::format("stat {}: ", path));
  if (st.value.kind == platform::FileKind::Folder)
    return Error::make(fmt::format("read {}: is a directory", path));
  if (st.value.kind != platform::FileKind::File)
    return Error::make(fmt::format("read {}: not a regular file", path));
  if (!roots.empty()) {
    // A linked folder on the way may lead anywhere: the real path decides,
    // and it must name the very file that is open.
    auto real = platform::realPath(path);
    if (!real.ok()) return real.err.wrap(fmt::format("realpath {}: ", path));
    bool inside = std::any_of(roots.begin(), roots.end(), [&](const std::string& root) {
      auto realRoot = platform::realPath(root);
      return insideFolder(real.value, realRoot.ok() ? realRoot.value : root);
    });
    if (!inside) return Error::make(fmt::format("read {}: lies outside the indexed folders", path));
    auto there = platform::statPath(real.value, platform::Links::NoFollow);
    if (!there.ok() || there.value.volume != st.value.volume || there.value.fileId != st.value.fileId)
      return Error::make(fmt::format("read {}: changed while it was opened", path));
  }
  std::string data;
  if (st.value.size > 0) data.reserve(static_cast<size_t>(st.value.size));
  char buf[65536];
  for (;;) {
    auto n = file.value.read(buf, sizeof buf);
    if (!n.ok()) return n.err.wrap(fmt::format("read {}: ", path));
    if (n.value == 0) break;
    data.append(buf, n.value);
  }
  return data;
}

// ---- PDF -------------------------------------------------------------------

Result<std::string> extractPDFTextUnguarded(const std::string& path, const ExtractRoots& roots) {
  // Read through our own open, so that a missing or unreadable file answers
  // with the file system's own error (poppler only says "no") and the file
  // read is the one checked.
  auto bytes = readDocument(path, roots);
  if (!bytes.ok()) return bytes.err;
  if (bytes.value.size() > static_cast<size_t>(INT_MAX))
    return Error::make(fmt::format("pdf {}: too large", path));

  std::string why;
  std::unique_ptr<pdf::Document> doc = pdf::open(std::move(bytes.value), why);
  if (!doc) {
    if (why.empty()) why = "not a readable PDF document";
    return Error::make(fmt::format("pdf {}: {}", path, why));
  }
  // A document that needs a password must be refused before its pages are
  // touched: poppler crashes on the pages of a locked document.
  if (doc->locked())
    return Error::make(fmt::format("pdf {}: document is encrypted and needs a password", path));

  std::string out;
  const int pages = doc->pages();
  for (int i = 0; i < pages; ++i) {
    if (i > 0) out += kPageSeparator;
    std::string text = doc->pageText(i);
    size_t len = text.size();
    if (len > 0 && text[len - 1] == kPageSeparator) --len;
    if (out.size() + len > kMaxText)
      return Error::make(fmt::format("pdf {}: text exceeds {} MiB", path, kMaxText >> 20));
    out.append(text, 0, len);
  }
  return dropInvalidUtf8(out);
}

// ---- DOCX ------------------------------------------------------------------

// Expat hands element names as "namespace-URI<sep>local-name" (just the local
// name when there is no namespace). A control character cannot occur in a
// well-formed XML document, so it can never be part of either half.
constexpr XML_Char kNsSeparator = '\x01';

struct DocxState {
  XML_Parser parser = nullptr;
  std::string out;
  std::string current;  // character data of the text element being read
  int depth = 0;        // element nesting depth
  int textDepth = 0;    // depth of the open text element, 0 when none
  std::uint64_t elements = 0;
  Error stop;           // why we stopped the parser ourselves
};

bool isTextElement(const XML_Char* name) {
  const char* local = std::strrchr(name, kNsSeparator);
  local = local ? local + 1 : name;
  return local[0] == 't' && local[1] == '\0';
}

void stopWith(DocxState* s, std::string msg) {
  if (!s->stop) s->stop = Error::make(std::move(msg));
  XML_StopParser(s->parser, XML_FALSE);
}

void XMLCALL onStart(void* ud, const XML_Char* name, const XML_Char**) {
  auto* s = static_cast<DocxState*>(ud);
  ++s->depth;
  if (s->depth > kMaxXmlDepth) {
    stopWith(s, fmt::format("{} nests elements deeper than {}", kDocumentXml, kMaxXmlDepth));
    return;
  }
  if (++s->elements > kMaxXmlElements) {
    stopWith(s, fmt::format("{} holds more than {} elements", kDocumentXml, kMaxXmlElements));
    return;
  }
  // A text element nested in another one belongs to the outer one, whose
  // own character data is all that is kept.
  if (s->textDepth == 0 && isTextElement(name)) {
    s->textDepth = s->depth;
    s->current.clear();
  }
}

void XMLCALL onEnd(void* ud, const XML_Char*) {
  auto* s = static_cast<DocxState*>(ud);
  if (s->textDepth != 0 && s->depth == s->textDepth) {
    s->textDepth = 0;
    if (s->out.size() + s->current.size() + 1 > kMaxText) {
      stopWith(s, fmt::format("text of {} exceeds {} MiB", kDocumentXml, kMaxText >> 20));
    } else {
      s->out += s->current;
      s->out += ' ';
    }
    s->current.clear();
  }
  --s->depth;
}

void XMLCALL onChars(void* ud, const XML_Char* text, int len) {
  auto* s = static_cast<DocxState*>(ud);
  if (s->textDepth == 0 || s->depth != s->textDepth) return;
  if (s->out.size() + s->current.size() + static_cast<size_t>(len) > kMaxText) {
    stopWith(s, fmt::format("text of {} exceeds {} MiB", kDocumentXml, kMaxText >> 20));
    return;
  }
  s->current.append(text, static_cast<size_t>(len));
}

// A docx never declares entities (packages may not use DTDs), and declared
// entities are the way a small XML text expands into a huge one.
void XMLCALL onEntityDecl(void* ud, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                          const XML_Char*, const XML_Char*, const XML_Char*) {
  stopWith(static_cast<DocxState*>(ud),
           fmt::format("{} declares entities, which a docx may not do", kDocumentXml));
}

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
struct ParserFree {
  void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};

Result<std::string> extractDocxTextUnguarded(const std::string& path, const ExtractRoots& roots) {
  auto bytes = readDocument(path, roots);
  if (!bytes.ok()) return bytes.err;
  zip_error_t zerr;
  zip_error_init(&zerr);
  zip_source_t* src = zip_source_buffer_create(bytes.value.data(), bytes.value.size(), 0, &zerr);
  std::unique_ptr<zip_t, ZipCloser> za(src ? zip_open_from_source(src, ZIP_RDONLY, &zerr) : nullptr);
  if (!za) {
    if (src) zip_source_free(src);  // the archive did not take it
    std::string msg = zip_error_strerror(&zerr);
    zip_error_fini(&zerr);
    return Error::make(fmt::format("zip {}: {}", path, msg));
  }
  zip_error_fini(&zerr);

  // Flags 0: the name must match exactly, letter case included.
  zip_int64_t idx = zip_name_locate(za.get(), kDocumentXml, 0);
  if (idx < 0) return Error::make("word/document.xml not found in docx");

  std::unique_ptr<zip_file_t, ZipFileCloser> member(
      zip_fopen_index(za.get(), static_cast<zip_uint64_t>(idx), 0));
  if (!member)
    return Error::make(fmt::format("zip {}: {}: {}", path, kDocumentXml, zip_strerror(za.get())));

  std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreateNS(nullptr, kNsSeparator));
  if (!parser) return Error::make("XML parser could not be created");
  DocxState st;
  st.parser = parser.get();
  XML_SetUserData(parser.get(), &st);
  XML_SetElementHandler(parser.get(), onStart, onEnd);
  XML_SetCharacterDataHandler(parser.get(), onChars);
  XML_SetEntityDeclHandler(parser.get(), onEntityDecl);

  // The member is never sized up front: its header may claim anything. It is
  // read in fixed chunks straight into the parser's own buffer.
  std::uint64_t total = 0;
  for (;;) {
    void* buf = XML_GetBuffer(parser.get(), kZipChunk);
    if (!buf) return Error::make("XML parser is out of memory");
    zip_int64_t n = zip_fread(member.get(), buf, kZipChunk);
    if (n < 0)
      return Error::make(
          fmt::format("zip {}: {}: {}", path, kDocumentXml, zip_file_strerror(member.get())));
    total += static_cast<std::uint64_t>(n);
    if (total > kMaxDocumentXml)
      return Error::make(fmt::format("{} exceeds {} MiB", kDocumentXml, kMaxDocumentXml >> 20));
    bool last = n == 0;
    if (XML_ParseBuffer(parser.get(), static_cast<int>(n), last) != XML_STATUS_OK) {
      if (st.stop) return st.stop;
      return Error::make(fmt::format("XML syntax error on line {}: {}",
                                     XML_GetCurrentLineNumber(parser.get()),
                                     XML_ErrorString(XML_GetErrorCode(parser.get()))));
    }
    if (last) break;
  }
  return dropInvalidUtf8(st.out);
}

// Every reader runs behind this guard: a library that throws (an allocation
// failing on a hostile file among others) costs that file, never the program.
template <class F>
Result<std::string> guarded(const std::string& path, F&& fn) {
  try {
    return fn(path);
  } catch (const std::exception& e) {
    return Error::make(fmt::format("extract {}: {}", path, e.what()));
  } catch (...) {
    return Error::make(fmt::format("extract {}: unknown failure", path));
  }
}

}  // namespace

Result<std::string> ExtractText(const std::string& path, const ExtractRoots& roots) {
  std::string ext = extensionForDispatch(path);
  if (ext == "pdf") return extractPDFText(path, roots);
  if (ext == "docx") return extractDocxText(path, roots);
  return extractPlainText(path, roots);
}

Result<std::string> extractPlainText(const std::string& path, const ExtractRoots& roots) {
  return guarded(path, [&roots](const std::string& p) -> Result<std::string> {
    auto r = readDocument(p, roots);
    if (!r.ok()) return r.err;
    size_t probe = std::min(r.value.size(), kBinaryProbe);
    if (std::memchr(r.value.data(), '\0', probe) != nullptr)
      return Error::make("binary file detected");
    return dropInvalidUtf8(r.value);
  });
}

Result<std::string> extractPDFText(const std::string& path, const ExtractRoots& roots) {
  return guarded(path, [&roots](const std::string& p) { return extractPDFTextUnguarded(p, roots); });
}

Result<std::string> extractDocxText(const std::string& path, const ExtractRoots& roots) {
  return guarded(path, [&roots](const std::string& p) { return extractDocxTextUnguarded(p, roots); });
}

}  // namespace kestrova
