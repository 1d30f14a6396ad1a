// The synthetic board of tarnel-gen: builds a synthetic board of any size in a folder, for
// measuring tarnel.
//
//   tarnel-gen FOLDER [--areas N] [--files N] [--mix list:W,disk:W,none:W]
//                     [--desc MIN:MAX] [--continuation PERCENT] [--disk-files empty|sparse]
//                     [--missing PERCENT] [--own-dir PERCENT] [--old-index N] [--seed N]
//
// The folder becomes drive C of the board (TARNEL_DRIVE_C):
//   MAX\MAX.PRM, MAX\FAREA.DAT   the configuration, written by the board writer
//   MAX\IDX\                     the index folder (MaxFiles.Idx, UniFiles.Idx)
//   FILES\Annnnn\FILES.BBS       each area's list, in its download folder
//   tarnel.env                   the variables a run needs, for `. FOLDER/tarnel.env`
// The same arguments always give the same bytes (file times included).
#pragma once

#include "gen/gen_options.h"

namespace tarnel::gen {

// Writes the board the options describe; std::exception when a file cannot be written.
void generate(const Options& options);

}  // namespace tarnel::gen
