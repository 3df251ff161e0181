// PDF pages through poppler's core: the document and its text output, as the
// C++ frontend drives them, with the text taken as UTF-8 straight from the
// output device (the frontend's own string type needs iconv).
#include <ErrorCodes.h>
#include <GlobalParams.h>
#include <PDFDoc.h>
#include <Stream.h>
#include <TextOutputDev.h>
#include <fmt/format.h>
#include <goo/GooString.h>

#include <cstring>
#include <mutex>

#include "core/text.h"
#include "indexer/pdf_reader.h"

namespace kestrova::pdf {

namespace {

// poppler reports parse problems through one process-wide hook, which by
// default prints them to standard error. We keep the latest message of the
// current thread instead (worded as the frontend words it) and use it as the
// error text when a load fails.
thread_local std::string tlsPopplerError;

void onPopplerError(ErrorCategory, Goffset pos, const char* msg) {
  tlsPopplerError = pos >= 0 ? fmt::format("error ({}): {}", pos, msg) : fmt::format("error: {}", msg);
}

// The global parameters live for the whole process once the first document
// is opened; their text encoding defaults to UTF-8.
void initPoppler() {
  static std::once_flag once;
  std::call_once(once, [] {
    globalParams = std::make_unique<GlobalParams>();
    setErrorCallback(onPopplerError);
  });
}

void appendToString(void* stream, const char* text, int len) {
  static_cast<std::string*>(stream)->append(text, static_cast<size_t>(len));
}

class CoreDocument final : public Document {
 public:
  CoreDocument(std::unique_ptr<std::string> bytes, std::unique_ptr<PDFDoc> doc)
      : bytes_(std::move(bytes)), doc_(std::move(doc)) {}
  // A document that opens only with a password reports that as its error.
  bool locked() const override { return !doc_->isOk(); }
  int pages() const override { return doc_->isOk() ? doc_->getNumPages() : 0; }
  std::string pageText(int index) override {
    if (index < 0 || index >= pages()) return {};
    std::string out;
    // Content-stream order (raw order, no physical layout), the whole page.
    TextOutputDev dev(&appendToString, &out, false, 0, true, false);
    doc_->displayPage(&dev, index + 1, 72, 72, 0, false, true, false);
    // The frontend hands the text on as a C string: it ends at a zero byte.
    out.resize(std::strlen(out.c_str()));
    return out;
  }

 private:
  std::unique_ptr<std::string> bytes_;  // the document's stream reads from these
  std::unique_ptr<PDFDoc> doc_;
};


}  // namespace

std::unique_ptr<Document> open(std::string bytes, std::string& why) {
  initPoppler();
  tlsPopplerError.clear();
  // A stream over the bytes in memory; the document owns the stream, we
  // own the bytes, which must outlive both.
  auto held = std::make_unique<std::string>(std::move(bytes));
  auto* stream = new MemStream(held->data(), 0, static_cast<Goffset>(held->size()), Object(objNull));
  auto doc = std::make_unique<PDFDoc>(stream);
  if (!doc->isOk() && doc->getErrorCode() != errEncrypted) {
    why = tlsPopplerError;
    return nullptr;
  }
  return std::make_unique<CoreDocument>(std::move(held), std::move(doc));
}

}  // namespace kestrova::pdf
