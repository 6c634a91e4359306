#pragma once
// Shared helpers of the Zarr reader tests: running a task to its end, and writing fixtures with the
// real zarr package of the virtual environment.
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "platform/async/runtime.hpp"

namespace vorla::zarr::test {

// Runs `task` on a strand of its own (the reader joins chunk reads there) and waits for it.
template <class T>
T run(async::Task<T> task) {
  return asio::co_spawn(async::make_strand(), std::move(task), asio::use_future).get();
}

inline std::filesystem::path source_dir() { return VORLA_SOURCE_DIR; }

inline std::filesystem::path venv_python() { return source_dir() / ".venv" / "bin" / "python"; }

// A fresh directory under the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("vorla_zarr_" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs a Python script with the virtual environment's interpreter; answers its exit status.
inline int run_python(const std::string& script, const std::filesystem::path& workdir) {
  const auto file = workdir / "writer.py";
  std::ofstream(file) << script;
  const std::string cmd = "cd '" + workdir.string() + "' && '" + venv_python().string() + "' '" + file.string() + "'";
  return std::system(cmd.c_str());
}

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace vorla::zarr::test
