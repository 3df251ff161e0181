// The corpus generator (see corpus.h for what it promises).
//
// How the tree is built: every folder gets a budget, the number of entries to
// produce below it, and spends exactly that. A folder first writes its own
// files, then carves what is left into subfolders, each of which spends its
// share the same way. Some folders have a fixed skeleton first (a `.git`
// folder, an npm package, a project root); every skeleton ends in an open-ended
// part (loose objects, more packages, the source tree) that takes whatever is
// left, and `into` files away any remainder, so the total is always exact.
// Entries go out depth-first as they are made, which is what keeps every
// folder ahead of its contents and lets a million paths stream through a
// callback without being held in memory.
#include "corpus.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <optional>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "platform/files.h"

namespace kestrova::bench {
namespace {

using SV = std::string_view;
// Passed as `want`, this asks for everything: `sub` takes the smaller of `want` and what the
// parent has left, so the child gets the whole remainder and the parent drops to 0. Siblings added
// after such a call get nothing and are not created, so a kAll folder has to come last among its
// siblings.
constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();

// xoshiro256** seeded through splitmix64: fast, and the same stream on every
// platform, which the std distributions do not promise.
class Rng {
 public:
  // `seed` is a by-value copy that splitmix advances through its reference, so the four state
  // words come from four successive steps and differ from each other. At most one of them can be
  // zero, so even seed 0 gives a usable state.
  explicit Rng(std::uint64_t seed) {
    for (auto& w : s_) w = splitmix(seed);
  }
  // The output and `t` both read s_[1] before the update changes it, and each of the xor lines
  // uses the result of the ones above. Reordering any of these lines gives another stream, and
  // with it another corpus for every seed.
  std::uint64_t next() {
    const std::uint64_t out = rotl(s_[1] * 5, 7) * 9;
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return out;
  }
  // Uniform in [0, n); 0 when n is 0.
  std::uint64_t below(std::uint64_t n) {
    // The high half of the 128-bit product scales the draw down without a division: a draw of 2^63
    // with n = 10 gives 5. One value is consumed whatever n is, including 0 and 1, so a caller's
    // place in the stream does not depend on the size it asks for.
    return static_cast<std::uint64_t>((static_cast<unsigned __int128>(next()) * n) >> 64);
  }
  // Both ends are included and hi must not be below lo: range(2, 5) adds below(4), that is 0 to 3,
  // to 2. range(0, 0) answers 0 but still consumes a draw.
  int range(int lo, int hi) {
    return lo + static_cast<int>(below(static_cast<std::uint64_t>(hi - lo + 1)));
  }
  // Expects p from 0 to 100: at 0 the answer is always false, at 100 always true, and both still
  // consume a draw. A negative p would turn into a huge unsigned number and answer true.
  bool percent(int p) { return below(100) < static_cast<std::uint64_t>(p); }
  // N is taken from the array, so a table can grow without touching its callers. The result is a
  // view of the table's own text, not a copy; here the tables hold string literals, so the view
  // stays valid after the call.
  template <std::size_t N>
  SV pick(const SV (&a)[N]) {
    return a[below(N)];
  }

 private:
  // k must lie between 1 and 63, because shifting a 64-bit value by 64 is undefined. The calls
  // here use 7 and 45.
  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  // Moves `x` on by a fixed odd step and answers a scrambled copy of it. The caller's variable is
  // the whole state, which is why it is taken by reference.
  static std::uint64_t splitmix(std::uint64_t& x) {
    std::uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // These words must not all be zero: the update in `next` is made of xors, shifts and rotations,
  // so an all-zero state would stay zero and every draw would answer 0.
  std::uint64_t s_[4];
};

// Weights are relative, not percentages, and a table need not add up to 100. The document
// extensions add up to 105, so a weight of 25 there means 25 in 105, about 24 percent.
struct Weighted {
  SV value;
  int weight;
};

// One draw below the sum of the weights, then a walk that subtracts each weight until the draw
// falls inside one. With the Rust table (90, 4, 3, 2; sum 99) a draw of 92 passes the first entry,
// leaves 2, and lands in the second, "toml". Reordering a table therefore changes what a seed
// yields even when the weights stay the same. The closing return answers the last entry if the
// weights add up to 0.
template <std::size_t N>
SV pickWeighted(Rng& r, const Weighted (&a)[N]) {
  int total = 0;
  for (const auto& w : a) total += w.weight;
  int x = static_cast<int>(r.below(static_cast<std::uint64_t>(total)));
  for (const auto& w : a) {
    if (x < w.weight) return w.value;
    x -= w.weight;
  }
  return a[N - 1].value;
}

// Formats with its arguments evaluated left to right. A call's arguments are
// evaluated in an order each compiler picks, a braced list's in the order
// written; taking the arguments as `std::tuple{...}` keeps the random draws
// inside them in one sequence under every compiler, which is what makes a
// seed mean the same corpus everywhere. Use it whenever more than one
// argument draws.
template <class... A>
std::string fmtIn(fmt::string_view f, const std::tuple<A...>& args) {
  // make_format_args needs named values, which the lambda's parameters are; they refer into the
  // caller's tuple, which lives until the full expression ends. Since the format string is an
  // ordinary argument here, a mismatch between placeholders and arguments shows up as an exception
  // at run time, not as a compile error.
  return std::apply([&](const auto&... a) { return fmt::vformat(f, fmt::make_format_args(a...)); },
                    args);
}

// ---- Vocabulary ----

constexpr SV kDocWords[] = {"Report",          "Budget",
                            "Invoice",         "Meeting notes",
                            "Minutes",         "Proposal",
                            "Contract",        "Draft",
                            "Summary",         "Plan",
                            "Schedule",        "Letter",
                            "Presentation",    "Agenda",
                            "Receipt",         "Statement",
                            "Tax return",      "Application",
                            "Notes",           "Checklist",
                            "Handbook",        "Overview",
                            "Roadmap",         "Quote",
                            "Timesheet",       "Inventory",
                            "Resume",          "Cover letter",
                            "Thesis",          "Chapter",
                            "Lecture",         "Homework",
                            "Assignment",      "Itinerary",
                            "Recipe",          "Manual",
                            "Warranty",        "Insurance",
                            "Lease agreement", "Payslip",
                            "Bank statement",  "Project brief",
                            "Design review",   "Sales forecast",
                            "Onboarding",      "Price list",
                            "Newsletter",      "Guest list",
                            "Floor plan",      "Training",
                            "Exam prep",       "Reading list",
                            "To do",           "Ideas",
                            "Shopping list",   "Expenses",
                            "Mortgage",        "Pension",
                            "Survey results",  "Release notes",
                            "Board pack",      "Grant application",
                            "Mom's recipes",   "Q&A",
                            "Pros & cons"};

// Position matters in this and the other word tables: `pick` draws an index, so adding, removing
// or moving an entry changes the names of every corpus that draws from it. No entry may contain a
// '/', because `join` pastes names into paths as they are and the path would run through a folder
// that was not emitted.
constexpr SV kIntlDocWords[] = {"Übersicht",
                                "Geschäftsbericht",
                                "Rechnung",
                                "Lebenslauf",
                                "Bewerbung",
                                "Kündigung",
                                "Résumé",
                                "Facture",
                                "Reçu",
                                "Présentation",
                                "Déclaration d'impôts",
                                "Año fiscal",
                                "Informe",
                                "Presupuesto",
                                "Reunión",
                                "Relatório",
                                "Orçamento",
                                "Отчёт",
                                "Договор",
                                "Счёт",
                                "Протокол",
                                "Έκθεση",
                                "Προϋπολογισμός",
                                "报告",
                                "会议记录",
                                "预算",
                                "合同",
                                "資料",
                                "議事録",
                                "見積書",
                                "請求書",
                                "보고서",
                                "회의록",
                                "예산",
                                "تقرير",
                                "ميزانية",
                                "דוח",
                                "Årsrapport",
                                "Kvittering",
                                "Sprawozdanie",
                                "Faktura",
                                "Ödeme planı",
                                "Hóa đơn",
                                "रिपोर्ट",
                                "Bütçe",
                                "Jahresabschluss",
                                "Straßenplan",
                                "Café menu",
                                "Crème brûlée",
                                "Naïve Bayes notes",
                                "Zápis z porady"};

constexpr SV kQualifiers[] = {
    "final",   "FINAL", "v2",       "v3",         "draft",    "signed", "old",    "new",
    "copy",    "rev A", "approved", "for review", "Q1",       "Q2",     "Q3",     "Q4",
    "January", "March", "June",     "September",  "November", "100%",   "John's", "A&B",
    "EN",      "DE",    "part 1",   "part 2",     "scan",     "[old]",  "#2",     "+ notes"};

constexpr SV kDocFolders[] = {
    "Work",    "Personal",   "Invoices",     "Receipts",     "Bank",       "Insurance",
    "School",  "University", "Travel",       "Health",       "House",      "Car",
    "Family",  "Recipes",    "Letters",      "Contracts",    "Archive",    "Old",
    "Misc",    "Scans",      "Templates",    "Clients",      "Taxes",      "Kids",
    "Pets",    "Garden",     "Hobbies",      "Volunteering", "Meetings",   "HR",
    "Finance", "Legal",      "Marketing",    "Research",     "Courses",    "Papers",
    "Books",   "Forms",      "Certificates", "Medical",      "Warranties", "Manuals"};

constexpr SV kIntlDocFolders[] = {"Projekte",   "Rechnungen", "Steuern", "Документы",    "Работа",
                                  "文档",       "工作",       "書類",    "서류",         "Facturas",
                                  "Impôts",     "Écoles",     "Ärzte",   "Reiseplanung", "Ψηφιακά",
                                  "Współpraca", "Ekonomi",    "Vergi",   "Công việc",    "مستندات"};

constexpr SV kFirstNames[] = {"Anna",  "Ben",    "Chloé",  "David",     "Elif",    "Fatima",
                              "Georg", "Hiro",   "Ingrid", "José",      "Karim",   "Łukasz",
                              "Mia",   "Noah",   "Olga",   "Priya",     "Quentin", "Rosa",
                              "Søren", "Tomás",  "Uma",    "Viktor",    "Wen",     "Yuki",
                              "Zoë",   "Jürgen", "Ólafur", "Françoise", "Dmitri",  "Amara"};

constexpr SV kLastNames[] = {"Müller",   "Nakamura",  "García",  "Smith",   "Østergaard",
                             "Kowalski", "Nguyen",    "O'Brien", "Schmidt", "Rossi",
                             "Dubois",   "Ivanova",   "Kim",     "Patel",   "Silva",
                             "Yılmaz",   "Andersson", "Cohen",   "Novák",   "Papadopoulos",
                             "Smirnov",  "Haddad",    "Fischer", "Lee"};

constexpr SV kAdjectives[] = {"Blue",    "Silent", "Golden", "Broken", "Electric", "Quiet",
                              "Wild",    "Hollow", "Bright", "Velvet", "Midnight", "Crimson",
                              "Paper",   "Neon",   "Lost",   "Gentle", "Northern", "Little",
                              "Endless", "Fading", "Second", "Open",   "Hidden",   "Early"};

constexpr SV kNouns[] = {"River",  "Garden",  "Mirror", "Signal",  "Harbor",  "Light",   "Echo",
                         "Window", "Machine", "Ocean",  "Forest",  "Letter",  "Station", "Heart",
                         "Shadow", "Morning", "Engine", "Island",  "Thunder", "Dream",   "Mountain",
                         "Road",   "Season",  "Fire",   "Horizon", "Storm",   "Lantern", "Orbit"};

constexpr SV kIntlTitles[] = {"Canción del mar",
                              "Nuit blanche",
                              "Sehnsucht",
                              "Ночь",
                              "夜明け",
                              "사랑",
                              "Ação",
                              "Fjäril",
                              "Ἀρχή",
                              "Déjà vu",
                              "Señorita",
                              "Smörgåsbord",
                              "Ça va",
                              "Götterdämmerung",
                              "月光",
                              "Żal"};

constexpr SV kPlaces[] = {"Lisbon",   "Kyoto",     "Reykjavík", "Zürich",  "São Paulo",
                          "Kraków",   "Montréal",  "Cape Town", "Oslo",    "Seoul",
                          "İstanbul", "Marrakech", "Hà Nội",    "Berlin",  "Lima",
                          "Tromsø",   "Nice",      "Dublin",    "Córdoba", "Chicago"};

constexpr SV kEvents[] = {"Summer trip", "Birthday party", "Wedding",     "Graduation",
                          "Christmas",   "Hiking",         "Road trip",   "Beach",
                          "Concert",     "New Year's Eve", "Kids",        "Garden",
                          "Renovation",  "Pets",           "Ski weekend", "Family visit",
                          "Camping",     "Harvest",        "Marathon",    "Baby shower"};

constexpr SV kIntlEvents[] = {"Hochzeit Anna & Jörg",
                              "Vacances à Nice",
                              "京都 2018",
                              "Рождество",
                              "Navidad",
                              "Geburtstag Oma",
                              "Été indien",
                              "Kirschblüte",
                              "Οικογένεια",
                              "Fête de la musique",
                              "Sommerferien",
                              "花見",
                              "Noche de San Juan",
                              "Midsommar på Öland"};

// Must stay in calendar order with twelve entries: photoFolderName indexes it with the month
// number minus one, so that the number and the word in "03 - March" agree.
constexpr SV kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                          "July",    "August",   "September", "October", "November", "December"};

// Lower-case ASCII words, which is what `ident` needs: its camel and Pascal styles raise a first
// letter from a to z and leave anything else alone. The same words also serve as folder names and
// as most of the text inside generated files.
constexpr SV kCodeWords[] = {
    "parser",     "lexer",   "config",  "utils",    "http",    "client", "server",    "user",
    "session",    "auth",    "cache",   "index",    "query",   "router", "model",     "view",
    "controller", "service", "handler", "logger",   "event",   "queue",  "worker",    "stream",
    "buffer",     "image",   "widget",  "button",   "dialog",  "table",  "schema",    "migration",
    "token",      "format",  "path",    "file",     "scanner", "search", "result",    "settings",
    "theme",      "store",   "hooks",   "api",      "types",   "errors", "main",      "app",
    "helpers",    "math",    "vector",  "matrix",   "graph",   "tree",   "node",      "list",
    "map",        "hash",    "crypto",  "compress", "decode",  "encode", "json",      "xml",
    "csv",        "date",    "time",    "locale",   "plugin",  "loader", "runtime",   "memory",
    "pool",       "thread",  "socket",  "channel",  "codec",   "render", "shader",    "texture",
    "audio",      "input",   "layout",  "style",    "color",   "font",   "sync",      "retry",
    "metrics",    "trace",   "report",  "export",   "import",  "backup", "account",   "billing",
    "order",      "cart",    "payment", "invoice",  "profile", "admin",  "dashboard", "chart",
    "grid"};

constexpr SV kPackageWords[] = {
    "fast",  "tiny",   "deep",     "is",         "get",      "has",     "to",      "glob",
    "merge", "clone",  "parse",    "string",     "array",    "object",  "path",    "color",
    "debug", "ms",     "chalk",    "yargs",      "minimist", "semver",  "mime",    "qs",
    "uuid",  "signal", "exit",     "emitter",    "stream",   "buffer",  "once",    "wrap",
    "ansi",  "regex",  "escape",   "width",      "kind",     "of",      "type",    "check",
    "fs",    "extra",  "promise",  "retry",      "lru",      "cache",   "map",     "set",
    "core",  "util",   "plugin",   "loader",     "preset",   "env",     "runtime", "polyfill",
    "shim",  "define", "property", "descriptor", "iterate",  "flatten", "union",   "number"};

// A large node_modules folder runs through these ten quickly. `freshName` then gives up after four
// redraws, and `claim` numbers the clash, as in "@types_2".
constexpr SV kPackageScopes[] = {"@babelish", "@types",  "@org",   "@ui",   "@tools",
                                 "@internal", "@vendor", "@stack", "@labs", "@acme"};

// gitFolder sizes the hooks folder by the length of this table, so entries may come and go. They
// must differ from each other when case is ignored, or `claim` would number the second one.
constexpr SV kHookNames[] = {"applypatch-msg.sample",
                             "commit-msg.sample",
                             "fsmonitor-watchman.sample",
                             "post-update.sample",
                             "pre-applypatch.sample",
                             "pre-commit.sample",
                             "pre-merge-commit.sample",
                             "pre-push.sample",
                             "pre-rebase.sample",
                             "pre-receive.sample",
                             "prepare-commit-msg.sample",
                             "push-to-checkout.sample",
                             "update.sample"};

// A chain has one subfolder per level, so a name may come up again further down without a clash.
// The longest entry takes 21 bytes in UTF-8; with its slash, 59 such levels come to about 1,300
// bytes, well below Linux's path limit of 4,096 unless the root is itself very long.
constexpr SV kDeepNames[] = {"sub",
                             "nested",
                             "more",
                             "old",
                             "backup (2)",
                             "copy of copy",
                             "a",
                             "b",
                             "tmp",
                             "x.y",
                             "keep",
                             "Neuer Ordner",
                             "Nouveau dossier",
                             "新建文件夹",
                             "Новая папка",
                             "New folder (3)",
                             "misc",
                             "archive.old",
                             "inner",
                             "deeper",
                             "still here",
                             "_",
                             "stuff & things",
                             "z"};

constexpr Weighted kDocExts[] = {
    {"pdf", 25}, {"docx", 20}, {"xlsx", 10}, {"txt", 10}, {"md", 5},  {"pptx", 5}, {"odt", 3},
    {"ods", 2},  {"csv", 6},   {"rtf", 2},   {"doc", 4},  {"xls", 3}, {"epub", 1}, {"html", 2},
    {"json", 1}, {"xml", 1},   {"log", 1},   {"tex", 1},  {"odp", 1}, {"eml", 1},  {"vcf", 1}};

constexpr Weighted kAudioExts[] = {{"mp3", 55}, {"flac", 20}, {"m4a", 12}, {"ogg", 5},
                                   {"opus", 3}, {"wav", 3},   {"aiff", 1}, {"wma", 1}};

// archiveName compares the drawn form with "exe", "msi", "deb", "iso", "AppImage" and "whl" as
// text. An entry renamed here drops to the plain "name-version.form" pattern without any error.
constexpr Weighted kArchiveForms[] = {{"zip", 30},   {"tar.gz", 20}, {"7z", 8},  {"rar", 6},
                                      {"tar.xz", 6}, {"tgz", 3},     {"iso", 4}, {"deb", 6},
                                      {"exe", 8},    {"msi", 3},     {"dmg", 3}, {"whl", 3},
                                      {"jar", 2},    {"tar.bz2", 2}, {"apk", 2}, {"AppImage", 3}};

// An '@' marks where configFileName puts a random identifier: "@.conf" can become
// "http-cache.conf" and "@rc" can become "loggerrc". Entries without one come out as written, so
// in a large folder they repeat and are numbered.
constexpr Weighted kConfigFiles[] = {
    {"settings.json", 8}, {"config", 6},    {"config.toml", 4}, {"@.conf", 10},
    {"@.ini", 6},         {"@.yaml", 5},    {"state.json", 3},  {"keybindings.json", 2},
    {"@.xml", 4},         {"@.desktop", 3}, {"history", 2},     {"bookmarks", 2},
    {"@.lock", 2},        {"@.json", 8},    {"@rc", 3},         {"@.db", 2},
    {"@.sqlite", 1},      {"@.log", 3},     {"@.cfg", 3}};

// Each kind needs a case in three switches: shapeOf for the numbers, fileName for the files and
// folderName for the subfolders. A kind missing from one of them still compiles and gets a small
// general shape, document file names or folders called "misc".
enum class Kind {
  Desktop,
  Documents,
  Photos,
  Music,
  Videos,
  Downloads,
  Source,
  Tests,
  Fixtures,
  ProjectDocs,
  Build,
  PackageCode,
  PyCache,
  HexCache,
  Config,
  LocalShare,
};

// Has to list the same names as the data folders in folderName's Tests case. `fill` asks with the
// name as drawn, before `claim` may number it, so a second "fixtures" that ends up as "fixtures_2"
// still gets fixture contents.
bool isFixtureFolder(SV name) {
  return name == "fixtures" || name == "testdata" || name == "data" || name == "snapshots" ||
         name == "__snapshots__";
}

enum class Lang { Js, Ts, Py, Cpp, C, Go, Rust, Java, Cs };

enum class Case { Snake, Camel, Pascal, Kebab, Flat };

// Copied for each level of `fill`, with `rel` one higher each time. The default language lets
// callers write {Kind::Desktop} for kinds that hold no code; source, test and build folders read
// `lang`, so their callers have to set it.
struct Ctx {
  Kind kind;
  Lang lang = Lang::Py;
  int rel = 0;  // depth below the folder where this kind started
};

// How a generic folder spends its budget: files of its own, then subfolders,
// enough of them that each takes about `typical` entries but never more than
// `kmax` (what is left goes deeper instead of wider), and from `maxRel` down
// everything is files. Levels named from a short word list get a small `kmax`
// so that their names stay distinct.
struct Shape {
  int fmin, fmax, smin, smax;
  std::size_t typical;
  int maxRel;
  std::size_t kmax;
};
// In `fill` the remainder divided by this, rounded up, is 1 for any budget up to a billion, so the
// number of subfolders comes from the random smin to smax range alone.
constexpr std::size_t kWide = 1'000'000'000;  // a `typical` that never widens a level

// Worked example for the top of Documents with 90,000 entries: after 20 files 89,980 remain; at
// 400 per folder that asks for 225 folders, kmax cuts this to 30, and each gets about 3,000. These
// repeat the process with the next line's numbers, until `rel` reaches maxRel and everything
// becomes files. Every kmax must be at least 1 for the clamp in `fill` to be valid.
Shape shapeOf(const Ctx& c) {
  switch (c.kind) {
    case Kind::Desktop:
      return c.rel == 0 ? Shape{5, 40, 1, 6, 200, 3, 12} : Shape{2, 30, 0, 4, 100, 3, 8};
    case Kind::Documents:
      if (c.rel == 0) return {2, 25, 4, 14, 400, 6, 30};
      if (c.rel == 1) return {3, 40, 1, 8, 150, 6, 20};
      return {2, 60, 0, 5, 80, 6, 12};
    case Kind::Photos:
      if (c.rel == 0) return {0, 20, 5, 20, 600, 3, 50};
      if (c.rel == 1) return {10, 300, 0, 8, 250, 3, 20};
      return {5, 200, 0, 3, 150, 3, 6};
    case Kind::Music:
      // The three levels are artists, albums and tracks. With 50,000 entries, 60 per artist asks
      // for 834 artist folders, which the kmax of 1,000 lets through; a smaller kmax would pile
      // the rest into each artist.
      if (c.rel == 0) return {0, 4, 10, 40, 60, 3, 1000};
      if (c.rel == 1) return {0, 3, 1, 5, 16, 3, 8};
      return {8, 20, 0, 1, 15, 3, 3};
    case Kind::Videos:
      // The width is capped at 5 because folderName draws this level mostly from six fixed names.
      // With kWide as the typical size a big budget does not ask for more folders; it makes each
      // of them bigger.
      if (c.rel == 0) return {2, 20, 3, 5, kWide, 3, 5};
      if (c.rel == 1) return {3, 40, 0, 6, 40, 3, 30};
      return {3, 40, 0, 3, 40, 3, 4};
    case Kind::Downloads:
      return c.rel == 0 ? Shape{50, 400, 2, 12, 300, 4, 60} : Shape{3, 40, 0, 5, 60, 4, 10};
    case Kind::Source:
      return {2, 20, 0, 5, 60, 7, 16};
    case Kind::Tests:
      return {2, 25, 0, 3, 50, 4, 8};
    case Kind::Fixtures:
      return {3, 30, 0, 2, 30, 2, 4};
    case Kind::ProjectDocs:
      return {2, 15, 0, 3, 30, 3, 4};
    case Kind::Build:
      return {3, 40, 1, 6, 80, 6, 8};
    case Kind::PackageCode:
      return {3, 30, 0, 4, 40, 5, 12};
    case Kind::PyCache:
      return {0, 0, 0, 0, 1, 0, 1};
    case Kind::HexCache:
      // With 60,000 entries this level would want 30 folders and is cut to 16 of about 3,750 each.
      // The next level then splits those by 200, into about 19 folders each.
      if (c.rel == 0) return {0, 5, 4, 12, 2000, 5, 16};
      if (c.rel == 1) return {0, 30, 2, 16, 200, 5, 40};
      return {5, 80, 0, 16, 60, 5, 40};
    case Kind::Config:
      return c.rel == 0 ? Shape{3, 12, 8, 30, 200, 5, 40} : Shape{2, 15, 0, 5, 30, 5, 10};
    case Kind::LocalShare:
      return c.rel == 0 ? Shape{0, 3, 2, 3, kWide, 6, 3} : Shape{2, 30, 1, 6, 150, 6, 16};
  }
  return {1, 10, 0, 3, 50, 3, 8};
}

// ---- Small text helpers ----

std::string asciiLower(SV s) {
  // Changes A to Z and nothing else, independent of the locale. The bytes of a multi-byte UTF-8
  // letter pass through, so "Ü" and "ü" count as two names wherever this result serves as the key
  // for a clash.
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string asciiUpper(SV s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Does nothing when the first byte is not an ASCII lower-case letter, so calling it on a name that
// is already in Pascal style, as archiveName does, is harmless.
std::string upperFirst(SV s) {
  std::string out(s);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 32);
  return out;
}

// Each digit costs one draw, so a 40-digit name moves the stream on by 40. The bound of 16 keeps
// the index off the terminating zero that follows the digits in the table.
std::string hexString(Rng& r, int n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s(static_cast<std::size_t>(n), '0');
  for (auto& c : s) c = kHex[r.below(16)];
  return s;
}

// Style changes the joining, not the draws: "parser" and "http" become parser_http, parser-http,
// parserhttp, parserHttp or ParserHttp, and the stream stands at the same place after each. Words
// are drawn independently, so one may repeat within a name. With `words` at 0 the result is empty.
std::string ident(Rng& r, Case c, int words) {
  std::string out;
  for (int i = 0; i < words; ++i) {
    SV w = r.pick(kCodeWords);
    switch (c) {
      case Case::Snake:
        if (i) out += '_';
        out += w;
        break;
      case Case::Kebab:
        if (i) out += '-';
        out += w;
        break;
      case Case::Flat:
        out += w;
        break;
      case Case::Camel:
        out += i ? upperFirst(w) : std::string(w);
        break;
      case Case::Pascal:
        out += upperFirst(w);
        break;
    }
  }
  return out;
}

std::string version(Rng& r) {
  return fmtIn("{}.{}.{}", std::tuple{r.range(0, 9), r.range(0, 30), r.range(0, 20)});
}

struct Date {
  int y, mo, d, h, mi, s;
};
// Days stop at 28 so that every month and year gives a real date. The braced list evaluates the
// six draws in the order written; the same draws as function arguments would have no fixed order.
Date randomDate(Rng& r) {
  return {r.range(2008, 2024), r.range(1, 12), r.range(1, 28),
          r.range(0, 23),      r.range(0, 59), r.range(0, 59)};
}

std::string yearText(Rng& r) { return std::to_string(r.range(2008, 2024)); }

// "Report 2021", "invoice_20230417", "Report.final.v3", "2021.03.15 Minutes", ...
std::string docStem(Rng& r) {
  // About one stem in eight is a non-English word, with a year half of the time. This path returns
  // before the date below is drawn, so the two paths use up different amounts of the stream.
  if (r.percent(12)) {
    std::string w(r.pick(kIntlDocWords));
    return r.percent(50) ? w + " " + yearText(r) : w;
  }
  SV w = r.pick(kDocWords);
  // Drawn for all twelve forms, even those that show no date. Moving it into the cases that use it
  // would shift every later draw and change the corpus of every seed.
  Date d = randomDate(r);
  switch (r.below(12)) {
    case 0:
      return std::string(w);
    case 1:
      return fmt::format("{} {}", w, d.y);
    case 2:
      return fmt::format("{} - {}", w, r.pick(kQualifiers));
    case 3: {
      // "Meeting notes" with the date 17 April 2023 comes out as "meeting_notes_20230417".
      std::string s = asciiLower(w);
      std::replace(s.begin(), s.end(), ' ', '_');
      return fmt::format("{}_{:04}{:02}{:02}", s, d.y, d.mo, d.d);
    }
    case 4:
      return fmtIn("{}.{}.{}", std::tuple{w, r.pick(kQualifiers), r.pick(kQualifiers)});
    case 5:
      return fmt::format("{:04}-{:02}-{:02} {}", d.y, d.mo, d.d, w);
    case 6:
      return fmt::format("{:04}.{:02}.{:02} {}", d.y, d.mo, d.d, w);
    case 7:
      return fmt::format("Copy of {}", w);
    case 8:
      return asciiUpper(w) + " " + std::string(r.pick(kQualifiers));
    case 9:
      return fmt::format("{} ({})", w, r.range(1, 4));
    case 10:
      return fmtIn("{} {} {}", std::tuple{w, r.pick(kQualifiers), r.pick(kQualifiers)});
    default:
      return fmtIn("{} {} {}", std::tuple{w, r.pick(kFirstNames), r.pick(kLastNames)});
  }
}

std::string withExt(Rng& r, std::string stem, SV ext) {
  stem += '.';
  // One extension in twenty is in capitals, as in "Report.PDF". isTextName lower-cases before it
  // looks an extension up, so such files are still recognised as text.
  stem += r.percent(5) ? asciiUpper(ext) : std::string(ext);
  return stem;
}

std::string docName(Rng& r) {
  // The stem gets its own statement so that its draws come before the draw for the extension.
  // Written as two arguments of one call, the order would be up to the compiler.
  std::string stem = docStem(r);
  return withExt(r, std::move(stem), pickWeighted(r, kDocExts));
}

// Half of the draws, cases 5 to 9, give a plain word from the list; the rest are years, clients,
// non-English names and the dotted or dated forms of case 4.
std::string docFolderName(Rng& r) {
  switch (r.below(10)) {
    case 0:
      return yearText(r);
    case 1:
      return fmtIn("{} {}", std::tuple{r.pick(kDocFolders), yearText(r)});
    case 2:
      return std::string(r.pick(kIntlDocFolders));
    case 3:
      return fmtIn("Client - {} {}", std::tuple{r.pick(kFirstNames), r.pick(kLastNames)});
    case 4: {
      Date d = randomDate(r);
      switch (r.below(4)) {
        case 0:
          return fmt::format("{}-{:02}", d.y, d.mo);
        case 1:
          return fmtIn("v{}.{}", std::tuple{r.range(1, 4), r.range(0, 9)});
        case 2:
          // Folder names may contain dots, and `claim` does not treat what follows as an
          // extension: a second "Backup.2019-03-07" becomes "Backup.2019-03-07_2".
          return fmt::format("Backup.{}-{:02}-{:02}", d.y, d.mo, d.d);
        default:
          return fmt::format("{}.d", asciiLower(r.pick(kDocFolders)));
      }
    }
    default:
      return std::string(r.pick(kDocFolders));
  }
}

// `seq` is the folder's own counter and moves on with each call, including calls whose pattern
// shows no number, which leaves gaps as in a real camera folder. The four-digit forms wrap: 10,000
// prints as 0000. The twenty cases weigh 5 percent each, so a form gets its share by repeating its
// label.
std::string photoName(Rng& r, int& seq) {
  Date d = randomDate(r);
  ++seq;
  switch (r.below(20)) {
    case 0:
    case 1:
    case 2:
    case 3:
      return fmt::format("IMG_{:04}.{}", seq % 10000, r.percent(70) ? "JPG" : "jpg");
    case 4:
      return fmt::format("IMG_{:04}.HEIC", seq % 10000);
    case 5:
    case 6:
      return fmt::format("DSC{:05}.JPG", seq);
    case 7:
      return fmt::format("DSC_{:04}.NEF", seq % 10000);
    case 8:
      return fmt::format("_MG_{:04}.CR2", seq % 10000);
    case 9:
    case 10:
      return fmt::format("PXL_{:04}{:02}{:02}_{:02}{:02}{:02}{:03}.jpg", d.y, d.mo, d.d, d.h, d.mi,
                         d.s, r.range(0, 999));
    case 11:
      return fmt::format("{:04}{:02}{:02}_{:02}{:02}{:02}.jpg", d.y, d.mo, d.d, d.h, d.mi, d.s);
    case 12:
      return fmt::format("Screenshot {:04}-{:02}-{:02} at {:02}.{:02}.{:02}.png", d.y, d.mo, d.d,
                         d.h, d.mi, d.s);
    case 13:
      return fmt::format("Screenshot from {:04}-{:02}-{:02} {:02}-{:02}-{:02}.png", d.y, d.mo, d.d,
                         d.h, d.mi, d.s);
    case 14:
      return fmt::format("Chat image {:04}-{:02}-{:02} at {:02}.{:02}.{:02}.jpeg", d.y, d.mo, d.d,
                         d.h, d.mi, d.s);
    case 15:
      return fmt::format("scan{:04}.tif", seq % 10000);
    case 16:
      return fmt::format("{} {}.jpg", r.pick(kEvents), seq % 1000);
    case 17:
      return fmt::format("photo ({}).png", seq % 1000);
    case 18: {
      static constexpr SV kOdd[] = {"édité", "panorama",  "collage", "Portrait", "diagram",
                                    "anim",  "wallpaper", "cover",   "Thumbs",   ".DS_Store"};
      static constexpr SV kOddExt[] = {"jpg", "tiff", "png",  "jpg", "svg",
                                       "gif", "webp", "webp", "db",  ""};
      // One index reads both tables, so they must stay equally long and in step. An entry without
      // an extension is returned as it stands, with no counter; if it comes up again in the same
      // folder, the caller draws anew or numbers it.
      auto i = r.below(std::size(kOdd));
      if (kOddExt[i].empty()) return std::string(kOdd[i]);
      return fmt::format("{}_{}.{}", kOdd[i], seq % 100, kOddExt[i]);
    }
    default:
      return fmt::format("{}.psd", r.pick(kNouns));
  }
}

// `rel` picks the level: years and events at the top, months and events below, working folders
// such as "edited" further down. Each level draws its own date, so a month folder need not match
// the year of the folder that holds it.
std::string photoFolderName(Rng& r, int rel) {
  Date d = randomDate(r);
  if (rel == 0) {
    switch (r.below(10)) {
      case 0:
      case 1:
      case 2:
      case 3:
        return std::to_string(d.y);
      case 4:
        return fmt::format("{}-{:02} {}", d.y, d.mo, r.pick(kEvents));
      case 5:
        return std::string(r.pick(kIntlEvents));
      case 6:
        return fmt::format("{} {}", r.pick(kPlaces), d.y);
      default: {
        static constexpr SV kNamedFolders[] = {"Screenshots",   "Wallpapers", "Camera Roll",
                                               "Scans",         "Edited",     "Export",
                                               "Saved Pictures"};
        return std::string(r.pick(kNamedFolders));
      }
    }
  }
  if (rel == 1) {
    switch (r.below(5)) {
      case 0:
        return fmt::format("{}-{:02}", d.y, d.mo);
      case 1:
        return fmt::format("{:02} - {}", d.mo, kMonths[d.mo - 1]);
      case 2:
        return std::string(r.pick(kIntlEvents));
      case 3:
        return fmtIn("{} {}", std::tuple{r.pick(kEvents), r.pick(kPlaces)});
      default:
        return fmt::format("{}-{:02}-{:02} {}", d.y, d.mo, d.d, r.pick(kEvents));
    }
  }
  // Ignoring case, "raw" and "RAW" are one name, which leaves seven. The shape for this depth
  // allows at most six subfolders, so the list can supply them without numbering.
  static constexpr SV kInner[] = {"edited",  "raw",     "RAW", "Export",
                                  "Selects", "best of", "jpg", "to print"};
  return std::string(r.pick(kInner));
}

std::string songTitle(Rng& r) {
  switch (r.below(8)) {
    case 0:
      return std::string(r.pick(kIntlTitles));
    case 1:
      return fmtIn("{} of {}", std::tuple{r.pick(kNouns), r.pick(kNouns)});
    case 2:
      return fmtIn("{} {} (feat. {})",
                   std::tuple{r.pick(kAdjectives), r.pick(kNouns), r.pick(kFirstNames)});
    case 3:
      return fmt::format("{} (Live)", r.pick(kNouns));
    case 4:
      return fmtIn("{} {} (Remastered {})",
                   std::tuple{r.pick(kAdjectives), r.pick(kNouns), r.range(2005, 2022)});
    case 5:
      return std::string(r.pick(kNouns));
    default:
      return fmtIn("{} {}", std::tuple{r.pick(kAdjectives), r.pick(kNouns)});
  }
}

std::string artistName(Rng& r) {
  switch (r.below(7)) {
    case 0:
      return fmtIn("The {} {}s", std::tuple{r.pick(kAdjectives), r.pick(kNouns)});
    case 1:
    case 2:
      return fmtIn("{} {}", std::tuple{r.pick(kFirstNames), r.pick(kLastNames)});
    case 3:
      return fmtIn("{} & the {}s", std::tuple{r.pick(kFirstNames), r.pick(kNouns)});
    case 4:
      return fmt::format("DJ {}", r.pick(kNouns));
    case 5:
      return fmt::format("{} Quartet", r.pick(kLastNames));
    default:
      return fmtIn("{} {} Orchestra", std::tuple{r.pick(kAdjectives), r.pick(kNouns)});
  }
}

std::string albumName(Rng& r) {
  std::string a;
  switch (r.below(8)) {
    case 0:
      a = fmt::format("Live at {}", r.pick(kPlaces));
      break;
    case 1:
      a = "Greatest Hits";
      break;
    case 2:
      a = fmt::format("{} (Deluxe Edition)", r.pick(kNouns));
      break;
    case 3:
      a = fmt::format("Vol. {}", r.range(1, 5));
      break;
    case 4:
      a = std::string(r.pick(kIntlTitles));
      break;
    case 5:
      a = "B-Sides & Rarities";
      break;
    default:
      a = fmtIn("{} {}", std::tuple{r.pick(kAdjectives), r.pick(kNouns)});
      break;
  }
  // The second test is reached when the first one fails, so 30 percent of the albums get a leading
  // year and about 7 percent (a tenth of the other 70) get the remaster note.
  if (r.percent(30)) return fmt::format("{} - {}", r.range(1965, 2024), a);
  if (r.percent(10)) return fmt::format("{} [{} Remaster]", a, r.range(2005, 2022));
  return a;
}

std::string trackName(Rng& r, int& seq) {
  ++seq;
  SV ext = pickWeighted(r, kAudioExts);
  // Turns the running counter into a track number from 1 to 40. The counter starts at a random
  // value in each folder, so an album rarely begins at 1: a start of 100 makes the first call 101,
  // which prints as track 22.
  int n = seq % 40 + 1;
  switch (r.below(5)) {
    case 0:
      return fmt::format("{:02} {}.{}", n, songTitle(r), ext);
    case 1:
      return fmt::format("1-{:02} {}.{}", n, songTitle(r), ext);
    case 2:
      return fmtIn("{} - {}.{}", std::tuple{artistName(r), songTitle(r), ext});
    default:
      return fmt::format("{:02} - {}.{}", n, songTitle(r), ext);
  }
}

// The date and the counter step come first, whichever form is drawn. Episode numbers are the
// counter modulo 24 plus 1, so a counter of 48 prints E01; the season is drawn afresh for each
// file.
std::string videoName(Rng& r, int& seq) {
  Date d = randomDate(r);
  ++seq;
  switch (r.below(10)) {
    case 0:
    case 1:
      return fmtIn("{} {} ({}).{}", std::tuple{r.pick(kAdjectives), r.pick(kNouns), d.y,
                                               r.percent(70) ? "mkv" : "mp4"});
    case 2:
      return fmtIn("{} {} ({}).en.srt", std::tuple{r.pick(kAdjectives), r.pick(kNouns), d.y});
    case 3:
      return fmtIn("The.{}.{}.S{:02}E{:02}.720p.mkv",
                   std::tuple{r.pick(kAdjectives), r.pick(kNouns), r.range(1, 6), seq % 24 + 1});
    case 4:
      return fmt::format("VID_{:04}{:02}{:02}_{:02}{:02}{:02}.mp4", d.y, d.mo, d.d, d.h, d.mi, d.s);
    case 5:
      return fmt::format("GX01{:04}.MP4", seq % 10000);
    case 6:
      return fmt::format("MVI_{:04}.MOV", seq % 10000);
    case 7:
      return fmt::format("Screen Recording {:04}-{:02}-{:02} at {:02}.{:02}.{:02}.mov", d.y, d.mo,
                         d.d, d.h, d.mi, d.s);
    case 8:
      return fmtIn("{} {}.{}", std::tuple{r.pick(kEvents), d.y, r.percent(50) ? "avi" : "webm"});
    default:
      return fmt::format("{} {}.m4v", r.pick(kIntlEvents), seq % 100);
  }
}

std::string archiveName(Rng& r) {
  // The form is drawn first, then the base name, then the version inside whichever return applies.
  // Each of those calls has one argument that draws, so plain fmt::format keeps the order fixed.
  SV form = pickWeighted(r, kArchiveForms);
  std::string base =
      r.percent(60) ? ident(r, Case::Kebab, r.range(1, 2)) : upperFirst(ident(r, Case::Pascal, 2));
  if (form == "exe" || form == "msi")
    return fmt::format("{}Setup-{}.{}", upperFirst(base), version(r), form);
  if (form == "deb") return fmt::format("{}_{}_amd64.deb", base, version(r));
  if (form == "iso") return fmt::format("{}-{}-amd64-netinst.iso", base, version(r));
  if (form == "AppImage") return fmt::format("{}-{}-x86_64.AppImage", upperFirst(base), version(r));
  if (form == "whl") return fmt::format("{}-{}-py3-none-any.whl", base, version(r));
  return fmt::format("{}-{}.{}", base, version(r), form);
}

// A quarter of the names are archives and a sixth are ordinary documents. Only the photo form
// reads and moves `seq`; the other forms rely on the caller to redraw or number a clash.
std::string downloadName(Rng& r, int& seq) {
  switch (r.below(12)) {
    case 0:
    case 1:
    case 2:
      return archiveName(r);
    case 3:
    case 4:
      return docName(r);
    case 5:
      return fmtIn("{} ({}).pdf", std::tuple{docStem(r), r.range(1, 5)});
    case 6:
      return photoName(r, seq);
    case 7: {
      Date d = randomDate(r);
      return fmt::format("export_{:04}{:02}{:02}.{}", d.y, d.mo, d.d,
                         r.percent(50) ? "xlsx" : "csv");
    }
    case 8: {
      Date d = randomDate(r);
      return fmt::format("statement-{}-{:02}.pdf", d.y, d.mo);
    }
    case 9:
      return fmt::format("Unconfirmed {}.crdownload", r.range(10000, 999999));
    case 10:
      return fmt::format("{}.epub", upperFirst(ident(r, Case::Pascal, 2)));
    default:
      return fmtIn("{}.{}", std::tuple{ident(r, Case::Snake, 2), r.percent(50) ? "json" : "part"});
  }
}

// Per-language names: case style, extension mix, folder words.
Case fileCase(Rng& r, Lang l) {
  switch (l) {
    case Lang::Js:
      return r.percent(60) ? Case::Camel : Case::Kebab;
    case Lang::Ts:
      // Nested draws multiply: half camel case, then 60 percent of the other half (30 percent
      // overall) Pascal, and the last 20 percent kebab.
      return r.percent(50) ? Case::Camel : (r.percent(60) ? Case::Pascal : Case::Kebab);
    case Lang::Java:
    case Lang::Cs:
      return Case::Pascal;
    case Lang::Cpp:
      return r.percent(70) ? Case::Snake : Case::Pascal;
    default:
      return Case::Snake;
  }
}

// Some entries contain a dot themselves, such as "d.ts", so the caller adds just the separating
// one. The views point at static tables and outlive the call.
SV codeExt(Rng& r, Lang l) {
  static constexpr Weighted kJs[] = {{"js", 60}, {"jsx", 10}, {"json", 8}, {"css", 8}, {"mjs", 3},
                                     {"svg", 3}, {"png", 3},  {"html", 2}, {"md", 3}};
  static constexpr Weighted kTs[] = {{"ts", 50},  {"tsx", 25}, {"d.ts", 3}, {"css", 6},
                                     {"scss", 4}, {"json", 5}, {"svg", 4},  {"md", 3}};
  static constexpr Weighted kPy[] = {{"py", 80}, {"pyi", 3}, {"json", 4}, {"txt", 3},  {"yaml", 4},
                                     {"cfg", 1}, {"md", 2},  {"csv", 2},  {"ipynb", 1}};
  static constexpr Weighted kCpp[] = {{"cpp", 40}, {"h", 30},   {"hpp", 10}, {"cc", 5},
                                      {"inl", 2},  {"json", 2}, {"md", 2},   {"ui", 1}};
  static constexpr Weighted kC[] = {{"c", 55}, {"h", 40}, {"S", 1}, {"in", 2}, {"mk", 2}};
  static constexpr Weighted kGo[] = {{"go", 85}, {"md", 3}, {"yaml", 4}, {"json", 3}, {"proto", 3}};
  static constexpr Weighted kRust[] = {{"rs", 90}, {"toml", 4}, {"md", 3}, {"json", 2}};
  static constexpr Weighted kJava[] = {{"java", 88}, {"xml", 5}, {"properties", 5}, {"md", 2}};
  static constexpr Weighted kCs[] = {{"cs", 85},  {"csproj", 3}, {"xaml", 5},
                                     {"resx", 3}, {"json", 3},   {"config", 1}};
  switch (l) {
    case Lang::Js:
      return pickWeighted(r, kJs);
    case Lang::Ts:
      return pickWeighted(r, kTs);
    case Lang::Py:
      return pickWeighted(r, kPy);
    case Lang::Cpp:
      return pickWeighted(r, kCpp);
    case Lang::C:
      return pickWeighted(r, kC);
    case Lang::Go:
      return pickWeighted(r, kGo);
    case Lang::Rust:
      return pickWeighted(r, kRust);
    case Lang::Java:
      return pickWeighted(r, kJava);
    case Lang::Cs:
      return pickWeighted(r, kCs);
  }
  return "txt";
}

std::string codeFileName(Rng& r, Lang l) {
  Case c = fileCase(r, l);
  // Style, stem and extension are drawn in three steps, in this order. Building the stem inside
  // the format call would put it beside the extension draw, with no set order between the two.
  std::string stem = ident(r, c, r.range(1, 3));
  return fmt::format("{}.{}", stem, codeExt(r, l));
}

std::string testFileName(Rng& r, Lang l) {
  switch (l) {
    case Lang::Py:
      return fmt::format("test_{}.py", ident(r, Case::Snake, r.range(1, 2)));
    case Lang::Go:
      return fmt::format("{}_test.go", ident(r, Case::Snake, r.range(1, 2)));
    case Lang::Js:
      return fmt::format("{}.test.js", ident(r, Case::Camel, r.range(1, 2)));
    case Lang::Ts:
      // Both the name and the extension draw here, so the tuple form is needed; the other
      // languages have a fixed suffix and one drawing argument.
      return fmtIn("{}.test.{}",
                   std::tuple{ident(r, Case::Camel, r.range(1, 2)), r.percent(70) ? "ts" : "tsx"});
    case Lang::Java:
      return fmt::format("{}Test.java", ident(r, Case::Pascal, r.range(1, 2)));
    case Lang::Cs:
      return fmt::format("{}Tests.cs", ident(r, Case::Pascal, r.range(1, 2)));
    case Lang::Cpp:
      return fmt::format("{}_test.cpp", ident(r, Case::Snake, r.range(1, 2)));
    case Lang::C:
      return fmt::format("test_{}.c", ident(r, Case::Snake, r.range(1, 2)));
    case Lang::Rust:
      return fmt::format("{}.rs", ident(r, Case::Snake, r.range(1, 2)));
  }
  return "test.txt";
}

std::string codeFolderName(Rng& r, Lang l) {
  static constexpr SV kWeb[] = {"components", "hooks", "utils",    "pages", "styles", "assets",
                                "lib",        "store", "services", "views", "routes", "i18n"};
  // The language is tested before the draw, so other languages spend nothing on this line. The
  // lines below form a chain: C# returns before the "v1" to "v3" folders can be reached, while Go
  // still gets them in 8 percent of the draws that pass its own line.
  if ((l == Lang::Js || l == Lang::Ts) && r.percent(40)) return std::string(r.pick(kWeb));
  if (l == Lang::Cs) return upperFirst(r.pick(kCodeWords));
  if (l == Lang::Go && r.percent(15)) return r.percent(50) ? "internal" : "cmd";
  if (r.percent(8)) return fmt::format("v{}", r.range(1, 3));
  return std::string(r.pick(kCodeWords));
}

std::string hexCacheFileName(Rng& r) {
  static constexpr SV kExts[] = {"",     ".png",  ".cache-8", ".json", ".tmp",
                                 ".bin", ".lock", "",         ".0",    ".jpg"};
  // With 32 or 40 random digits a clash is practically impossible, so cache folders can grow to
  // any size without numbered names.
  std::string name = hexString(r, r.percent(50) ? 32 : 40);
  return name + std::string(r.pick(kExts));
}

std::string configFileName(Rng& r) {
  std::string f(pickWeighted(r, kConfigFiles));
  // Replaces the first '@' and nothing else, so an entry should hold at most one. Four times in
  // five the identifier is one or two words in kebab case, otherwise a single capitalised word.
  if (auto at = f.find('@'); at != std::string::npos)
    f.replace(at, 1,
              r.percent(80) ? ident(r, Case::Kebab, r.range(1, 2)) : ident(r, Case::Pascal, 1));
  return f;
}

std::string localShareFileName(Rng& r, int& seq) {
  switch (r.below(9)) {
    case 0:
      return fmt::format("{}.desktop", ident(r, Case::Kebab, r.range(1, 2)));
    case 1: {
      static constexpr SV kStyles[] = {"Regular", "Bold", "Italic", "Light", "Medium"};
      return fmtIn("{}{}-{}.{}", std::tuple{r.pick(kAdjectives), r.pick(kNouns), r.pick(kStyles),
                                            r.percent(70) ? "ttf" : "otf"});
    }
    case 2:
      return fmt::format("{}.png", ident(r, Case::Kebab, r.range(1, 3)));
    case 3:
      return fmt::format("{}.svg", ident(r, Case::Kebab, r.range(1, 3)));
    case 4:
      return fmt::format("{}.log", ident(r, Case::Snake, 1));
    case 5:
      return fmt::format("{}.trashinfo", docName(r));
    case 6:
      return docName(r);
    case 7:
      return photoName(r, seq);
    default:
      return fmtIn("{}.{}", std::tuple{ident(r, Case::Snake, 1), r.percent(50) ? "db" : "json"});
  }
}

std::string fixtureName(Rng& r, int& seq) {
  // The counter moves for every fixture, so within a folder the numbered forms do not reuse a
  // number. It also means that "input_7.txt" has no "expected_7.txt" beside it.
  ++seq;
  switch (r.below(8)) {
    case 0:
      return fmt::format("{}.json", ident(r, Case::Snake, r.range(1, 2)));
    case 1:
      return fmt::format("input_{}.txt", seq);
    case 2:
      return fmt::format("expected_{}.txt", seq);
    case 3:
      return fmt::format("sample_{}.png", seq);
    case 4:
      return fmt::format("{}.golden", ident(r, Case::Snake, 2));
    case 5:
      return fmt::format("{}.csv", ident(r, Case::Snake, 1));
    case 6:
      return fmt::format("{}.yaml", ident(r, Case::Kebab, 2));
    default:
      return fmt::format("{}.xml", ident(r, Case::Snake, 1));
  }
}

std::string buildFileName(Rng& r, Lang l) {
  switch (l) {
    case Lang::Cpp:
    case Lang::C:
      switch (r.below(5)) {
        case 0:
          return fmt::format("{}.d", ident(r, Case::Snake, 2));
        case 1:
          return fmt::format("{}.a", ident(r, Case::Snake, 1));
        default:
          return fmt::format("{}.{}.o", ident(r, Case::Snake, 2), l == Lang::C ? "c" : "cpp");
      }
    case Lang::Rust: {
      // Name and hash are drawn ahead of the switch because all four forms need both. Each call
      // draws its own hash, so the files of one crate do not share it.
      std::string n = ident(r, Case::Snake, r.range(1, 2));
      std::string h = hexString(r, 16);
      switch (r.below(4)) {
        case 0:
          return fmt::format("lib{}-{}.rlib", n, h);
        case 1:
          return fmt::format("lib{}-{}.rmeta", n, h);
        case 2:
          return fmt::format("{}-{}.d", n, h);
        default:
          return fmt::format("{}-{}.{}.rcgu.o", n, h, r.range(0, 15));
      }
    }
    case Lang::Java:
      return fmt::format("{}.class", ident(r, Case::Pascal, r.range(1, 2)));
    case Lang::Cs:
      return fmtIn("{}.{}", std::tuple{ident(r, Case::Pascal, 2),
                                       r.percent(50) ? "dll" : (r.percent(50) ? "pdb" : "cache")});
    case Lang::Go:
      return ident(r, Case::Snake, 1);
    // JavaScript, TypeScript and Python share this bundle-style naming: a word, eight hex digits
    // and a web extension. The inner test splits the remaining 40 percent evenly between "css" and
    // "js.map".
    default:
      return fmtIn("{}-{}.{}",
                   std::tuple{ident(r, Case::Flat, 1), hexString(r, 8),
                              r.percent(60) ? "js" : (r.percent(50) ? "css" : "js.map")});
  }
}

std::string buildFolderName(Rng& r, Lang l) {
  switch (l) {
    case Lang::Cpp:
    case Lang::C: {
      static constexpr SV k[] = {"CMakeFiles", "src", "lib", "bin", "Testing", "_deps"};
      return r.percent(40) ? fmt::format("{}.dir", ident(r, Case::Snake, 1))
                           : std::string(r.pick(k));
    }
    case Lang::Rust: {
      static constexpr SV k[] = {"debug", "release",     "deps",
                                 "build", "incremental", ".fingerprint"};
      return r.percent(50) ? fmtIn("{}-{}", std::tuple{ident(r, Case::Snake, 1), hexString(r, 16)})
                           : std::string(r.pick(k));
    }
    case Lang::Java: {
      static constexpr SV k[] = {"classes", "com", "generated-sources", "maven-status",
                                 "test-classes"};
      return r.percent(50) ? std::string(r.pick(kCodeWords)) : std::string(r.pick(k));
    }
    case Lang::Cs: {
      static constexpr SV k[] = {"Debug", "Release", "net8.0", "net6.0-windows", "ref", "x64"};
      return r.percent(70) ? std::string(r.pick(k)) : upperFirst(r.pick(kCodeWords));
    }
    default: {
      static constexpr SV k[] = {"assets", "static", "js", "css", "chunks", "media"};
      return r.percent(70) ? std::string(r.pick(k)) : std::string(r.pick(kCodeWords));
    }
  }
}

// Lives as long as its folder is being filled. The generator therefore holds the names of the
// folders on the current path, not those of the whole corpus.
struct Dir {
  std::string path;
  std::unordered_set<std::string> taken;  // names seen here, ASCII-lower-cased
};

// An open folder together with its share of the budget. `left` counts the entries that may still
// go out anywhere below it, the folder itself excluded; it has been paid for from the parent's
// `left`.
struct Scope {
  Dir dir;
  std::size_t left = 0;
  int seq = 0;  // running number for camera-style names
};

// Keeps the books so that the number of entries comes out exact: each emitted entry is paid for by
// taking one from some Scope's `left`, and a budget moves in a single step from parent to child in
// `sub`. New folder types should go through `into`, which fills up what their body leaves over,
// and not call `emit` themselves.
class Gen {
 public:
  // The sink is kept by reference, so it must outlive this object; generateCorpus passes a local
  // that lives until `run` has returned.
  Gen(std::string root, std::uint64_t seed, const CorpusSink& sink)
      : r_(seed), sink_(sink), root_(std::move(root)) {}

  // The root gets a Scope but is neither emitted nor counted, so `count` is the number of entries
  // below it. The order of the statements is part of the result: each draws from the same
  // generator and takes from the same budget.
  void run(std::size_t count) {
    Scope home;
    home.dir.path = root_;
    home.left = count;
    const std::size_t n = count;
    // Splitting n first avoids overflow for huge counts and still gives the exact rounded-down
    // share. For n = 1,234,567 and 90 per mille: 1,234 * 90 = 111,060, plus 567 * 90 / 1000 = 51,
    // makes 111,111.
    auto part = [n](std::size_t perMille) {
      return n / 1000 * perMille + n % 1000 * perMille / 1000;
    };

    // The draws happen even when the budget is already spent, since `file` then simply does
    // nothing. A tiny count therefore ends somewhere in this list or soon after it.
    for (SV f : {".bashrc", ".profile", ".bash_history", ".gitconfig", ".viminfo"})
      if (r_.percent(80)) file(home, std::string(f));
    into(home, ".ssh", 4, [&](Scope& s) {
      for (SV f : {"known_hosts", "id_ed25519", "id_ed25519.pub", "config"})
        file(s, std::string(f));
    });
    // The fixed shares from here to Archive add up to 445 per mille of the count, and each
    // folder's own entry comes on top. With a share of 0, as for Desktop at a count of 100, the
    // folder is still created, but empty.
    into(home, "Desktop", part(5), [&](Scope& s) { fill(s, {Kind::Desktop}); });
    into(home, "Documents", part(90), [&](Scope& s) { fill(s, {Kind::Documents}); });
    into(home, "Downloads", part(40), [&](Scope& s) { fill(s, {Kind::Downloads}); });
    into(home, "Music", part(50), [&](Scope& s) { fill(s, {Kind::Music}); });
    into(home, "Pictures", part(100), [&](Scope& s) { fill(s, {Kind::Photos}); });
    into(home, "Videos", part(15), [&](Scope& s) { fill(s, {Kind::Videos}); });
    into(home, ".cache", part(60), [&](Scope& s) { fill(s, {Kind::HexCache}); });
    into(home, ".config", part(30), [&](Scope& s) { fill(s, {Kind::Config}); });
    into(home, ".local", part(45), [&](Scope& s) { fill(s, {Kind::LocalShare}); });
    into(home, "Archive", part(10), [&](Scope& s) { archive(s); });
    // Takes everything that the shares above left, roughly 55 percent of a large corpus. It has to
    // stay last, because nothing remains for a folder created after it.
    into(home, "Projects", kAll, [&](Scope& s) { projects(s); });
    spill(home);
  }

 private:
  // ---- Emitting ----

  void emit(std::string path, bool isDir) {
    // One entry object serves all calls, so the reference handed to the sink is valid during that
    // call and is overwritten by the next one. A sink that keeps entries has to copy them.
    entry_.path = std::move(path);
    entry_.isDir = isDir;
    sink_(entry_);
  }

  // The slash is added unconditionally, which is why a root of "/" is stored as an empty string:
  // its children become "/name" and not "//name".
  static std::string join(const std::string& dir, const std::string& name) {
    std::string p;
    p.reserve(dir.size() + 1 + name.size());
    p += dir;
    p += '/';
    p += name;
    return p;
  }

  // Takes `name` in `d`, adding a counter when another entry already has it
  // (ignoring ASCII case).
  static std::string claim(Dir& d, std::string name, bool isDir) {
    // The set holds the lower-cased form while the returned name keeps its spelling. "README" and
    // "readme" therefore clash, so the tree can also be created on a file system that ignores
    // case.
    if (d.taken.insert(asciiLower(name)).second) return name;
    std::size_t dot = isDir ? std::string::npos : name.rfind('.');
    // Keeps double extensions whole: in "a.tar.gz" the last dot is at 5 and ".tar" starts at 1, so
    // the cut moves to 1 and the second copy is named "a_2.tar.gz".
    if (dot != std::string::npos && dot >= 4 && name.compare(dot - 4, 4, ".tar") == 0) dot -= 4;
    // A dot at the very start marks a hidden file, not an extension, so a second ".gitignore"
    // becomes ".gitignore_2" and the name keeps its leading dot.
    if (dot == 0) dot = std::string::npos;
    std::string stem = name.substr(0, dot);
    std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    // The style follows the name: "Report 2021.pdf" is numbered as "Report 2021 (2).pdf",
    // "main.cpp" as "main_2.cpp".
    bool spaced = stem.find(' ') != std::string::npos;
    // Tries 2, 3, 4 and so on until a name is free. The search restarts at 2 for each clash, so a
    // folder that keeps asking for the same name gets slower with every copy; callers with random
    // names redraw first.
    for (int i = 2;; ++i) {
      std::string c =
          spaced ? fmt::format("{} ({}){}", stem, i, ext) : fmt::format("{}_{}{}", stem, i, ext);
      if (d.taken.insert(asciiLower(c)).second) return c;
    }
  }

  // Answers false and emits nothing once the budget is spent. The skeleton code ignores the answer
  // on purpose of simplicity: a folder that is too small just loses its later files.
  bool file(Scope& s, std::string name) {
    if (!s.left) return false;
    --s.left;
    emit(join(s.dir.path, claim(s.dir, std::move(name), false)), false);
    return true;
  }

  // A file named by `make`; a name already taken is drawn again a few times
  // before `claim` numbers it.
  template <class F>
  bool fileBy(Scope& s, F&& make) {
    if (!s.left) return false;
    // Three draws try for a free name, and inserting it into the set both tests and reserves it.
    // Each retry uses up the stream, and for photo or track names the folder's counter as well. If
    // all three are taken, the fourth goes through `file`, which is certain to find a name, so the
    // loop in a caller such as `spill` makes progress.
    for (int i = 0; i < 3; ++i) {
      std::string n = make();
      if (s.dir.taken.insert(asciiLower(n)).second) {
        --s.left;
        emit(join(s.dir.path, n), false);
        return true;
      }
    }
    return file(s, make());
  }

  // A subfolder that may spend up to `want` entries (not counting itself).
  std::optional<Scope> sub(Scope& s, std::string name, std::size_t want) {
    // With nothing left the folder is not created and its name is not taken; callers see an empty
    // optional. Otherwise the folder costs one entry and its budget leaves the parent at once: a
    // parent with 100 and a `want` of 30 ends at 69.
    if (!s.left) return std::nullopt;
    --s.left;
    Scope c;
    c.dir.path = join(s.dir.path, claim(s.dir, std::move(name), true));
    // The folder goes out before the caller can put anything into it. materialiseCorpus depends on
    // this order, because it creates each folder with a single mkdir.
    emit(c.dir.path, true);
    c.left = std::min(want, s.left);
    s.left -= c.left;
    // Drawn for every folder, whether or not its names use the counter. Drawing it on demand
    // instead would shift all later names.
    c.seq = r_.range(1, 9000);
    return c;
  }

  // Files away what a fixed skeleton left unspent, so budgets stay exact.
  void spill(Scope& s) {
    while (s.left) fileBy(s, [&] { return docName(r_); });
  }

  // The usual way to add a folder: create it, run `body` on its Scope, then turn what is unspent
  // into documents inside that folder. Nothing returns to the parent, so a `want` above what the
  // body can use ends up as stray documents. When the parent is spent, `body` does not run at all.
  template <class F>
  void into(Scope& s, std::string name, std::size_t want, F&& body) {
    if (auto c = sub(s, std::move(name), want)) {
      body(*c);
      spill(*c);
    }
  }

  // Cuts `total` into `k` skewed parts (integer weights, so every platform
  // cuts the same way).
  std::vector<std::size_t> split(std::size_t total, std::size_t k) {
    // With k = 0 the result is empty and `total` is dropped, so callers pass at least 1. A part
    // may come out as 0, which later makes an empty folder.
    std::vector<std::size_t> parts(k, 0);
    if (!k) return parts;
    std::vector<std::uint64_t> w(k);
    unsigned __int128 sum = 0;
    for (auto& x : w) {
      // Squaring a draw from 1 to 32 gives weights from 1 to 1,024, so a few parts are far larger
      // than the rest. The smallest weight is 1, which keeps the sum above zero for the division
      // below.
      std::uint64_t v = 1 + r_.below(32);
      x = v * v;
      sum += x;
    }
    std::size_t given = 0;
    for (std::size_t i = 0; i < k; ++i) {
      // Rounds down, so the parts can fall short of the total by less than k. The product is
      // formed in 128 bits because a large total times a weight could overflow 64.
      parts[i] = static_cast<std::size_t>(static_cast<unsigned __int128>(total) * w[i] / sum);
      given += parts[i];
    }
    // Hands the shortfall out one by one from a random position. Total 10 with weights 1, 4 and 9
    // gives 0, 2 and 6, two short; starting at index 2 the result is 1, 2 and 7.
    std::size_t at = static_cast<std::size_t>(r_.below(k));
    for (std::size_t rest = total - given; rest; --rest, at = (at + 1) % k) ++parts[at];
    return parts;
  }

  // ---- Generic folders ----

  void fill(Scope& s, Ctx c) {
    // The lead files go first so that they get their plain names; a random name that clashes later
    // is the one redrawn or numbered. They come on top of the number of files that the shape asks
    // for.
    leadFiles(s, c);
    const Shape sh = shapeOf(c);
    // From maxRel down this stays at the whole budget, so nothing is left for subfolders and the
    // recursion ends. Above that depth the drawn count is capped by the budget.
    std::size_t files = s.left;
    if (c.rel < sh.maxRel)
      files = std::min<std::size_t>(s.left, static_cast<std::size_t>(r_.range(sh.fmin, sh.fmax)));
    for (std::size_t i = 0; i < files; ++i) fileBy(s, [&] { return fileName(s, c); });
    // Runs after the source files and asks for as many entries as there were files, capped by what
    // is left. At the lowest level the files have used up everything, so no cache folder appears
    // there. The names inside are drawn afresh and do not match the sources.
    if (c.kind == Kind::Source && c.lang == Lang::Py && files && r_.percent(40))
      into(s, "__pycache__", files, [&](Scope& pc) {
        while (pc.left) fileBy(pc, [&] { return fileName(pc, {Kind::PyCache}); });
      });
    std::size_t rest = s.left;
    if (!rest) return;
    // The larger of the random count and the remainder divided by `typical`, rounded up. For
    // source code with 200 left, 60 per folder asks for 4, which wins over a draw of 2.
    std::size_t k = std::max<std::size_t>(static_cast<std::size_t>(r_.range(sh.smin, sh.smax)),
                                          (rest + sh.typical - 1) / sh.typical);
    // At least one folder is made even when the draw says 0, since the remainder has to go
    // somewhere. `rest` is above 0 here, so the lower bound cannot exceed the upper one, as
    // std::clamp requires.
    k = std::clamp<std::size_t>(k, 1, std::min(sh.kmax, rest));
    // Each of the k folders costs an entry of its own, so this is taken off before the split: 200
    // entries in 4 folders means 196 to share out.
    auto parts = split(rest - k, k);
    for (std::size_t i = 0; i < k; ++i) {
      Ctx child = c;
      child.rel = c.rel + 1;
      std::string name = freshName(s, [&] { return folderName(c); });
      // The switch keeps the depth counted from the tests folder. Fixtures turn to files alone at
      // depth 2, so a "fixtures" folder directly inside tests can have one further level of
      // subfolders.
      if (c.kind == Kind::Tests && isFixtureFolder(name)) child.kind = Kind::Fixtures;
      into(s, std::move(name), parts[i], [&](Scope& cs) { fill(cs, child); });
    }
  }

  // Files a folder of this kind usually has whatever else it holds.
  void leadFiles(Scope& s, const Ctx& c) {
    // In each of these conditions the language comes before the draw, so a draw is spent when the
    // language matches and not otherwise. Swapping the operands would change every corpus.
    if (c.kind == Kind::Source) {
      if (c.lang == Lang::Py && r_.percent(70)) file(s, "__init__.py");
      if (c.lang == Lang::Rust && c.rel > 0 && r_.percent(50)) file(s, "mod.rs");
      if (c.lang == Lang::Cpp && r_.percent(30)) file(s, "CMakeLists.txt");
      if ((c.lang == Lang::Js || c.lang == Lang::Ts) && r_.percent(40))
        file(s, c.lang == Lang::Js ? "index.js" : "index.ts");
    } else if (c.kind == Kind::Music && c.rel == 2) {
      static constexpr SV kArt[] = {"cover.jpg", "folder.jpg", "AlbumArtSmall.jpg", "Front.png"};
      if (r_.percent(80)) file(s, std::string(r_.pick(kArt)));
    } else if (c.kind == Kind::PackageCode && c.rel == 0 && r_.percent(50)) {
      file(s, "index.js");
    }
  }

  std::string fileName(Scope& s, const Ctx& c) {
    Rng& r = r_;
    switch (c.kind) {
      case Kind::Desktop:
        switch (r.below(10)) {
          case 0:
          case 1:
          case 2:
          case 3:
            return docName(r);
          case 4:
          case 5:
            return photoName(r, s.seq);
          case 6:
            return fmt::format("{}.desktop", ident(r, Case::Kebab, 1));
          case 7:
            return fmt::format("Untitled {}.txt", r.range(1, 30));
          case 8:
            return r.percent(50) ? "todo.txt" : "notes.md";
          default:
            return archiveName(r);
        }
      case Kind::Documents:
        if (r.percent(3)) return photoName(r, s.seq);
        return docName(r);
      case Kind::Photos:
        return photoName(r, s.seq);
      case Kind::Music:
        // Above album level, in the music folder itself and in an artist's folder, there are
        // playlists and odd files instead of tracks.
        if (c.rel < 2) {
          if (r.percent(50)) return fmt::format("{}.m3u8", songTitle(r));
          return r.percent(50) ? "artist.jpg" : "desktop.ini";
        }
        if (r.percent(6)) {
          static constexpr SV kExtra[] = {"cue", "log", "pdf", "nfo"};
          return fmtIn("{}.{}", std::tuple{albumName(r), r.pick(kExtra)});
        }
        return trackName(r, s.seq);
      case Kind::Videos:
        return videoName(r, s.seq);
      case Kind::Downloads:
        return downloadName(r, s.seq);
      case Kind::Source:
        return codeFileName(r, c.lang);
      case Kind::Tests:
        return r.percent(85) ? testFileName(r, c.lang) : codeFileName(r, c.lang);
      case Kind::Fixtures:
        return fixtureName(r, s.seq);
      case Kind::ProjectDocs: {
        static constexpr SV kDocs[] = {
            "getting-started.md", "architecture.md", "api.md",   "faq.md",
            "index.rst",          "conf.py",         "usage.md", "CONTRIBUTING.md",
            "design.md",          "glossary.md"};
        if (r.percent(50)) return std::string(r.pick(kDocs));
        return fmtIn("{}.{}", std::tuple{ident(r, Case::Kebab, r.range(1, 3)),
                                         r.percent(60) ? "md" : (r.percent(50) ? "png" : "svg")});
      }
      case Kind::Build:
        return buildFileName(r, c.lang);
      case Kind::PackageCode: {
        static constexpr Weighted kExt[] = {{"js", 55}, {"d.ts", 15}, {"js.map", 10}, {"mjs", 5},
                                            {"cjs", 5}, {"json", 5},  {"md", 2},      {"ts", 3}};
        // The style is settled in its own statement, so its one or two draws come before those for
        // the name and extension below.
        Case cs = r.percent(70) ? Case::Camel : (r.percent(50) ? Case::Kebab : Case::Flat);
        return fmtIn("{}.{}", std::tuple{ident(r, cs, r.range(1, 2)), pickWeighted(r, kExt)});
      }
      case Kind::PyCache: {
        static constexpr SV kVer[] = {"39", "310", "311", "312"};
        return fmtIn("{}.cpython-{}.pyc",
                     std::tuple{ident(r, Case::Snake, r.range(1, 2)), r.pick(kVer)});
      }
      case Kind::HexCache:
        return hexCacheFileName(r);
      case Kind::Config:
        return configFileName(r);
      case Kind::LocalShare:
        return localShareFileName(r, s.seq);
    }
    return docName(r);
  }

  // A name no entry of `s` has yet: names come from word lists, so drawing
  // again usually beats numbering a clash.
  template <class F>
  std::string freshName(Scope& s, F&& make) {
    // Looks names up without reserving them, so the result has to go to `into` before another name
    // is drawn for the same folder.
    std::string name = make();
    // After the first draw and four more the name may still be taken. It is returned all the same,
    // and `claim` numbers it when the folder is created, so callers need not check.
    for (int attempt = 0; attempt < 4 && s.dir.taken.count(asciiLower(name)); ++attempt)
      name = make();
    return name;
  }

  // The name of a subfolder in a generic folder of kind `c`.
  std::string folderName(const Ctx& c) {
    Rng& r = r_;
    switch (c.kind) {
      case Kind::Desktop:
        if (r.percent(20)) return r.percent(50) ? "New folder" : "stuff";
        return docFolderName(r);
      case Kind::Documents:
        return docFolderName(r);
      case Kind::Photos:
        return photoFolderName(r, c.rel);
      case Kind::Music:
        if (c.rel == 0) return artistName(r);
        if (c.rel == 1) return albumName(r);
        {
          static constexpr SV kInner[] = {"CD 1", "CD 2", "Scans", "Artwork", "Bonus"};
          return std::string(r.pick(kInner));
        }
      case Kind::Videos:
        if (c.rel == 0) {
          static constexpr SV kTop[] = {"Movies", "TV Shows", "Home videos", "Screen recordings",
                                        "Clips",  "Tutorials"};
          return r.percent(80) ? std::string(r.pick(kTop)) : yearText(r);
        }
        if (c.rel == 1)
          return r.percent(50) ? fmtIn("{} {}", std::tuple{r.pick(kAdjectives), r.pick(kNouns)})
                               : fmtIn("{} {}", std::tuple{r.pick(kEvents), yearText(r)});
        return r.percent(70) ? fmt::format("Season {:02}", r.range(1, 9)) : "Extras";
      case Kind::Downloads:
        if (c.rel > 0) {
          // Inside an unpacked archive.
          static constexpr SV kInner[] = {"bin",     "lib",      "docs",   "src",  "share",
                                          "include", "examples", "assets", "data", "licenses"};
          return r.percent(60) ? std::string(r.pick(kInner)) : ident(r, Case::Snake, 1);
        }
        if (r.percent(50))
          return fmtIn("{}-{}", std::tuple{ident(r, Case::Kebab, r.range(1, 2)), version(r)});
        {
          static constexpr SV kTop[] = {"Compressed", "Programs",       "Documents", "Video",
                                        "Music",      "Telegram files", "Torrents",  "unzipped"};
          return std::string(r.pick(kTop));
        }
      case Kind::Source:
        return codeFolderName(r, c.lang);
      case Kind::Tests: {
        // isFixtureFolder has to recognise each of these names. One that is missing there would be
        // filled as another folder of tests.
        static constexpr SV kData[] = {"fixtures", "testdata", "data", "snapshots",
                                       "__snapshots__"};
        static constexpr SV kCode[] = {"unit", "integration", "e2e", "helpers", "support"};
        return r.percent(40) ? std::string(r.pick(kData)) : std::string(r.pick(kCode));
      }
      case Kind::Fixtures:
        return ident(r, Case::Snake, 1);
      case Kind::ProjectDocs: {
        static constexpr SV k[] = {"images", "img", "api", "guides", "assets", "_static"};
        return std::string(r.pick(k));
      }
      case Kind::Build:
        return buildFolderName(r, c.lang);
      case Kind::PackageCode: {
        static constexpr SV k[] = {"esm",     "cjs",    "umd",     "types",  "internal",
                                   "helpers", "locale", "plugins", "compat", "fp"};
        return r.percent(50) ? std::string(r.pick(k)) : std::string(r.pick(kCodeWords));
      }
      case Kind::PyCache:
        return "__pycache__";
      case Kind::HexCache:
        if (c.rel == 0) {
          static constexpr SV k[] = {"thumbnails", "fontconfig", "pip",      "mesa_shader_cache",
                                     "fonts",      "typescript", "go-build", "yarn"};
          switch (r.below(4)) {
            case 0:
              return ident(r, Case::Kebab, 2);
            case 1:
              return fmtIn("org.{}.{}",
                           std::tuple{ident(r, Case::Flat, 1), upperFirst(r.pick(kNouns))});
            default:
              return std::string(r.pick(k));
          }
        }
        if (c.rel == 1 && r.percent(30)) {
          static constexpr SV k[] = {"normal", "large", "x-large", "fail", "http", "wheels"};
          return std::string(r.pick(k));
        }
        // Below the top levels most folders are two hex digits, which allows 256 names. The
        // shape's limit of 40 subfolders keeps clashes rare enough for the redraws in `freshName`.
        return r.percent(70) ? hexString(r, 2) : ident(r, Case::Snake, 1);
      case Kind::Config:
        if (c.rel == 0) {
          static constexpr SV k[] = {"gtk-3.0", "gtk-4.0",       "fontconfig", "autostart",
                                     "systemd", "environment.d", "dconf",      "pulse",
                                     "menus",   "user-dirs"};
          switch (r.below(4)) {
            case 0:
              return ident(r, Case::Kebab, r.range(1, 2));
            case 1:
              return upperFirst(ident(r, Case::Pascal, r.range(1, 2)));
            case 2:
              return fmt::format("{}.d", ident(r, Case::Flat, 1));
            default:
              return std::string(r.pick(k));
          }
        }
        {
          static constexpr SV k[] = {"user",     "User",          "profiles",         "extensions",
                                     "snippets", "globalStorage", "workspaceStorage", "sessions",
                                     "plugins"};
          switch (r.below(4)) {
            case 0:
              return fmt::format("{}.default", hexString(r, 8));
            case 1:
              return hexString(r, 32);
            default:
              return std::string(r.pick(k));
          }
        }
      case Kind::LocalShare:
        if (c.rel == 0) {
          static constexpr SV k[] = {"share", "state", "lib", "bin"};
          return std::string(r.pick(k));
        }
        {
          static constexpr SV k[] = {"applications", "fonts",   "icons",  "hicolor",
                                     "48x48",        "256x256", "apps",   "mime",
                                     "Trash",        "files",   "info",   "man",
                                     "man1",         "locale",  "de",     "LC_MESSAGES",
                                     "keyrings",     "sounds",  "themes", "backgrounds"};
          return r.percent(70) ? std::string(r.pick(k)) : ident(r, Case::Kebab, r.range(1, 2));
        }
    }
    return "misc";
  }

  // ---- Folders with a skeleton ----

  // Old backups, and the few very deep chains every real disk seems to have.
  void archive(Scope& s) {
    // Each backup gets its depth plus 5 to 40 entries. A level costs one entry, or two when it
    // also gets a file, so a chain can run out before its planned depth: 60 levels with 65 entries
    // usually end early. With a small corpus the first backup may use up the whole archive, and
    // the loop then stops.
    for (int i = 0; i < 3 && s.left; ++i) {
      int depth = r_.range(30, 60);
      into(s, fmt::format("Old laptop backup {}", i + 1),
           static_cast<std::size_t>(depth + r_.range(5, 40)),
           [&](Scope& c) { deepChain(c, depth - 1); });
    }
    // Starts at depth 1, so these documents are shaped like a folder inside Documents, not like
    // its top. The language is named just to reach the third field.
    into(s, "Old documents", kAll, [&](Scope& c) { fill(c, {Kind::Documents, Lang::Py, 1}); });
  }

  void deepChain(Scope& top, int levels) {
    // Walks down by replacing `cur` instead of recursing. Each `sub` below asks for kAll, so the
    // folder left behind has a budget of 0 and can be dropped, with its set of names, without
    // losing entries.
    Scope cur = std::move(top);
    // Needs two entries to go on: one that the optional file may take and one for the next folder.
    // With this condition `sub` succeeds even when a file was written.
    for (int level = 0; level < levels && cur.left > 1; ++level) {
      if (r_.percent(40)) fileBy(cur, [&] { return docName(r_); });
      std::string name =
          r_.percent(50) ? fmt::format("level {:02}", level + 2) : std::string(r_.pick(kDeepNames));
      auto next = sub(cur, std::move(name), kAll);
      if (!next) break;
      cur = std::move(*next);
    }
    spill(cur);
    // Moving a Scope copies its number, so `top` would still show its full budget. Without this
    // reset the `spill` in `into` would spend that budget a second time, under a path that has
    // been moved away.
    top.left = 0;
  }

  void projects(Scope& s) {
    static constexpr SV kGroups[] = {"work",           "personal", "oss",     "forks",
                                     "experiments",    "school",   "clients", "sandbox",
                                     "Hackathon 2023", "Übungen"};
    int groups = r_.range(2, 5);
    std::size_t total = s.left;
    for (int g = 0; g < groups && s.left; ++g) {
      // Shares are taken from the starting total, not from what remains, and the last group takes
      // the rest. Four draws near 40 percent add up to more than everything; `sub` then trims the
      // share and the loop ends when nothing is left.
      std::size_t want =
          g + 1 == groups ? kAll : total * static_cast<std::size_t>(r_.range(10, 40)) / 100;
      std::string name = freshName(s, [&] { return std::string(r_.pick(kGroups)); });
      into(s, std::move(name), want, [&](Scope& gs) {
        // Adds projects until the group is spent; each costs at least its own folder, so the loop
        // ends. The last project gets whatever remains, which can be far less than the size drawn
        // for it.
        while (gs.left) {
          std::size_t pw;
          // Sizes are strongly uneven: 55 percent of the projects have up to 300 entries, 33
          // percent up to 3,000, 10 percent up to 12,000 and 2 percent up to 40,000. These few
          // largest ones supply a big part of all entries.
          auto roll = r_.below(100);
          if (roll < 55)
            pw = static_cast<std::size_t>(r_.range(20, 300));
          else if (roll < 88)
            pw = static_cast<std::size_t>(r_.range(300, 3000));
          else if (roll < 98)
            pw = static_cast<std::size_t>(r_.range(3000, 12000));
          else
            pw = static_cast<std::size_t>(r_.range(12000, 40000));
          std::string name = freshName(gs, [&] { return projectName(); });
          into(gs, std::move(name), pw, [&](Scope& ps) { project(ps); });
        }
      });
    }
  }

  std::string projectName() {
    Rng& r = r_;
    switch (r.below(10)) {
      case 0:
      case 1:
      case 2:
      case 3:
        return ident(r, Case::Kebab, 2);
      case 4:
        return ident(r, Case::Snake, 2);
      case 5:
        return ident(r, Case::Pascal, 2);
      case 6:
        return ident(r, Case::Flat, 1);
      case 7:
        return fmtIn("{}.{}", std::tuple{ident(r, Case::Kebab, 1), r.percent(50) ? "io" : "v2"});
      case 8:
        return fmtIn("My {} {}", std::tuple{r.pick(kAdjectives), r.pick(kNouns)});
      default: {
        static constexpr SV k[] = {"Übungsblatt", "课程设计", "Diplomarbeit",  "Práctica",
                                   "Курсовая",    "卒業研究", "Projet tutoré", "Tesi di laurea"};
        return fmtIn("{} {}", std::tuple{r.pick(k), r.range(1, 12)});
      }
    }
  }

  void project(Scope& s) {
    static constexpr Weighted kLangs[] = {{"js", 25},  {"ts", 22},  {"py", 18},
                                          {"cpp", 10}, {"c", 5},    {"go", 8},
                                          {"rust", 7}, {"java", 7}, {"cs", 5}};
    SV ln = pickWeighted(r_, kLangs);
    // Matches the table above by text and ends in C# for anything it does not know. A language
    // added to the table needs its own line here, or its projects come out as C#.
    Lang lang = ln == "js"     ? Lang::Js
                : ln == "ts"   ? Lang::Ts
                : ln == "py"   ? Lang::Py
                : ln == "cpp"  ? Lang::Cpp
                : ln == "c"    ? Lang::C
                : ln == "go"   ? Lang::Go
                : ln == "rust" ? Lang::Rust
                : ln == "java" ? Lang::Java
                               : Lang::Cs;
    // Taken before the first file is written, so the percentages below refer to the whole project.
    // They are wishes: `sub` trims each one to what is left at that point, and the order of the
    // calls decides who gets trimmed.
    const std::size_t total = s.left;
    auto pct = [&](int lo, int hi) {
      return total * static_cast<std::size_t>(r_.range(lo, hi)) / 100;
    };

    static constexpr SV kReadme[] = {"README.md", "README.md", "readme.md", "README", "README.rst"};
    static constexpr SV kLicense[] = {"LICENSE", "LICENSE", "LICENSE.txt", "COPYING"};
    file(s, std::string(r_.pick(kReadme)));
    if (r_.percent(70)) file(s, std::string(r_.pick(kLicense)));
    file(s, ".gitignore");
    for (SV f : manifestFiles(lang)) file(s, std::string(f));
    for (SV f : {".editorconfig", "CHANGELOG.md", "Makefile", "Dockerfile", ".env.example"})
      if (r_.percent(20)) file(s, std::string(f));

    // The 20 extra entries matter in small projects. With 100 entries and a draw of 10 percent the
    // folder gets 30, of which the six top files and the hooks folder with its thirteen scripts
    // already use 20.
    into(s, ".git", pct(6, 18) + 20, [&](Scope& g) { gitFolder(g); });
    // The 3 covers the workflows folder and its two files, so nothing is left over to become a
    // document here.
    if (r_.percent(40))
      into(s, ".github", 3, [&](Scope& g) {
        into(g, "workflows", 2, [&](Scope& w) {
          file(w, "ci.yml");
          file(w, "release.yml");
        });
      });
    if (r_.percent(40)) {
      std::string name = r_.percent(80) ? "docs" : "Documentation";
      into(s, std::move(name), pct(2, 5), [&](Scope& d) { fill(d, {Kind::ProjectDocs, lang}); });
    }
    // By far the largest share, up to 85 percent of the project. It is taken before the build,
    // test and source folders, which divide the small rest.
    if ((lang == Lang::Js || lang == Lang::Ts) && r_.percent(85))
      into(s, "node_modules", pct(60, 85), [&](Scope& nm) { nodeModules(nm, 0); });
    if (lang == Lang::Py && r_.percent(35)) {
      std::string name = r_.percent(60) ? ".venv" : "venv";
      into(s, std::move(name), pct(40, 70), [&](Scope& v) { venv(v); });
    }
    if (r_.percent(50)) {
      // The draw for C++ happens for that language alone. When it fails, C++ joins Python, C and
      // Go at the plain "build".
      SV out = lang == Lang::Rust || lang == Lang::Java ? "target"
               : lang == Lang::Cs                       ? "obj"
               : lang == Lang::Cpp && r_.percent(40)    ? "cmake-build-debug"
               : lang == Lang::Js || lang == Lang::Ts   ? "dist"
                                                        : "build";
      into(s, std::string(out), pct(5, 15), [&](Scope& b) { fill(b, {Kind::Build, lang}); });
    }
    SV testsDir = lang == Lang::Py || lang == Lang::Rust || lang == Lang::Cpp ? "tests"
                  : lang == Lang::Go || lang == Lang::C                       ? "test"
                                                                              : "__tests__";
    // Unlike the shares above, this one is a part of what is left now, so a big node_modules or
    // venv folder leaves few tests as well. Java is excluded because sourceTree puts its tests
    // under src/test.
    if (lang != Lang::Java && lang != Lang::Cs && r_.percent(75))
      into(s, std::string(testsDir), s.left * static_cast<std::size_t>(r_.range(10, 25)) / 100,
           [&](Scope& t) {
             fill(t, {Kind::Tests, lang});
           });
    sourceTree(s, lang);
  }

  static std::vector<SV> manifestFiles(Lang l) {
    switch (l) {
      case Lang::Js:
        return {"package.json", "package-lock.json", ".eslintrc.json", ".prettierrc"};
      case Lang::Ts:
        return {"package.json", "yarn.lock", "tsconfig.json", "vite.config.ts"};
      case Lang::Py:
        return {"pyproject.toml", "requirements.txt", "setup.py", "tox.ini"};
      case Lang::Cpp:
        return {"CMakeLists.txt", ".clang-format", "conanfile.txt"};
      case Lang::C:
        return {"Makefile", "configure.ac", "Makefile.am"};
      case Lang::Go:
        return {"go.mod", "go.sum"};
      case Lang::Rust:
        return {"Cargo.toml", "Cargo.lock", "rustfmt.toml"};
      case Lang::Java:
        return {"pom.xml", "gradlew", "gradlew.bat", "build.gradle"};
      case Lang::Cs:
        return {"Solution.sln", "App.csproj", "global.json"};
    }
    return {};
  }

  // The project's own code takes everything the rest of the project left.
  void sourceTree(Scope& s, Lang lang) {
    if (lang == Lang::Java) {
      // src/main/java/<tld>/<org>/<app>/... and the same under src/test.
      into(s, "src", kAll, [&](Scope& src) {
        static constexpr SV kTld[] = {"com", "org", "io", "net", "de"};
        // Drawn once, outside the loop, so that main and test use the same package path.
        // Declarations in one statement are initialised in the order written, which keeps the
        // three draws in sequence.
        std::string tld(r_.pick(kTld)), org(r_.pick(kCodeWords)), app(r_.pick(kCodeWords));
        // Measured before either branch exists. With 1,000 entries main gets 800 and its own
        // folder costs 1; test then costs 1 and gets the other 198. Each of the nested package
        // folders takes one more.
        std::size_t mainWant = src.left * 80 / 100;
        for (SV branch : {"main", "test"}) {
          into(src, std::string(branch), branch == "main" ? mainWant : kAll, [&](Scope& b) {
            into(b, "java", kAll, [&](Scope& j) {
              into(j, tld, kAll, [&](Scope& t) {
                into(t, org, kAll, [&](Scope& o) {
                  into(o, app, kAll, [&](Scope& a) {
                    fill(a, {branch == "main" ? Kind::Source : Kind::Tests, lang});
                  });
                });
              });
            });
          });
        }
      });
      return;
    }
    // Drawn ahead of the include folder below although it is used after it, so the two steps must
    // keep this order for a seed to mean the same tree.
    std::string name = lang == Lang::Go   ? "internal"
                       : lang == Lang::Py ? ident(r_, Case::Snake, 1)
                       : lang == Lang::Cs ? upperFirst(ident(r_, Case::Pascal, 2))
                       : lang == Lang::C  ? (r_.percent(50) ? "src" : "lib")
                                          : "src";
    if (lang == Lang::Cpp && r_.percent(50))
      into(s, "include", s.left / 5, [&](Scope& inc) { fill(inc, {Kind::Source, lang}); });
    // The kAll here empties the project's budget, so this has to be the last folder. If the
    // include folder or an earlier one took everything, no source folder appears.
    into(s, std::move(name), kAll, [&](Scope& src) { fill(src, {Kind::Source, lang}); });
  }

  // The sizes asked for below are counted to fit the contents, nested folders included. A figure
  // that is too high would put office documents into the .git folder, and one that is too low
  // would drop branches or hooks.
  void gitFolder(Scope& g) {
    for (SV f : {"HEAD", "config", "description", "index", "packed-refs", "COMMIT_EDITMSG"})
      file(g, std::string(f));
    if (r_.percent(50)) file(g, "FETCH_HEAD");
    if (r_.percent(30)) file(g, "ORIG_HEAD");
    into(g, "hooks", std::size(kHookNames), [&](Scope& h) {
      for (SV n : kHookNames) file(h, std::string(n));
    });
    into(g, "info", 1, [&](Scope& i) { file(i, "exclude"); });
    // Drawn names may repeat. `claim` then numbers the second one, and since it still costs one
    // entry the counts based on `nb` stay right.
    std::vector<std::string> branches{"main"};
    for (int i = r_.range(0, 4); i > 0; --i)
      branches.push_back(r_.percent(50) ? ident(r_, Case::Kebab, 2)
                                        : fmt::format("fix-{}", ident(r_, Case::Flat, 1)));
    const std::size_t nb = branches.size();
    // heads takes 1 + nb, tags 1 + 3, and remotes 1 for itself, 1 for origin, 1 for HEAD and nb
    // for the branches: together 2 * nb + 8. With main alone that is 10.
    into(g, "refs", 2 * nb + 8, [&](Scope& refs) {
      into(refs, "heads", nb, [&](Scope& h) {
        for (auto& b : branches) file(h, b);
      });
      into(refs, "tags", 3, [&](Scope& t) {
        // The middle number is the loop counter, so the three tags differ whatever the first
        // number turns out to be.
        for (int i = 0; i < 3; ++i) file(t, fmt::format("v{}.{}.0", r_.range(0, 3), i));
      });
      into(refs, "remotes", nb + 2, [&](Scope& rm) {
        into(rm, "origin", nb + 1, [&](Scope& o) {
          file(o, "HEAD");
          for (auto& b : branches) file(o, b);
        });
      });
    });
    // One for HEAD, one each for refs and heads, and one per branch.
    into(g, "logs", nb + 3, [&](Scope& logs) {
      file(logs, "HEAD");
      into(logs, "refs", nb + 1, [&](Scope& lr) {
        into(lr, "heads", nb, [&](Scope& h) {
          for (auto& b : branches) file(h, b);
        });
      });
    });
    into(g, "objects", kAll, [&](Scope& o) { gitObjects(o); });
  }

  void gitObjects(Scope& o) {
    int packs = r_.range(0, 2);
    into(o, "info", 1, [&](Scope& i) { file(i, "packs"); });
    // Three files per pack, all under the same 40-digit name. With no packs the folder is still
    // made and stays empty.
    into(o, "pack", static_cast<std::size_t>(3 * packs), [&](Scope& p) {
      for (int i = 0; i < packs; ++i) {
        std::string h = hexString(r_, 40);
        for (SV ext : {".idx", ".pack", ".rev"}) file(p, "pack-" + h + std::string(ext));
      }
    });
    // Loose objects: up to 256 two-digit folders of 38-digit names.
    std::size_t left = o.left;
    if (!left) return;
    std::size_t per = static_cast<std::size_t>(r_.range(2, 24));
    // `per` is the wanted number of objects per folder, and the folder itself adds one. With 1,000
    // left and `per` at 9 this makes 100 folders and 900 objects. Above 256 folders the width
    // stops growing and the folders fill up instead: 100,000 entries give about 390 each.
    std::size_t k = std::clamp<std::size_t>(left / (per + 1), 1, 256);
    std::array<int, 256> order{};
    for (int i = 0; i < 256; ++i) order[static_cast<std::size_t>(i)] = i;
    // Shuffles all 256 prefixes and uses the first k, which gives distinct names without any
    // redrawing. The 255 draws are spent however few folders are needed.
    for (std::size_t i = 255; i > 0; --i) std::swap(order[i], order[r_.below(i + 1)]);
    // k is at most `left`, because the division cannot exceed it and the lower limit of 1 is
    // covered by the check for 0 above. The subtraction therefore cannot wrap.
    auto parts = split(left - k, k);
    for (std::size_t i = 0; i < k; ++i)
      into(o, fmt::format("{:02x}", order[i]), parts[i], [&](Scope& d) {
        while (d.left) fileBy(d, [&] { return hexString(r_, 38); });
      });
  }

  std::string packageName() {
    Rng& r = r_;
    switch (r.below(10)) {
      case 0:
      case 1:
      case 2:
        return std::string(r.pick(kPackageWords));
      case 3:
        return fmtIn("{}.{}", std::tuple{r.pick(kPackageWords), r.pick(kPackageWords)});
      case 4:
        return fmt::format("{}js", r.pick(kPackageWords));
      default:
        return fmtIn("{}-{}", std::tuple{r.pick(kPackageWords), r.pick(kPackageWords)});
    }
  }

  // Sizes do not count the package folder itself. The average is about 120 entries, and the 2
  // percent from 800 up supply roughly 40 percent of them, so two node_modules folders of equal
  // size can hold very different numbers of packages.
  std::size_t packageSize() {
    auto roll = r_.below(100);
    if (roll < 60) return static_cast<std::size_t>(r_.range(4, 25));
    if (roll < 90) return static_cast<std::size_t>(r_.range(25, 150));
    if (roll < 98) return static_cast<std::size_t>(r_.range(150, 800));
    return static_cast<std::size_t>(r_.range(800, 4000));
  }

  // `nest` is 0 for a project's own folder and grows by one for each node_modules inside a
  // package. The lock file and the .bin folder belong to the outermost one.
  void nodeModules(Scope& nm, int nest) {
    if (nest == 0) {
      if (r_.percent(80)) file(nm, ".package-lock.json");
      if (r_.percent(70))
        into(nm, ".bin", static_cast<std::size_t>(r_.range(2, 20)), [&](Scope& b) {
          while (b.left) fileBy(b, [&] { return ident(r_, Case::Kebab, r_.range(1, 2)); });
        });
    }
    while (nm.left) {
      if (r_.percent(15)) {
        int n = r_.range(1, 5);
        // The sizes are drawn before the scope folder exists, because its budget has to be known
        // first. Each package adds its size plus one for its folder: sizes 10 and 20 make 32, so
        // the scope folder comes out exactly full.
        std::size_t want = 0;
        std::vector<std::size_t> sizes;
        for (int i = 0; i < n; ++i) {
          sizes.push_back(packageSize());
          want += 1 + sizes.back();
        }
        std::string scope = freshName(nm, [&] { return std::string(r_.pick(kPackageScopes)); });
        into(nm, std::move(scope), want, [&](Scope& sc) {
          // If the parent had less than `want`, the budget runs out partway. The remaining rounds
          // still draw names, but `into` creates nothing for them.
          for (std::size_t sz : sizes) {
            std::string name = freshName(sc, [&] { return packageName(); });
            into(sc, std::move(name), sz, [&](Scope& p) { npmPackage(p, nest); });
          }
        });
      } else {
        std::string name = freshName(nm, [&] { return packageName(); });
        into(nm, std::move(name), packageSize(), [&](Scope& p) { npmPackage(p, nest); });
      }
    }
  }

  void npmPackage(Scope& p, int nest) {
    static constexpr SV kReadme[] = {"README.md", "README.md", "readme.md", "Readme.md",
                                     "README.markdown"};
    static constexpr SV kLicense[] = {"LICENSE", "license", "LICENSE.md", "LICENCE"};
    file(p, "package.json");
    if (r_.percent(85)) file(p, std::string(r_.pick(kReadme)));
    if (r_.percent(80)) file(p, std::string(r_.pick(kLicense)));
    if (r_.percent(30)) file(p, "CHANGELOG.md");
    if (r_.percent(60)) file(p, "index.js");
    if (r_.percent(30)) file(p, "index.d.ts");
    if (r_.percent(10)) file(p, ".npmignore");
    // Measured after the fixed files, so a package of a few entries ends as those files alone.
    const std::size_t total = p.left;
    // The depth limit bounds the mutual recursion with nodeModules: packages at nest 0 to 2 may
    // hold another one, so at most four such folders lie inside each other. The size limit keeps
    // it out of small packages.
    if (nest < 3 && total > 30 && r_.percent(12))
      into(p, "node_modules", total * static_cast<std::size_t>(r_.range(20, 50)) / 100,
           [&](Scope& nm) { nodeModules(nm, nest + 1); });
    static constexpr SV kCode[] = {"lib", "dist", "src", "build", "cjs", "esm", "es"};
    // Half of the rest goes into "src"; the line after it gives all that remains to one more code
    // folder, so nothing is left for `spill`.
    if (p.left > 10 && r_.percent(30))
      into(p, "src", p.left / 2, [&](Scope& c) { fill(c, {Kind::PackageCode}); });
    if (p.left)
      into(p, std::string(r_.pick(kCode)), kAll, [&](Scope& c) { fill(c, {Kind::PackageCode}); });
  }

  void venv(Scope& v) {
    file(v, "pyvenv.cfg");
    // Must equal the number of names in the list below, which is nine. A larger figure would add
    // documents to the folder, a smaller one would drop the last names.
    into(v, "bin", 9, [&](Scope& b) {
      for (SV f : {"activate", "activate.csh", "activate.fish", "Activate.ps1", "pip", "pip3",
                   "python", "python3", "python3.11"})
        file(b, std::string(f));
    });
    // A budget of 0 makes an empty folder that costs one entry. The indexer thus also meets
    // folders without contents.
    into(v, "include", 0, [](Scope&) {});
    into(v, "lib", kAll, [&](Scope& lib) {
      into(lib, "python3.11", kAll, [&](Scope& py) {
        into(py, "site-packages", kAll, [&](Scope& sp) {
          while (sp.left) {
            std::string name =
                freshName(sp, [&] { return ident(r_, Case::Snake, r_.range(1, 2)); });
            // The name is copied here, not moved, because the line below needs it again. If
            // `claim` has to number the package folder, the dist-info folder still carries the
            // name as drawn.
            into(sp, name, packageSize(), [&](Scope& p) { fill(p, {Kind::Source, Lang::Py}); });
            // Six entries for the six names in the list. When the budget ends between the two
            // calls, the last package has no dist-info folder.
            into(sp, fmt::format("{}-{}.dist-info", name, version(r_)), 6, [&](Scope& d) {
              for (SV f : {"METADATA", "RECORD", "WHEEL", "INSTALLER", "top_level.txt", "LICENSE"})
                file(d, std::string(f));
            });
          }
        });
      });
    });
  }

  // One generator for the whole tree. A draw added, removed or moved anywhere changes every name
  // and size after it, so an edit to the generator gives each seed a new corpus.
  Rng r_;
  const CorpusSink& sink_;
  std::string root_;
  CorpusEntry entry_;
};

// "/tmp/t//" becomes "/tmp/t", and "/" becomes the empty string, as does "///". An empty root
// stays empty and so means the same as "/".
std::string cleanRoot(std::string root) {
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (root == "/") root.clear();  // children of "/" are "/name"
  return root;
}

// The 64-bit FNV-1a hash: xor first, then multiply, with the overflow wrapping as unsigned
// arithmetic does. Reading the bytes as unsigned char matters for non-ASCII paths, since a signed
// char would be sign-extended and give other values on other platforms.
std::uint64_t fnv1a(SV s) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

// The result is a view into `path` and is valid as long as that text is. Without a slash it is the
// whole path, and for a path that ends in one it is empty.
SV lastName(SV path) {
  auto slash = path.rfind('/');
  return slash == SV::npos ? path : path.substr(slash + 1);
}

// A few lines of words, the same for a given path and seed.
std::string textFor(SV path, std::uint64_t seed) {
  static constexpr SV kExtra[] = {"the",       "and",   "budget", "draft",   "meeting", "résumé",
                                  "übersicht", "报告",  "отчёт",  "search",  "index",   "quarterly",
                                  "lorem",     "ipsum", "delta",  "kestrel", "north",   "invoice"};
  // Each file gets a generator of its own, seeded from its path. Its text therefore does not
  // depend on the order in which files are written or on what else the corpus holds. The full path
  // counts, so the same tree under another root has other text.
  Rng r(fnv1a(path) ^ (seed * 0x9e3779b97f4a7c15ULL));
  // The first line is the file's own name, so a search for the name can also find the file by its
  // contents.
  std::string out(lastName(path));
  out += '\n';
  for (int line = r.range(1, 6); line > 0; --line) {
    for (int w = r.range(4, 12); w > 0; --w) {
      out += r.percent(70) ? r.pick(kCodeWords) : r.pick(kExtra);
      // A space after each word but the last, which gets the line end, so the text ends in a
      // newline.
      out += w > 1 ? ' ' : '\n';
    }
  }
  return out;
}

// Continues after a short write from where the kernel stopped and repeats a call that a signal
// interrupted. Empty data makes no call and counts as success.
Error writeAll(int fd, SV data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::make(fmt::format("write {}: {}", path, errnoText(errno)));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Buffers path-list lines and writes them in large blocks.
class ListWriter {
 public:
  // A failed open is stored, not reported here. The later calls then do nothing, and the caller
  // learns of it from `finish`.
  explicit ListWriter(const std::string& file) : path_(file) {
    f_ = std::fopen(file.c_str(), "wb");
    if (!f_) err_ = Error::make(fmt::format("open {}: {}", file, errnoText(errno)));
    // `add` appends a whole line before it checks the size, so the buffer can pass kBlock by one
    // line. The extra 4 KiB lets ordinary lines do so without a new allocation.
    buf_.reserve(kBlock + 4096);
  }
  // Closes the file when `finish` was not reached, and whatever is still in the buffer is dropped.
  // After `finish` the pointer is null, so the file is not closed twice.
  ~ListWriter() {
    if (f_) std::fclose(f_);
  }
  void add(const CorpusEntry& e) {
    if (err_) return;
    // The list has one path per line and no escaping, so a newline inside a path would read back
    // as two entries. The first such path stops the writing with an error.
    if (e.path.find('\n') != std::string::npos) {
      err_ = Error::make(fmt::format("path list {}: a path contains a newline", path_));
      return;
    }
    buf_ += e.path;
    // The trailing slash is the only mark of a folder in the list; readPathList takes it off
    // again.
    if (e.isDir) buf_ += '/';
    buf_ += '\n';
    if (buf_.size() >= kBlock) flush();
  }
  Error finish() {
    flush();
    // stdio keeps data of its own, so a full disk may show up no earlier than at the close. The
    // close comes first in the condition so that it also happens after an earlier error, and that
    // earlier error is the one kept.
    if (f_ && std::fclose(f_) != 0 && !err_)
      err_ = Error::make(fmt::format("close {}: {}", path_, errnoText(errno)));
    f_ = nullptr;
    return err_;
  }

 private:
  static constexpr std::size_t kBlock = 1 << 20;
  // Does nothing once an error is stored, so the first error is the one that `finish` answers.
  void flush() {
    if (err_ || !f_ || buf_.empty()) return;
    if (std::fwrite(buf_.data(), 1, buf_.size(), f_) != buf_.size())
      err_ = Error::make(fmt::format("write {}: {}", path_, errnoText(errno)));
    buf_.clear();
  }
  std::string path_;
  std::FILE* f_ = nullptr;
  std::string buf_;
  Error err_;
};

}  // namespace

// The counter sits between the generator and the caller's sink, so the answer is the number of
// entries really handed over. The budget rules make it equal to `opt.count`. The sink answers
// nothing, so it cannot stop the run early.
std::size_t generateCorpus(const CorpusOptions& opt, const CorpusSink& sink) {
  std::size_t n = 0;
  CorpusSink counting = [&](const CorpusEntry& e) {
    ++n;
    sink(e);
  };
  Gen(cleanRoot(opt.root), opt.seed, counting).run(opt.count);
  return n;
}

std::vector<CorpusEntry> generateCorpus(const CorpusOptions& opt) {
  std::vector<CorpusEntry> out;
  // Holds every path at once; for millions of entries the overload with a sink needs far less
  // memory.
  out.reserve(opt.count);
  generateCorpus(opt, [&](const CorpusEntry& e) { out.push_back(e); });
  return out;
}

Error writePathList(const std::string& file, const std::vector<CorpusEntry>& entries) {
  ListWriter w(file);
  for (const auto& e : entries) w.add(e);
  return w.finish();
}

// Streams the entries straight to the file without keeping them. After a write error the
// generation still runs to its end, with each `add` returning at once, and the error comes back
// from `finish`.
Error writePathList(const std::string& file, const CorpusOptions& opt) {
  ListWriter w(file);
  generateCorpus(opt, [&](const CorpusEntry& e) { w.add(e); });
  return w.finish();
}

Result<std::vector<CorpusEntry>> readPathList(const std::string& file) {
  auto rd = platform::readFile(file);
  if (rd.err) return rd.err;
  std::vector<CorpusEntry> out;
  // The loop works on views into `rd.data`, so `rd` has to stay alive until the last path has been
  // copied out.
  SV rest = rd.data;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    SV line = rest.substr(0, nl);
    // A last line without a newline is still read; `rest` then becomes empty and the loop ends.
    // Empty lines are skipped and give no entry.
    rest = nl == SV::npos ? SV() : rest.substr(nl + 1);
    if (line.empty()) continue;
    CorpusEntry e;
    e.isDir = line.back() == '/';
    if (e.isDir) line.remove_suffix(1);
    e.path = std::string(line);
    out.push_back(std::move(e));
  }
  return out;
}

// Looks at the text after the last dot: "bundle.js.map" is judged by "map" and is not text, while
// ".gitignore" is found under "gitignore". Names without a dot go to the second list. Both lists
// must be in lower case, because the name is lowered before the lookup.
bool isTextName(std::string_view name) {
  static const std::unordered_set<std::string> kText = {"txt",        "md",
                                                        "markdown",   "csv",
                                                        "tsv",        "json",
                                                        "xml",        "html",
                                                        "htm",        "css",
                                                        "scss",       "js",
                                                        "mjs",        "cjs",
                                                        "jsx",        "ts",
                                                        "tsx",        "py",
                                                        "pyi",        "go",
                                                        "rs",         "c",
                                                        "h",          "cc",
                                                        "cpp",        "hpp",
                                                        "inl",        "java",
                                                        "cs",         "rb",
                                                        "php",        "sh",
                                                        "yml",        "yaml",
                                                        "toml",       "ini",
                                                        "conf",       "cfg",
                                                        "log",        "tex",
                                                        "rst",        "sql",
                                                        "srt",        "m3u",
                                                        "m3u8",       "cue",
                                                        "properties", "gradle",
                                                        "cmake",      "mk",
                                                        "desktop",    "trashinfo",
                                                        "proto",      "svg",
                                                        "ipynb",      "rtf",
                                                        "gitignore",  "editorconfig",
                                                        "eml",        "vcf",
                                                        "golden",     "nfo",
                                                        "lock"};
  static const std::unordered_set<std::string> kNames = {
      "readme", "license", "licence",  "copying", "makefile", "dockerfile",
      "config", "head",    "metadata", "record",  "exclude"};
  auto dot = name.rfind('.');
  if (dot == SV::npos) return kNames.count(asciiLower(name)) > 0;
  return kText.count(asciiLower(name.substr(dot + 1))) > 0;
}

// Entries must list a folder before its contents, since missing parents are not created;
// generateCorpus delivers them that way. The work stops at the first error and leaves what has
// been made so far in place.
Error materialiseCorpus(const std::string& root, const std::vector<CorpusEntry>& entries,
                        const MaterialiseOptions& opt) {
  std::string base = cleanRoot(root);
  if (auto err = platform::makeDirs(base.empty() ? "/" : base)) return err;
  // The slash at the end keeps a sibling from passing as a child: with the root "/tmp/t" the path
  // "/tmp/tree/a" is refused. For "/" the base is empty and the prefix is just "/".
  const std::string prefix = base + "/";
  for (const auto& e : entries) {
    if (e.path.compare(0, prefix.size(), prefix) != 0)
      return Error::make(fmt::format("{} is not under {}", e.path, root));
    if (e.isDir) {
      if (::mkdir(e.path.c_str(), 0755) != 0) {
        struct stat st {};
        // A folder that is already there is accepted, which allows a tree to be written again or
        // added to. Anything else under that name is an error.
        if (errno != EEXIST || ::stat(e.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
          return Error::make(fmt::format("mkdir {}: {}", e.path, errnoText(errno)));
      }
      continue;
    }
    // An existing file is emptied first, so a second run ends with the same contents and sizes as
    // a fresh one.
    int fd = ::open(e.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return Error::make(fmt::format("create {}: {}", e.path, errnoText(errno)));
    // Held back until the descriptor is closed, so an error while writing does not leave the file
    // open.
    Error err;
    if (opt.writeText && isTextName(lastName(e.path))) {
      err = writeAll(fd, textFor(e.path, opt.seed), e.path);
    } else {
      // A size from 0 to 4,096 bytes that depends on the path and seed alone. ftruncate sets it
      // without writing data, so the file reads as zeros. Text files take this way too when
      // `writeText` is off.
      auto size = static_cast<off_t>((fnv1a(e.path) ^ opt.seed) % 4097);
      if (::ftruncate(fd, size) != 0)
        err = Error::make(fmt::format("truncate {}: {}", e.path, errnoText(errno)));
    }
    // A failed close can mean that data did not reach the disk, so it counts as an error, unless
    // an earlier one already explains the failure.
    if (::close(fd) != 0 && !err)
      err = Error::make(fmt::format("close {}: {}", e.path, errnoText(errno)));
    if (err) return err;
  }
  return {};
}

}  // namespace kestrova::bench
