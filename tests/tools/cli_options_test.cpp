// The command line's option table: what the parser makes of command lines,
// and that --help, the manual page and the bash completion all come from
// the table as it is now.
#include "tools/cli_options.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/temp_folder.h"

using namespace quenlith::host;
using quenlith::test::ReadWholeFile;
using quenlith::test::TempFolder;

namespace {

// Runs the parser as main would and returns its verdict, with the options in `o` and the message
// in `error`. The words are taken by value because the program name is put in front of them.
bool Parse(std::vector<std::string> words, CliOptions& o, std::string& error) {
    // This has to come before the pointers are gathered: inserting moves the strings, which would
    // leave earlier c_str() pointers dangling.
    words.insert(words.begin(), "quenlith");
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());
    return ParseCommandLine(static_cast<int>(argv.size()), argv.data(), o, error);
}

// Makes one shell word of any text. Inside single quotes only the quote itself is special, so each
// one closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
    std::string q = "'";
    for (char ch : text) q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return q + "'";
}

// Output of a shell command.
std::string Capture(const TempFolder& dir, const std::string& command, int* status = nullptr) {
    // Each call overwrites the same file. Standard error goes there too, so a tool's warnings are
    // part of the returned text.
    const std::string out = (dir.Path() / ".out").string();
    const int s = std::system((command + " > " + Quote(out) + " 2>&1").c_str());
    // std::system gives a wait status here, not an exit code, so it has to be unpacked; -1 stands
    // for a shell that did not exit normally.
    if (status) *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    return ReadWholeFile(out);
}

// Whether `word` stands in a compgen -W list of the completion script.
bool InWordList(const std::string& script, const std::string& word) {
    // The word must have a space or a double quote on both sides, so that --pitch is not found
    // inside --pitch-percent.
    for (const char* before : {" ", "\""})
        for (const char* after : {" ", "\""})
            if (script.find("-W \"") != std::string::npos && script.find(before + word + after) != std::string::npos)
                return true;
    return false;
}

// Text that grotty emphasises by overstriking (x BACKSPACE x), plain.
std::string Plain(const std::string& text) {
    std::string out;
    for (char c : text) {
        // A backspace takes back the character before it, and the overstrike then adds it again:
        // N, backspace, N ends as a single N. One at the very start has nothing to remove and is
        // dropped.
        if (c == '\b') {
            if (!out.empty()) out.pop_back();
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

TEST(CliOptions, CommandLinesSetWhatTheTableSays) {
    struct Case {
        std::vector<std::string> words;
        // A plain function pointer, so the lambdas in the table cannot capture anything; each
        // judges the parsed options alone.
        bool (*check)(const CliOptions&);
    };
    const Case cases[] = {
        {{"-p", "3", "in.wav", "out.wav"},
         [](const CliOptions& o) {
             // Three semitones are 2^(3/12), about 1.1892, which lies between slider steps, so no
             // slider value is set. The recorded option has the long name although the short one
             // was typed.
             return o.pitch && std::fabs(o.pitch->amount.factor - std::exp2(0.25)) < 1e-15 && !o.pitch->amount.slider &&
                    o.pitch->option == "--semitones 3" && o.positional == std::vector<std::string>{"in.wav", "out.wav"};
         }},
        {{"-p-2.5", "a", "b"}, [](const CliOptions& o) { return o.pitch->amount.factor == std::exp2(-2.5 / 12); }},
        {{"--semitones=\xE2\x88\x92" "3", "a", "b"},  // a Unicode minus sign, as copied from a page
         [](const CliOptions& o) { return o.pitch->amount.factor == std::exp2(-0.25); }},
        {{"--pitch", "19", "--cents", "-1200"},  // the last pitch option counts
         [](const CliOptions& o) { return o.pitch->amount.factor == 0.5 && o.pitch->amount.slider == -100; }},
        {{"--cents", "-1200", "--pitch", "19"},
         [](const CliOptions& o) { return o.pitch->amount.slider == 19 && o.pitch->option == "--pitch 19"; }},
        {{"--ratio", "1.5", "-t", "-12", "--adv", "60"},
         [](const CliOptions& o) {
             // A ratio of 1.5 is exactly 150 %, slider 50. The -12 after -t is read as its value,
             // not as another option, and halves the factor.
             return o.pitch->amount.slider == 50 && o.timbre->amount.factor == 0.5 && o.adv == 60;
         }},
        {{"--timbre-percent", "118.92", "--no-pitch"},
         [](const CliOptions& o) {
             return o.timbre->amount.factor == 1.1892 && !o.timbre->amount.slider && o.noPitch && !o.noTimbre;
         }},
        {{"-qV"}, [](const CliOptions& o) { return o.quiet && o.version; }},
        {{"-j4", "-o", "out", "a", "b"},
         [](const CliOptions& o) { return o.jobs == 4 && o.outputDir == "out" && o.positional.size() == 2; }},
        {{"--format", "mp3", "--bitrate", "256", "--quality=7.5"},
         [](const CliOptions& o) { return o.format == "mp3" && o.bitrate == 256 && o.quality == 7.5; }},
        {{"--section", "Up3", "--save-section", "Up3b"},
         [](const CliOptions& o) { return o.section == "Up3" && o.saveSection == "Up3b" && o.preset.empty(); }},
        {{"--list-presets", "a.ini", "b.ini"},
         [](const CliOptions& o) { return o.listPresets && o.positional.size() == 2; }},
        {{"--", "-p", "-"},
         [](const CliOptions& o) { return !o.pitch && o.positional == std::vector<std::string>{"-p", "-"}; }},
        {{"--block", "1048576", "--threads", "256"},
         [](const CliOptions& o) { return o.block == 1048576 && o.threads == 256; }},
    };
    for (const Case& tc : cases) {
        std::string joined;
        for (const std::string& w : tc.words) joined += w + " ";
        SCOPED_TRACE(joined);
        // Fresh for each case, so nothing set by an earlier command line can satisfy a later
        // check.
        CliOptions o;
        std::string error;
        // Must be an ASSERT: several checks dereference o.pitch or o.timbre without testing them
        // first, which is only valid once the parse has succeeded.
        ASSERT_TRUE(Parse(tc.words, o, error)) << error;
        EXPECT_TRUE(tc.check(o));
    }
}

TEST(CliOptions, EveryNumberIsCheckedAgainstItsRangeInItsOwnUnit) {
    // Each number option at both ends of its range, and just beyond.
    for (const OptionSpec& spec : OptionTable()) {
        if (spec.kind != ValueKind::kWhole && spec.kind != ValueKind::kNumber) continue;
        SCOPED_TRACE(spec.name);
        // The distance that counts as just beyond the range: whole-number options need a full 1,
        // the others get 0.001, so a ratio is tried at 0.499 and 2.001.
        const double step = spec.kind == ValueKind::kWhole ? 1 : 0.001;
        for (double value : {spec.low, spec.high, spec.low - step, spec.high + step}) {
            char text[32];
            // Ten significant digits keep large limits in plain form: 1048576 would come out of %g
            // as 1.04858e+06, which is not a whole number as typed.
            std::snprintf(text, sizeof(text), "%.10g", value);
            CliOptions o;
            std::string error;
            // True for the two ends and false for the two values beyond them, so both limits are
            // inclusive.
            const bool inRange = value >= spec.low && value <= spec.high;
            EXPECT_EQ(Parse({std::string("--") + spec.name, text}, o, error), inRange) << text << ": " << error;
            if (!inRange) {
                EXPECT_NE(error.find(std::string("--") + spec.name + " takes"), std::string::npos) << error;
            }
        }
    }
    // Pitch and timbre units span the engines' factors exactly.
    for (const char* name : {"--semitones", "--cents", "--ratio", "--pitch-percent", "--pitch", "--timbre-semitones",
                             "--timbre-cents", "--timbre-ratio", "--timbre-percent", "--timbre"}) {
        SCOPED_TRACE(name);
        for (const OptionSpec& spec : OptionTable()) {
            if (std::string("--") + spec.name != name) continue;
            CliOptions low, high;
            std::string error;
            char lowText[32], highText[32];
            std::snprintf(lowText, sizeof(lowText), "%g", spec.low);
            std::snprintf(highText, sizeof(highText), "%g", spec.high);
            ASSERT_TRUE(Parse({name, lowText}, low, error));
            ASSERT_TRUE(Parse({name, highText}, high, error));
            // Each command line holds one option, so just one of pitch and timbre is set;
            // whichever it is gets compared.
            const GivenAmount& l = low.pitch ? *low.pitch : *low.timbre;
            const GivenAmount& h = high.pitch ? *high.pitch : *high.timbre;
            // Exact comparison on purpose: -12 semitones, a ratio of 0.5 and slider -100 must all
            // reach the same limit without rounding error.
            EXPECT_EQ(l.amount.factor, 0.5);
            EXPECT_EQ(h.amount.factor, 2.0);
        }
    }
}

TEST(CliOptions, WrongCommandLinesSayWhatIsWrongInOneLine) {
    struct Case {
        std::vector<std::string> words;
        // A part of the expected message, so a case may give only the piece that matters to it.
        const char* error;
    };
    const Case cases[] = {
        {{"--pitch", "18.92"}, "--pitch takes a whole number from -100 to 100, not '18.92' (for steps between: "
                               "--semitones, --cents, --ratio or --pitch-percent)"},
        {{"--timbre", "0.5"}, "(for steps between: --timbre-semitones"},
        {{"-p", "inf"}, "-p takes a number from -12 to 12, not 'inf'"},
        {{"--ratio", " 1.5"}, "--ratio takes a number from 0.5 to 2, not ' 1.5'"},
        {{"--ratio", ""}, "--ratio takes a number"},
        {{"--preset="}, "--preset needs a value"},
        {{"-p"}, "-p needs a value"},
        {{"--help=1"}, "--help takes no value"},
        {{"--pich", "3"}, "unknown option --pich; did you mean --pitch?"},
        {{"--timbre-semi", "3"}, "did you mean --timbre-semitones?"},
        {{"--zzzzzzzz"}, "unknown option --zzzzzzzz"},
        {{"-qz"}, "unknown option -z"},
        {{"--format", "wav"}, "unknown --format 'wav'; the names are: wav16 wav24"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.words[0]);
        CliOptions o;
        std::string error;
        EXPECT_FALSE(Parse(tc.words, o, error));
        EXPECT_NE(error.find(tc.error), std::string::npos) << error;
        // The message is to stay a single line, whatever the wrong input was.
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
    CliOptions o;
    std::string error;
    // The table above can only show that a text is present. A name unlike every option must also
    // get no suggestion, so its absence is checked here.
    EXPECT_FALSE(Parse({"--zzzzzzzz"}, o, error));
    EXPECT_EQ(error.find("did you mean"), std::string::npos) << error;
}

TEST(CliOptions, HelpManualAndCompletionComeFromTheTable) {
    const std::string help = HelpText("READS", "WRITES");
    const std::string man = ManPage();
    const std::string completion = BashCompletion();
    for (const OptionSpec& spec : OptionTable()) {
        SCOPED_TRACE(spec.name);
        const std::string name = std::string("--") + spec.name;
        // An option without a short name gets four spaces where others have "-p, ", which keeps
        // the long names in one column.
        EXPECT_NE(help.find("  " + std::string(spec.shortName ? std::string("-") + spec.shortName + ", " : "    ") +
                            name),
                  std::string::npos);
        std::string roff;
        // The manual page writes each hyphen as \-, so --timbre-cents is looked for as
        // \-\-timbre\-cents between the bold and roman font marks.
        for (char c : name) roff += c == '-' ? std::string("\\-") : std::string(1, c);
        EXPECT_NE(man.find("\\fB" + roff + "\\fR"), std::string::npos);
        EXPECT_TRUE(InWordList(completion, name));
        if (spec.shortName) {
            EXPECT_TRUE(InWordList(completion, std::string("-") + spec.shortName));
        }
    }
    // Every help line fits a terminal of 80 columns.
    for (std::size_t at = 0, end; at < help.size(); at = end + 1) {
        end = help.find('\n', at);
        EXPECT_LE(end - at, 79u) << help.substr(at, end - at);
    }
    // The installed copies are what the table makes now.
    EXPECT_TRUE(ReadWholeFile(QUENLITH_TOOLS_SOURCE "/quenlith.1") == man)
        << "tools/quenlith.1 is out of date: build the target quenlith_docs_update";
    // Comparing inside EXPECT_TRUE makes a mismatch print the hint below instead of two whole
    // files. Any change to the table that alters the generated text needs the copies rebuilt.
    EXPECT_TRUE(ReadWholeFile(QUENLITH_TOOLS_SOURCE "/quenlith.bash") == completion)
        << "tools/quenlith.bash is out of date: build the target quenlith_docs_update";
}

TEST(CliOptions, TheManualPageFormatsWithoutWarnings) {
    TempFolder dir;
    int status = 0;
    // Only the exit status matters here: it is 0 when the shell can find groff.
    Capture(dir, "command -v groff", &status);
    if (status != 0) GTEST_SKIP() << "no groff";
    // -z suppresses the formatted page and -ww turns on all warnings, so anything captured is a
    // complaint and the text must be empty.
    const std::string said =
        Capture(dir, "groff -man -ww -z -Tutf8 " + Quote(QUENLITH_TOOLS_SOURCE "/quenlith.1"), &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(said, "");
    const std::string text = Plain(Capture(dir, "groff -man -Tascii " + Quote(QUENLITH_TOOLS_SOURCE "/quenlith.1")));
    for (const char* part : {"NAME", "quenlith - change the pitch", "SYNOPSIS", "-p, --semitones N", "EXIT STATUS",
                             "$XDG_CONFIG_HOME/quenlith/presets.ini", "SEE ALSO"})
        EXPECT_NE(text.find(part), std::string::npos) << part;
}

TEST(CliOptions, BashCompletesOptionsFormatsSectionsAndFiles) {
    TempFolder dir;
    // Line ends are CRLF and one section name is padded with spaces: completion must offer Down
    // and Up3 without either.
    quenlith::test::WriteWholeFile(dir.FilePath("voices.ini"), "[Up3]\r\nPitch=19\r\n[ Down ]\r\nPitch=-30\r\n");
    quenlith::test::WriteWholeFile(dir.FilePath("take.wav"), "");
    // Shares its first letters with take.wav, so -o t can show that only folders are offered
    // there, while a plain operand gets both.
    std::filesystem::create_directory(dir.FilePath("takes"));
    struct Case {
        // Pasted unquoted into a bash array, so '' gives an empty last word, as when Tab is
        // pressed after a space.
        std::string words;  // the line so far; the last word is completed
        std::string expected;
    };
    const Case cases[] = {
        {"quenlith --semi", "--semitones"},
        {"quenlith --timbre-s", "--timbre-semitones"},
        {"quenlith --format fl", "flac flac24"},
        {"quenlith --preset voices.ini --section ''", "Down Up3"},
        {"quenlith --preset voices.ini --save-section U", "Up3"},
        {"quenlith -p ''", ""},
        {"quenlith -o t", "takes"},
        {"quenlith --quiet ta", "take.wav takes"},
        {"quenlith de", "demo"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.words);
        // Does what bash does on Tab: fills COMP_WORDS, points COMP_CWORD at the last word (2 for
        // "quenlith -o t") and calls the function. The replies are sorted and joined by spaces, so
        // their order does not matter. The cd lets relative file names resolve in the test folder.
        const std::string script = "cd " + Quote(dir.Path().string()) + " && source " +
                                   Quote(QUENLITH_TOOLS_SOURCE "/quenlith.bash") + " && COMP_WORDS=(" + tc.words +
                                   ") && COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 )) && _quenlith && "
                                   "printf '%s\\n' \"${COMPREPLY[@]}\" | sort | paste -sd ' '";
        int status = 0;
        // The script already contains quoted paths and is quoted again as a whole, so the outer
        // shell hands it to bash as one argument.
        const std::string out = Capture(dir, "bash -c " + Quote(script), &status);
        EXPECT_EQ(status, 0) << out;
        // With no replies printf still prints one empty line, so an empty expectation also ends in
        // a newline.
        EXPECT_EQ(out, tc.expected + "\n");
    }
}
