#include "tools/sound_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace quenlith::host {
namespace {

struct NamedFormat {
    const char* name;
    int format;
};

const NamedFormat kOutputFormats[] = {
    {"wav16", SF_FORMAT_WAV | SF_FORMAT_PCM_16},    {"wav24", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
    {"wav32", SF_FORMAT_WAV | SF_FORMAT_PCM_32},    {"wavf", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
    {"wavd", SF_FORMAT_WAV | SF_FORMAT_DOUBLE},     {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
    {"flac24", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},  {"aiff16", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
    {"aiff24", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},  {"aifff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT},
    {"caf16", SF_FORMAT_CAF | SF_FORMAT_PCM_16},    {"caff", SF_FORMAT_CAF | SF_FORMAT_FLOAT},
    {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},      {"opus", SF_FORMAT_OGG | SF_FORMAT_OPUS},
};

// The name libsndfile gives a major format or a subtype.
std::string FormatInfoName(int format) {
    SF_FORMAT_INFO info{};
    info.format = format;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof(info)) != 0 || info.name == nullptr) return "?";
    return info.name;
}

bool IsIntegerPcm(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
        case SF_FORMAT_VORBIS:
        case SF_FORMAT_OPUS:
            return false;
        default:
            return true;
    }
}

}  // namespace

bool OutputFormatByName(const std::string& name, int& format) {
    for (const NamedFormat& f : kOutputFormats)
        if (name == f.name) {
            format = f.format;
            return true;
        }
    return false;
}

std::string OutputFormatList() {
    std::string out;
    for (const NamedFormat& f : kOutputFormats) {
        std::string name = f.name;
        name.resize(std::max<std::size_t>(name.size(), 8), ' ');
        out += "      " + name + " " + DescribeFormat(f.format) + "\n";
    }
    return out;
}

std::string DescribeFormat(int format) {
    return FormatInfoName(format & SF_FORMAT_TYPEMASK) + ", " + FormatInfoName(format & SF_FORMAT_SUBMASK);
}

SoundFileReader::~SoundFileReader() {
    if (file_) sf_close(file_);
}

bool SoundFileReader::Open(const std::string& path, std::string& error) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        error = "input file " + path + " does not exist";
        return false;
    }
    if (std::filesystem::is_directory(path, ec)) {
        error = "input " + path + " is a folder, not an audio file";
        return false;
    }
    info_ = SF_INFO{};
    file_ = sf_open(path.c_str(), SFM_READ, &info_);
    if (!file_) {
        error = "cannot read " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    return true;
}

unsigned SoundFileReader::Read(float* interleaved, unsigned frames) {
    if (!file_ || !readError_.empty()) return 0;
    const sf_count_t got = sf_readf_float(file_, interleaved, frames);
    if (got < static_cast<sf_count_t>(frames) && sf_error(file_) != SF_ERR_NO_ERROR)
        readError_ = sf_strerror(file_);
    return got > 0 ? static_cast<unsigned>(got) : 0;
}

SoundFileWriter::~SoundFileWriter() { Abandon(); }

bool SoundFileWriter::Create(const std::string& destination, const SF_INFO& info, std::string& error) {
    Abandon();
    SF_INFO wanted = info;
    wanted.frames = 0;
    if (!sf_format_check(&wanted)) {
        error = "cannot write " + DescribeFormat(wanted.format) + " with " + std::to_string(wanted.channels) +
                " channels at " + std::to_string(wanted.samplerate) + " Hz; choose another --format";
        return false;
    }
    namespace fs = std::filesystem;
    const fs::path target = fs::absolute(destination);
    const std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".part-XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        error = "cannot create a file in " + target.parent_path().string() + ": " + std::strerror(errno);
        return false;
    }
    temporary_ = name.data();
    // mkstemp makes the file private; give it the permissions a new file gets.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    file_ = sf_open_fd(fd, SFM_WRITE, &wanted, SF_TRUE);
    if (!file_) {
        error = "cannot write " + destination + " as " + DescribeFormat(wanted.format) + ": " + sf_strerror(nullptr);
        close(fd);
        Abandon();
        return false;
    }
    // Integer formats clip at full scale instead of wrapping round.
    if (IsIntegerPcm(wanted.format)) sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    destination_ = target.string();
    return true;
}

bool SoundFileWriter::Write(const float* interleaved, unsigned frames) {
    if (!file_) return false;
    if (sf_writef_float(file_, interleaved, frames) != static_cast<sf_count_t>(frames)) {
        writeError_ = sf_strerror(file_);
        return false;
    }
    return true;
}

bool SoundFileWriter::Commit(std::string& error) {
    if (!file_) {
        error = "no output file";
        return false;
    }
    if (!writeError_.empty()) {
        error = "cannot write " + destination_ + ": " + writeError_;
        Abandon();
        return false;
    }
    sf_write_sync(file_);
    const int closed = sf_close(file_);
    file_ = nullptr;
    if (closed != 0) {
        error = "cannot finish " + destination_ + ": " + sf_error_number(closed);
        Abandon();
        return false;
    }
    if (std::rename(temporary_.c_str(), destination_.c_str()) != 0) {
        error = "cannot rename the finished file to " + destination_ + ": " + std::strerror(errno);
        Abandon();
        return false;
    }
    temporary_.clear();
    return true;
}

void SoundFileWriter::Abandon() {
    if (file_) {
        sf_close(file_);
        file_ = nullptr;
    }
    if (!temporary_.empty()) {
        unlink(temporary_.c_str());
        temporary_.clear();
    }
}

}  // namespace quenlith::host
