#include "shell/file_route.h"

#include <algorithm>
#include <memory>

#include "platform/files.h"
#include "shell/local_file.h"

namespace kestrova {

void answerLocalFile(const httplib::Request& req, httplib::Response& res) {
  LocalFileReply r = serveLocalFile(req.get_param_value("path"), req.get_header_value("Range"));
  // The route has decided the range; the library must not slice the body
  // again. The request object is the server's own mutable one, handed to
  // handlers as const.
  const_cast<httplib::Request&>(req).ranges.clear();
  res.status = r.status;
  for (const auto& [name, value] : r.headers)
    if (name != "Content-Type") res.set_header(name, value);
  if (!r.hasFile() || r.length == 0) {
    res.set_content(r.text, r.contentType);
    return;
  }
  auto file = std::make_shared<platform::File>(std::move(r.file));
  const std::uint64_t start = r.offset;
  res.set_content_provider(
      static_cast<std::size_t>(r.length), r.contentType,
      [file, start](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        char buf[64 * 1024];
        while (length > 0) {
          auto n = file->readAt(start + offset, buf, std::min(length, sizeof buf));
          if (!n.ok() || n.value == 0) return false;  // shrank or failed: end the response
          if (!sink.write(buf, n.value)) return false;
          offset += n.value;
          length -= n.value;
        }
        return true;
      },
      [file](bool) {});
}

}  // namespace kestrova
