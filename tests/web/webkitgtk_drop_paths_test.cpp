// Which entries of a dragged "text/uri-list" become dropped paths.

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web/webkitgtk/file_drop_target.hpp"

namespace corvane::web::webkitgtk {
namespace {

struct Case {
  const char* name;
  std::string uriList;
  std::vector<std::string> paths;
};

TEST(WebKitGtkDropPaths, LocalFilesOnlyInOrderUnescaped) {
  const std::string host = g_get_host_name();
  const Case cases[] = {
      {"three files keep their order",
       "file:///a/one.mov\r\nfile:///b/two.mov\r\nfile:///c/3.wav\r\n",
       {"/a/one.mov", "/b/two.mov", "/c/3.wav"}},
      {"a folder is a path like a file", "file:///Users/me/Take%2001/\r\n", {"/Users/me/Take 01/"}},
      {"percent escapes are decoded", "file:///tmp/caf%C3%A9%20%231.mov\r\n", {"/tmp/café #1.mov"}},
      {"web links are skipped, files kept",
       "https://example.com/a.mov\r\nfile:///x/a.mov\r\n",
       {"/x/a.mov"}},
      {"web links only give nothing", "https://example.com/\r\nhttp://localhost:8080/\r\n", {}},
      {"comments and blank lines are skipped",
       "# from a file manager\r\n\r\nfile:///x\r\n",
       {"/x"}},
      {"a bare line feed ends a line too", "file:///a\nfile:///b", {"/a", "/b"}},
      {"localhost names this machine", "file://localhost/srv/take/\r\n", {"/srv/take/"}},
      {"this machine's own name", "file://" + host + "/srv/x.mov\r\n", {"/srv/x.mov"}},
      {"another machine's files are not local", "file://other-host.invalid/srv/x.mov\r\n", {}},
      {"a relative file URI is not a path", "file:relative/x.mov\r\n", {}},
      {"plain paths are not URIs", "/tmp/x.mov\r\n", {}},
      {"empty text", "", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(localPathsFromUriList(c.uriList), c.paths) << c.name;
  }
}

}  // namespace
}  // namespace corvane::web::webkitgtk
