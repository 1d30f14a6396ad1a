/*
 * Writes a FAREA.DAT covering each case of downloadFolderWarnings into a temporary folder mapped
 * as drive C, and checks that exactly the two folders without a trailing separator are warned
 * about, in file order.
 */
#include "run/path_warnings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/board_writer.h"
#include "testing/temp_dir.h"

namespace tarnel {
namespace {

using tarnel::testing::DriveMapping;
using tarnel::testing::TempDir;

// Builds an area spec; list and flags default to none.
board::AreaSpec area(std::string name, std::string download, std::string list = "",
                     std::uint16_t flags = 0) {
    board::AreaSpec spec;
    spec.name = std::move(name);
    spec.download = std::move(download);
    spec.list = std::move(list);
    spec.flags = flags;
    return spec;
}

TEST(DownloadFolderWarningsTest, OnlyListsAppendedToAFolderWithoutItsSeparator) {
    TempDir dir;
    DriveMapping c('C', dir.path());
    // MIXED ends in a slash after backslashes, DRIVE in a colon, EMPTY is empty, OWNLIST has its
    // own list and PASSED is not compiled: none of them warns.
    dir.write("FAREA.DAT", board::encodeFareaDat({
                               area("DOS", "C:\\FILES\\DOS"),
                               area("UNIX", "/srv/bbs/files/utils"),
                               area("DOSOK", "C:\\FILES\\DOS\\"),
                               area("UNIXOK", "/srv/bbs/files/utils/"),
                               area("MIXED", "C:\\FILES/UTILS/"),
                               area("DRIVE", "D:"),
                               area("EMPTY", ""),
                               area("OWNLIST", "/srv/bbs/files/own", "/srv/bbs/lists/OWN.BBS"),
                               area("PASSED", "/srv/bbs/files/old", "", board::kAreaNotCompiled),
                           }));
    EXPECT_EQ(downloadFolderWarnings("C:\\FAREA.DAT"),
              (std::vector<std::string>{
                  "area DOS: download folder C:\\FILES\\DOS does not end in a separator; its "
                  "list is C:\\FILES\\DOSFILES.BBS",
                  "area UNIX: download folder /srv/bbs/files/utils does not end in a separator; "
                  "its list is /srv/bbs/files/utilsFILES.BBS",
              }));
    // A file that does not exist gives no warnings rather than an error.
    EXPECT_TRUE(downloadFolderWarnings("C:\\NONE.DAT").empty());
}

}  // namespace
}  // namespace tarnel
