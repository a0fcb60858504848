/*
 * Turns the command line into a CliOptions record and writes the help text, the manual page and
 * the bash completion from the same table, kOptions. A table entry holds an option's names, value
 * kind, range and texts, and a function that stores its value. ParseCommandLine looks the entry
 * up, lets ReadValue check the word and then calls that function; other words become positional,
 * and the first error stops the parse with a message. Entries that write the same field replace
 * each other, so the last one given counts. The texts print groups and options in table order, so
 * moving an entry moves it there too.
 */
#include "tools/cli_options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/sound_files.h"

namespace quenlith::host {
namespace {

// These strings are headings and also the identity of a group: Groups, HelpText and ManPage
// compare the pointers, not the letters. An entry must therefore use one of these constants; a
// literal with the same text could start a second group.
constexpr const char* kPitch = "Pitch (the last of these given counts)";
constexpr const char* kTimbre = "Timbre: the formants (the last of these given counts)";
constexpr const char* kPresets = "Presets";
constexpr const char* kOutput = "Output";
constexpr const char* kProcessing = "Processing";
constexpr const char* kOther = "Other";

// Fills both bounds of options that take no number. ReadValue and RangeText look at the bounds of
// number kinds only, so it is not a range of 0 to 0.
constexpr double kNoRange = 0;
// 1048576 samples, the upper bound that --block accepts and that the help prints.
constexpr unsigned kMaxBlock = 1u << 20;
// The shared upper bound of --jobs and --threads.
constexpr unsigned kMaxThreads = 256;

// Keeps the amount together with the option as text, for instance "--semitones 3", so a later
// message can quote what was asked for. The long name is used even when the user typed -p. Each
// call replaces the earlier amount, whatever unit that one was in.
void SetPitch(CliOptions& o, const Amount& amount, const char* option, const OptionValue& v) {
    o.pitch = GivenAmount{amount, std::string("--") + option + " " + v.text};
}

// Works like SetPitch on a field of its own, so a timbre option does not replace a pitch option.
void SetTimbre(CliOptions& o, const Amount& amount, const char* option, const OptionValue& v) {
    o.timbre = GivenAmount{amount, std::string("--") + option + " " + v.text};
}

// The table. Ranges are in the option's own unit; every pitch and timbre
// unit spans the engines' factors 0.5 ... 2 exactly.
const std::vector<OptionSpec> kOptions = {
    {"semitones", 'p', ValueKind::kNumber, "N", -12, 12, kPitch, "shift the pitch by N semitones", nullptr,
     "Fractions are fine: -2.5 is a whole tone and a quarter tone down. 12 is an octave up, -12 an octave "
     "down.",
     [](CliOptions& o, const OptionValue& v) { SetPitch(o, FromSemitones(v.number), "semitones", v); }},
    {"cents", 0, ValueKind::kNumber, "N", -1200, 1200, kPitch, "shift the pitch by N cents",
     nullptr, nullptr,
     [](CliOptions& o, const OptionValue& v) { SetPitch(o, FromCents(v.number), "cents", v); }},
    {"ratio", 0, ValueKind::kNumber, "X", 0.5, 2, kPitch, "multiply the pitch by X (1.5: a fifth up)",
     nullptr, nullptr,
     [](CliOptions& o, const OptionValue& v) { SetPitch(o, FromFactor(v.number), "ratio", v); }},
    {"pitch-percent", 0, ValueKind::kNumber, "P", 50, 200, kPitch, "the pitch as a percent of the input's",
     nullptr, "The dialog's percent label; any value between its steps is taken as it is.",
     [](CliOptions& o, const OptionValue& v) { SetPitch(o, FromPercent(v.number), "pitch-percent", v); }},
    {"pitch", 0, ValueKind::kWhole, "V", -100, 100, kPitch, "the pitch slider of the dialog", nullptr,
     "The hosts' unit: V from 0 up is a factor of 1 + V/100, below 0 one of 1 + V/200 (-100 is 50 %, 100 is "
     "200 %). It is a whole number; for the steps between, use --semitones, --cents, --ratio or "
     "--pitch-percent.",
     [](CliOptions& o, const OptionValue& v) { SetPitch(o, FromSlider(static_cast<int>(v.number)), "pitch", v); }},
    {"no-pitch", 0, ValueKind::kNone, nullptr, kNoRange, kNoRange, kPitch, "leave the pitch as it is (stage off)",
     nullptr, nullptr, [](CliOptions& o, const OptionValue&) { o.noPitch = true; }},

    {"timbre-semitones", 't', ValueKind::kNumber, "N", -12, 12, kTimbre, "move the formants by N semitones",
     nullptr,
     "Up makes a voice sound smaller and brighter, down larger and darker; with --no-pitch the pitch stays "
     "where it was.",
     [](CliOptions& o, const OptionValue& v) { SetTimbre(o, FromSemitones(v.number), "timbre-semitones", v); }},
    {"timbre-cents", 0, ValueKind::kNumber, "N", -1200, 1200, kTimbre, "move the formants by N cents", nullptr,
     nullptr,
     [](CliOptions& o, const OptionValue& v) { SetTimbre(o, FromCents(v.number), "timbre-cents", v); }},
    {"timbre-ratio", 0, ValueKind::kNumber, "X", 0.5, 2, kTimbre, "multiply the formant frequencies by X",
     nullptr, nullptr,
     [](CliOptions& o, const OptionValue& v) { SetTimbre(o, FromFactor(v.number), "timbre-ratio", v); }},
    {"timbre-percent", 0, ValueKind::kNumber, "P", 50, 200, kTimbre, "the formants as a percent", nullptr,
     nullptr,
     [](CliOptions& o, const OptionValue& v) { SetTimbre(o, FromPercent(v.number), "timbre-percent", v); }},
    {"timbre", 0, ValueKind::kWhole, "V", -100, 100, kTimbre, "the timbre slider of the dialog",
     nullptr, "The same scale as --pitch.",
     [](CliOptions& o, const OptionValue& v) {
         // The cast loses nothing: ReadValue lets only whole numbers from -100 to 100 through for
         // this entry.
         SetTimbre(o, FromSlider(static_cast<int>(v.number)), "timbre", v);
     }},
    {"no-timbre", 0, ValueKind::kNone, nullptr, kNoRange, kNoRange, kTimbre,
     "leave the formants as they are (stage off)", nullptr, nullptr,
     [](CliOptions& o, const OptionValue&) { o.noTimbre = true; }},
    {"adv", 0, ValueKind::kWhole, "N", 0, 100, kTimbre, "Advanced Tune of the formant shift",
     "25",
     "The spectrum below an anchor keeps its place while the formants above it move: at 0 the lowest fifth, "
     "the higher the value the less, at 100 only the lowest bins.",
     [](CliOptions& o, const OptionValue& v) { o.adv = static_cast<int>(v.number); }},

    {"preset", 0, ValueKind::kFile, "FILE", kNoRange, kNoRange, kPresets,
     "start from a section of the INI preset file FILE", nullptr,
     "Options given beside it change what it holds, for this run.",
     [](CliOptions& o, const OptionValue& v) { o.preset = v.text; }},
    {"section", 0, ValueKind::kSection, "NAME", kNoRange, kNoRange, kPresets,
     "the section --preset loads; alone, from the default preset file", "Quenlith",
     "Section names match regardless of case. The default preset file is under FILES.",
     [](CliOptions& o, const OptionValue& v) { o.section = v.text; }},
    {"save-preset", 0, ValueKind::kFile, "FILE", kNoRange, kNoRange, kPresets,
     "save the settings into FILE (without INPUT and OUTPUT: only that)", nullptr,
     "Presets hold slider values: a pitch or timbre between the slider's steps cannot be saved.",
     [](CliOptions& o, const OptionValue& v) { o.savePreset = v.text; }},
    {"save-section", 0, ValueKind::kSection, "NAME", kNoRange, kNoRange, kPresets,
     "the section saved (default: --section's); alone, into the default file", nullptr,
     "Without --save-preset the settings go into the default preset file, whose folder is made if missing.",
     [](CliOptions& o, const OptionValue& v) { o.saveSection = v.text; }},
    {"list-presets", 0, ValueKind::kNone, nullptr, kNoRange, kNoRange, kPresets,
     "list the sections and values of the preset files named (default: the default file)", nullptr,
     "The files are named in place of INPUT and OUTPUT.",
     [](CliOptions& o, const OptionValue&) { o.listPresets = true; }},

    {"output-dir", 'o', ValueKind::kFolder, "FOLDER", kNoRange, kNoRange, kOutput,
     "write every INPUT into FOLDER, under its own name (made if missing)", nullptr, nullptr,
     [](CliOptions& o, const OptionValue& v) { o.outputDir = v.text; }},
    {"jobs", 'j', ValueKind::kWhole, "N", 1, kMaxThreads, kOutput, "files processed at a time into a folder",
     "the processors", nullptr,
     [](CliOptions& o, const OptionValue& v) { o.jobs = static_cast<unsigned>(v.number); }},
    {"format", 0, ValueKind::kFormat, "NAME", kNoRange, kNoRange, kOutput,
     "the output format, whatever the output's name (see Formats)", nullptr,
     "An output name whose extension names another container is an error.",
     [](CliOptions& o, const OptionValue& v) { o.format = v.text; }},
    {"bitrate", 0, ValueKind::kWhole, "KBPS", 6, 2048, kOutput, "bit rate of MP3 (constant) and Opus output, kbit/s",
     "MP3 192, Opus 64 per channel",
     "MP3 takes 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256 or 320 from 32 kHz up (MPEG-1), 8 to 160 "
     "below (128 is the default there, 64 below 16 kHz); Opus 6 to 256 per channel.",
     [](CliOptions& o, const OptionValue& v) { o.bitrate = static_cast<int>(v.number); }},
    {"quality", 0, ValueKind::kNumber, "Q", 0, 10, kOutput, "quality of Ogg Vorbis output (10 best)", "6", nullptr,
     [](CliOptions& o, const OptionValue& v) { o.quality = v.number; }},

    {"block", 0, ValueKind::kWhole, "N", 1, kMaxBlock, kProcessing, "samples per ProcessStream call", "1024",
     "The output does not depend on it.",
     [](CliOptions& o, const OptionValue& v) { o.block = static_cast<unsigned>(v.number); }},
    {"threads", 0, ValueKind::kWhole, "N", 1, kMaxThreads, kProcessing,
     "worker threads per file, each running a group of its channels",
     "one per channel up to the processors; 1 into a folder",
     "The output does not depend on it.",
     [](CliOptions& o, const OptionValue& v) { o.threads = static_cast<unsigned>(v.number); }},
    {"module", 0, ValueKind::kFile, "PATH", kNoRange, kNoRange, kProcessing,
     "run the plug-in module PATH through its exported interface", nullptr,
     "Without it the effect built into quenlith runs, the same code as the module. The module's interface "
     "takes slider values only: a pitch or timbre between the slider's steps is an error with --module.",
     [](CliOptions& o, const OptionValue& v) { o.module = v.text; }},

    {"quiet", 'q', ValueKind::kNone, nullptr, kNoRange, kNoRange, kOther, "no progress, summary or notes; errors only",
     nullptr, nullptr, [](CliOptions& o, const OptionValue&) { o.quiet = true; }},
    {"info", 0, ValueKind::kNone, nullptr, kNoRange, kNoRange, kOther, "what the effect's PlugInInfo reports",
     nullptr, nullptr, [](CliOptions& o, const OptionValue&) { o.info = true; }},
    {"version", 'V', ValueKind::kNone, nullptr, kNoRange, kNoRange, kOther, "print the version", nullptr, nullptr,
     [](CliOptions& o, const OptionValue&) { o.version = true; }},
    {"help", 'h', ValueKind::kNone, nullptr, kNoRange, kNoRange, kOther, "print this help", nullptr, nullptr,
     [](CliOptions& o, const OptionValue&) { o.help = true; }},
};

// Decides whether the parser takes a word for the option, and whether the texts print a value name
// after it.
bool TakesValue(const OptionSpec& spec) { return spec.kind != ValueKind::kNone; }

// The kinds whose low and high bounds mean something; values of the other kinds are kept as text.
bool IsNumber(ValueKind kind) { return kind == ValueKind::kWhole || kind == ValueKind::kNumber; }

// A number in the table's ranges as --help prints it: 0.5, 12, 1048576.
std::string Number(double value) {
    char text[32];
    // Ten digits keep 1048576 whole, where the six of a plain %g would print 1.04858e+06; trailing
    // zeros are dropped, so 0.5 stays 0.5.
    std::snprintf(text, sizeof(text), "%.10g", value);
    return text;
}

// Gives "-12 to 12" for --semitones and an empty string for kinds without a range. Both the help
// and ReadValue's error take it from here, so they cannot disagree.
std::string RangeText(const OptionSpec& spec) {
    if (!IsNumber(spec.kind)) return std::string();
    return Number(spec.low) + " to " + Number(spec.high);
}

// The help line after the option's names: text, range, default.
std::string Summary(const OptionSpec& spec) {
    // For --block this builds "samples per ProcessStream call, 1 to 1048576 (default 1024)". No
    // full stop is added, since ManPage puts its own after it.
    std::string text = spec.help;
    if (IsNumber(spec.kind)) text += ", " + RangeText(spec);
    if (spec.defaultText) text += std::string(" (default ") + spec.defaultText + ")";
    return text;
}

std::string Names(const OptionSpec& spec) {
    // Four spaces take the place of "-p, " where an option has no letter, so the long names start
    // in the same column.
    std::string names = spec.shortName ? std::string("-") + spec.shortName + ", " : std::string("    ");
    names += std::string("--") + spec.name;
    if (TakesValue(spec)) names += std::string(" ") + spec.valueName;
    return names;
}

// Lists each group once, in the order of its first entry. Callers go through the whole table again
// for each group, so an entry placed away from its group is still printed under it.
std::vector<const char*> Groups() {
    std::vector<const char*> groups;
    for (const OptionSpec& spec : kOptions)
        if (std::find(groups.begin(), groups.end(), spec.group) == groups.end()) groups.push_back(spec.group);
    return groups;
}

// Words of `text` filled into lines of at most `width` characters after an
// indent of `indent` spaces; the first line starts where `first` leaves off.
std::string Wrap(const std::string& first, const std::string& text, std::size_t indent, std::size_t width) {
    std::string out = first;
    std::size_t column = first.size();
    std::size_t at = 0;
    // A `first` longer than the indent leaves the line in use: the text then follows after one
    // space, or starts on the next line if its first word does not fit.
    bool lineEmpty = first.size() <= indent;
    // "  -p, --semitones N" has 19 characters, so with an indent of 28 nine spaces are added and
    // the text starts in the common column.
    if (first.size() < indent) {
        out.append(indent - first.size(), ' ');
        column = indent;
    }
    while (at < text.size()) {
        // For the last word find returns npos, which min turns into the length of the text; `at`
        // then passes the end and the loop stops.
        const std::size_t end = std::min(text.find(' ', at), text.size());
        const std::string word = text.substr(at, end - at);
        at = end + 1;
        // Two spaces in a row give an empty word, so runs of spaces shrink to one.
        if (word.empty()) continue;
        // The 1 counts the space before the word. A word wider than the line is put whole on a
        // line of its own, because an empty line is not broken again; without that test the output
        // would get a blank line.
        if (!lineEmpty && column + 1 + word.size() > width) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
            lineEmpty = true;
        }
        if (!lineEmpty) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        lineEmpty = false;
    }
    // Brings back the spaces that Unbroken hid. It must come after the filling, or the items could
    // be split there; the mark is one character like the space, so the columns counted above stay
    // right.
    std::replace(out.begin(), out.end(), '\x01', ' ');
    return out + "\n";
}

// A list of "A, B C, D" whose items Wrap keeps whole on a line.
std::string Unbroken(const std::string& list) {
    std::string out;
    for (std::size_t k = 0; k < list.size(); ++k)
        out += list[k] == ' ' && (k == 0 || list[k - 1] != ',') ? '\x01' : list[k];
    return out;
}

// A number as strtod reads it, with a Unicode minus sign (as text copied
// from a web page has) taken as "-".
bool ReadNumber(std::string text, double& value) {
    // The sign is three bytes in UTF-8, hence substr(3). Only one at the very start is replaced.
    if (text.rfind("\xE2\x88\x92", 0) == 0) text = "-" + text.substr(3);
    // Both cases would get past strtod: it skips leading white space by itself, and for an empty
    // text it stops at the end with 0, which would look like a number that was read.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    // strtod sets errno on a range error but does not clear it on success, so an older error would
    // make a good number fail.
    errno = 0;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // The whole text has to be used up, so "3dB" fails at the d. "1e999" fails by errno, while
    // "inf" and "nan" are read by strtod and refused by isfinite.
    return errno == 0 && *end == '\0' && std::isfinite(value);
}

// Checks one word against the entry's kind and range and fills `value`; on false, `error` holds
// the message. `shown` is the option as it was typed, such as -p, so the message repeats the
// user's own spelling.
bool ReadValue(const OptionSpec& spec, const std::string& shown, const std::string& text, OptionValue& value,
               std::string& error) {
    // The text is stored for numbers too, since SetPitch and SetTimbre quote it as typed.
    value.text = text;
    if (IsNumber(spec.kind)) {
        double number = 0;
        const bool read = ReadNumber(text, number);
        // Judged by value and not by spelling: "3.0" and "1e1" are whole, "2.5" is not. For the
        // other number kind it is true, so only the reading and the range can fail there.
        const bool whole = spec.kind != ValueKind::kWhole || (read && number == std::floor(number));
        // Both bounds belong to the range, so -12 and 12 are accepted for --semitones.
        if (!read || !whole || number < spec.low || number > spec.high) {
            error = shown + " takes " + (spec.kind == ValueKind::kWhole ? "a whole number" : "a number") + " from " +
                    RangeText(spec) + ", not '" + text + "'";
            // The hint is for a number with a fraction, such as --pitch 2.5. --pitch 150 and
            // --pitch abc get the range alone, because another unit would not help them.
            if (read && !whole && std::string(spec.name) == "pitch")
                error += " (for steps between: --semitones, --cents, --ratio or --pitch-percent)";
            if (read && !whole && std::string(spec.name) == "timbre")
                error += " (for steps between: --timbre-semitones, --timbre-cents, --timbre-ratio or "
                         "--timbre-percent)";
            return false;
        }
        value.number = number;
    } else if (spec.kind == ValueKind::kFormat) {
        // Looking the name up here makes a misspelt format an error of the command line, reported
        // with the list of names. An empty name also ends here and not at the check below.
        if (FormatByName(text) == nullptr) {
            error = "unknown --format '" + text + "'; the names are:";
            for (const NamedFormat& f : NamedFormats()) error += std::string(" ") + f.name;
            return false;
        }
    } else if (text.empty()) {
        // Reached with --preset= or with an empty quoted word, for files, folders and sections.
        error = shown + " needs a value";
        return false;
    }
    return true;
}

// Edit distance, for "did you mean".
std::size_t Distance(const std::string& a, const std::string& b) {
    // A single row of the usual edit-distance table is enough: after step i, row[j] is the cost of
    // turning the first i letters of `a` into the first j of `b`. Inserting, deleting and
    // replacing cost 1 each, so two swapped letters cost 2, as from "ptich" to "pitch".
    std::vector<std::size_t> row(b.size() + 1);
    // From nothing to j letters takes j insertions.
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // Holds the previous row's value to the left of the current column, which the loop
        // overwrites before it is needed.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // Saved before row[j] changes, since the next column needs the old value as its
            // diagonal.
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Builds the message for an unknown long option and adds the nearest name from the table, if one
// is near enough. It only suggests: the parser does not accept the guess.
std::string Unknown(const std::string& option) {
    std::string message = "unknown option " + option;
    const auto start = option.find_first_not_of('-');
    const std::string name = start == std::string::npos ? std::string() : option.substr(start);
    const OptionSpec* best = nullptr;
    // One more than the largest distance still suggested, which is 2. As only a smaller distance
    // replaces the best, the first of equally near names in the table wins.
    std::size_t bestDistance = 3;
    for (const OptionSpec& spec : kOptions) {
        const std::string candidate = spec.name;
        // Three or more letters that begin an option's name count as distance 1, however long the
        // rest is. So --bit suggests --bitrate, which by edits alone would be 4 away; --timb
        // suggests --timbre-semitones, the first such name in the table.
        const std::size_t d = candidate.rfind(name, 0) == 0 && name.size() >= 3 ? 1 : Distance(name, candidate);
        if (d < bestDistance) bestDistance = d, best = &spec;
    }
    if (best) message += std::string("; did you mean --") + best->name + "?";
    return message;
}

// man(7) text: backslashes and hyphens escaped, a leading dot or quote kept
// from being a request.
std::string Roff(const std::string& text) {
    // Takes plain text only, since text that already holds roff escapes would have its backslashes
    // escaped again.
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    // Done after the loop, so that the backslash added here is not escaped itself. \& prints
    // nothing but keeps the dot or quote from being first on the line. Only the start of the text
    // is looked at, so a text must not contain line breaks.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
    return out;
}

std::string UpperFirst(std::string text) {
    // The cast is needed because toupper is undefined for negative values, which a plain char can
    // hold for bytes outside ASCII.
    if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

// The formats store their extension without a dot; the result reads like ".wav .flac".
std::string ExtensionsText() {
    std::string text;
    for (const ExtensionFormat& f : ExtensionFormats())
        text += std::string(text.empty() ? "" : " ") + "." + f.extension;
    return text;
}

}  // namespace

// Returns the table itself, not a copy. It is filled during start-up, so the static initializers
// of other source files must not call this.
const std::vector<OptionSpec>& OptionTable() { return kOptions; }

// Fills `options` as it goes along: on false it holds what the words before the bad one set, and
// `error` says why. Whether options fit together is not checked here, only each one by itself.
bool ParseCommandLine(int argc, const char* const* argv, CliOptions& options, std::string& error) {
    // Only the full name matches; a shortened one is an error, with a suggestion from Unknown.
    auto byLong = [](const std::string& name) -> const OptionSpec* {
        for (const OptionSpec& spec : kOptions)
            if (name == spec.name) return &spec;
        return nullptr;
    };
    // Entries without a letter hold 0, which is skipped so that it never counts as a match.
    auto byShort = [](char name) -> const OptionSpec* {
        for (const OptionSpec& spec : kOptions)
            if (spec.shortName != 0 && name == spec.shortName) return &spec;
        return nullptr;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option's value: `attached` (after "=", or after its letter)
        // where there is one, else the next word, whatever it starts with.
        auto apply = [&](const OptionSpec& spec, const std::string& shown, const std::optional<std::string>& attached) {
            OptionValue value;
            if (TakesValue(spec)) {
                std::string text;
                if (attached) {
                    // An attached value counts even when it is empty: --preset= does not take the
                    // next word but fails in ReadValue.
                    text = *attached;
                } else if (i + 1 < argc) {
                    // Moves the loop's own index, captured by reference, so the value is not read
                    // again as an option. This is how -p -3 works; it also means that -o -q names
                    // a folder "-q".
                    text = argv[++i];
                } else {
                    error = shown + " needs a value";
                    return false;
                }
                if (!ReadValue(spec, shown, text, value, error)) return false;
            } else if (attached) {
                // A switch written as --quiet=1 ends here.
                error = shown + " takes no value";
                return false;
            }
            // Runs only after ReadValue has accepted the value, so the table's functions can cast
            // and store without checks of their own.
            spec.apply(options, value);
            return true;
        };
        if (arg == "--") {
            // Everything after "--" is a file name, even if it starts with a hyphen; the first ++i
            // steps over the "--" itself.
            for (++i; i < argc; ++i) options.positional.push_back(argv[i]);
            break;
        }
        // A lone "-" has length 1 and so goes to the positional words, where it means standard
        // input or output. An empty word lands there too.
        if (arg.size() < 2 || arg[0] != '-') {
            options.positional.push_back(arg);
            continue;
        }
        if (arg[1] == '-') {
            // Split at the first "=", so a value may contain more of them: --preset=a=b gives
            // "a=b".
            const auto eq = arg.find('=');
            const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            const OptionSpec* spec = byLong(name);
            if (spec == nullptr) {
                error = Unknown("--" + name);
                return false;
            }
            // No "=" and an "=" with nothing after it must stay apart: the first lets `apply` take
            // the next word, the second is an empty value.
            const std::optional<std::string> attached =
                eq == std::string::npos ? std::nullopt : std::optional<std::string>(arg.substr(eq + 1));
            if (!apply(*spec, "--" + name, attached)) return false;
            continue;
        }
        // Short options: switches may be grouped (-qV); a value follows its
        // letter in the same word (-p3) or in the next one (-p 3, -p -3).
        for (std::size_t k = 1; k < arg.size(); ++k) {
            const OptionSpec* spec = byShort(arg[k]);
            const std::string shown = std::string("-") + arg[k];
            if (spec == nullptr) {
                error = "unknown option " + shown;
                return false;
            }
            // The rest of the word is the value only if the letter takes one and something follows
            // it. -qp3 sets quiet and then reads 3 for -p, while -p=3 hands "=3" to ReadValue,
            // which refuses it.
            const bool valued = TakesValue(*spec) && k + 1 < arg.size();
            if (!apply(*spec, shown, valued ? std::optional<std::string>(arg.substr(k + 1)) : std::nullopt))
                return false;
            // The rest of the word has been used as the value, so going on would read the 3 of -p3
            // as an option letter.
            if (TakesValue(*spec)) break;
        }
    }
    return true;
}

// `reads` and `writes` are the caller's texts on the file formats; all the rest comes from the
// tables and from the wording here. `reads` must separate its items with a comma and a space,
// since Unbroken lets a line break only there.
std::string HelpText(const std::string& reads, const std::string& writes) {
    std::string text =
        "Usage: quenlith [OPTION]... INPUT OUTPUT\n"
        "       quenlith [OPTION]... INPUT... FOLDER/      (or -o FOLDER INPUT...)\n"
        "       quenlith --list-presets [FILE]...\n"
        "       quenlith demo [FOLDER]\n"
        "Changes the pitch and the timbre (the formants) of audio files with the\n"
        "Quenlith effect: 1 to 8 channels, 8000 to 192000 Hz. The output keeps the\n"
        "input's length, sample rate and channels. - is standard input or output.\n"
        "\n"
        "Examples:\n"
        "  quenlith -p 3 in.wav up.wav                3 semitones up\n"
        "  quenlith -p -12 in.wav down.flac           an octave down, written as FLAC\n"
        "  quenlith --no-pitch -t 2 in.wav small.wav  the formants only, 2 semitones up\n"
        "  quenlith -p -2 *.wav out/                  every file into the folder out/\n"
        "  sox in.flac -t wav - | quenlith -p 3 - - | play -   through pipes\n";
    // Names stand on the left, summaries start after column 28 and lines end by column 79, so they
    // fit a terminal of 80.
    for (const char* group : Groups()) {
        text += std::string("\n") + group + ":\n";
        for (const OptionSpec& spec : kOptions)
            if (spec.group == group) text += Wrap("  " + Names(spec), Summary(spec), 28, 79);
    }
    text += "\nFormats: the output's format follows its name (out.flac: FLAC), else the\n"
            "input's (a name without extension, standard output); --format overrides it.\n";
    text += Wrap("  reads", Unbroken(reads), 10, 79);
    // Wrapped as ordinary words, without Unbroken, so a line may break at any space.
    text += Wrap("  writes", writes, 10, 79);
    text += "  --format NAME, whatever the output's name:\n";
    // Eight spaces are added and the result is cut to eight characters, which gives "flac" four
    // spaces after it. A name of eight letters or more would touch its description, so keep format
    // names shorter.
    for (const NamedFormat& f : NamedFormats())
        text += "    " + (f.name + std::string(8, ' ')).substr(0, 8) + f.description + "\n";
    text += "\nExit status: 0 done, 1 a file failed, 2 a wrong command line, 130 interrupted.\n"
            "More in the manual: man quenlith.\n";
    return text;
}

// Writes the page as man(7) source, section by section. Plain text goes through Roff; strings
// written with macros or font changes are escaped by hand and must not go through it. The options
// and format names come from the tables, while the synopsis and the running text have to be
// changed here when the behaviour changes.
std::string ManPage() {
    std::string m;
    m += ".\\\" The manual page of quenlith, made from its option table (tools/cli_options.cpp):\n"
         ".\\\" regenerate it with the build target quenlith_docs rather than editing it.\n";
    // The third field is the date; left empty, it keeps the page the same whatever day it is made.
    m += ".TH QUENLITH 1 \"\" \"Quenlith\" \"User Commands\"\n";
    m += ".SH NAME\nquenlith \\- change the pitch and the formants of audio files\n";
    m += ".SH SYNOPSIS\n"
         ".B quenlith\n[\\fIOPTION\\fR]... \\fIINPUT\\fR \\fIOUTPUT\\fR\n.br\n"
         ".B quenlith\n[\\fIOPTION\\fR]... \\fIINPUT\\fR... \\fIFOLDER\\fR/\n.br\n"
         ".B quenlith\n[\\fIOPTION\\fR]... \\fB\\-o\\fR \\fIFOLDER\\fR \\fIINPUT\\fR...\n.br\n"
         ".B quenlith \\-\\-list\\-presets\n[\\fIFILE\\fR]...\n.br\n"
         ".B quenlith\n[\\fIOPTION\\fR]... \\fB\\-\\-save\\-preset\\fR \\fIFILE\\fR\n.br\n"
         ".B quenlith demo\n[\\fIFOLDER\\fR]\n";
    m += ".SH DESCRIPTION\n" +
         Roff("quenlith runs audio files through the Quenlith effect, which moves the pitch of a voice or an "
              "instrument and, apart from it, its timbre: the formants, the resonances that make a voice sound "
              "large or small. Files of 1 to 8 channels at 8000 to 192000 Hz are read; the output has the input's "
              "length, sample rate and channel count.") +
         "\n.PP\n" +
         Roff("The pitch and the formants are each given in semitones, cents, a frequency ratio, a percent, or "
              "the slider value of the effect's dialog. The engines get the factor asked for. Where their own "
              "lengths are whole samples the factor they apply differs a little; quenlith then says once which "
              "factor is applied and how many cents it lies off (the vocoder that raises the pitch steps its "
              "analysis hop by 4 samples: +3 semitones is applied as +310.2 cents at 44.1 kHz).") +
         "\n.PP\n" +
         Roff("An INPUT of - reads standard input, an OUTPUT of - writes standard output; a pipe there gets the "
              "finished file. An output file is replaced only when it is complete: a failed or interrupted run "
              "leaves the old one as it was, and the input is never written to.") +
         "\n";
    m += ".SH OPTIONS\n";
    for (const char* group : Groups()) {
        m += ".SS " + Roff(group) + "\n";
        for (const OptionSpec& spec : kOptions) {
            // Compares pointers, as in HelpText, so both texts put an option under the same
            // heading.
            if (spec.group != group) continue;
            m += ".TP\n";
            if (spec.shortName) m += std::string("\\fB\\-") + spec.shortName + "\\fR, ";
            m += "\\fB\\-\\-" + Roff(spec.name) + "\\fR";
            if (TakesValue(spec)) m += std::string(" \\fI") + spec.valueName + "\\fR";
            // The summary starts in lower case for the help, so here it gets a capital and a full
            // stop. Help texts in the table must therefore end without one, while `details` are
            // full sentences that bring their own.
            m += "\n" + Roff(UpperFirst(Summary(spec))) + ".";
            if (spec.details) m += " " + Roff(spec.details);
            m += "\n";
        }
    }
    m += ".SH FORMATS\n" +
         Roff("The output's format follows its name: " + ExtensionsText() +
              " (those the linked libsndfile writes; quenlith --help lists them). The sample encoding is the "
              "input's where the container holds it, else 24-bit for an input of 24 bits or more and 16-bit "
              "for the rest. A name without extension, and standard output, take the input's format. --format "
              "overrides all of this:") +
         "\n";
    // Takes away the blank line between the tagged entries, so that the formats form a tight list;
    // the bare .PD after the loop brings the spacing back for the rest of the page.
    m += ".PD 0\n";
    for (const NamedFormat& f : NamedFormats()) m += ".TP\n.B " + Roff(f.name) + "\n" + Roff(f.description) + "\n";
    m += ".PD\n.PP\n" +
         Roff("An extension the tool cannot write, or one that names another container than --format, is an error "
              "before anything is processed. Lossy output has a default: MP3 192 kbit/s constant, Opus 64 kbit/s "
              "per channel, Vorbis quality 6; --bitrate and --quality change it.") +
         "\n";
    m += ".SH FOLDERS OF FILES\n" +
         Roff("With several inputs, an OUTPUT that is a folder (an existing one, or a name ending in /) or -o "
              "FOLDER, every input is written into the folder under its own name; with --format the name takes "
              "that format's extension. Several files run at a time (--jobs). Each file gets a line, the run a "
              "summary; the exit status is 1 if any file failed, whose old output is left as it was. Two outputs "
              "of the same name, or an output that is one of the inputs, stop the run before anything is "
              "processed.") +
         "\n";
    m += ".SH PRESETS\n" +
         Roff("A preset is a section of an INI file holding the effect's five values: Pitch, Timbre (slider "
              "values), Adv, PitchOn and TimbreOn. --preset and --section load one; --save-preset and "
              "--save-section save one; --list-presets shows a file's sections. A section missing from a file "
              "is an error naming the sections it has.") +
         "\n";
    m += ".SH FILES\n.TP\n.I $XDG_CONFIG_HOME/quenlith/presets.ini\n" +
         Roff("The default preset file (~/.config/quenlith/presets.ini where XDG_CONFIG_HOME is not set), used by "
              "--section, --save-section and --list-presets when no file is named.") +
         "\n";
    // The same codes are listed at the end of HelpText and are not shared, so a change has to be
    // made in both places.
    m += ".SH EXIT STATUS\n.TP\n0\ndone\n.TP\n1\na file could not be read, processed or written\n"
         ".TP\n2\nthe command line is wrong (one or two lines say why)\n.TP\n130\ninterrupted\n";
    m += ".SH EXAMPLES\n";
    // The first column is roff already, with its hyphens escaped by hand; the second is plain text
    // for Roff. One of those begins with "...", which man would take for a request without the \&
    // that Roff puts before it.
    const char* examples[][2] = {
        {"quenlith \\-p 3 voice.wav up.wav", "Three semitones up."},
        {"quenlith \\-p \\-12 voice.wav down.flac", "An octave down, written as FLAC."},
        {"quenlith \\-\\-no\\-pitch \\-t 2 voice.wav small.wav",
         "The formants two semitones up, the pitch as it was."},
        {"quenlith \\-p \\-2 \\-j 4 takes/*.wav out/", "Every take into out/, four at a time."},
        {"quenlith \\-\\-pitch \\-40 \\-\\-timbre \\-20 \\-\\-save\\-section Deep",
         "Keep a setting in the default preset file ..."},
        {"quenlith \\-\\-section Deep voice.wav deep.mp3", "... and use it again, written as MP3."},
        {"sox voice.flac \\-t wav \\- | quenlith \\-p 3 \\- \\- | play \\-", "Through pipes."},
    };
    for (const auto& e : examples) m += std::string(".TP\n.B ") + e[0] + "\n" + Roff(e[1]) + "\n";
    m += ".SH SEE ALSO\n.BR sox (1),\n.BR soxi (1),\n.BR rubberband (1),\n.BR soundstretch (1)\n";
    return m;
}

// Sorts the options by value kind into lists joined with "|", which become the patterns of the
// script's case statement on the previous word. Each of those lists needs at least one option: an
// empty one would leave a bare ")" and break the whole script.
std::string BashCompletion() {
    std::string files, folders, formats, sections, values, all;
    // Joins with "|", the separator of alternatives in a shell pattern, so -o|--output-dir matches
    // either spelling.
    auto add = [](std::string& list, const std::string& word) { list += (list.empty() ? "" : "|") + word; };
    for (const OptionSpec& spec : kOptions) {
        const std::string names =
            (spec.shortName ? std::string("-") + spec.shortName + "|" : std::string()) + "--" + spec.name;
        switch (spec.kind) {
            case ValueKind::kFile: add(files, names); break;
            case ValueKind::kFolder: add(folders, names); break;
            case ValueKind::kFormat: add(formats, names); break;
            case ValueKind::kSection: add(sections, names); break;
            // A switch takes no value, so it gets no pattern, and the word after it is completed
            // like any other.
            case ValueKind::kNone: break;
            // The number kinds: their branch returns with no candidates, so no file names are
            // offered where a number belongs.
            default: add(values, names); break;
        }
        // Separated by spaces, not "|", because this list goes to compgen -W as words.
        all += std::string(all.empty() ? "" : " ") + "--" + spec.name;
        if (spec.shortName) all += std::string(" -") + spec.shortName;
    }
    std::string formatNames;
    for (const NamedFormat& f : NamedFormats()) formatNames += std::string(formatNames.empty() ? "" : " ") + f.name;
    // For a section name the script takes the file after the last --preset before the cursor, or
    // else the default preset file, and sed picks the names out of the brackets, so "[Deep]"
    // offers Deep. A current word that starts with a hyphen gets the options, others get file
    // names, and demo is added for the first word only. The doubled backslashes are for C++; the
    // shell sees single ones.
    return "# bash completion for quenlith, made from its option table (tools/cli_options.cpp)\n"
           "_quenlith()\n"
           "{\n"
           "    local cur=${COMP_WORDS[COMP_CWORD]} prev=\n"
           "    (( COMP_CWORD > 0 )) && prev=${COMP_WORDS[COMP_CWORD-1]}\n"
           "    COMPREPLY=()\n"
           "    case $prev in\n"
           "        " + files + ")\n"
           "            mapfile -t COMPREPLY < <(compgen -f -- \"$cur\"); return ;;\n"
           "        " + folders + ")\n"
           "            mapfile -t COMPREPLY < <(compgen -d -- \"$cur\"); return ;;\n"
           "        " + formats + ")\n"
           "            mapfile -t COMPREPLY < <(compgen -W \"" + formatNames + "\" -- \"$cur\"); return ;;\n"
           "        " + sections + ")\n"
           "            local file= i\n"
           "            for (( i = 1; i + 1 < COMP_CWORD; i++ )); do\n"
           "                [[ ${COMP_WORDS[i]} == --preset ]] && file=${COMP_WORDS[i+1]}\n"
           "            done\n"
           "            [[ -z $file ]] && file=${XDG_CONFIG_HOME:-$HOME/.config}/quenlith/presets.ini\n"
           "            [[ -r $file ]] && mapfile -t COMPREPLY < <(compgen -W \"$(sed -n "
           "'s/^[[:space:]]*\\[\\([^]]*\\)\\].*/\\1/p' \"$file\")\" -- \"$cur\")\n"
           "            return ;;\n"
           "        " + values + ")\n"
           "            return ;;\n"
           "    esac\n"
           "    if [[ $cur == -* ]]; then\n"
           "        mapfile -t COMPREPLY < <(compgen -W \"" + all + "\" -- \"$cur\")\n"
           "        return\n"
           "    fi\n"
           "    mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n"
           "    if (( COMP_CWORD == 1 )); then\n"
           "        COMPREPLY+=($(compgen -W demo -- \"$cur\"))\n"
           "    fi\n"
           "}\n"
           "complete -o filenames -F _quenlith quenlith\n";
}

}  // namespace quenlith::host
