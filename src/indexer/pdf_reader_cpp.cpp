// PDF pages through poppler's C++ frontend.
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <mutex>
#include <string>
#include <utility>

#include "indexer/pdf_reader.h"

namespace kestrova::pdf {

namespace {

// poppler reports parse problems through one process-wide hook, which by
// default prints them to standard error. We keep the latest message of the
// current thread instead and use it as the error text when a load fails.
thread_local std::string tlsPopplerError;

void onPopplerError(const std::string& msg, void*) { tlsPopplerError = msg; }

void installPopplerErrorHook() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function(onPopplerError, nullptr); });
}

class CppDocument final : public Document {
 public:
  CppDocument(std::string bytes, poppler::document* doc) : bytes_(std::move(bytes)), doc_(doc) {}
  bool locked() const override { return doc_->is_locked(); }
  int pages() const override { return doc_->pages(); }
  std::string pageText(int index) override {
    std::unique_ptr<poppler::page> page(doc_->create_page(index));
    if (!page) return {};
    // Content-stream order: the order the text was written in, which for
    // indexing beats a reconstruction of the visual layout.
    poppler::byte_array utf8 =
        page->text(poppler::rectf(), poppler::page::raw_order_layout).to_utf8();
    return std::string(utf8.begin(), utf8.end());
  }

 private:
  std::string bytes_;  // the document reads from these; they outlive it
  std::unique_ptr<poppler::document> doc_;
};

}  // namespace

std::unique_ptr<Document> open(std::string bytes, std::string& why) {
  installPopplerErrorHook();
  tlsPopplerError.clear();
  // The raw load reads the bytes in place, so the document keeps them.
  poppler::document* doc =
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size()));
  if (!doc) {
    why = tlsPopplerError;
    return nullptr;
  }
  return std::make_unique<CppDocument>(std::move(bytes), doc);
}

}  // namespace kestrova::pdf
