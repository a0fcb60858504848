#pragma once
// Audio files for the command-line host, through libsndfile: a reader that
// feeds a stream, and a writer that builds its file beside the destination
// and puts it in place only when complete.

#include <sndfile.h>

#include <string>

#include "tools/stream_runner.h"

namespace quenlith::host {

// The output formats that --format names, e.g. "wav16" or "flac".
bool OutputFormatByName(const std::string& name, int& format);
// One line per name, for --help.
std::string OutputFormatList();
// A readable name of a libsndfile format, e.g. "WAV, 16-bit PCM".
std::string DescribeFormat(int format);

class SoundFileReader final : public FrameSource {
public:
    SoundFileReader() = default;
    ~SoundFileReader() override;
    SoundFileReader(const SoundFileReader&) = delete;
    SoundFileReader& operator=(const SoundFileReader&) = delete;

    bool Open(const std::string& path, std::string& error);
    const SF_INFO& Info() const { return info_; }
    unsigned Read(float* interleaved, unsigned frames) override;
    // A read error met on the way (empty when the file read cleanly).
    const std::string& ReadError() const { return readError_; }

private:
    SNDFILE* file_ = nullptr;
    SF_INFO info_{};
    std::string readError_;
};

class SoundFileWriter final : public FrameSink {
public:
    SoundFileWriter() = default;
    // Removes the unfinished file unless Commit succeeded.
    ~SoundFileWriter() override;
    SoundFileWriter(const SoundFileWriter&) = delete;
    SoundFileWriter& operator=(const SoundFileWriter&) = delete;

    // Starts writing a temporary file in the destination's folder.
    bool Create(const std::string& destination, const SF_INFO& info, std::string& error);
    bool Write(const float* interleaved, unsigned frames) override;
    // Finishes the file and renames it to the destination.
    bool Commit(std::string& error);
    // Drops the unfinished file.
    void Abandon();

private:
    SNDFILE* file_ = nullptr;
    std::string destination_;
    std::string temporary_;
    std::string writeError_;
};

}  // namespace quenlith::host
