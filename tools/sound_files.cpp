#include "tools/sound_files.h"

#include <emmintrin.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace quenlith::host {
namespace {

// libsndfile (1.0.31 on) closes a descriptor it fails to open even when told
// to leave it open, and the caller closes it again: with other threads
// opening files, that second close can hit one of theirs. So libsndfile
// gets a duplicate of its own, which it closes with the file or on failure.
SNDFILE* OpenOnDuplicate(int fd, int mode, SF_INFO* info) {
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return nullptr;
    return sf_open_fd(own, mode, info, SF_TRUE);
}

// Samples written between two requests for a background flush (half a
// megabyte of 16-bit audio).
constexpr uint64_t kWritebackSamples = 256 * 1024;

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

// Opus: libsndfile's per-channel bit rate is 6000 + 250000 (1 - level),
// truncated to whole bits per second.
constexpr int kOpusLowest = 6, kOpusHighest = 256;  // kbit/s per channel

std::string Join(const std::vector<int>& values) {
    std::string text;
    for (int v : values) text += (text.empty() ? "" : ", ") + std::to_string(v);
    return text;
}

}  // namespace

// The compression level that gives a lossy codec the bit rate or quality
// asked for (the defaults where none is), -1 for other formats. MP3, at a
// constant bit rate: libsndfile's rate is top - level (top - bottom),
// truncated, for the range of the MPEG version the sample rate has; half a
// kbit/s more keeps the truncation off the rate below.
bool LevelFor(const SF_INFO& info, const Encoding& encoding, double& level, std::string& error) {
    const int codec = info.format & SF_FORMAT_SUBMASK;
    level = -1;
    if (codec == SF_FORMAT_MPEG_LAYER_III) {
        const unsigned rate = static_cast<unsigned>(info.samplerate);
        const std::vector<int> rates = Mp3Bitrates(rate);
        const int top = rates.back(), bottom = rates.front();
        const int kbps =
            encoding.bitrate > 0 ? encoding.bitrate : std::min(rate >= 32000 ? kMp3DefaultBitrate : 128, top);
        if (std::find(rates.begin(), rates.end(), kbps) == rates.end()) {
            error = "MP3 at " + std::to_string(rate) + " Hz has bit rates of " + Join(rates) + " kbit/s, not " +
                    std::to_string(kbps);
            return false;
        }
        level = kbps >= top ? 0.0 : (top - kbps - 0.5) / double(top - bottom);
    } else if (codec == SF_FORMAT_OPUS) {
        const int channels = std::max(info.channels, 1);
        const int kbps = encoding.bitrate > 0 ? encoding.bitrate : kOpusDefaultBitrate * channels;
        if (kbps < kOpusLowest * channels || kbps > kOpusHighest * channels) {
            error = "Opus takes " + std::to_string(kOpusLowest) + " to " + std::to_string(kOpusHighest) +
                    " kbit/s per channel: " + std::to_string(kOpusLowest * channels) + " to " +
                    std::to_string(kOpusHighest * channels) + " for " + std::to_string(channels) +
                    (channels == 1 ? " channel" : " channels") + ", not " + std::to_string(kbps);
            return false;
        }
        const double perChannel = std::floor(kbps * 1000.0 / channels);
        level = 1.0 - (perChannel - 6000.0 + 0.5) / 250000.0;
    } else if (codec == SF_FORMAT_VORBIS) {
        level = 1.0 - (encoding.quality >= 0 ? encoding.quality : kVorbisDefaultQuality) / 10.0;
    }
    return true;
}

const std::vector<NamedFormat>& NamedFormats() {
    static const std::vector<NamedFormat> formats = {
        {"wav16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "wav", "WAV, 16-bit PCM"},
        {"wav24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, "wav", "WAV, 24-bit PCM"},
        {"wav32", SF_FORMAT_WAV | SF_FORMAT_PCM_32, "wav", "WAV, 32-bit PCM"},
        {"wavf", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "wav", "WAV, 32-bit float"},
        {"wavd", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, "wav", "WAV, 64-bit float"},
        {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "flac", "FLAC, 16-bit"},
        {"flac24", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "flac", "FLAC, 24-bit"},
        {"aiff16", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, "aiff", "AIFF, 16-bit PCM"},
        {"aiff24", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, "aiff", "AIFF, 24-bit PCM"},
        {"aifff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, "aiff", "AIFF, 32-bit float"},
        {"caf16", SF_FORMAT_CAF | SF_FORMAT_PCM_16, "caf", "CAF, 16-bit PCM"},
        {"caff", SF_FORMAT_CAF | SF_FORMAT_FLOAT, "caf", "CAF, 32-bit float"},
        {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, "ogg", "Ogg Vorbis"},
        {"opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, "opus", "Ogg Opus, at 8, 12, 16, 24 or 48 kHz"},
        {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, "mp3", "MP3, 1 or 2 channels, 8 to 48 kHz"},
    };
    return formats;
}

const NamedFormat* FormatByName(const std::string& name) {
    for (const NamedFormat& f : NamedFormats())
        if (name == f.name) return &f;
    return nullptr;
}

const std::vector<ExtensionFormat>& ExtensionFormats() {
    static const std::vector<ExtensionFormat> formats = {
        {"wav", SF_FORMAT_WAV, 0},
        {"flac", SF_FORMAT_FLAC, 0},
        {"ogg", SF_FORMAT_OGG, SF_FORMAT_VORBIS},
        {"oga", SF_FORMAT_OGG, SF_FORMAT_VORBIS},
        {"opus", SF_FORMAT_OGG, SF_FORMAT_OPUS},
        {"mp3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III},
        {"aiff", SF_FORMAT_AIFF, 0},
        {"aif", SF_FORMAT_AIFF, 0},
        {"caf", SF_FORMAT_CAF, 0},
        {"au", SF_FORMAT_AU, 0},
        {"snd", SF_FORMAT_AU, 0},
        {"w64", SF_FORMAT_W64, 0},
        {"rf64", SF_FORMAT_RF64, 0},
    };
    return formats;
}

std::string ExtensionOf(const std::string& path) {
    const std::string name = path.substr(path.find_last_of('/') + 1);
    const auto dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0) return std::string();
    std::string extension = name.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

const ExtensionFormat* FormatOfExtension(const std::string& extension) {
    for (const ExtensionFormat& f : ExtensionFormats())
        if (extension == f.extension) return &f;
    return nullptr;
}

bool CanWrite(int format) {
    SF_INFO info{};
    info.format = format;
    info.channels = 1;
    info.samplerate = (format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS ? 48000 : 44100;
    return sf_format_check(&info) != 0;
}

int OutputFormatFor(const ExtensionFormat& container, int input) {
    if (container.subtype != 0) return container.major | container.subtype;
    if ((input & SF_FORMAT_TYPEMASK) == container.major) return input;
    const int encoding = input & SF_FORMAT_SUBMASK;
    switch (encoding) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_PCM_16:
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW:
            if (CanWrite(container.major | encoding)) return container.major | encoding;
            break;
        default:
            break;
    }
    const bool wide = encoding == SF_FORMAT_PCM_24 || encoding == SF_FORMAT_PCM_32 || encoding == SF_FORMAT_FLOAT ||
                      encoding == SF_FORMAT_DOUBLE;
    if (wide && CanWrite(container.major | SF_FORMAT_PCM_24)) return container.major | SF_FORMAT_PCM_24;
    return container.major | SF_FORMAT_PCM_16;
}

bool TakesBitrate(int format) {
    const int codec = format & SF_FORMAT_SUBMASK;
    return codec == SF_FORMAT_MPEG_LAYER_III || codec == SF_FORMAT_OPUS;
}

bool TakesQuality(int format) { return (format & SF_FORMAT_SUBMASK) == SF_FORMAT_VORBIS; }

std::string ReadableFormatList() {
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof(count));
    std::vector<std::string> names;
    for (int k = 0; k < count; ++k) {
        SF_FORMAT_INFO info{};
        info.format = k;
        if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof(info)) != 0 || info.name == nullptr) continue;
        if (info.format == SF_FORMAT_RAW) continue;  // it has no header to read the layout from
        std::string name = info.name;
        name = name.substr(0, name.find(" ("));
        if (info.format == SF_FORMAT_MPEG) name = "MP3";
        if (info.format == SF_FORMAT_OGG) name = "Ogg (Vorbis, Opus)";
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::string list;
    for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
    return list;
}

std::string WritableExtensionList() {
    std::string list;
    for (const ExtensionFormat& f : ExtensionFormats())
        if (CanWrite(f.major | (f.subtype != 0 ? f.subtype : SF_FORMAT_PCM_16)))
            list += std::string(list.empty() ? "" : " ") + "." + f.extension;
    return list;
}

std::vector<int> Mp3Bitrates(unsigned rate) {
    // MPEG-1 from 32 kHz up, MPEG-2 from 16 kHz, MPEG-2.5 below.
    if (rate >= 32000) return {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    if (rate >= 16000) return {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    return {8, 16, 24, 32, 40, 48, 56, 64};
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
    // This object closes `fd`; libsndfile reads through a duplicate.
    file_ = OpenOnDuplicate(fd, SFM_READ, &info_);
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

bool SoundFileWriter::Create(const std::string& destination, const SF_INFO& info, std::string& error,
                             const Encoding& encoding) {
    Abandon();
    SF_INFO wanted = info;
    wanted.frames = 0;
    const std::string shape = std::to_string(wanted.channels) + (wanted.channels == 1 ? " channel" : " channels") +
                              " at " + std::to_string(wanted.samplerate) + " Hz";
    if (!sf_format_check(&wanted)) {
        error = "cannot write " + DescribeFormat(wanted.format) + " with " + shape + "; choose another format";
        return false;
    }
    double level = -1;  // libsndfile's compression level for a lossy codec
    if (!LevelFor(wanted, encoding, level, error)) return false;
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
    file_ = OpenOnDuplicate(target, SFM_WRITE, &wanted);
    if (!file_) {
        error = "cannot write " + destination_ + " as " + DescribeFormat(wanted.format) + ": " + sf_strerror(nullptr);
        Abandon();
        return false;
    }
    if ((wanted.format & SF_FORMAT_SUBMASK) == SF_FORMAT_MPEG_LAYER_III) {
        int mode = SF_BITRATE_MODE_CONSTANT;
        sf_command(file_, SFC_SET_BITRATE_MODE, &mode, sizeof(mode));
    }
    if (level >= 0 && sf_command(file_, SFC_SET_COMPRESSION_LEVEL, &level, sizeof(level)) != SF_TRUE) {
        error = "cannot set the encoder of " + destination_ + " up: " + sf_strerror(file_);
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
