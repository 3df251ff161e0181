// Small documents written byte by byte for the tests: PDFs with text on each
// page and docx archives (written with libzip) around a document.xml.
#pragma once

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/temp_tree.h"

namespace kestrova::testing {

// A PDF file of the given objects (object k is number k + 1), written in
// `order` (all of them in turn when empty), with its cross-reference table.
inline std::string pdfFromObjects(const std::vector<std::string>& objs, std::vector<int> order = {}) {
  if (order.empty())
    for (int k = 0; k < static_cast<int>(objs.size()); ++k) order.push_back(k);
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets(objs.size());
  for (int k : order) {
    offsets[k] = pdf.size();
    pdf += std::to_string(k + 1) + " 0 obj\n" + objs[k] + "\nendobj\n";
  }
  size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", off);
    pdf += entry;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// ---- PDF fixtures ------------------------------------------------------------

// A minimal PDF with the given text per page, a newline starting a new line.
// The page objects are written in reverse order, so only the page tree, not
// the file order, tells which page comes first. Text beyond the page's edge
// is not extracted, hence a wider page for long lines.
inline std::string makePdf(const std::vector<std::string>& pageTexts, int pageWidth = 612) {
  const int n = static_cast<int>(pageTexts.size());
  // 1 catalog, 2 page tree, 3 font, then page i is object 4+2i, its content 5+2i.
  std::vector<std::string> objs(3 + 2 * n);
  std::string kids;
  for (int i = 0; i < n; ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  objs[0] = "<< /Type /Catalog /Pages 2 0 R >>";
  objs[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>";
  objs[2] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  for (int i = 0; i < n; ++i) {
    objs[3 + 2 * i] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(pageWidth) +
                      " 792] /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                      std::to_string(5 + 2 * i) + " 0 R >>";
    std::string content = "BT /F1 12 Tf 72 720 Td (";
    for (char ch : pageTexts[i])
      content += ch == '\n' ? std::string(") Tj 0 -14 Td (") : std::string(1, ch);
    content += ") Tj ET";
    objs[4 + 2 * i] =
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
  }
  std::vector<int> order = {0, 1, 2};
  for (int i = n - 1; i >= 0; --i) {
    order.push_back(3 + 2 * i);
    order.push_back(4 + 2 * i);
  }
  return pdfFromObjects(objs, order);
}

// ---- DOCX fixtures -------------------------------------------------------------

struct Member {
  std::string name;
  std::string data;        // the member's bytes, or
  std::string sourceFile;  // a file on disk streamed in by libzip
};

inline void writeZip(const std::string& path, const std::vector<Member>& members,
              const char* password = nullptr) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(za, nullptr) << "zip_open " << err;
  for (const Member& m : members) {
    zip_source_t* src = m.sourceFile.empty()
                            ? zip_source_buffer(za, m.data.data(), m.data.size(), 0)
                            : zip_source_file(za, m.sourceFile.c_str(), 0, -1);
    ASSERT_NE(src, nullptr) << zip_strerror(za);
    zip_int64_t idx = zip_file_add(za, m.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(idx, 0) << zip_strerror(za);
    if (password) {
      ASSERT_EQ(
          zip_file_set_encryption(za, static_cast<zip_uint64_t>(idx), ZIP_EM_TRAD_PKWARE, password),
          0)
          << zip_strerror(za);
    }
  }
  ASSERT_EQ(zip_close(za), 0) << zip_strerror(za);
}

inline const char* const kContentTypes =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
    "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>";

inline const std::string kDocOpen =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
    "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\"><w:body>";
inline const std::string kDocClose = "</w:body></w:document>";

inline std::string document(const std::string& body) { return kDocOpen + body + kDocClose; }

inline std::string writeDocx(const TempTree& dir, const std::string& name, const std::string& documentXml) {
  std::string p = dir.path(name);
  writeZip(p, {{"[Content_Types].xml", kContentTypes, ""}, {"word/document.xml", documentXml, ""}});
  return p;
}

}  // namespace kestrova::testing
