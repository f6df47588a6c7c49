#include "tool/support/image_files.h"

#include "fingerprint/content_hash_of.h"

namespace quillon::tool {

bool ExamineImageFile(const ImageFile& file, ImageFileReader& reader, ImageFileFacts& facts, std::string& error) {
  LibraryString name;
  if (!ToLibraryPath(PathFromUtf8(file.Name), name, error)) return false;
  if (!reader.Open(file, error)) return false;
  const std::uint32_t size = reader.Size();
  ContentHash hash = 0;
  const bool hashed = content_hash_of::HashFileContentOfSize(reader, size, hash);
  if (!hashed && !reader.Failure().empty()) {
    error = reader.Failure();
    return false;
  }
  facts.Name = std::move(name);
  facts.Size = size;
  facts.Hash = hashed ? std::optional<ContentHash>(hash) : std::nullopt;
  return true;
}

bool RecordSearch::Open(const std::filesystem::path& path, std::string& error) {
  LibraryString libraryPath;
  if (!ToLibraryPath(path, libraryPath, error)) return false;
  if (!DataBase.Open(libraryPath.c_str())) {
    DataBase.Close();
    error = ExplainUnusableDataBase(path);
    return false;
  }
  return true;
}

std::optional<ContentMatch> RecordSearch::Find(ContentHash hash) const {
  // As OpenDataBase::FindContent: a tag written by a failed search means a
  // record whose package name could not be read.
  constexpr std::uint32_t NoTag = 0xFFFFFFFFu;
  std::uint32_t tag = NoTag;
  QuillonChar name[PackageNameCapacity];
  name[0] = 0;
  if (DataBase.FindFileRecord(hash, &tag, name, PackageNameCapacity)) {
    const LibraryString text(name);
    return ContentMatch{tag, Utf16ToUtf8(std::u16string(text.begin(), text.end())), true};
  }
  if (tag != NoTag) return ContentMatch{tag, "", false};
  return std::nullopt;
}

FileVerdict ImageFileClassifier::Classify(const ImageFile& file) const {
  FileVerdict verdict;
  ImageFileFacts facts;
  {
    const auto reader = std::make_unique<ImageFileReader>();  // its buffer is 64 KiB
    if (!ExamineImageFile(file, *reader, facts, verdict.Error)) {
      verdict.Kind = Verdict::Unreadable;
      return verdict;
    }
  }
  if (facts.Hash) {
    for (std::size_t i = 0; i < Searches.size(); ++i) {
      if (const auto match = Searches[i]->Find(*facts.Hash)) {
        verdict.Kind = Verdict::Content;
        verdict.Tag = match->Tag;
        verdict.Package = match->Package;
        verdict.PackageReadable = match->PackageReadable;
        verdict.DataBase = i;
        return verdict;
      }
    }
  }
  for (std::size_t i = 0; i < DataBases.size(); ++i) {
    if (DataBases[i]->KnowsName(facts.Name, facts.Size)) {
      verdict.Kind = Verdict::Name;
      verdict.DataBase = i;
      return verdict;
    }
  }
  verdict.Kind = Verdict::Unknown;
  return verdict;
}

}  // namespace quillon::tool
