#include "compile/file_base_compiler.h"

#include <optional>
#include <string>
#include <utility>

#include "compile/area_output.h"
#include "compile/area_plan.h"
#include "compile/area_prefetch.h"
#include "compile/list_read_ahead.h"
#include "config/file_area_reader.h"
#include "dirsnap/dir_snapshot.h"
#include "filelist/files_bbs_reader.h"
#include "index/index_accumulator.h"
#include "support/dos_date.h"
#include "support/path.h"
#include "support/shared_open.h"

namespace tarnel {

namespace {

// Storage sizes handed to the list reader: a name of 143 characters, a description
// of 2047 and a line of 1023, each with its terminator.
constexpr int kNameSize = 144;
constexpr int kDescriptionSize = 2048;
constexpr int kLineSize = 1024;

// Set on a file that the disk lookup did not find.
constexpr std::uint16_t kFileMissingFlag = 0x0002;

}  // namespace

struct FileBaseCompiler::Impl {
    Impl(char contChar, int contColumn, std::uint16_t options)
        : output(index, (options & OptionBits::UniqueLineDmp) != 0),
          continuationChar(contChar),
          continuationColumn(contColumn),
          optionBits(options) {}

    AreaStatus compileArea(const FileAreaRecord& area, std::uint16_t areaNumber,
                           std::uint16_t compileFlags, ListReadAhead& readAhead);

    AreaSelection selection;
    IndexAccumulator index;
    AreaOutput output;
    char continuationChar;
    int continuationColumn;
    std::uint16_t optionBits;
    // Reports a fault of the machine and ends the area: nothing of it changes on
    // disk, and the global indexes keep its old entries.
    AreaStatus failArea(const FileFault& fault, std::uint16_t areaNumber, bool opened);
    void note(const FileFault& fault) const {
        if (faultReporter) faultReporter(fault);
    }

    FileEntry entry;  // reused for every entry of every area
    RunFault fault = RunFault::None;
    FileFault faultDetail;
    FaultReporter faultReporter;
    bool areaMixed = false;
    unsigned prefetchThreads = AreaPrefetch::kDefaultThreads;
    unsigned listReaders = ListReadAhead::kDefaultThreads;
    unsigned indexThreads = 2;
};

namespace {

// fileStatus, telling a failure of the machine apart from "nothing there": `fault`
// is set when the status could not be read for another reason.
int statusOf(std::string_view path, FileInfo* info, bool& fault) {
    platform::clearLastError();
    const int status = fileStatus(path, info);
    const platform::DosError code = platform::lastError().code;
    fault = status == 0 && code != platform::DosError::None && !platform::isNotThere(code);
    return status;
}

}  // namespace

AreaStatus FileBaseCompiler::Impl::failArea(const FileFault& fault, std::uint16_t areaNumber,
                                            bool opened) {
    note(fault);
    if (opened) {
        output.discardArea();
    } else {
        index.keepOldEntries(areaNumber, index.entryCount());
    }
    return AreaStatus::Error;
}

FileBaseCompiler::FileBaseCompiler(char continuationChar, int continuationColumn,
                                   std::uint16_t optionBits) {
    // Disk errors met during the run must make the failing operation fail, never stop
    // the run at a prompt.
    installCriticalErrorHandler();
    impl_ = std::make_unique<Impl>(continuationChar, continuationColumn, optionBits);
}

FileBaseCompiler::~FileBaseCompiler() = default;

AreaSelection& FileBaseCompiler::selection() {
    return impl_->selection;
}

FileBaseCompiler::RunFault FileBaseCompiler::lastRunFault() const {
    return impl_->fault;
}

const FileFault& FileBaseCompiler::lastRunFaultDetail() const {
    return impl_->faultDetail;
}

void FileBaseCompiler::setFaultReporter(FaultReporter reporter) {
    impl_->faultReporter = std::move(reporter);
}

bool FileBaseCompiler::leftAreaMixed() const {
    return impl_->areaMixed;
}

void FileBaseCompiler::setPrefetchThreads(unsigned threads) {
    impl_->prefetchThreads = threads;
}

void FileBaseCompiler::setListReaders(unsigned threads) {
    impl_->listReaders = threads;
}

void FileBaseCompiler::setIndexThreads(unsigned threads) {
    impl_->indexThreads = threads;
}

int FileBaseCompiler::compileAll(std::string_view fileAreaDataPath, std::uint16_t compileFlags,
                                 std::string_view maxFilesPath, std::string_view uniFilesPath,
                                 const ProgressReporter& reporter) {
    Impl& run = *impl_;
    run.fault = RunFault::None;
    run.faultDetail = {};
    run.areaMixed = false;
    int result = 0;
    {
        FileAreaReader areas;
        platform::clearLastError();
        if (areas.open(fileAreaDataPath) != 0) {
            run.fault = RunFault::FileAreaDataUnreadable;
            run.faultDetail =
                faultFromLastError(fileAreaDataPath, "cannot read the file area data");
            // Read, but not what it should be (its signature, or too short for one).
            if (platform::lastError().code == platform::DosError::None) {
                run.faultDetail.reason = "not a file area data file";
            }
            return -1;
        }
        // Both are stopped and joined when the block ends, before the global index is
        // written.
        AreaPrefetch prefetch(AreaPrefetch::Plan{std::string(fileAreaDataPath), compileFlags,
                                                 run.selection, run.prefetchThreads});
        ListReadAhead::Plan listPlan;
        listPlan.fileAreaDataPath = fileAreaDataPath;
        listPlan.compileFlags = compileFlags;
        listPlan.selection = run.selection;
        listPlan.format = {kNameSize, kDescriptionSize, kLineSize, run.continuationChar,
                           run.continuationColumn};
        listPlan.threads = run.listReaders;
        ListReadAhead readAhead(std::move(listPlan));
        // With threads for the index, its areas' runs are merged while the loop goes on.
        if (run.indexThreads > 1) run.index.startBackgroundMerge();
        while (const FileAreaRecord* area = areas.next(true)) {
            if ((area->areaFlags() & AreaFlags::NotCompiled) != 0) continue;
            if (!run.selection.isAreaSelected(*area, compileFlags)) continue;
            prefetch.reached(areas.areaNumber());
            readAhead.reached(areas.areaNumber());
            reporter(area->name(), AreaStatus::Processing);
            const AreaStatus status =
                run.compileArea(*area, areas.areaNumber(), compileFlags, readAhead);
            reporter(area->name(), status);
            if (status == AreaStatus::Error) result = -1;
            if (run.output.partlyMoved()) run.areaMixed = true;
        }
    }  // farea.dat is closed before the global index is written

    const std::int32_t from =
        (compileFlags & CompileFlags::SelectAreas) != 0 ? kMergeWithExisting : 0;
    // The other threads have ended: the index may use the run's threads.
    run.index.setThreads(run.indexThreads);
    if (run.index.writeIndex(from, maxFilesPath, uniFilesPath, &run.faultDetail) != 0) {
        run.fault = RunFault::GlobalIndexNotWritten;
        result = -1;
    }
    return result;
}

AreaStatus FileBaseCompiler::Impl::compileArea(const FileAreaRecord& area, std::uint16_t areaNumber,
                                               std::uint16_t compileFlags,
                                               ListReadAhead& readAhead) {
    const AreaPlan plan = planArea(area, compileFlags);
    const bool diskLookup = plan.diskLookup;
    const bool listSizeDate = plan.listSizeDate;

    if (diskLookup) {
        bool fault = false;
        const int status = statusOf(area.downloadPath(), nullptr, fault);
        if (fault) {
            return failArea(faultFromLastError(area.downloadPath(), "cannot read the folder"),
                            areaNumber, false);
        }
        if ((status & FileStatus::IsDirectory) == 0) return AreaStatus::DownloadDirNotFound;
    }

    const std::string& listPath = plan.listPath;
    // A list path that does not fit a path buffer names no place the board could
    // use either: the area is not compiled, as if its folder were missing.
    if (listPath.size() > kMaxPathLength) {
        note(FileFault{listPath, "list path too long", ""});
        return AreaStatus::ListDirNotFound;
    }

    const bool indexOnly = (compileFlags & CompileFlags::GlobalIndexOnly) != 0 ||
                           ((plan.flags & AreaFlags::TypeCd) != 0 && area.listPath().empty());

    platform::clearLastError();
    const AreaStatus openStatus = output.openArea(areaNumber, listPath, indexOnly);
    if (openStatus == AreaStatus::ListDirNotFound) {
        const platform::DosError code = platform::lastError().code;
        if (code == platform::DosError::None || platform::isNotThere(code)) {
            return AreaStatus::ListDirNotFound;
        }
        return failArea(faultFromLastError(listPath, "cannot read the list's folder"), areaNumber,
                        false);
    }
    // The area's files could not be held: nothing of the area would change.
    if (openStatus == AreaStatus::Error) {
        return failArea(output.fault().empty() ? FileFault{listPath, "cannot write the area", ""}
                                               : output.fault(),
                        areaNumber, true);
    }

    bool errorMark = false;
    {
        FilesBbsReader list(listPath, kNameSize, kDescriptionSize, kLineSize, continuationChar,
                            continuationColumn, plan.dateFormat);
        // No list is a fact of the board only when nothing is there or a folder is
        // (no list); a list that is there but is not a plain file, or cannot be
        // opened or read, is a fault of the machine. A device or pipe is never read.
        platform::clearLastError();
        std::optional<platform::FileVersion> listVersion;
        const std::optional<platform::HostFileInfo> listInfo =
            platform::statPath(list.listPath(), listVersion);
        if (!listInfo && !platform::isNotThere(platform::lastError().code)) {
            return failArea(faultFromLastError(list.listPath(), "cannot read the list"), areaNumber,
                            true);
        }
        if (listInfo && listInfo->kind != platform::FileKind::Regular &&
            listInfo->kind != platform::FileKind::Directory) {
            return failArea(
                FileFault{list.listPath(), "cannot read the list", "Not a regular file"},
                areaNumber, true);
        }
        // Entries read ahead on the other thread, where they are what the list holds now.
        std::optional<ListReadAhead::Entries> readEntries;
        if (listInfo && listInfo->kind == platform::FileKind::Regular) {
            readEntries = readAhead.take(areaNumber, list.listPath(), plan.dateFormat, listVersion);
        }
        EntryView current;
        const auto nextEntry = [&](bool firstCall) {
            if (readEntries) return readEntries->next(current);
            const int next = list.nextEntry(entry, firstCall);
            current = viewOf(entry);
            return next;
        };
        int next = nextEntry(true);
        if (next == -1) {
            if (listInfo && listInfo->kind == platform::FileKind::Regular) {
                return failArea(faultFromLastError(list.listPath(), "cannot open the list"),
                                areaNumber, true);
            }
            if (output.closeArea() != 0) {
                return failArea(output.fault(), areaNumber, true);
            }
            return AreaStatus::NoFileList;
        }

        std::optional<DirSnapshot> snapshot;
        if (diskLookup) {
            snapshot.emplace(area.downloadPath());
            if (snapshot->unreadable()) {
                return failArea(faultFromLastError(area.downloadPath(), "cannot list the folder"),
                                areaNumber, true);
            }
        }

        while (next == 0) {
            const std::string_view name = current.name;
            const std::size_t dirLength =
                readEntries ? readEntries->folderLength() : listNamePart(name);

            ResolvedFile file;
            file.name = name.substr(dirLength);
            if (dirLength > 0) file.directory = name.substr(0, dirLength);
            file.flags = current.flags;
            file.description = current.description;

            // Seconds since 1970 as the lookup mode finds them; 0 for "not known".
            bool found = true;
            std::uint32_t createdSeconds = 0;
            std::uint32_t modifiedSeconds = 0;
            if (diskLookup && dirLength > 0) {
                FileInfo info;
                bool fault = false;
                if ((statusOf(name, &info, fault) & FileStatus::IsFile) != 0) {
                    file.size = info.size;
                    modifiedSeconds = info.modified;
                } else if (fault) {
                    return failArea(faultFromLastError(name, "cannot read the file's status"),
                                    areaNumber, true);
                } else {
                    found = false;
                }
            } else if (diskLookup) {
                if (const DirEntry* hit = snapshot->lookup(file.name)) {
                    file.size = hit->size();
                    createdSeconds = hit->created();
                    modifiedSeconds = hit->modified();
                } else {
                    found = false;
                }
            } else if (listSizeDate) {
                file.size = current.listSize;
                modifiedSeconds = current.listDate;
            }

            if (found) {
                // Through seconds, not from the date word: a midnight in a DST gap moves.
                file.modified = !diskLookup && listSizeDate && readEntries
                                    ? readEntries->listStamp()
                                    : secondsToStamp(modifiedSeconds);
                file.created = createdSeconds != 0 ? secondsToStamp(createdSeconds) : file.modified;
            } else {
                file.flags |= kFileMissingFlag;
                file.size = 0;
            }

            if (output.addFile(file, area.areaText()) != 0) {
                // An area cut at its 65,535th file keeps what it has, for the
                // sysop's sake, and still ends with an error.
                if (output.recordCount() < kMaxAreaFiles) {
                    return failArea(
                        FileFault{list.listPath(), "cannot add a file", "Text too long"},
                        areaNumber, true);
                }
                note(FileFault{list.listPath(), "cut at its 65,535th file", ""});
                errorMark = true;
                break;
            }
            next = nextEntry(false);
        }
        if (list.readFailed()) {
            return failArea(faultFromLastError(list.listPath(), "cannot read the list"), areaNumber,
                            true);
        }
    }  // the snapshot and the list are released before the area is closed

    if (output.closeArea() != 0) return failArea(output.fault(), areaNumber, true);
    if (errorMark) return AreaStatus::Error;
    return openStatus;
}

}  // namespace tarnel
