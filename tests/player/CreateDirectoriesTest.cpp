// The folders CreateDirectories asks for, in order, and one real run.
#include "player/CreateDirectories.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

std::vector<std::string> FoldersOf(const char *path) {
    std::vector<std::string> made;
    CreateDirectories(path, [&](const char *folder) {
        made.emplace_back(folder);
        return -1;  // a refusal changes nothing: every folder is still asked for
    });
    return made;
}

TEST(CreateDirectories, AsksForEachFolderFromTheOutsideIn) {
    const std::string longName(290, 'x');
    const std::string longPath = "rec/" + longName + "/a.avi";  // past the old 256-byte buffer
    struct Case {
        const char *path;
        std::vector<std::string> folders;
    } cases[] = {
        {"D:\\rec\\cam1\\a.avi", {"D:\\rec", "D:\\rec\\cam1"}},
        {"D:\\a.jpg", {}},
        {"a.jpg", {}},
        {"rec/x/y.jpg", {"rec", "rec/x"}},
        {"/tmp/rec/y.jpg", {"/tmp", "/tmp/rec"}},
        {"rec\\x/y.jpg", {"rec", "rec\\x"}},
        {"rec/", {"rec"}},
        {"", {}},
        {nullptr, {}},
        {longPath.c_str(), {"rec", "rec/" + longName}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FoldersOf(c.path), c.folders) << (c.path ? c.path : "(null)");
}

TEST(CreateDirectories, MakesTheMissingFoldersOnDisk) {
    char base[] = "/tmp/qk_mkdir_XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    const std::string root = base;
    CreateDirectories((root + "/a/b/c.avi").c_str());
    CreateDirectories((root + "/a/b/d.avi").c_str());  // the folders exist now: passed over
    struct stat st {};
    ASSERT_EQ(stat((root + "/a/b").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_NE(stat((root + "/a/b/c.avi").c_str(), &st), 0);  // the file name is never made
    EXPECT_EQ(std::system(("rm -rf " + root).c_str()), 0);
}

}  // namespace
