// A real folder for a test's files, removed with its contents when the test ends.
#pragma once

#include <string>

class TempDir {
  public:
    // `name_part` goes into the folder's name (spaces welcome, to catch path quoting faults).
    explicit TempDir(const std::string& name_part = "test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder, in the system's form with its separator at the end ("\" on Windows).
    const std::string& path() const { return path_; }
    // path() + rel, the "/" of `rel` turned into the system's separator.
    std::string file(const std::string& rel) const;

    // Writes `bytes` to file(rel), making parent folders; returns the full path.
    std::string write(const std::string& rel, const std::string& bytes) const;

  private:
    std::string path_;
};

// `n` bytes that do not compress, the same for the same seed.
std::string random_bytes(size_t n, unsigned seed);

// The whole content of a file, or "" when it cannot be read.
std::string read_file_bytes(const std::string& path);

// Sets an environment variable of this process (and the programs it starts).
void set_env(const char* name, const std::string& value);
