#pragma once
// The command line of `quenlith`: one table of options (name, short name,
// kind of value, range, what it sets) from which the parser, --help, the
// manual page (tools/quenlith.1) and the bash completion
// (tools/quenlith.bash) are all made.

#include <optional>
#include <string>
#include <vector>

#include "tools/effect_units.h"

namespace quenlith::host {

// A pitch or timbre amount and the option that gave it ("--semitones 3").
struct GivenAmount {
    Amount amount;
    std::string option;
};

struct CliOptions {
    std::vector<std::string> positional;
    std::optional<GivenAmount> pitch, timbre;  // the last pitch and timbre options
    std::optional<int> adv;
    bool noPitch = false, noTimbre = false;
    std::string preset, savePreset;
    std::optional<std::string> section, saveSection;
    bool listPresets = false;
    std::string format;  // a --format name
    int bitrate = 0;     // kbit/s; 0: the codec's default
    double quality = -1;  // Vorbis; -1: the default
    std::string outputDir;
    unsigned jobs = 0;  // 0: the processors
    unsigned block = 1024;
    unsigned threads = 0;  // 0: one per channel, at most the processors (1 per file in a folder run)
    std::string module;
    bool quiet = false, info = false, help = false, version = false;
};

enum class ValueKind {
    kNone,    // a switch
    kWhole,   // a whole number within the range
    kNumber,  // any finite number within the range
    kText,
    kSection,  // a preset section's name
    kFile,
    kFolder,
    kFormat,  // a --format name
};

struct OptionValue {
    std::string text;  // as given
    double number = 0;  // for kWhole and kNumber, within the range
};

struct OptionSpec {
    const char* name;  // long name, without the dashes
    char shortName;    // 0: none
    ValueKind kind;
    const char* valueName;  // the value in --help, e.g. "N"
    double low, high;       // the range of a number
    const char* group;      // the heading it is listed under
    const char* help;       // one line; the range and default follow it
    const char* defaultText;  // e.g. "25", or nullptr
    const char* details;      // more for the manual page, or nullptr
    void (*apply)(CliOptions&, const OptionValue&);
};

const std::vector<OptionSpec>& OptionTable();

// Fills `options` from the command line; false with a one-line `error`
// when it is wrong.
bool ParseCommandLine(int argc, const char* const* argv, CliOptions& options, std::string& error);

// --help; `reads` and `writes` list the formats of the linked libsndfile.
std::string HelpText(const std::string& reads, const std::string& writes);
// The manual page, in man(7) macros, and the bash completion script.
std::string ManPage();
std::string BashCompletion();

}  // namespace quenlith::host
