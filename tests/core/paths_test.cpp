/*
 * Checks the path helpers as tables of input and expected output. The style is passed in as an
 * argument, so Windows and POSIX rules are both tested on whichever system runs the tests. Row
 * derivation, index roots, joining and the containment check have to agree on separators and on
 * whole path elements, because rows are found by comparing the strings they yield.
 */
#include <gtest/gtest.h>

#include "core/paths.h"
#include "core/text.h"

using namespace kestrova;

// One table for both path styles: the values a `files` row derives from a path.
TEST(Paths, RowDerivation) {
  // For Windows, path only has its backslashes turned into slashes; doubled separators and dots
  // stay. The directory is cleaned as well: C:\a\\b\.\c\..\archive.tar.gz gives C:/a/b, since c
  // and the .. after it cancel out. The extension is what follows the last dot, in lower case, so
  // .bashrc yields bashrc and a trailing dot yields nothing. A bare root has no name and gets the
  // separator as its filename.
  struct Case {
    PathStyle style;
    const char* in;
    const char* path;
    const char* filename;
    const char* ext;
    const char* dir;
    const char* norm;
  } cases[] = {
      {PathStyle::Windows, "C:\\Users\\Ann\\Docs\\Report.Final.PDF",
       "C:/Users/Ann/Docs/Report.Final.PDF", "Report.Final.PDF", "pdf", "C:/Users/Ann/Docs",
       "reportfinalpdf"},
      {PathStyle::Windows, "C:\\", "C:/", "\\", "", "C:/", ""},
      {PathStyle::Windows, "C:", "C:", "\\", "", "C:/", ""},
      {PathStyle::Windows, "C:\\x.zip", "C:/x.zip", "x.zip", "zip", "C:/", "xzip"},
      {PathStyle::Windows, "C:\\Users\\Ann\\", "C:/Users/Ann/", "Ann", "", "C:/Users", "ann"},
      {PathStyle::Windows, "C:\\a\\\\b\\.\\c\\..\\archive.tar.gz", "C:/a//b/./c/../archive.tar.gz",
       "archive.tar.gz", "gz", "C:/a/b", "archivetargz"},
      {PathStyle::Windows, "D:/home/.bashrc", "D:/home/.bashrc", ".bashrc", "bashrc", "D:/home",
       "bashrc"},
      {PathStyle::Windows, "C:\\src\\README", "C:/src/README", "README", "", "C:/src", "readme"},
      {PathStyle::Windows, "C:\\src\\name.", "C:/src/name.", "name.", "", "C:/src", "name"},
      {PathStyle::Windows, "\\\\srv\\share\\dir\\f.TXT", "//srv/share/dir/f.TXT", "f.TXT", "txt",
       "//srv/share/dir", "ftxt"},
      {PathStyle::Windows, "\\\\srv\\share\\f.txt", "//srv/share/f.txt", "f.txt", "txt",
       "//srv/share/", "ftxt"},
      {PathStyle::Windows, "\\\\srv\\share", "//srv/share", "\\", "", "//srv/share/", ""},
      {PathStyle::Windows, "C:\\Ünïcode.MD", "C:/Ünïcode.MD", "Ünïcode.MD", "md", "C:/", "ncodemd"},
      {PathStyle::Posix, "/home/ann/Docs/Report.Final.PDF", "/home/ann/Docs/Report.Final.PDF",
       "Report.Final.PDF", "pdf", "/home/ann/Docs", "reportfinalpdf"},
      {PathStyle::Posix, "/", "/", "/", "", "/", ""},
      {PathStyle::Posix, "/home", "/home", "home", "", "/", "home"},
      {PathStyle::Posix, "/home/ann/", "/home/ann/", "ann", "", "/home", "ann"},
      {PathStyle::Posix, "/a//b/./c/../archive.tar.gz", "/a//b/./c/../archive.tar.gz",
       "archive.tar.gz", "gz", "/a/b", "archivetargz"},
      {PathStyle::Posix, "/home/.bashrc", "/home/.bashrc", ".bashrc", "bashrc", "/home", "bashrc"},
      {PathStyle::Posix, "/src/README", "/src/README", "README", "", "/src", "readme"},
      {PathStyle::Posix, "/src/name.", "/src/name.", "name.", "", "/src", "name"},
      // A backslash is an ordinary name character on POSIX.
      {PathStyle::Posix, "/tmp/a\\b.TXT", "/tmp/a\\b.TXT", "a\\b.TXT", "txt", "/tmp", "abtxt"},
      {PathStyle::Posix, "/d/ÜBER.ÄÖ", "/d/ÜBER.ÄÖ", "ÜBER.ÄÖ", "äö", "/d", "ber"},
  };
  for (const auto& c : cases) {
    RowValues r = deriveRow(c.in, c.style);
    SCOPED_TRACE(c.in);
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.filename, c.filename);
    EXPECT_EQ(r.extension, c.ext);
    EXPECT_EQ(r.directory, c.dir);
    EXPECT_EQ(r.normalizedFilename, c.norm);
  }
}

TEST(Paths, NormalizeFilename) {
  // Lower-casing comes before the filter that keeps ASCII letters and digits: KELVIN SIGN survives
  // as k, while Ü becomes ü and is dropped. A name made up of punctuation ends up empty. The
  // KELVIN SIGN literal is split in two because the e after it is a hex digit and would be read as
  // part of the escape.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Report.Final.PDF", "reportfinalpdf"},
      {"My_File-b2 (copy).txt", "myfileb2copytxt"},
      {"Ünïcode.md", "ncodemd"},
      {"()[]-_ .", ""},
      {"\xE2\x84\xAA" "elvin", "kelvin"},  // KELVIN SIGN lower-cases to ASCII k
      {"bad\xff" "Name", "badname"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeFilename(c.in), c.out) << c.in;
}

TEST(Paths, DirectoryOfAnEntryEqualsItsFolderPath) {
  // Rows of one folder are found by comparing `directory` with the folder's path.
  for (auto style : {PathStyle::Windows, PathStyle::Posix}) {
    std::string folder = style == PathStyle::Windows ? "C:\\Users\\Ann\\Downloads" : "/home/ann/Downloads";
    std::string file = folder + (style == PathStyle::Windows ? "\\x.zip" : "/x.zip");
    // Both sides come out as C:/Users/Ann/Downloads in the Windows case. This relies on the folder
    // being given without a trailing separator: path keeps one, as C:/Users/Ann/ in the table
    // above shows, but directory has none except at a root.
    EXPECT_EQ(deriveRow(file, style).directory, deriveRow(folder, style).path);
  }
}

// The index root of a path: the volume name on Windows, the longest covering
// drive (by whole elements) on POSIX.
TEST(Paths, GetRoot) {
  // The order matters to the test: "/" matches first and /srv/a comes before /srv/a/b, so taking
  // the first match instead of the longest would fail. A drive listed with a trailing slash is
  // returned as written.
  const std::vector<std::string> drives = {"/", "/home", "/media/usb/", "/srv/a", "/srv/a/b"};
  // Windows roots are cut from the input as it stands, so d: keeps its case and //srv/share its
  // slashes. Input without a full volume, such as a server with no share, a relative path or an
  // empty string, falls back to a single backslash.
  struct Case {
    PathStyle style;
    const char* in;
    const char* root;
  } cases[] = {
      {PathStyle::Windows, "C:\\Users\\Ann\\notes.txt", "C:"},
      {PathStyle::Windows, "d:/data/x.csv", "d:"},
      {PathStyle::Windows, "C:", "C:"},
      {PathStyle::Windows, "\\\\srv\\share\\dir\\f.txt", "\\\\srv\\share"},
      {PathStyle::Windows, "//srv/share/f.txt", "//srv/share"},
      {PathStyle::Windows, "\\\\srv", "\\"},
      {PathStyle::Windows, "\\Users\\Ann", "\\"},
      {PathStyle::Windows, "relative\\x.txt", "\\"},
      {PathStyle::Windows, "", "\\"},
      // A Windows-looking path on POSIX has no volume: "C:" is a name.
      {PathStyle::Posix, "C:\\x.txt", "/"},
      {PathStyle::Posix, "/home/ann/x.txt", "/home"},
      {PathStyle::Posix, "/home", "/home"},
      {PathStyle::Posix, "/homework/x.txt", "/"},
      {PathStyle::Posix, "/etc/hosts", "/"},
      {PathStyle::Posix, "/", "/"},
      {PathStyle::Posix, "/media/usb/a.txt", "/media/usb/"},
      {PathStyle::Posix, "/media/usb", "/media/usb/"},
      {PathStyle::Posix, "/media/usbx/a.txt", "/"},
      {PathStyle::Posix, "/srv/a/b/c.txt", "/srv/a/b"},
      {PathStyle::Posix, "/srv/a/bc.txt", "/srv/a"},
      {PathStyle::Posix, "rel/x.txt", "/"},
  };
  // For /srv/a/bc.txt the drive /srv/a/b is a prefix of the text but ends in the middle of an
  // element, so the root is /srv/a.
  for (const auto& c : cases)
    EXPECT_EQ(getRoot(c.in, c.style, drives), c.root)
        << c.in << (c.style == PathStyle::Windows ? " (windows)" : " (posix)");
  // Without "/" among the drives, an uncovered path still has the root "/".
  EXPECT_EQ(getRoot("/tmp/x", PathStyle::Posix, {"/data"}), "/");
  EXPECT_EQ(getRoot("/data/x", PathStyle::Posix, {}), "/");
}

// Entries and pieces joined the way each system writes its own paths: the
// scanner's C:\Users, never C:\/Users.
TEST(Paths, JoinWithTheStylesSeparator) {
  struct Case {
    PathStyle style;
    const char* dir;
    const char* name;
    const char* child;
    const char* joined;
  } cases[] = {
      {PathStyle::Windows, "C:\\", "Users", "C:\\Users", "C:\\Users"},
      {PathStyle::Windows, "C:\\Users", "Ann", "C:\\Users\\Ann", "C:\\Users\\Ann"},
      {PathStyle::Windows, "C:/Users/", "Ann", "C:/Users/Ann", "C:/Users/Ann"},
      {PathStyle::Windows, "\\\\srv\\share", "f.txt", "\\\\srv\\share\\f.txt", "\\\\srv\\share\\f.txt"},
      {PathStyle::Windows, "C:\\Users", "\\Ann", "C:\\Users\\\\Ann", "C:\\Users\\Ann"},
      {PathStyle::Posix, "/", "home", "/home", "/home"},
      {PathStyle::Posix, "/home", "ann", "/home/ann", "/home/ann"},
      // A trailing backslash is part of a POSIX name: the entry gets its "/".
      {PathStyle::Posix, "/tmp/a\\", "b", "/tmp/a\\/b", "/tmp/a\\/b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.dir) + " + " + c.name);
    EXPECT_EQ(childPath(c.dir, c.name, c.style), c.child);
    EXPECT_EQ(joinPath(c.dir, c.name, c.style), c.joined);
  }
}

// Whether a path lies in a folder goes by whole elements; on Windows either
// separator counts, so a drive written "C:\" covers the index's "C:/..." rows.
TEST(Paths, AtOrBelowByWholeElements) {
  // A folder covers itself, and an empty folder string covers nothing. A plain prefix test is not
  // enough: C:\Users\Anna starts with C:\Users\Ann but lies beside it. On POSIX a backslash ends
  // no element, so /a\b is a sibling of /a.
  struct Case {
    PathStyle style;
    const char* path;
    const char* dir;
    bool inside;
  } cases[] = {
      {PathStyle::Posix, "/home/ann", "/home", true},
      {PathStyle::Posix, "/home", "/home", true},
      {PathStyle::Posix, "/home ann", "/home", false},
      {PathStyle::Posix, "/homes/x", "/home", false},
      {PathStyle::Posix, "/x", "/", true},
      {PathStyle::Posix, "/a\\b", "/a", false},
      {PathStyle::Windows, "C:\\Users\\Ann", "C:\\", true},
      {PathStyle::Windows, "C:/Users/Ann/f.txt", "C:\\Users\\Ann", true},
      {PathStyle::Windows, "C:\\Users\\Ann", "C:/Users/Ann", true},
      {PathStyle::Windows, "C:\\Users\\Anna", "C:\\Users\\Ann", false},
      {PathStyle::Windows, "D:\\Users", "C:\\", false},
      {PathStyle::Windows, "C:\\x", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " in " + c.dir);
    EXPECT_EQ(atOrBelowPath(c.path, c.dir, c.style), c.inside);
  }
}
