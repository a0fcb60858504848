#pragma once
// Audio files for the command-line host, through libsndfile: a reader that
// feeds a stream, and a writer that replaces its destination only when the
// file is complete. The name "-" stands for standard input or output.

#include <sndfile.h>

#include <cstdint>

#include <string>
#include <vector>

#include "platform/posix/file_replacement.h"
#include "tools/stream_runner.h"

namespace quenlith::host {

// A format --format names, e.g. "wav16" or "flac".
struct NamedFormat {
    const char* name;
    int format;              // libsndfile's major format and subtype
    const char* extension;   // what a batch run names its outputs
    const char* description; // e.g. "WAV, 16-bit PCM"
};
// Every name --format knows, whether or not the linked libsndfile writes it.
const std::vector<NamedFormat>& NamedFormats();
const NamedFormat* FormatByName(const std::string& name);

// A file name extension the tool writes by: the container, and the codec
// where the extension fixes one (0: chosen from the input, see
// OutputFormatFor).
struct ExtensionFormat {
    const char* extension;
    int major;
    int subtype;
};
const std::vector<ExtensionFormat>& ExtensionFormats();
// The lower-case extension of a path's file name without the dot; empty
// when there is none.
std::string ExtensionOf(const std::string& path);
// The format an extension names, null for one the table does not have.
const ExtensionFormat* FormatOfExtension(const std::string& extension);

// Whether the linked libsndfile writes this format (the format and
// subtype, at a sample rate the codec takes).
bool CanWrite(int format);
// The format written for an input of format `input` into a container named
// by an extension: its own codec where it fixes one; the input's format
// where the container is the input's; the input's sample encoding where the
// container holds it; else 24-bit PCM for an input of 24 bits or more
// (float too) and 16-bit PCM for the rest.
int OutputFormatFor(const ExtensionFormat& container, int input);
// Whether a subtype is a lossy codec that --bitrate or --quality tunes.
bool TakesBitrate(int format);  // MP3 and Opus
bool TakesQuality(int format);  // Vorbis

// A readable name of a libsndfile format, e.g. "WAV, 16-bit PCM".
std::string DescribeFormat(int format);
// What the linked libsndfile reads (its major formats) and what the tool
// writes (the extensions that CanWrite), for --help.
std::string ReadableFormatList();
std::string WritableExtensionList();

// Settings of a lossy encoder (unset: the defaults).
struct Encoding {
    int bitrate = 0;     // kbit/s in all: MP3 (constant bit rate) and Opus
    double quality = -1;  // Vorbis, 0 ... 10
};
// The bit rates an MP3 at `rate` Hz may have, in kbit/s.
std::vector<int> Mp3Bitrates(unsigned rate);
// The default encoder settings, for --help.
constexpr int kMp3DefaultBitrate = 192;  // 128 below 32 kHz, 64 below 16 kHz
constexpr int kOpusDefaultBitrate = 64;  // per channel
constexpr double kVorbisDefaultQuality = 6;
// False (and `error`) when `encoding` does not suit the codec at this rate
// and channel count; else the compression level for it (-1: none to set).
bool LevelFor(const SF_INFO& info, const Encoding& encoding, double& level, std::string& error);

// How samples cross libsndfile (see sound_files.cpp).
enum class SampleTransfer { kFloat, kInt16, kInt32 };

class SoundFileReader final : public FrameSource {
public:
    SoundFileReader() = default;
    ~SoundFileReader() override;
    SoundFileReader(const SoundFileReader&) = delete;
    SoundFileReader& operator=(const SoundFileReader&) = delete;

    // "-" reads standard input, which may be a pipe (for the formats that
    // libsndfile reads without seeking: WAV, AIFF, AU, Ogg).
    bool Open(const std::string& path, std::string& error);
    const SF_INFO& Info() const { return info_; }
    // Whether Info().frames is the real length (not so on a pipe).
    bool LengthKnown() const { return seekable_; }
    unsigned Read(float* interleaved, unsigned frames) override;
    // A read error met on the way (empty when the file read cleanly).
    const std::string& ReadError() const { return readError_; }

private:
    SNDFILE* file_ = nullptr;
    int fd_ = -1;  // owned unless it is standard input
    bool ownsFd_ = false;
    bool seekable_ = false;
    SF_INFO info_{};
    SampleTransfer transfer_ = SampleTransfer::kFloat;
    std::vector<int16_t> int16s_;
    std::vector<int32_t> int32s_;
    std::string readError_;
};

class SoundFileWriter final : public FrameSink {
public:
    SoundFileWriter() = default;
    // Removes the unfinished file unless Commit succeeded.
    ~SoundFileWriter() override;
    SoundFileWriter(const SoundFileWriter&) = delete;
    SoundFileWriter& operator=(const SoundFileWriter&) = delete;

    // Starts writing. A file (also through symbolic links) is written to a
    // temporary file beside its final target; a device or a FIFO, and "-"
    // (standard output), are written straight to. Where the destination
    // cannot seek (a pipe) the file is built in an unnamed scratch file and
    // copied out whole at the end, since most formats rewrite their header
    // last.
    // A lossy codec is set up by `encoding`.
    bool Create(const std::string& destination, const SF_INFO& info, std::string& error,
                const Encoding& encoding = Encoding{});
    bool Write(const float* interleaved, unsigned frames) override;
    // Finishes the file and puts it in place.
    bool Commit(std::string& error);
    // Drops the unfinished file; the destination stays as it was.
    void Abandon();

private:
    SNDFILE* file_ = nullptr;
    std::string destination_;  // as named in messages
    platform::FileReplacement replacement_;
    int out_ = -1;    // the destination's descriptor
    int spool_ = -1;  // the scratch file for a destination that cannot seek
    std::string writeError_;
    unsigned channels_ = 1;
    SampleTransfer transfer_ = SampleTransfer::kFloat;
    std::vector<int16_t> int16s_;
    std::vector<int32_t> int32s_;
    uint64_t samplesSinceWriteback_ = 0;
};

}  // namespace quenlith::host
