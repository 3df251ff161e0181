// Hostile inputs, measured: an image preview of a 7.5 MB PNG through both
// transports, and the peak memory of the content pass over a folder of
// hostile documents made here.
//
//   bench_hostile [--runs N] [--png-mb MB]
//
// Window transport: the method-table call plus the JSON encoding the window
// hands to its view (handleCallBody), in process; the real window needs a
// display and a web view, which a benchmark cannot count on. Browser
// transport: a POST to the browser-mode bridge over loopback from a client
// that accepts "gzip, deflate, br", the body read to its end.
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "bench_util.h"
#include "indexer/cache_manager.h"
#include "shell/browser.h"
#include "shell/method_table.h"

using namespace kestrova;
using Clock = std::chrono::steady_clock;

namespace {

// Reads the steady clock, so a change of the system time during a run cannot distort the figure.
double msSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Takes its argument by value, so sorting leaves the caller's samples in their order. With an even
// count it returns the upper of the two middle samples: four runs give index 2, the third
// smallest. No samples give 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void writeFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// A zip holding word/document.xml streamed from `xmlFile`.
bool writeDocx(const std::string& path, const std::string& xmlFile) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) return false;
  // Offset 0 and length -1 mean the whole file. libzip reads the source only when the archive is
  // closed, so `xmlFile` must stay unchanged until then.
  zip_source_t* src = zip_source_file(za, xmlFile.c_str(), 0, -1);
  if (!src || zip_file_add(za, "word/document.xml", src, 0) < 0) {
    zip_discard(za);
    return false;
  }
  // The compressing and writing happen here, so a read or disk error shows up as a failed close.
  // After it returns, the caller may overwrite the XML file.
  return zip_close(za) == 0;
}

// document.xml of `open` written `count` times, then `close` as often.
void writeRepeatedXml(const std::string& path, const std::string& open, const std::string& close, size_t count) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "<?xml version=\"1.0\"?><w:document xmlns:w=\"urn:w\"><w:body>";
  std::string block;
  // Tags go out in blocks of 10,000 to avoid one stream write per tag. The number written is
  // therefore `count` rounded up to a multiple of 10,000: 15,000 would give 20,000. An empty
  // `close` skips the closing half.
  for (int i = 0; i < 10000; ++i) block += open;
  for (size_t i = 0; i < count; i += 10000) out << block;
  block.clear();
  for (int i = 0; i < 10000 && !close.empty(); ++i) block += close;
  for (size_t i = 0; i < count && !close.empty(); i += 10000) out << block;
  out << "</w:body></w:document>";
}

void previewBench(const std::string& dir, int runs, double pngMb) {
  std::string png = "\x89PNG\r\n\x1a\n";
  // Growing the string keeps the 8 signature bytes and fills the rest with zeros until the loop
  // below sets them. The smallest size main lets through is 0.01 MB, or 10,000 bytes, so the
  // signature is never cut.
  png.resize(static_cast<size_t>(pngMb * 1e6));
  // The fixed seed gives the same image bytes in every run. The fill alternates by 4 KiB
  // stretches: offsets 8 to 4095 hold 'a', 4096 to 8191 random bytes, and so on.
  std::mt19937 rng(7);
  // Half random, half runs of one byte: text-like enough that a compressor
  // works hard on it, as on a real image's data.
  for (size_t i = 8; i < png.size(); ++i) png[i] = static_cast<char>((i / 4096) % 2 ? rng() & 0xFF : 'a');
  std::string image = dir + "/roots/big.png";
  writeFile(image, png);

  ::setenv("HOME", (dir + "/home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
  ::setenv("KESTROVA_ROOTS", (dir + "/roots").c_str(), 1);
  // The environment is set before the context and the App exist, so code that reads it from here
  // on finds the temporary folders. It also replaces the KESTROVA_ROOTS value that
  // contentPassBench left behind.
  ContextPtr ctx = Context::withCancel(Context::background());
  App app;
  app.windowless = true;
  auto token = makeToken();
  BrowserBridge bridge(app, token.value, BrowserOptions{});
  app.setEventSink(bridge.eventSink());
  // Port 0 lets the system choose a free port, which the client reads back through bridge.port().
  // The event sink is connected before Startup, so events sent during startup already have a
  // receiver.
  if (auto err = bridge.start(0); !err.ok()) {
    std::fprintf(stderr, "bridge: %s\n", err.str().c_str());
    std::exit(1);
  }
  app.Startup(ctx);
  MethodTable table(app, std::chrono::seconds(30));
  // The path goes into the JSON without escaping. That works because the folder name comes from
  // the fixed /tmp template in main and holds no quotes or backslashes.
  std::string call = R"({"method":"GetFilePreview","args":[")" + image + R"("]})";

  std::vector<double> window, browser;
  size_t windowBytes = 0, browserBytes = 0;
  std::string encoding;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    bool bad = false;
    std::string reply = handleCallBody(table, call, &bad);
    window.push_back(msSince(t0));
    windowBytes = reply.size();

    // A new client in each round means each timed POST also pays for its own connection, since
    // httplib connects on the first request.
    httplib::Client c("127.0.0.1", bridge.port());
    c.set_read_timeout(120, 0);
    // Keeps the body as it was sent, so `browserBytes` is the size on the wire and no
    // decompression time enters the measurement.
    c.set_decompress(false);
    t0 = Clock::now();
    auto res = c.Post("/bridge/call", {{"X-Kestrova-Token", token.value}, {"Accept-Encoding", "gzip, deflate, br"}},
                      call, "application/json");
    browser.push_back(msSince(t0));
    if (!res || res->status != 200) {
      std::fprintf(stderr, "bridge call failed\n");
      std::exit(1);
    }
    browserBytes = res->body.size();
    encoding = res->get_header_value("Content-Encoding");
  }
  double w = median(window), b = median(browser);
  std::printf("preview of a %.2f MB PNG, median of %d runs:\n", png.size() / 1e6, runs);
  std::printf("  window transport (method table + JSON reply, in process): %8.1f ms  (%zu bytes)\n", w, windowBytes);
  std::printf("  browser transport (loopback HTTP, accepts gzip/br):       %8.1f ms  (%zu bytes, Content-Encoding: %s)\n",
              b, browserBytes, encoding.empty() ? "none" : encoding.c_str());
  std::printf("  ratio browser/window: %.2f (goal: at most about 1.5)\n", w > 0 ? b / w : 0.0);
  bridge.stop();
  ctx->cancel();
  app.Shutdown();
}

void contentPassBench(const std::string& dir) {
  std::string root = dir + "/hostile";
  std::filesystem::create_directories(root);
  std::filesystem::create_directories(dir + "/outside");
  std::string xml = dir + "/document.xml";
  struct Doc {
    const char* name;
    std::string open, close;
    size_t count;
  };
  // Each inflates far beyond its zip; all stay under the 5 MiB the pass offers.
  const std::vector<Doc> docs = {
      {"nested.docx", "<w:p>", "</w:p>", 20'000'000},
      {"paragraphs.docx", "<w:p/>", "", 10'000'000},
      {"one-run.docx", "<w:t>aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "</w:t>", 1'000'000},
  };
  for (const Doc& d : docs) {
    // One XML file is reused for each document. This is possible because writeDocx has closed its
    // archive before the next round truncates the file.
    writeRepeatedXml(xml, d.open, d.close, d.count);
    if (!writeDocx(root + "/" + d.name, xml)) std::fprintf(stderr, "cannot write %s\n", d.name);
    std::printf("  %-16s %8lld bytes on disk\n", d.name, bench::fileSize(root + "/" + d.name));
  }
  writeFile(root + "/laughs.docx", "");
  {
    // Each entity holds ten references to the one before it: a is 10 characters, b is 100, and j,
    // the tenth, would expand to 10^10 characters from a few hundred bytes of XML.
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY a \"aaaaaaaaaa\">";
    std::string prev = "a";
    for (char c = 'b'; c <= 'j'; ++c) {
      laughs += std::string("<!ENTITY ") + c + " \"" + std::string() ;
      for (int i = 0; i < 10; ++i) laughs += "&" + prev + ";";
      laughs += "\">";
      prev = std::string(1, c);
    }
    laughs += "]><d><t>&j;</t></d>";
    writeFile(xml, laughs);
    writeDocx(root + "/laughs.docx", xml);
  }
  writeFile(dir + "/outside/secret.txt", "outside text\n");
  // An ordinary file for now, so the scan and the metadata batch see a regular file. It is swapped
  // for a FIFO afterwards, where a plain open for reading would wait for a writer.
  writeFile(root + "/fifo.txt", "a file until the content pass\n");
  ::symlink((dir + "/outside/secret.txt").c_str(), (root + "/link.txt").c_str());
  writeFile(root + "/plain.txt", "an ordinary note\n");

  ::setenv("KESTROVA_ROOTS", root.c_str(), 1);
  ContextPtr ctx = Context::withCancel(Context::background());
  auto cache = Cache::openFile(dir + "/hostile.db");
  CacheManager mgr(ctx, cache, [](const std::string&, const ordered_json&) {}, [](const std::string&, bool) {});
  mgr.RunInitialScan();
  (void)cache->EnrichMetadataBatch(*ctx, 500);
  std::filesystem::remove(root + "/fifo.txt");
  ::mkfifo((root + "/fifo.txt").c_str(), 0600);

  {
    // Writing 5 resets the kernel's peak resident size (VmHWM) to the current one, so the later
    // reading covers the content pass alone. The inner block closes the stream, which flushes the
    // write before the baseline is read.
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
  }
  long before = bench::procStatusKiB("VmRSS");
  auto t0 = Clock::now();
  mgr.StartContentIndexing();  // returns once the queue is empty
  double took = msSince(t0);
  long peak = bench::procStatusKiB("VmHWM");
  std::printf("content pass over %zu hostile files (+ a FIFO, a link out, a plain note): %.0f ms, "
              "peak memory %+.1f MiB over the %.1f MiB before it\n",
              docs.size() + 1, took, (peak - before) / 1024.0, before / 1024.0);
  // Cancelled before the join, so work tied to this context is told to stop before the manager is
  // waited for.
  ctx->cancel();
  mgr.join();
  cache->Close();
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  double pngMb = 7.5;
  // Options are read as name and value pairs, so a single argument left at the end is ignored, as
  // is a pair with an unknown name. Text that is not a number parses as 0 and is raised to the
  // minimum.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--png-mb") pngMb = std::max(0.01, std::atof(argv[i + 1]));
  }
  // A writable array, because mkdtemp replaces the X characters in place.
  char tmpl[] = "/tmp/kestrova-bench-hostile-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  std::string dir = tmpl;
  for (const char* sub : {"roots", "home", "config"}) std::filesystem::create_directories(dir + "/" + sub);
  std::printf("hostile documents:\n");
  contentPassBench(dir);
  previewBench(dir, runs, pngMb);
  std::error_code ec;
  // The error_code overload does not throw, so a failed cleanup leaves the exit status alone.
  std::filesystem::remove_all(dir, ec);
  return 0;
}
