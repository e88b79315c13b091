// A fresh folder under the system's temporary folder, removed with everything in it when the
// object dies; and small file helpers for tests that check bytes on disk.
#ifndef VARNOTTE_TESTS_SCRATCH_FOLDER_H
#define VARNOTTE_TESTS_SCRATCH_FOLDER_H

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <system_error>

namespace varnotte::testing {

class CScratchFolder {
  public:
    CScratchFolder() {
        std::random_device entropy;
        std::mt19937_64 random(entropy() ^
                               static_cast<unsigned long long>(
                                   std::chrono::steady_clock::now().time_since_epoch().count()));
        const std::filesystem::path temp = std::filesystem::temp_directory_path();
        for (;;) {
            path_ = temp / ("varnotte-test-" + std::to_string(random()));
            std::error_code error;
            if (std::filesystem::create_directory(path_, error)) {
                break;
            }
        }
    }
    ~CScratchFolder() {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    CScratchFolder(const CScratchFolder&) = delete;
    CScratchFolder& operator=(const CScratchFolder&) = delete;

    // The folder's path with the platform's trailing separator.
    std::string Path() const {
        return path_.string() + static_cast<char>(std::filesystem::path::preferred_separator);
    }

  private:
    std::filesystem::path path_;
};

inline std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Names of the entries of a folder; empty when it does not exist.
inline std::set<std::string> FolderEntries(const std::string& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        names.insert(it->path().filename().string());
    }
    return names;
}

inline bool IsFolder(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

} // namespace varnotte::testing

#endif // VARNOTTE_TESTS_SCRATCH_FOLDER_H
