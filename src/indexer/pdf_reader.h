// The PDF library behind extractPDFText: opens a document and gives the text
// of each page in content-stream order, as UTF-8. Linux reads PDFs through
// poppler's C++ frontend (pdf_reader_cpp.cpp); Windows through poppler's core
// (pdf_reader_core.cpp), the same text output without the frontend's iconv.
#pragma once

#include <memory>
#include <string>

namespace kestrova::pdf {

class Document {
 public:
  virtual ~Document() = default;
  // True when the document needs a password; its pages must not be read then.
  virtual bool locked() const = 0;
  virtual int pages() const = 0;
  // The text of page `index` (from 0) as the library gives it, which may end
  // with a form feed; "" when the page cannot be read.
  virtual std::string pageText(int index) = 0;
};

// Opens the document held in `bytes` (at most INT_MAX of them), which the
// document keeps. nullptr when the library refuses it, with the library's
// latest complaint in `why` ("" when it said nothing).
std::unique_ptr<Document> open(std::string bytes, std::string& why);

}  // namespace kestrova::pdf
