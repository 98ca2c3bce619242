// Files and folders named by the object import stay inside their folder; the server's update files
// lie three folders above the template copy, by the names as written.
#include "import/template_paths.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(TemplatePathsTest, FilesOfTheTemplateFolder) {
  struct Case {
    const char* folder;
    const char* name;
    const char* expected;  // nullptr = refused
  };
  const Case cases[] = {
      {"/srv/Import/#Template#1/Proj_Demo", "tblTabs.xml", "/srv/Import/#Template#1/Proj_Demo/tblTabs.xml"},
      {"/srv/Import/#Template#1/Proj_Demo", "..\\..\\..\\UpdateWebViews.xml", "/srv/UpdateWebViews.xml"},
      {"/srv/Import/#Template#1/Proj_Demo/", "../../../UpdateView.xml", "/srv/UpdateView.xml"},
      // The steps count the folders as written.
      {"/srv/Import/./#Template#1/x/../Proj_Demo", "..\\..\\..\\UpdateQuery.xml", "/srv/UpdateQuery.xml"},
      {"/srv/Import/#Template#1/Proj_Demo", "..\\tblTabs.xml", nullptr},
      {"/srv/Import/#Template#1/Proj_Demo", "..\\..\\..\\..\\etc.xml", nullptr},
      {"/srv/Import/#Template#1/Proj_Demo", "sub\\tblTabs.xml", nullptr},
      {"/srv/Import/#Template#1/Proj_Demo", "/etc/passwd", nullptr},
      {"/srv/Import/#Template#1/Proj_Demo", "..", nullptr},
      {"/srv/Import/#Template#1/Proj_Demo", "", nullptr},
      {"/srv/Import/#Template#1/Proj_Demo", "..\\..\\..\\..", nullptr},
      // No three folders above.
      {"/a/b", "..\\..\\..\\UpdateView.xml", nullptr},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> path = templatepaths::TemplateFilePath(c.folder, c.name);
    if (c.expected == nullptr) {
      EXPECT_FALSE(path.has_value()) << c.folder << " + " << c.name << " gave " << path.value_or("");
    } else {
      EXPECT_EQ(path.value_or("<refused>"), c.expected) << c.folder << " + " << c.name;
    }
  }
}

TEST(TemplatePathsTest, ProjectFolders) {
  EXPECT_EQ(templatepaths::ProjectFolder("/srv/Import/#Template#1", "Proj_", "Demo").value_or(""),
            "/srv/Import/#Template#1/Proj_Demo");
  EXPECT_EQ(templatepaths::ProjectFolder("/t", "Proj_", "..").value_or(""), "/t/Proj_..");
  for (const char* name : {"../Other", "a/b", "a\\b"}) {
    EXPECT_FALSE(templatepaths::ProjectFolder("/t", "Proj_", name).has_value()) << name;
  }
}

}  // namespace
}  // namespace tw
