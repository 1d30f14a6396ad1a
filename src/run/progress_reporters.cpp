/*
 * Turns each area status of a run into console output and a count in the run's counters.
 * NormalReporter writes a "Processing:" head when an area starts and then adds a short status word
 * for its final status. QuietReporter prints only areas that ended with an error or were skipped.
 * Both pass the area name through printable before formatting it. Both count statuses through
 * RunCounters::count.
 */
#include "run/progress_reporters.h"

#include <string>

namespace tarnel {

namespace {

// The area name as printed: control bytes (0x00-0x1F, 0x7F) of a damaged farea.dat
// become '?', so that they cannot drive the terminal.
std::string printable(std::string_view name) {
    std::string text(name);
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return text;
}

}  // namespace

void NormalReporter::operator()(std::string_view areaName, AreaStatus status) const {
    const char* word = nullptr;
    switch (status) {
        case AreaStatus::Processing:
            // %-62.62s pads a short name with spaces and cuts a long one, so the status word that
            // follows always starts at the same column.
            console_->print("\nProcessing: %-62.62s ", printable(areaName).c_str());
            // Returning here keeps Processing out of the counters, because only final statuses are
            // counted.
            console_->flushProgress();
            return;
        case AreaStatus::Ok:
            word = "Ok";
            break;
        case AreaStatus::ReadOnly:
            word = "RO";
            break;
        case AreaStatus::WriteProtected:
            word = "WP";
            break;
        case AreaStatus::NoFileList:
            word = "Void";
            break;
        case AreaStatus::Error:
            word = "Err!";
            break;
        case AreaStatus::DownloadDirNotFound:
        case AreaStatus::ListDirNotFound:
            word = "Skip";
            break;
    }
    // A status outside the switch leaves word null, so nothing is printed or counted.
    if (word == nullptr) return;
    counters_->count(status);
    console_->print("%s", word);
    console_->flushProgress();
}

void QuietReporter::operator()(std::string_view areaName, AreaStatus status) const {
    // The count comes before the switch so that every status reaches the counters;
    // RunCounters::count itself ignores Processing and unknown values.
    counters_->count(status);
    switch (status) {
        case AreaStatus::Error:
            console_->print("\nError on %-62.62s", printable(areaName).c_str());
            break;
        case AreaStatus::DownloadDirNotFound:
        case AreaStatus::ListDirNotFound:
            console_->print("\nSkipping %-62.62s", printable(areaName).c_str());
            break;
        default:
            console_->flushProgress();
            return;
    }
    console_->flushProgress();
}

}  // namespace tarnel
