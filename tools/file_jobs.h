#pragma once
// Which files a command line reads and writes: one INPUT OUTPUT pair, or
// several inputs into a folder; and what each output's name says of its
// format. Everything here is checked before any file is processed.

#include <string>
#include <vector>

#include "tools/sound_files.h"

namespace quenlith::host {

struct FileJob {
    std::string input, output;
};

struct JobPlan {
    std::vector<FileJob> jobs;
    std::string folder;  // the folder the outputs go into; empty for one INPUT OUTPUT pair
};

// What an output's name and --format (null: none) make of its format.
struct OutputChoice {
    const NamedFormat* named = nullptr;          // --format
    const ExtensionFormat* byName = nullptr;     // the name's extension
    // The format where it is known before the input is read (--format, or
    // an extension that fixes the codec); 0 where it follows the input.
    int known = 0;
};

// The output's format as far as its name and --format tell it, and whether
// the tool can write it: false (and `error`) for an extension the table does
// not know (unless --format is given), one the linked libsndfile does not
// write, one naming another container than --format, and --bitrate or
// --quality for a format they do not tune.
bool ChooseOutput(const std::string& output, const NamedFormat* named, int bitrate, double quality,
                  OutputChoice& choice, std::string& error);

// The jobs of the positional arguments (and -o FOLDER). With a folder (the
// last argument when it is a folder or ends in '/', or -o) every input goes
// into it under its own name, with `named`'s extension when given. False
// (and `error`, a usage error) for a wrong number of files, standard input
// among several inputs, an output that is an input (also through links),
// and two outputs of one name.
bool PlanJobs(const std::vector<std::string>& positional, const std::string& outputDir, const NamedFormat* named,
              JobPlan& plan, std::string& error);

// Whether two names stand for the same existing regular file ("-" is
// standard input as the first, standard output as the second).
bool SameFile(const std::string& input, const std::string& output);

}  // namespace quenlith::host
