/*
 * Makes a uniquely named folder below the system temp path for each object, deletes it with its
 * contents on destruction, and reads and writes whole files as raw bytes.
 */
#include "support/temp_folder.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quenlith::test {

TempFolder::TempFolder() {
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    const auto base = std::filesystem::temp_directory_path() / "quenlith-tests";
    for (int attempt = 0; attempt < 100; ++attempt) {
        path_ = base / (std::to_string(stamp) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(base);
        // False means that the name already exists, so the next counter value is tried rather than
        // sharing a folder.
        if (std::filesystem::create_directory(path_)) return;
    }
    throw std::runtime_error("cannot create a test folder");
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

std::string ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteWholeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

}  // namespace quenlith::test
