/*
 * Turns the command line's names into a list of input and output pairs and settles what can be
 * known of each output's format before any audio is read. PlanJobs builds the pairs first, then
 * refuses outputs that would land on an input or on each other. ChooseOutput looks at one output
 * at a time and leaves the format at 0 when only the input can decide it. Both report a refusal
 * through a false result and an error text, and neither creates or changes a file.
 */
#include "tools/file_jobs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <utility>

namespace quenlith::host {
namespace fs = std::filesystem;

namespace {

// The file a command-line name stands for; "-" is standard input (as the
// input) or standard output (as the output).
bool Identify(const std::string& name, int standardFd, struct stat& st) {
    // For "-" the open descriptor is examined, so a shell redirection is traced to the file behind
    // it.
    return name == "-" ? fstat(standardFd, &st) == 0 : stat(name.c_str(), &st) == 0;
}

std::string Canonical(const std::string& name) {
    std::error_code ec;
    const fs::path path = fs::weakly_canonical(name, ec);
    // weakly_canonical also resolves names whose last parts do not exist yet, as an output's
    // usually do not. On an error the name is compared as typed.
    return ec ? name : path.string();
}

// Whether an extension's container can hold --format's: the same container,
// and the same codec where the extension fixes one (.ogg holds any Ogg codec).
bool Compatible(const ExtensionFormat& byName, int format) {
    if (byName.major != (format & SF_FORMAT_TYPEMASK)) return false;
    // A subtype of 0 means the extension leaves the codec open. An Ogg extension listed with
    // Vorbis also accepts other Ogg codecs, but one listed with another codec accepts that codec
    // alone.
    return byName.subtype == 0 || byName.subtype == (format & SF_FORMAT_SUBMASK) ||
           (byName.major == SF_FORMAT_OGG && byName.subtype == SF_FORMAT_VORBIS);
}

// "FLAC", "Ogg Opus", "MP3": the container, and the codec where it names one.
std::string ContainerName(int format) {
    switch (format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_OGG:
            return (format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS ? "Ogg Opus" : "Ogg Vorbis";
        case SF_FORMAT_MPEG:
            return "MP3";
        default: {
            const std::string described = DescribeFormat(format);
            // Keeps the text before the first space, parenthesis or comma; with none of them,
            // find_first_of gives npos and substr keeps the whole text.
            return described.substr(0, described.find_first_of(" (,"));
        }
    }
}

bool IsFolderName(const std::string& name) {
    std::error_code ec;
    // The trailing slash counts even when nothing of that name exists, which lets a command line
    // name a folder still to be created.
    return (!name.empty() && name.back() == '/') || fs::is_directory(name, ec);
}

}  // namespace

bool SameFile(const std::string& input, const std::string& output) {
    // "-" is left out here because as input and as output it means two different streams, although
    // the names are equal.
    if (input != "-" && output != "-" && Canonical(input) == Canonical(output)) return true;
    struct stat si {}, so {};
    // Device and inode find hard links and redirections such as "< a.wav > a.wav". The
    // regular-file test keeps a terminal that serves as both input and output from counting as one
    // file.
    return Identify(input, STDIN_FILENO, si) && Identify(output, STDOUT_FILENO, so) && S_ISREG(si.st_mode) &&
           si.st_dev == so.st_dev && si.st_ino == so.st_ino;
}

bool ChooseOutput(const std::string& output, const NamedFormat* named, int bitrate, double quality,
                  OutputChoice& choice, std::string& error) {
    choice = OutputChoice{};
    choice.named = named;
    const std::string shown = output == "-" ? std::string("standard output") : output;
    const std::string extension = output == "-" ? std::string() : ExtensionOf(output);
    if (!extension.empty()) {
        choice.byName = FormatOfExtension(extension);
        if (choice.byName == nullptr && named == nullptr) {
            error = "cannot tell the format of " + output + " from ." + extension + "; name it " +
                    WritableExtensionList() + ", or give --format";
            return false;
        }
        if (choice.byName != nullptr && named == nullptr &&
            !CanWrite(choice.byName->major | (choice.byName->subtype ? choice.byName->subtype : SF_FORMAT_PCM_16))) {
            // CanWrite is asked about a complete format, so 16-bit PCM fills in for an extension
            // that fixes no codec.
            error = "the libsndfile linked here does not write ." + extension + " files (" + output + ")";
            return false;
        }
    }
    if (named != nullptr) {
        if (!CanWrite(named->format)) {
            error = "the libsndfile linked here does not write --format " + std::string(named->name);
            return false;
        }
        if (choice.byName != nullptr && !Compatible(*choice.byName, named->format)) {
            error = "--format " + std::string(named->name) + " writes " + ContainerName(named->format) + ", but " +
                    output + " names " + ContainerName(choice.byName->major | choice.byName->subtype) +
                    "; choose another name or format";
            return false;
        }
        // --format wins over the extension, which by now is either compatible or unknown to the
        // table.
        choice.known = named->format;
    } else if (choice.byName != nullptr) {
        // A container that fixes no codec gets PCM: neither option tunes it.
        choice.known = choice.byName->subtype != 0 ? choice.byName->major | choice.byName->subtype
                                                   : choice.byName->major | SF_FORMAT_PCM_16;
    }
    // A bitrate of 0 means the option was not given. When known is 0 the check is put off:
    // ProcessFile repeats it once the input has settled the format.
    if (choice.known != 0 && bitrate > 0 && !TakesBitrate(choice.known)) {
        error = "--bitrate is for MP3 and Opus output; " + shown + " is " + ContainerName(choice.known) +
                (TakesQuality(choice.known) ? " (Vorbis takes --quality)" : "");
        return false;
    }
    // Quality uses a negative value for "not given", since 0 is a quality that can be asked for.
    if (choice.known != 0 && quality >= 0 && !TakesQuality(choice.known)) {
        error = "--quality is for Ogg Vorbis output; " + shown + " is " + ContainerName(choice.known) +
                (TakesBitrate(choice.known) ? " (it takes --bitrate)" : "");
        return false;
    }
    return true;
}

bool PlanJobs(const std::vector<std::string>& positional, const std::string& outputDir, const NamedFormat* named,
              JobPlan& plan, std::string& error) {
    plan = JobPlan{};
    std::vector<std::string> inputs = positional;
    if (!outputDir.empty()) {
        // With -o every positional argument is an input, even one that names a folder.
        plan.folder = outputDir;
    } else if (positional.size() >= 2 && IsFolderName(positional.back())) {
        plan.folder = positional.back();
        inputs.pop_back();
    } else if (positional.size() > 2) {
        error = "several inputs go into a folder: end the last name with / or give -o FOLDER";
        return false;
    } else if (positional.size() != 2) {
        error = positional.empty() ? "no INPUT and OUTPUT given" : "expected INPUT and OUTPUT, or INPUT... FOLDER/";
        return false;
    }
    if (plan.folder.empty()) {
        // Without a folder exactly two names are left at this point, since the branches above
        // refused any other count.
        plan.jobs.push_back({positional[0], positional[1]});
    } else {
        if (inputs.empty()) {
            error = "no INPUT given for the folder " + plan.folder;
            return false;
        }
        std::error_code ec;
        // A folder that does not exist passes; it is created only after the whole plan has been
        // accepted.
        if (fs::exists(plan.folder, ec) && !fs::is_directory(plan.folder, ec)) {
            error = plan.folder + " is not a folder";
            return false;
        }
        for (const std::string& input : inputs) {
            if (input == "-") {
                error = "standard input has no name to write it under in " + plan.folder + "; name an OUTPUT file";
                return false;
            }
            // filename() is empty for a name ending in a slash, and "." or ".." would point at a
            // folder instead of a new file in it.
            fs::path name = fs::path(input).filename();
            if (name.empty() || name == "." || name == "..") {
                error = "the input " + input + " has no file name to write it under";
                return false;
            }
            // Only the part after the last dot is exchanged, so take.one.wav becomes take.one.flac
            // when the format's extension is flac. Without --format the name, and with it the
            // extension that picks the format, stays the same.
            if (named != nullptr) name.replace_extension(named->extension);
            plan.jobs.push_back({input, (fs::path(plan.folder) / name).string()});
        }
    }

    // The inputs as files (by path and by device and inode, which also finds
    // hard links), then every output against them and against each other.
    std::map<std::string, std::string> inputPaths;
    // emplace keeps the first name when an input is listed twice; that name is the one later
    // messages show.
    std::map<std::pair<dev_t, ino_t>, std::string> inputFiles;
    for (const FileJob& job : plan.jobs) {
        if (job.input == "-") continue;
        inputPaths.emplace(Canonical(job.input), job.input);
        struct stat st {};
        if (stat(job.input.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            inputFiles.emplace(std::make_pair(st.st_dev, st.st_ino), job.input);
    }
    std::map<std::string, const FileJob*> outputPaths;
    for (const FileJob& job : plan.jobs) {
        const std::string shown = job.output == "-" ? std::string("(standard output)") : job.output;
        // A job's own pair is tested first for the plainer message, and because this test also
        // covers standard input and output, which the maps leave out.
        if (SameFile(job.input, job.output)) {
            error = "the output " + shown + " is the input file; choose another name";
            return false;
        }
        if (job.output == "-") continue;
        const std::string path = Canonical(job.output);
        std::string input;
        if (auto found = inputPaths.find(path); found != inputPaths.end()) input = found->second;
        struct stat st {};
        if (stat(job.output.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) {
                error = "the output " + job.output + " is a folder";
                return false;
            }
            // An existing output can be a hard link to an input under an unrelated path, which the
            // path lookup above cannot see.
            if (auto found = inputFiles.find({st.st_dev, st.st_ino}); found != inputFiles.end()) input = found->second;
        }
        if (!input.empty()) {
            error = "the output " + job.output + " would overwrite the input " + input + "; choose another folder";
            return false;
        }
        // Both a/x.wav and b/x.wav map to out/x.wav, and so the second is refused. The stored
        // pointers stay valid because plan.jobs no longer grows here.
        const auto [at, added] = outputPaths.emplace(path, &job);
        if (!added) {
            error = at->second->input + " and " + job.input + " would both be written to " + job.output;
            return false;
        }
    }
    return true;
}

}  // namespace quenlith::host
