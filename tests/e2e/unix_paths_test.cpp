// A board configured the way a Linux sysop writes it: Unix paths in the .PRM and
// farea.dat, run with no drive mapped. It must compile to the report and the bytes
// of its twin written with DOS paths on a mapped drive C.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "board/board_writer.h"
#include "testing/board_fixture.h"

namespace tarnel::testing {
namespace {

namespace fs = std::filesystem;
using board::kAreaDiskLookup;
using board::kAreaListSizeDate;
using board::kAreaNoLookup;

constexpr CalendarTime kAlphaTime{2023, 5, 17, 13, 45, 22};
constexpr CalendarTime kBetaTime{1999, 12, 31, 23, 59, 58};

// One board under a host folder. The configuration spells its folders either as
// Unix paths (the host folder itself) or as DOS paths on drive C mapped to it; the
// layout on disk is the same, with a dot in a folder name on the way to each file
// (bbs.d, lists.v2), where an extension must not be looked for.
class Twin {
  public:
    Twin(fs::path root, bool unix) : root_(std::move(root)), unix_(unix) {}

    // A folder or file of the board, given as "srv/bbs.d/max/", as the configuration
    // writes it.
    std::string path(std::string_view relative) const {
        std::string result = unix_ ? root_.string() + "/" : "C:\\";
        for (char c : relative) {
            if (unix_) {
                result += c;
            } else {
                result += c == '/' ? '\\'
                                   : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
        }
        return result;
    }
    // The same spelt another way, as a sysop might in another field: the other
    // separator, upper case, no trailing separator. Equal by samePath.
    std::string otherSpelling(std::string_view relative) const {
        std::string result = path(relative);
        if (!result.empty() && (result.back() == '/' || result.back() == '\\')) result.pop_back();
        for (char& c : result) {
            if (c == '/') {
                c = '\\';
            } else if (c == '\\') {
                c = '/';
            } else {
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
        }
        // The drive colon stays where it is.
        if (!unix_) result[1] = ':';
        return result;
    }

    void write(std::string_view relative, std::string_view bytes) const {
        board::writeHostFile(root_ / std::string(relative), bytes);
    }
    void setModified(std::string_view relative, const CalendarTime& when) const {
        fs::last_write_time(root_ / std::string(relative),
                            fs::file_time_type::clock::from_sys(
                                std::chrono::sys_seconds(std::chrono::seconds(utcSeconds(when)))));
    }

    // Writes the .PRM, farea.dat, the lists and the download folders.
    void build() const {
        board::PrmSpec prm;
        prm.prmFlags = board::kPrmDiskLookupDefault;
        prm.indexDir = path("srv/bbs.d/max/");
        prm.fileAreaData = path("srv/bbs.d/max/farea");  // tarnel adds .DAT
        write("srv/bbs.d/max/MAX.PRM", board::encodePrm(prm));

        board::AreaSpec disk =
            area("UTILS", path("srv/bbs.d/files/utils/"), kAreaDiskLookup, "Utilities");
        board::AreaSpec noLookup =
            area("DOCS", path("srv/bbs.d/files/docs/"), kAreaNoLookup, "Documents");
        board::AreaSpec listDate = area("NEWS", path("srv/bbs.d/files/news/"), kAreaListSizeDate);
        listDate.list = path("srv/lists.v2/NEWS");  // the list has no extension
        board::AreaSpec byDefault = area("GAMES", path("srv/bbs.d/files/games/"));
        board::AreaSpec uploads = area("UPLOADS", path("srv/bbs.d/files/new/"), kAreaDiskLookup);
        uploads.upload = otherSpelling("srv/bbs.d/files/new/");
        write("srv/bbs.d/max/FAREA.DAT",
              board::encodeFareaDat({disk, noLookup, listDate, byDefault, uploads}));

        const std::string list =
            "ALPHA.ZIP  Alpha archive\r\n"
            "beta.txt   /t Beta text\r\n"
            "GONE.ZIP   Not on disk\r\n"
            "CP/M       A slash in a name from a list is part of the name\r\n"
            "files\\own\\OWN.ZIP  Named with its own folder, from the working directory\r\n"
            "files/own/OWN.ZIP  No backslash: one name, not found\r\n";
        for (const char* folder : {"utils", "docs", "games", "new"}) {
            const std::string dir = std::string("srv/bbs.d/files/") + folder + "/";
            write(dir + "FILES.BBS", list);
            write(dir + "ALPHA.ZIP", std::string(10, 'a'));
            setModified(dir + "ALPHA.ZIP", kAlphaTime);
            write(dir + "BETA.TXT", "bbb");
            setModified(dir + "BETA.TXT", kBetaTime);
        }
        write("srv/bbs.d/files/own/OWN.ZIP", "own");
        setModified("srv/bbs.d/files/own/OWN.ZIP", kBetaTime);
        fs::create_directories(root_ / "srv/bbs.d/files/news");
        write("srv/lists.v2/NEWS",
              "A.ZIP 1234 12-31-99 Size first\r\n"
              "B.ZIP 02-29-00 5678 /b Date first\r\n");
    }

    // Runs tarnel with only TZ and MAXIMUS set, and for the DOS twin drive C; in
    // the board's folder srv/bbs.d, against which relative names are taken.
    RunResult run(const std::vector<std::string>& args) const {
        RunOptions options;
        options.args = args;
        options.inheritEnvironment = false;
        options.env = {{"TZ", "UTC0"}, {"MAXIMUS", path("srv/bbs.d/max/max")}};
        if (!unix_) options.env.emplace_back("TARNEL_DRIVE_C", root_.string());
        options.workingDirectory = root_ / "srv/bbs.d";
        return runProgram(TARNEL_BINARY, options);
    }

    // Every file of the board with its bytes, by its path below the root.
    std::map<std::string, std::string> files() const {
        std::map<std::string, std::string> result;
        for (const auto& entry : fs::recursive_directory_iterator(root_)) {
            if (!entry.is_regular_file()) continue;
            const std::string relative = fs::relative(entry.path(), root_).string();
            if (relative == "srv/bbs.d/max/MAX.PRM" || relative == "srv/bbs.d/max/FAREA.DAT") {
                continue;  // the configuration is what differs between the twins
            }
            result[relative] = readFile(entry.path());
        }
        return result;
    }

  private:
    fs::path root_;
    bool unix_;
};

class UnixPathBoard : public ::testing::Test {
  protected:
    TempDir dir_;
    Twin unix_{dir_.path() / "unix", true};
    Twin dos_{dir_.path() / "dos", false};
};

TEST_F(UnixPathBoard, CompilesLikeItsDosTwinInEveryLookupMode) {
    ASSERT_EQ(unix_.path("srv/").front(), '/');
    unix_.build();
    dos_.build();

    struct Row {
        std::vector<std::string> args;
        std::string report;
    };
    const std::string head = std::string(kBanner) + std::string(kDefaultContinuation);
    const std::vector<Row> rows = {
        {{"-a"},
         head + progress("UTILS", "Ok") + progress("DOCS", "Ok") + progress("NEWS", "Ok") +
             progress("GAMES", "Ok") + progress("UPLOADS", "Ok") + summary({.ok = 5})},
        // The upload folder of UPLOADS is its download folder spelt another way.
        {{"-u", "UPLOADS"}, head + progress("UPLOADS", "Ok") + summary({.ok = 1})},
        // The .PRM by -p, spelt the other way, and farea.dat by -f ({...} below).
        {{"-g", "-p[srv/bbs.d/max/max]", "-f{srv/bbs.d/max/farea}"},
         std::string(kBanner) + "Compiling Global Index Only\n\n" +
             std::string(kDefaultContinuation) + progress("UTILS", "Ok") + progress("DOCS", "Ok") +
             progress("NEWS", "Ok") + progress("GAMES", "Ok") + progress("UPLOADS", "Ok") +
             summary({.ok = 5})},
    };
    // An argument's {path} becomes the twin's spelling of that path, [path] its other
    // spelling.
    const auto argsFor = [](const Twin& twin, const std::vector<std::string>& args) {
        std::vector<std::string> result;
        for (const std::string& arg : args) {
            const std::size_t open = arg.find_first_of("{[");
            if (open == std::string::npos) {
                result.push_back(arg);
                continue;
            }
            const std::string inner = arg.substr(open + 1, arg.size() - open - 2);
            result.push_back(arg.substr(0, open) +
                             (arg[open] == '{' ? twin.path(inner) : twin.otherSpelling(inner)));
        }
        return result;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.front());
        const RunResult fromUnix = unix_.run(argsFor(unix_, row.args));
        const RunResult fromDos = dos_.run(argsFor(dos_, row.args));
        EXPECT_EQ(fromUnix.out, row.report);
        EXPECT_EQ(fromDos.out, row.report);
        EXPECT_EQ(fromUnix.err, "");
        EXPECT_EQ(fromDos.err, "");
        EXPECT_EQ(fromUnix.exitCode, 0);
        EXPECT_EQ(fromDos.exitCode, 0);

        const auto unixFiles = unix_.files();
        const auto dosFiles = dos_.files();
        std::vector<std::string> unixNames;
        for (const auto& [name, bytes] : unixFiles) unixNames.push_back(name);
        std::vector<std::string> dosNames;
        for (const auto& [name, bytes] : dosFiles) dosNames.push_back(name);
        EXPECT_EQ(unixNames, dosNames);
        for (const auto& [name, bytes] : unixFiles) {
            SCOPED_TRACE(name);
            const auto twin = dosFiles.find(name);
            if (twin != dosFiles.end()) {
                EXPECT_EQ(hexDump(bytes), hexDump(twin->second));
            }
        }

        // Written where a DOS board has them, and nowhere else: beside each list, and
        // the global index in the index folder; the lock is gone.
        for (const char* written :
             {"srv/bbs.d/files/utils/FILES.DAT", "srv/bbs.d/files/utils/FILES.DMP",
              "srv/bbs.d/files/utils/FILES.IDX", "srv/bbs.d/files/docs/FILES.DAT",
              "srv/bbs.d/files/games/FILES.DAT", "srv/bbs.d/files/new/FILES.DAT",
              "srv/lists.v2/NEWS.DAT", "srv/lists.v2/NEWS.DMP", "srv/lists.v2/NEWS.IDX",
              "srv/bbs.d/max/MaxFiles.Idx", "srv/bbs.d/max/UniFiles.Idx"}) {
            EXPECT_TRUE(unixFiles.contains(written)) << written;
        }
        EXPECT_EQ(std::count_if(unixNames.begin(), unixNames.end(),
                                [](const std::string& name) {
                                    return name.find("Bsy") != std::string::npos ||
                                           name.find("BSY") != std::string::npos;
                                }),
                  0);
        // Six files in each of four areas and two in NEWS.
        EXPECT_EQ(unixFiles.at("srv/bbs.d/max/MaxFiles.Idx").size(), (4 * 6 + 2) * kIndexEntrySize);
    }

    // The lookups were made: ALPHA.ZIP and OWN.ZIP found with their sizes, the
    // names with a slash not found.
    const std::string dat = unix_.files().at("srv/bbs.d/files/utils/FILES.DAT");
    ASSERT_EQ(dat.size(), 6 * kFileRecordSize);
    const auto sizeOf = [&dat](std::size_t record) {
        const auto* bytes =
            reinterpret_cast<const unsigned char*>(dat.data()) + record * kFileRecordSize + 34;
        return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24;
    };
    const auto flagsOf = [&dat](std::size_t record) {
        const auto* bytes =
            reinterpret_cast<const unsigned char*>(dat.data()) + record * kFileRecordSize + 14;
        return bytes[0] | bytes[1] << 8;
    };
    EXPECT_EQ(sizeOf(0), 10);
    EXPECT_EQ(sizeOf(4), 3);
    EXPECT_EQ(flagsOf(3), kEntryFlag | kMissingFlag);
    EXPECT_EQ(flagsOf(5), kEntryFlag | kMissingFlag);
}

TEST_F(UnixPathBoard, InspectFindsTheAreasByTheirUnixPaths) {
    unix_.build();
    ASSERT_EQ(unix_.run({"-a"}).exitCode, 0);
    const auto inspect = [this] {
        RunOptions options;
        options.args = {"check", "--maxfiles", unix_.path("srv/bbs.d/max/MaxFiles.Idx"), "--farea",
                        unix_.path("srv/bbs.d/max/FAREA.DAT")};
        options.inheritEnvironment = false;
        return runProgram(TARNEL_BUILD_DIR "/tarnel-inspect", options);
    };
    RunResult result = inspect();
    EXPECT_EQ(result.out,
              unix_.path("srv/bbs.d/max/MaxFiles.Idx") + ": 26 entries of 5 areas: ok\n");
    EXPECT_EQ(result.exitCode, 0) << result.err;

    // A Unix path is its own host path: named once.
    fs::remove(unix_.path("srv/bbs.d/files/utils/FILES.DAT"));
    result = inspect();
    EXPECT_EQ(result.err, "tarnel-inspect: cannot read " +
                              unix_.path("srv/bbs.d/files/utils/FILES.DAT") +
                              " (area 0): No such file or directory\n");
    EXPECT_EQ(result.exitCode, 3);
}

TEST_F(UnixPathBoard, WarnsOfADownloadFolderWithoutItsSeparator) {
    unix_.build();
    // The list name is appended to the folder as it is: the list of UTILS becomes
    // .../files/utilsFILES.BBS.
    board::AreaSpec utils = area("UTILS", unix_.path("srv/bbs.d/files/utils"), kAreaDiskLookup);
    unix_.write("srv/bbs.d/max/FAREA.DAT", board::encodeFareaDat({utils}));

    const RunResult result = unix_.run({"-a"});
    EXPECT_EQ(result.out, std::string(kBanner) + std::string(kDefaultContinuation) +
                              progress("UTILS", "Void") + summary({.noFileList = 1}));
    EXPECT_EQ(result.err, "tarnel: area UTILS: download folder " +
                              unix_.path("srv/bbs.d/files/utils") +
                              " does not end in a separator; its list is " +
                              unix_.path("srv/bbs.d/files/utilsFILES.BBS") + "\n");
    EXPECT_EQ(result.exitCode, 0);
}

}  // namespace
}  // namespace tarnel::testing
