// Writes the fuzz seeds that are binary or derived from other files, from readable
// values: .PRM images and farea.dat files through the board writer, the start of
// real FILES.BBS lists behind a settings header, and archives with a description
// through libarchive's writer.
//
//   tarnel-fuzz-seeds OUT_DIR [LISTS_DIR]
//
// Seeds go to OUT_DIR/<target>/. Small text seeds are kept in the tree instead,
// under fuzz/corpus/<target>/.
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "board/board_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace tarnel::board;

// The reader's input grows slow when it is long; the start of a list shows its style.
constexpr std::size_t kListSeedBytes = 4096;

void writeSeed(const fs::path& folder, const std::string& name, const std::string& bytes) {
    fs::create_directories(folder);
    writeHostFile(folder / name, bytes);
}

PrmSpec prm(std::string indexDir, std::string fileAreaData) {
    PrmSpec spec;
    spec.indexDir = std::move(indexDir);
    spec.fileAreaData = std::move(fileAreaData);
    return spec;
}

void writePrmSeeds(const fs::path& folder) {
    writeSeed(folder, "plain.prm", encodePrm(prm("C:\\MAX\\FILEBASE\\", "C:\\MAX\\FAREA")));
    PrmSpec diskLookup = prm("C:\\MAX\\", "FAREA.CTL");
    diskLookup.prmFlags = kPrmDiskLookupDefault;
    writeSeed(folder, "disk_lookup.prm", encodePrm(diskLookup));
    PrmSpec heapInside = prm("D:\\IDX\\", "D:\\MAX\\FAREA");
    heapInside.heapOffset = 10;  // the fixed words lie over the heap
    writeSeed(folder, "heap_inside.prm", encodePrm(heapInside));
    PrmSpec padded = prm("", "");
    padded.imageSize = 1200;
    writeSeed(folder, "empty_strings.prm", encodePrm(padded));
    PrmSpec offsets = prm("C:\\A\\", "C:\\B");
    offsets.indexDirOffset = 3;
    offsets.fileAreaDataOffset = 0xFFF0;
    writeSeed(folder, "far_offset.prm", encodePrm(offsets));
}

void writeFileAreaSeeds(const fs::path& folder) {
    AreaSpec files;
    files.name = "FILES";
    files.download = "C:\\FILES\\";
    files.upload = "C:\\UPLOAD\\";
    files.areaText = "Files of all kinds";
    files.flags = kAreaDiskLookup;
    AreaSpec listed;
    listed.name = "CD.ONE";
    listed.download = "E:\\";
    listed.list = "C:\\LISTS\\CD1.BBS";
    listed.flags = kAreaListSizeDate | kAreaTypeCd;
    listed.dateFormat = 2;
    listed.headerLength = 80;
    listed.accessCount = 2;
    AreaSpec marked;
    marked.name = "GONE";
    marked.download = "C:\\GONE\\";
    marked.flags = kAreaNotAnAreaHigh;
    AreaSpec hidden;
    hidden.name = "SYSOP";
    hidden.download = "C:\\SYSOP\\";
    hidden.flags = kAreaNotCompiled | kAreaNoNewListTest;

    writeSeed(folder, "areas.dat", encodeFareaDat({files, listed, marked, hidden}));
    writeSeed(folder, "one.dat", encodeFareaDat({files}));
    writeSeed(folder, "none.dat", encodeFareaDat({}));
    AreaSpec damaged = files;
    damaged.offsets.list = 200;  // beyond the heap
    writeSeed(folder, "damaged.dat", encodeFareaDat({listed, damaged}));
}

// The settings header of the list reader's target: no pairs or format 0, column
// 31 with the blank, the compile loop's sizes.
void writeListSeeds(const fs::path& folder, const fs::path& lists) {
    std::error_code error;
    for (const auto& item : fs::directory_iterator(lists, error)) {
        if (!item.is_regular_file()) continue;
        std::ifstream in(item.path(), std::ios::binary);
        std::string text(std::istreambuf_iterator<char>(in), {});
        text.resize(std::min(text.size(), kListSeedBytes));
        const std::string stem = item.path().filename().string();
        writeSeed(folder, stem + ".nopairs", "-` 0" + text);
        writeSeed(folder, stem + ".pairs", "0` 0" + text);
    }
}

la_ssize_t appendTo(archive*, void* client, const void* buffer, std::size_t length) {
    static_cast<std::string*>(client)->append(static_cast<const char*>(buffer), length);
    return static_cast<la_ssize_t>(length);
}

// An archive of the format (a name libarchive's writer knows) with these members.
std::string archiveBytes(const char* format,
                         const std::vector<std::pair<std::string, std::string>>& members) {
    std::string out;
    archive* a = archive_write_new();
    archive_write_set_format_by_name(a, format);
    archive_write_set_bytes_in_last_block(a, 1);
    archive_write_open(a, &out, nullptr, appendTo, nullptr);
    for (const auto& [name, bytes] : members) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, name.c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, static_cast<la_int64_t>(bytes.size()));
        archive_write_header(a, entry);
        archive_write_data(a, bytes.data(), bytes.size());
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

void writeArchiveSeeds(const fs::path& folder) {
    const std::string diz = "\xC9\xCD\xBB Tool\r\n\xBA v1 \xBA\r\n\x1a";
    const std::vector<std::pair<std::string, std::string>> members = {
        {"TOOL.EXE", std::string(300, 'x')}, {"DESC.SDI", "sdi"}, {"FILE_ID.DIZ", diz}};
    writeSeed(folder, "diz.zip", archiveBytes("zip", members));
    writeSeed(folder, "diz.7z", archiveBytes("7zip", members));
    writeSeed(folder, "trick.zip", archiveBytes("zip", {{"../FILE_ID.DIZ", diz}}));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: tarnel-fuzz-seeds OUT_DIR [LISTS_DIR]\n");
        return 1;
    }
    const fs::path out = argv[1];
    writePrmSeeds(out / "prm_image");
    writeFileAreaSeeds(out / "file_area_reader");
    writeArchiveSeeds(out / "archive_description");
    if (argc == 3) writeListSeeds(out / "files_bbs_reader", argv[2]);
    return 0;
}
