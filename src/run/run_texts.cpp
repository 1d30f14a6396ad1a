/*
 * Writes the program's two fixed texts to the given console: the one-line banner, and the usage
 * text printed entry by entry, with nothing built at run time, so each call prints exactly the
 * same bytes.
 */
#include "run/run_texts.h"

namespace tarnel {

void printBanner(Console& console) {
    console.print("\nTARNEL 1.10 DOS 32  Maximus file base compiler\n\n");
}

// Needs nothing but the console, so it can be called before any setting has been read.
void printUsage(Console& console) {
    // Entries carry their own line feeds, and some end with two to leave an empty line, so the
    // array order and spacing are exactly what is shown.
    static constexpr const char* kLines[] = {
        "TARNEL [<switches>] [<area> ...] \n\n",
        " -a        Compile all areas.\n",
        " -c[<nn>[<c>|#<nnn>]]\n",
        "           Use <c> or ASCII <nnn> as cont. char. after <nn> spaces.\n",
        "           E.g.: \"-c\" to disable multi-line.\n",
        "                 \"-c34\" to use ' ' after 34 spaces.\n",
        "                 \"-c29+\" to use '+' after 29 spaces.\n",
        "                 \"-c29#124\" to use '|' after 29 spaces.\n",
        "           Default is ' ' after 31 spaces.\n",
        " -d        Make UniqueLine DMP.\n",
        " -f<file>  Use <file> as farea.dat.\n",
        " -g        Compile global index only.\n",
        " -n        Compile areas with new Files.Bbs.\n",
        " -p<file>  Use <file> as the Maximus .prm file.\n",
        "           Overrides the MAXIMUS environment var.\n",
        " -q        Quiet: show errors only.\n",
        " -s        Skip slow areas marked as \"Type CD\".\n",
        " -u        Scan upload paths.\n",
        "\n<area> can include wildcards ('?', '*') in the OS/2 way.\n\n",
    };
    // The lines hold no conversions; "%s" keeps them from being read as formats.
    for (const char* line : kLines) console.print("%s", line);
}

}  // namespace tarnel
