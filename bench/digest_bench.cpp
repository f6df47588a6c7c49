// quillon_digest_bench: the tool's digests on one thread, each beside the
// coreutils tool that prints the same lines, on the same page-cached file.
//
//   Digest/Memory/ALG     the engine alone over 1 MiB in cache
//   Digest/File/ALG       FileDigester::Examine of the file (open, streamed
//                         reads, digest), as hash --digest ALG -j 1 reads it
//   Digest/File/ALGsum    ALGsum FILE, run as a process, on the same file
//
// The file (256 MiB unless QUILLON_DIGEST_BENCH_MIB says otherwise) is made
// in the system's directory for temporary files and removed at the end.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/generated_bytes.h"
#include "tool/support/digest.h"
#include "tool/support/library.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using quillon::tool::DigestAlgorithm;

// The file every Digest/File benchmark reads, made once and read once
// before them so that it is in the page cache.
class BenchFile {
 public:
  BenchFile() {
    const char* mib = std::getenv("QUILLON_DIGEST_BENCH_MIB");
    const std::size_t size = (mib != nullptr ? std::strtoull(mib, nullptr, 10) : 256) << 20;
    FilePath = fs::temp_directory_path() / ("quillon-digest-bench-" + std::to_string(::getpid()));
    const quillon::test::Bytes piece = quillon::test::ScrambledBytes(std::size_t{1} << 20, 11);
    std::ofstream out(FilePath, std::ios::binary);
    for (std::size_t written = 0; written < size; written += piece.size()) {
      out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
    }
    out.close();
    Size = fs::file_size(FilePath);
    std::ifstream in(FilePath, std::ios::binary);
    std::vector<char> buffer(std::size_t{1} << 20);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()))) {
    }
  }
  ~BenchFile() {
    std::error_code ignored;
    fs::remove(FilePath, ignored);
  }
  BenchFile(const BenchFile&) = delete;
  BenchFile& operator=(const BenchFile&) = delete;

  fs::path FilePath;
  std::uintmax_t Size = 0;
};

BenchFile& File() {
  static BenchFile file;
  return file;
}

void MemoryDigest(benchmark::State& state, DigestAlgorithm algorithm) {
  const quillon::test::Bytes data = quillon::test::ScrambledBytes(std::size_t{1} << 20, 3);
  quillon::tool::Digest digest;
  std::string error;
  for (auto _ : state) {
    if (!digest.Start(algorithm, error) || !digest.Update(data.data(), data.size())) {
      state.SkipWithError(error.c_str());
      return;
    }
    quillon::tool::DigestValue value;
    digest.Finish(value);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
}

void FileDigest(benchmark::State& state, DigestAlgorithm algorithm) {
  BenchFile& file = File();
  quillon::tool::FileDigester digester({algorithm});
  for (auto _ : state) {
    quillon::tool::DigestedFile digested;
    std::string error;
    if (!digester.Examine(file.FilePath, digested, error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    benchmark::DoNotOptimize(digested);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.Size));
}

// `program FILE` with its output to /dev/null, as a process of its own.
void SumTool(benchmark::State& state, const char* program) {
  BenchFile& file = File();
  const std::string path = file.FilePath.string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    char* const arguments[] = {const_cast<char*>(program), const_cast<char*>(path.c_str()), nullptr};
    pid_t child = 0;
    int status = 0;
    if (posix_spawnp(&child, program, &actions, nullptr, arguments, environ) != 0 ||
        waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError((std::string(program) + " failed").c_str());
      break;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.Size));
}

BENCHMARK_CAPTURE(MemoryDigest, sha256, DigestAlgorithm::Sha256)->Name("Digest/Memory/sha256");
BENCHMARK_CAPTURE(MemoryDigest, sha1, DigestAlgorithm::Sha1)->Name("Digest/Memory/sha1");
BENCHMARK_CAPTURE(MemoryDigest, md5, DigestAlgorithm::Md5)->Name("Digest/Memory/md5");
BENCHMARK_CAPTURE(FileDigest, sha256, DigestAlgorithm::Sha256)->Name("Digest/File/sha256")->UseRealTime();
BENCHMARK_CAPTURE(SumTool, sha256sum, "sha256sum")->Name("Digest/File/sha256sum")->UseRealTime();
BENCHMARK_CAPTURE(FileDigest, sha1, DigestAlgorithm::Sha1)->Name("Digest/File/sha1")->UseRealTime();
BENCHMARK_CAPTURE(SumTool, sha1sum, "sha1sum")->Name("Digest/File/sha1sum")->UseRealTime();
BENCHMARK_CAPTURE(FileDigest, md5, DigestAlgorithm::Md5)->Name("Digest/File/md5")->UseRealTime();
BENCHMARK_CAPTURE(SumTool, md5sum, "md5sum")->Name("Digest/File/md5sum")->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
