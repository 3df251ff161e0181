// Text extraction on real files: PDFs written here byte by byte (and one
// encrypted by qpdf), docx archives written with libzip, and plain files.
#include "support/documents.h"
#include "support/temp_tree.h"
#include "indexer/extract.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

namespace kestrova {
namespace {

using namespace std::chrono_literals;

using TempDir = testing::TempTree;
using testing::lockedPdf;
using testing::document;
using testing::kDocClose;
using testing::kDocOpen;
using testing::makePdf;
using testing::Member;
using testing::writeDocx;
using testing::writeZip;


std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(ExtractPdf, ReadsEveryPageInPageOrderOneFormFeedApart) {
  TempDir dir;
  std::string p = dir.file("three.pdf", makePdf({"Alpha first page", "", "Omega third page"}));
  Result<std::string> r = extractPDFText(p);
  ASSERT_TRUE(r.ok()) << r.err.str();
  size_t first = r.value.find("Alpha first page");
  size_t third = r.value.find("Omega third page");
  ASSERT_NE(first, std::string::npos) << r.value;
  ASSERT_NE(third, std::string::npos) << r.value;
  EXPECT_LT(first, third);
  // Two page breaks for three pages (the empty one included), none after the last.
  EXPECT_EQ(std::count(r.value.begin(), r.value.end(), '\f'), 2) << r.value;
  EXPECT_GT(r.value.find('\f'), first);
  EXPECT_LT(r.value.rfind('\f'), third);
}

TEST(ExtractPdf, EncryptedDocumentIsAnErrorNotACrash) {
  TempDir dir;
  std::string locked = dir.file("locked.pdf", lockedPdf());

  Result<std::string> r = ExtractText(locked);
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.err.message().find("encrypted"), std::string::npos) << r.err.str();
  EXPECT_EQ(r.value, "");
}

TEST(ExtractPdf, DamagedFilesAreErrors) {
  TempDir dir;
  struct Case {
    std::string name;
    std::string bytes;
  };
  std::vector<Case> cases = {
      {"empty", ""},
      {"not a pdf at all", "just some words in a file named .pdf\n"},
      {"header then garbage", "%PDF-1.4\n\x01\x02 obj << /Type /Catalog >> garbage ]]]>>\n%%EOF\n"},
  };
  // Cut short anywhere before its cross-reference table, the file cannot be read.
  const std::string good = makePdf({"Alpha first page", "Omega second page"});
  for (size_t cut = 9; cut < good.find("xref"); cut += 17)
    cases.push_back({"cut at " + std::to_string(cut), good.substr(0, cut)});
  for (const Case& c : cases) {
    std::string p = dir.file("bad.pdf", c.bytes);
    Result<std::string> r = extractPDFText(p);
    EXPECT_FALSE(r.ok()) << c.name << " gave: " << r.value;
    EXPECT_EQ(r.value, "") << c.name;
  }
}

TEST(ExtractPdf, TextBeyondSixteenMebibytesIsAnError) {
  // 900 pages of 20 KiB each: more text than any document the indexer offers
  // could hold unless its streams were built to inflate.
  std::string line, page;
  while (line.size() < 1000) line += "lorem ipsum dolor sit amet ";
  for (int i = 0; i < 20; ++i) page += line + "\n";
  TempDir dir;
  std::string p = dir.file("huge.pdf", makePdf(std::vector<std::string>(900, page), 14400));
  Result<std::string> r = extractPDFText(p);
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.err.message().find("exceeds"), std::string::npos) << r.err.str();
  EXPECT_EQ(r.value.size(), 0u);  // not the text itself: 18 MiB in a failure message
}

TEST(ExtractPdf, MissingFileGivesTheFileSystemError) {
  TempDir dir;
  const std::string path = dir.path("absent.pdf");
  Result<std::string> r = extractPDFText(path);
  EXPECT_FALSE(r.ok());
  // The system's own "no such file" (its wording differs between systems).
  EXPECT_TRUE(r.err.isNotFound()) << r.err.str();
  EXPECT_EQ(r.err.message().rfind("open " + path + ": ", 0), 0u) << r.err.str();
}

TEST(ExtractDocx, CollectsEveryTextElementFollowedByASpace) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string body;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"two paragraphs",
       "<w:p><w:r><w:t>Hello</w:t></w:r></w:p><w:p><w:r><w:t>World</w:t></w:r></w:p>",
       "Hello World "},
      {"a word split into runs", "<w:p><w:r><w:t>Hel</w:t></w:r><w:r><w:t>lo</w:t></w:r></w:p>",
       "Hel lo "},
      {"tabs, breaks and tables add nothing",
       "<w:p><w:r><w:t>a</w:t><w:tab/><w:br/></w:r></w:p>"
       "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>cell</w:t></w:r></w:p></w:tc></w:tr></w:tbl>",
       "a cell "},
      {"text outside a t element is dropped", "<w:p>loose<w:r>run<w:t>kept</w:t></w:r></w:p>",
       "kept "},
      {"any namespace, and none", "<w:p><m:t>x2</m:t><t>bare</t><w:text>no</w:text></w:p>",
       "x2 bare "},
      {"preserved spaces, entities and non-ASCII",
       "<w:p><w:r><w:t xml:space=\"preserve\"> a &amp; b </w:t><w:t>Grüße "
       "&#x263A;</w:t></w:r></w:p>",
       " a & b  Grüße \u263A "},
      {"an empty t still counts", "<w:p><w:r><w:t/><w:t>x</w:t></w:r></w:p>", " x "},
      {"only a t element's own text", "<w:p><w:t>a<w:r><w:t>b</w:t></w:r>c</w:t></w:p>", "ac "},
      {"no text at all", "<w:p/>", ""},
  };
  for (const Case& c : cases) {
    Result<std::string> r = extractDocxText(writeDocx(dir, "case.docx", document(c.body)));
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.err.str();
    EXPECT_EQ(r.value, c.want) << c.name;
  }
}

TEST(ExtractDocx, BrokenContainersAndDocumentsAreErrors) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string path;
    std::string wantErr;  // a part of the error text
  };
  std::vector<Case> cases;

  cases.push_back({"not a zip", dir.file("text.docx", "Hello, I am plain text\n"), ""});

  std::string good = dir.path("good.docx");
  writeZip(good, {{"word/document.xml", document("<w:p><w:r><w:t>Hi</w:t></w:r></w:p>"), ""}});
  std::string bytes = readAll(good);
  cases.push_back(
      {"zip cut in half", dir.file("cut.docx", bytes.substr(0, bytes.size() / 2)), ""});

  std::string wrongCase = dir.path("case.docx");
  writeZip(wrongCase, {{"Word/Document.xml", document(""), ""}, {"word/styles.xml", "<x/>", ""}});
  cases.push_back({"no word/document.xml", wrongCase, "word/document.xml not found in docx"});

  cases.push_back({"mismatched tag",
                   writeDocx(dir, "broken.docx", kDocOpen + "<w:p><w:t>Hi</w:p>" + kDocClose),
                   "mismatched tag"});
  cases.push_back({"XML cut short",
                   writeDocx(dir, "short.docx", kDocOpen + "<w:p><w:r><w:t>Hi</w:t>"), "line 1"});
  cases.push_back({"entity expansion",
                   writeDocx(dir, "laughs.docx",
                             "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY a \"aaaaaaaaaa\">"
                             "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                             "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]><d><t>&c;</t></d>"),
                   "entities"});

  std::string locked = dir.path("locked.docx");
  writeZip(locked, {{"word/document.xml", document("<w:t>secret</w:t>"), ""}}, "pw");
  cases.push_back({"encrypted member", locked, ""});

  for (const Case& c : cases) {
    Result<std::string> r = extractDocxText(c.path);
    EXPECT_FALSE(r.ok()) << c.name << " gave: " << r.value;
    EXPECT_EQ(r.value, "") << c.name;
    EXPECT_NE(r.err.message().find(c.wantErr), std::string::npos) << c.name << ": " << r.err.str();
  }
}

// Peak resident memory of this process since the mark, in bytes. Writing 5
// to clear_refs resets the kernel's high-water mark to the current size.
struct MemoryMark {
  static long field(const std::string& name) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1)) * 1024;
    return -1;
  }
  MemoryMark() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    ok = clear.good();
    base = field("VmRSS");
  }
  long growth() const { return field("VmHWM") - base; }
  bool ok = false;
  long base = 0;
};

TEST(ExtractDocx, DecompressionBombsStopEarlyWithBoundedMemory) {
  // Each document.xml inflates to 96 MiB from a few hundred KiB of zip.
  constexpr size_t kInflated = 96u << 20;
  TempDir dir;
  struct Case {
    const char* name;
    std::string head, fill, tail;
    const char* wantErr;
  };
  const std::vector<Case> cases = {
      {"one huge text run", kDocOpen + "<w:p><w:r><w:t>", "a", "</w:t></w:r></w:p>" + kDocClose, "exceeds"},
      // The element cap stops this one before the size cap.
      {"millions of empty paragraphs", kDocOpen, "<w:p/>", kDocClose, "elements"},
  };
  for (const Case& c : cases) {
    std::string xml = dir.path("document.xml");
    {
      std::ofstream out(xml, std::ios::binary);
      out << c.head;
      std::string block;
      while (block.size() < (1u << 20)) block += c.fill;
      for (size_t written = 0; written < kInflated; written += block.size()) out << block;
      out << c.tail;
    }
    std::string p = dir.path("bomb.docx");
    writeZip(p, {{"word/document.xml", "", xml}});
    ASSERT_LT(readAll(p).size(), 1u << 20) << c.name;

    MemoryMark mark;
    ASSERT_TRUE(mark.ok) << "cannot reset the peak memory mark";
    Result<std::string> r = extractDocxText(p);
    long grew = mark.growth();
    EXPECT_FALSE(r.ok()) << c.name;
    EXPECT_NE(r.err.message().find(c.wantErr), std::string::npos) << c.name << ": " << r.err.str();
    EXPECT_EQ(r.value.size(), 0u) << c.name;
    EXPECT_LT(grew, 48l << 20) << c.name << ": peak memory grew by " << (grew >> 20) << " MiB";
  }
}

TEST(ExtractDocx, MemberThatLiesAboutItsSizeIsNotTrusted) {
  // The member's headers claim nearly 4 GiB. Nothing may be sized by the
  // claim: the real bytes come out as text, or the mismatch is an error.
  TempDir dir;
  const std::string xml = document("<w:p><w:r><w:t>small</w:t></w:r></w:p>");
  for (zip_int32_t method : {ZIP_CM_STORE, ZIP_CM_DEFLATE}) {
    std::string p = dir.path("liar.docx");
    int err = 0;
    zip_t* za = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(za, nullptr);
    zip_int64_t idx =
        zip_file_add(za, "word/document.xml", zip_source_buffer(za, xml.data(), xml.size(), 0), 0);
    ASSERT_GE(idx, 0);
    ASSERT_EQ(zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), method, 0), 0);
    ASSERT_EQ(zip_close(za), 0);

    // The uncompressed size sits at offset 22 of the local header and at 24
    // of the central directory entry.
    std::string bytes = readAll(p);
    size_t local = bytes.find("PK\x03\x04");
    size_t central = bytes.find("PK\x01\x02");
    ASSERT_NE(local, std::string::npos);
    ASSERT_NE(central, std::string::npos);
    bytes.replace(local + 22, 4, "\xF0\xFF\xFF\xFF", 4);
    bytes.replace(central + 24, 4, "\xF0\xFF\xFF\xFF", 4);
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;

    MemoryMark mark;
    ASSERT_TRUE(mark.ok);
    Result<std::string> r = extractDocxText(p);
    if (r.ok()) {
      EXPECT_EQ(r.value, "small ") << "method " << method;
    }
    EXPECT_LT(mark.growth(), 16l << 20) << "method " << method;
  }
}

TEST(ExtractDocx, DeepNestingAndMillionsOfElementsStopEarlyWithBoundedMemory) {
  // Each document.xml stays below the decompression cap, so only the
  // nesting and element caps can stop it: 8 million nested elements cost the
  // XML reader about a gigabyte of tag stack.
  TempDir dir;
  struct Case {
    const char* name;
    std::string open, close;
    size_t count;
    const char* wantErr;
  };
  const std::vector<Case> cases = {
      {"8 million nested elements", "<w:p>", "</w:p>", 8'000'000, "deeper than"},
      {"6 million empty paragraphs", "<w:p/>", "", 6'000'000, "more than"},
  };
  for (const Case& c : cases) {
    std::string xml = dir.path("document.xml");
    {
      std::ofstream out(xml, std::ios::binary);
      out << kDocOpen;
      std::string block;
      for (size_t i = 0; i < 100'000; ++i) block += c.open;
      for (size_t i = 0; i < c.count; i += 100'000) out << block;
      block.clear();
      for (size_t i = 0; i < 100'000 && !c.close.empty(); ++i) block += c.close;
      for (size_t i = 0; i < c.count && !c.close.empty(); i += 100'000) out << block;
      out << kDocClose;
    }
    std::string p = dir.path("nested.docx");
    writeZip(p, {{"word/document.xml", "", xml}});

    MemoryMark mark;
    ASSERT_TRUE(mark.ok) << "cannot reset the peak memory mark";
    Result<std::string> r = extractDocxText(p);
    long grew = mark.growth();
    EXPECT_FALSE(r.ok()) << c.name;
    EXPECT_NE(r.err.message().find(c.wantErr), std::string::npos) << c.name << ": " << r.err.str();
    EXPECT_LT(grew, 48l << 20) << c.name << ": peak memory grew by " << (grew >> 20) << " MiB";
  }
  // A document well inside both caps still reads.
  std::string tables;
  for (int i = 0; i < 20; ++i) tables += "<w:tbl><w:tr><w:tc>";
  tables += "<w:p><w:r><w:t>deep cell</w:t></w:r></w:p>";
  for (int i = 0; i < 20; ++i) tables += "</w:tc></w:tr></w:tbl>";
  EXPECT_EQ(extractDocxText(writeDocx(dir, "tables.docx", document(tables))).value, "deep cell ");
}

// ---- what may be read ---------------------------------------------------------

// Symbolic links and named pipes are POSIX fixtures (on Windows a link needs
// a privilege and there are no FIFOs); the Windows reader opens with
// FILE_FLAG_OPEN_REPARSE_POINT the same way.
#ifndef _WIN32
// A link as the last element of the path is never followed, whatever it points
// at; with roots given, a file reached through a linked folder that leads out
// of them is refused too. Each kind of reader opens files the same way.
TEST(ExtractText, LinksAndFilesOutsideTheRootsAreNotRead) {
  TempDir dir;
  std::string root = dir.dir("root");
  std::string outside = dir.dir("outside");
  std::string secretTxt = dir.file("outside/secret.txt", "the shadow password\n");
  std::string secretPdf = dir.file("outside/secret.pdf", makePdf({"shadow password"}));
  std::string secretDocx =
      writeDocx(dir, "outside/secret.docx", document("<w:p><w:r><w:t>shadow password</w:t></w:r></w:p>"));
  ASSERT_EQ(::symlink(outside.c_str(), (root + "/linked").c_str()), 0);
  const ExtractRoots roots = {root};

  for (const std::string& target : {secretTxt, secretPdf, secretDocx}) {
    std::string ext = target.substr(target.rfind('.'));
    std::string link = root + "/link" + ext;
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    // The outside file itself reads; through the link it does not, roots or none.
    ASSERT_TRUE(ExtractText(target).ok()) << target;
    for (const ExtractRoots& r : {ExtractRoots{}, roots}) {
      Result<std::string> got = ExtractText(link, r);
      EXPECT_FALSE(got.ok()) << link << " gave: " << got.value;
      EXPECT_EQ(got.value, "") << link;
    }
    // Through a linked folder the last element is a plain file: the roots decide.
    std::string viaFolder = root + "/linked/secret" + ext;
    Result<std::string> got = ExtractText(viaFolder, roots);
    EXPECT_FALSE(got.ok()) << viaFolder << " gave: " << got.value;
    EXPECT_NE(got.err.message().find("outside the indexed folders"), std::string::npos) << got.err.str();
    EXPECT_TRUE(ExtractText(viaFolder).ok()) << "without roots the folder link is followed";
  }

  // Inside the roots nothing changes, also when a root is itself reached by a link.
  std::string inside = dir.file("root/notes.txt", "quokka\n");
  EXPECT_EQ(ExtractText(inside, roots).value, "quokka\n");
  std::string rootLink = dir.path("rootlink");
  ASSERT_EQ(::symlink(root.c_str(), rootLink.c_str()), 0);
  EXPECT_EQ(ExtractText(rootLink + "/notes.txt", {rootLink}).value, "quokka\n");
}

// A named pipe with no writer, swapped in where a file was, is refused at
// once instead of waiting for a writer that never comes.
TEST(ExtractText, ANamedPipeIsRefusedWithoutWaiting) {
  TempDir dir;
  for (const char* name : {"pipe.txt", "pipe.pdf", "pipe.docx"}) {
    std::string fifo = dir.path(name);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto done = std::async(std::launch::async, [&] { return ExtractText(fifo); });
    if (done.wait_for(5s) != std::future_status::ready) {
      // Let the stuck reader go before failing.
      int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (w >= 0) ::close(w);
      FAIL() << name << ": the reader waited on the pipe";
    }
    Result<std::string> r = done.get();
    EXPECT_FALSE(r.ok()) << name;
    EXPECT_NE(r.err.message().find("not a regular file"), std::string::npos) << name << ": " << r.err.str();
  }
}
#endif

// ---- plain text and dispatch ------------------------------------------------------

TEST(ExtractPlain, ZeroBytesInTheFirstKiBMeanBinary) {
  TempDir dir;
  std::string at1023(1030, 'a');
  at1023[1023] = '\0';
  std::string at1024(1030, 'a');
  at1024[1024] = '\0';

  Result<std::string> bin = extractPlainText(dir.file("a.txt", at1023));
  EXPECT_FALSE(bin.ok());
  EXPECT_EQ(bin.err.message(), "binary file detected");

  Result<std::string> text = extractPlainText(dir.file("b.txt", at1024));
  ASSERT_TRUE(text.ok()) << text.err.str();
  EXPECT_EQ(text.value, at1024);  // the zero byte stays

  Result<std::string> shortBin = extractPlainText(dir.file("c.txt", std::string("ab\0", 3)));
  EXPECT_EQ(shortBin.err.message(), "binary file detected");

  // An old Word file starts with zero bytes and is refused through dispatch.
  Result<std::string> doc =
      ExtractText(dir.file("old.doc", std::string("\xD0\xCF\x11\xE0\0\0", 6)));
  EXPECT_EQ(doc.err.message(), "binary file detected");
}

TEST(ExtractPlain, TextComesBackValidUtf8) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"valid UTF-8 unchanged", "Grüße \xE2\x98\xBA\n", "Grüße \xE2\x98\xBA\n"},
      {"stray bytes removed",
       "a\xFF"
       "b\xC3(c\xE2\x98",
       "ab(c"},
      {"overlong and surrogate forms removed", "x\xC0\xAFy\xED\xA0\x80z", "xyz"},
  };
  for (const Case& c : cases) {
    Result<std::string> r = ExtractText(dir.file("notes.log", c.in));
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.err.str();
    EXPECT_EQ(r.value, c.want) << c.name;
  }
  EXPECT_FALSE(ExtractText(dir.path("missing.log")).ok());
}

TEST(ExtractText, DispatchesOnTheLastElementsExtension) {
  // The same plain words under different names: only the plain-text reader
  // returns them, the PDF and docx readers fail on them.
  TempDir dir;
  const std::string words = "just plain words\n";
  struct Case {
    const char* name;
    bool plain;
  };
  const std::vector<Case> cases = {
      {"REPORT.PDF", false},    {"letter.DocX", false}, {".pdf", false},
      {"archive.tar.gz", true}, {"README", true},       {"notes.pdf.txt", true},
      {"docx.pdf.bak", true},
  };
  for (const Case& c : cases) {
    Result<std::string> r = ExtractText(dir.file(c.name, words));
    if (c.plain) {
      EXPECT_TRUE(r.ok()) << c.name << ": " << r.err.str();
      EXPECT_EQ(r.value, words) << c.name;
    } else {
      EXPECT_FALSE(r.ok()) << c.name;
    }
  }

  // And a real document is read by its reader whatever the letter case.
  std::string pdf = dir.file("SCAN.Pdf", makePdf({"upper case name"}));
  EXPECT_NE(ExtractText(pdf).value.find("upper case name"), std::string::npos);
  std::string docx = writeDocx(dir, "MEMO.DOCX", document("<w:p><w:r><w:t>memo</w:t></w:r></w:p>"));
  EXPECT_EQ(ExtractText(docx).value, "memo ");
}

}  // namespace
}  // namespace kestrova
