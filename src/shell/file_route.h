// The local-file route (shell/local_file.h decides the answer) carried by an
// HTTP server of ours: browser mode's /bridge/file and the window's media door
// (shell/media_server.h) answer through `answerLocalFile`.
#pragma once

#include <httplib.h>

namespace kestrova {

// Answers GET ...?path=ABS with the file's bytes (or a line of text for an
// error), honouring one byte range. The range is decided here; the library's
// own range handling of the request is switched off.
void answerLocalFile(const httplib::Request& req, httplib::Response& res);

}  // namespace kestrova
