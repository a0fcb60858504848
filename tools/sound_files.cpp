#include "tools/sound_files.h"

#include <emmintrin.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace quenlith::host {
namespace {

// Samples written between two requests for a background flush (half a
// megabyte of 16-bit audio).
constexpr uint64_t kWritebackSamples = 256 * 1024;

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

// Integer PCM that libsndfile codes itself, sample by sample, in every one
// of these containers. Its float reads there are the integer times
// 2^-(bits-1), exactly; its float writes with clipping on are x * 2^31
// rounded to a 32-bit integer as the processor rounds (ties to even; NaN to
// the most negative), at or above full scale the largest, cut to the
// format's top bits. The reader and the writer do the same in one vectorised
// pass over a whole buffer and hand libsndfile the integers, which it stores
// with no conversion of its own (tests/tools holds this to its bytes).
bool CodesPcmItself(int format) {
    switch (format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
        case SF_FORMAT_AIFF:
        case SF_FORMAT_CAF:
        case SF_FORMAT_W64:
        case SF_FORMAT_RF64:
        case SF_FORMAT_AU:
            return true;
        default:
            return false;
    }
}

// How samples of `format` cross libsndfile: as 16-bit or 32-bit integers
// converted here, or as floats converted by libsndfile. FLAC's reads match
// the rule above too, its writes round differently.
SampleTransfer TransferFor(int format, bool writing) {
    if (!CodesPcmItself(format) && (writing || (format & SF_FORMAT_TYPEMASK) != SF_FORMAT_FLAC))
        return SampleTransfer::kFloat;
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_16:
            return SampleTransfer::kInt16;
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_PCM_32:
            return SampleTransfer::kInt32;
        default:
            return SampleTransfer::kFloat;
    }
}

void ToFloats(const int16_t* in, float* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = float(in[i]) * (1.0f / 32768.0f);
}

void ToFloats(const int32_t* in, float* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = float(in[i]) * (1.0f / 2147483648.0f);
}

// Four samples at 32-bit full scale. cvtps2dq gives the most negative value
// for whatever it cannot represent, NaN included: flipping every bit of it
// where the sample is at or above full scale gives the largest.
inline __m128i FullScale32(__m128 x) {
    const __m128 fullScale = _mm_set1_ps(2147483648.0f);
    const __m128 scaled = _mm_mul_ps(x, fullScale);
    return _mm_xor_si128(_mm_cvtps_epi32(scaled), _mm_castps_si128(_mm_cmpge_ps(scaled, fullScale)));
}

inline void Store(int32_t* out, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v); }

inline void Store(int16_t* out, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(_mm_srai_epi32(v, 16), v));
}

// The samples' top bits; the last few through a padded copy, so that every
// sample takes the one rule.
template <typename Integer>
void FromFloats(const float* in, Integer* out, std::size_t n) {
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) Store(out + i, FullScale32(_mm_loadu_ps(in + i)));
    if (i == n) return;
    float last[4] = {};
    Integer converted[4];
    std::copy(in + i, in + n, last);
    Store(converted, FullScale32(_mm_loadu_ps(last)));
    std::copy(converted, converted + (n - i), out + i);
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
    if (ownsFd_) close(fd_);
}

bool SoundFileReader::Open(const std::string& path, std::string& error) {
    const bool standardInput = path == "-";
    const std::string name = standardInput ? "standard input" : path;
    int fd = STDIN_FILENO;
    if (!standardInput) {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            error = errno == ENOENT ? "input file " + path + " does not exist"
                                    : "cannot read " + path + ": " + std::strerror(errno);
            return false;
        }
    }
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        error = "input " + name + " is a folder, not an audio file";
        if (!standardInput) close(fd);
        return false;
    }
    const bool seekable = lseek(fd, 0, SEEK_CUR) >= 0;
    info_ = SF_INFO{};
    // libsndfile never closes the descriptor: this object does.
    file_ = sf_open_fd(fd, SFM_READ, &info_, SF_FALSE);
    if (!file_) {
        // What libsndfile says of the data, e.g. "Format not recognised."
        error = "cannot read " + name + ": " + sf_strerror(nullptr);
        if (!seekable)
            error += " (it is a pipe; FLAC and some other formats can only be read from a file: name the file instead)";
        if (!standardInput) close(fd);
        return false;
    }
    fd_ = fd;
    ownsFd_ = !standardInput;
    seekable_ = seekable;
    transfer_ = TransferFor(info_.format, false);
    return true;
}

unsigned SoundFileReader::Read(float* interleaved, unsigned frames) {
    if (!file_ || !readError_.empty()) return 0;
    const std::size_t samples = std::size_t(frames) * static_cast<unsigned>(info_.channels);
    sf_count_t got = 0;
    switch (transfer_) {
        case SampleTransfer::kFloat:
            got = sf_readf_float(file_, interleaved, frames);
            break;
        case SampleTransfer::kInt16:
            if (int16s_.size() < samples) int16s_.resize(samples);
            got = sf_readf_short(file_, int16s_.data(), frames);
            if (got > 0) ToFloats(int16s_.data(), interleaved, std::size_t(got) * info_.channels);
            break;
        case SampleTransfer::kInt32:
            if (int32s_.size() < samples) int32s_.resize(samples);
            got = sf_readf_int(file_, int32s_.data(), frames);
            if (got > 0) ToFloats(int32s_.data(), interleaved, std::size_t(got) * info_.channels);
            break;
    }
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
    if (destination == "-") {
        if (isatty(STDOUT_FILENO)) {
            error = "standard output is a terminal; redirect it, or name an OUTPUT file";
            return false;
        }
        destination_ = "standard output";
        out_ = STDOUT_FILENO;
    } else {
        if (!replacement_.Begin(destination)) {
            error = "cannot create " + destination + ": " + std::strerror(errno);
            return false;
        }
        destination_ = destination;
        out_ = replacement_.Descriptor();
    }
    int target = out_;
    if (lseek(out_, 0, SEEK_CUR) < 0) {
        const char* tmp = std::getenv("TMPDIR");
        const std::string folder = tmp && *tmp ? tmp : "/tmp";
        spool_ = platform::CreateAnonymousFile(folder);
        if (spool_ < 0) {
            error = "cannot create a scratch file in " + folder + ": " + std::strerror(errno);
            Abandon();
            return false;
        }
        target = spool_;
    }
    file_ = sf_open_fd(target, SFM_WRITE, &wanted, SF_FALSE);
    if (!file_) {
        error = "cannot write " + destination_ + " as " + DescribeFormat(wanted.format) + ": " + sf_strerror(nullptr);
        Abandon();
        return false;
    }
    channels_ = static_cast<unsigned>(wanted.channels);
    transfer_ = TransferFor(wanted.format, true);
    samplesSinceWriteback_ = 0;
    // Integer formats clip at full scale instead of wrapping round.
    if (IsIntegerPcm(wanted.format)) sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return true;
}

bool SoundFileWriter::Write(const float* interleaved, unsigned frames) {
    if (!file_) return false;
    const std::size_t samples = std::size_t(frames) * channels_;
    sf_count_t written = 0;
    switch (transfer_) {
        case SampleTransfer::kFloat:
            written = sf_writef_float(file_, interleaved, frames);
            break;
        case SampleTransfer::kInt16:
            if (int16s_.size() < samples) int16s_.resize(samples);
            FromFloats(interleaved, int16s_.data(), samples);
            written = sf_writef_short(file_, int16s_.data(), frames);
            break;
        case SampleTransfer::kInt32:
            if (int32s_.size() < samples) int32s_.resize(samples);
            FromFloats(interleaved, int32s_.data(), samples);
            written = sf_writef_int(file_, int32s_.data(), frames);
            break;
    }
    if (written != static_cast<sf_count_t>(frames)) {
        writeError_ = sf_strerror(file_);
        return false;
    }
    // Writeback starts every few hundred kilobytes, while the effect keeps
    // working, instead of all of it in the final flush before the rename.
    samplesSinceWriteback_ += uint64_t(frames) * channels_;
    if (spool_ < 0 && samplesSinceWriteback_ >= kWritebackSamples) {
        replacement_.StartWriteback();
        samplesSinceWriteback_ = 0;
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
    // No sf_write_sync: the replacement's Commit flushes the finished file
    // (header included) before it is named, and a scratch file needs none.
    const int closed = sf_close(file_);
    file_ = nullptr;
    if (closed != 0) {
        error = "cannot finish " + destination_ + ": " + sf_error_number(closed);
        Abandon();
        return false;
    }
    if (spool_ >= 0) {
        bool copied = lseek(spool_, 0, SEEK_SET) == 0;
        std::vector<char> buffer(1 << 16);
        while (copied) {
            const ssize_t n = read(spool_, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                copied = n == 0;
                break;
            }
            copied = platform::WriteAll(out_, buffer.data(), static_cast<std::size_t>(n));
        }
        if (!copied) {
            error = "cannot write " + destination_ + ": " + std::strerror(errno);
            Abandon();
            return false;
        }
        close(spool_);
        spool_ = -1;
    }
    if (out_ != STDOUT_FILENO && !replacement_.Commit()) {
        error = "cannot put the finished file in place at " + replacement_.Target() + ": " + std::strerror(errno);
        Abandon();
        return false;
    }
    out_ = -1;
    return true;
}

void SoundFileWriter::Abandon() {
    if (file_) {
        sf_close(file_);
        file_ = nullptr;
    }
    if (spool_ >= 0) {
        close(spool_);
        spool_ = -1;
    }
    replacement_.Discard();
    out_ = -1;
}

}  // namespace quenlith::host
