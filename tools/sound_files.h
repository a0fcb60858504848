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

// The output formats that --format names, e.g. "wav16" or "flac".
bool OutputFormatByName(const std::string& name, int& format);
// One line per name, for --help.
std::string OutputFormatList();
// A readable name of a libsndfile format, e.g. "WAV, 16-bit PCM".
std::string DescribeFormat(int format);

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
    bool Create(const std::string& destination, const SF_INFO& info, std::string& error);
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
