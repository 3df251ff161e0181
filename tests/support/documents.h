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

// A PDF locked with the user password "user" (owner "owner", AES-256): made
// once with `qpdf --encrypt user owner 256` from makePdf({"secret words"}), so
// the tests need no qpdf where they run (the Windows tests run under Wine).
inline std::string lockedPdf() {
  static const char kHex[] =
    "255044462d312e370a25bff7a2fe0a312030206f626a0a3c3c202f457874656e73696f6e73203c3c202f41444245203c"
    "3c202f4261736556657273696f6e202f312e37202f457874656e73696f6e4c6576656c2038203e3e203e3e202f506167"
    "6573203220302052202f54797065202f436174616c6f67203e3e0a656e646f626a0a322030206f626a0a3c3c202f436f"
    "756e742031202f4b696473205b203320302052205d202f54797065202f5061676573203e3e0a656e646f626a0a332030"
    "206f626a0a3c3c202f436f6e74656e7473203420302052202f4d65646961426f78205b20302030203631322037393220"
    "5d202f506172656e74203220302052202f5265736f7572636573203c3c202f466f6e74203c3c202f4631203520302052"
    "203e3e203e3e202f54797065202f50616765203e3e0a656e646f626a0a342030206f626a0a3c3c202f4c656e67746820"
    "3830202f46696c746572202f466c6174654465636f6465203e3e0a73747265616d0a8c50adea3f447de523dc1e292e8d"
    "f5036ba8627dc9b8c72d36112a25cc722cfcd200c9a941cdf3e27211b2d42bf4e24750533cf9e43fe5b2e649b3bf40b5"
    "866913204562b1851237bd0b9e65d197ab40656e6473747265616d0a656e646f626a0a352030206f626a0a3c3c202f42"
    "617365466f6e74202f48656c766574696361202f53756274797065202f5479706531202f54797065202f466f6e74203e"
    "3e0a656e646f626a0a362030206f626a0a3c3c202f4346203c3c202f5374644346203c3c202f417574684576656e7420"
    "2f446f634f70656e202f43464d202f4145535633202f4c656e677468203332203e3e203e3e202f46696c746572202f53"
    "74616e64617264202f4c656e67746820323536202f4f203c303662343633383030383333376233303439353034636338"
    "653535613631663830663165396431613934663965333662646363393134373733333136366134363865316637636134"
    "6137663162633334663866343761633339353030356463333e202f4f45203c6163616565363135373563333333333063"
    "65336238643431353735633730333435386631616630303131623638323437373165376239343830316433383462383e"
    "202f50202d34202f5065726d73203c34373561613337393461623761613538376439663934633032353930666436313e"
    "202f522036202f53746d46202f5374644346202f53747246202f5374644346202f55203c343262653863656162343434"
    "663138326130326461343839633465343736643464323431646166316265336664313864383436373435386530643061"
    "6336656235373534373863636361623361396564616163326336353662363565306266353e202f5545203c6162386433"
    "313662643737656362383737643533336664363937666230643335336637356163373030653533316632353765393631"
    "34396633303739333136393e202f562035203e3e0a656e646f626a0a787265660a3020370a3030303030303030303020"
    "36353533352066200a30303030303030303135203030303030206e200a30303030303030313330203030303030206e20"
    "0a30303030303030313839203030303030206e200a30303030303030333137203030303030206e200a30303030303030"
    "343637203030303030206e200a30303030303030353337203030303030206e200a747261696c6572203c3c202f526f6f"
    "74203120302052202f53697a652037202f4944205b3c3935613430376665313034663263313632316463383461613430"
    "3734346663333e3c39356134303766653130346632633136323164633834616134303734346663333e5d202f456e6372"
    "797074203620302052203e3e0a7374617274787265660a313038340a2525454f460a";
  std::string out;
  for (size_t i = 0; kHex[i] && kHex[i + 1]; i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(kHex + i, 2), nullptr, 16)));
  return out;
}

}  // namespace kestrova::testing
