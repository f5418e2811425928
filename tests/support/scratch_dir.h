// A fresh directory per test under the system's temporary directory, removed
// with everything in it at the end, and small file helpers for assertions.
#ifndef VELSTORE_TESTS_SUPPORT_SCRATCH_DIR_H_
#define VELSTORE_TESTS_SUPPORT_SCRATCH_DIR_H_

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>

class ScratchDir {
 public:
  ScratchDir() {
    static std::atomic<unsigned> sequence{0};
    std::random_device random;
    for (;;) {
      std::ostringstream name;
      name << "velstore-test-" << ::getpid() << "-" << sequence++ << "-"
           << std::hex << random();
      dir_ = std::filesystem::temp_directory_path() / name.str();
      if (std::filesystem::create_directory(dir_)) break;
    }
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // The directory with a trailing "/".
  std::string path() const { return dir_.string() + "/"; }

 private:
  std::filesystem::path dir_;
};

inline bool Exists(const std::string& path) {
  return std::filesystem::exists(path);
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// Names of the entries of a directory (files and directories alike).
inline std::set<std::string> ListDir(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Occurrences of `needle` in `text`.
inline int CountOf(const std::string& text, const std::string& needle) {
  int count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

#endif  // VELSTORE_TESTS_SUPPORT_SCRATCH_DIR_H_
