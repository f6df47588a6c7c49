// Reading a whole file into memory, with a reason when that fails.
#ifndef QUILLON_TOOL_FILE_BYTES_H_
#define QUILLON_TOOL_FILE_BYTES_H_

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quillon::tool {

// Opens `path` for reading in binary; on failure says why.
bool OpenForReading(const std::filesystem::path& path, std::ifstream& in, std::string& error);
bool ReadWholeFile(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes, std::string& error);
// Text from a file, or from standard input for "-".
bool ReadText(const std::string& pathOrDash, std::string& text, std::string& error);

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_FILE_BYTES_H_
