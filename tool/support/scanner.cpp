#include "tool/support/scanner.h"

#include <utility>

namespace quillon::tool {

namespace fs = std::filesystem;

const char* VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::Content: return "content";
    case Verdict::Name: return "name";
    case Verdict::Unknown: return "unknown";
    case Verdict::Unreadable: return "error";
  }
  return "error";
}

FileVerdict ClassifyExamined(const std::vector<std::unique_ptr<OpenedDataBase>>& dataBases, const LibraryString& name,
                             const ExaminedFile& examined) {
  FileVerdict verdict;
  verdict.Size = examined.FullSize;
  verdict.Hash = examined.Hash;
  if (examined.Hash) {
    for (std::size_t i = 0; i < dataBases.size(); ++i) {
      if (const auto match = dataBases[i]->FindHash(*examined.Hash)) {
        verdict.Kind = Verdict::Content;
        verdict.Tag = match->Tag;
        verdict.Package = match->Package;
        verdict.PackageReadable = match->PackageReadable;
        verdict.DataBase = i;
        return verdict;
      }
    }
  }
  for (std::size_t i = 0; i < dataBases.size(); ++i) {
    if (dataBases[i]->KnowsName(name, examined.Size)) {
      verdict.Kind = Verdict::Name;
      verdict.DataBase = i;
      return verdict;
    }
  }
  verdict.Kind = Verdict::Unknown;
  return verdict;
}

FileVerdict FileClassifier::Classify(const fs::path& path) const {
  // The hash and the size come from one open of the file, so that a file
  // that could not be read is never taken for one that is not listed.
  FileVerdict verdict;
  LibraryString libraryPath;
  ExaminedFile examined;
  if (!ToLibraryPath(path, libraryPath, verdict.Error) || !ExamineFile(path, libraryPath, examined, verdict.Error)) {
    verdict.Kind = Verdict::Unreadable;
    return verdict;
  }
  return ClassifyExamined(DataBases, libraryPath, examined);
}

FileVerdict FileClassifier::Classify(const fs::path& path, FileDigester& digester) const {
  FileVerdict verdict;
  LibraryString libraryPath;
  DigestedFile digested;
  if (!ToLibraryPath(path, libraryPath, verdict.Error) || !digester.Examine(path, digested, verdict.Error)) {
    verdict.Kind = Verdict::Unreadable;
    return verdict;
  }
  // What ExamineFile would tell: the name key takes the low 32 bits of
  // the size.
  const ExaminedFile examined{static_cast<std::uint32_t>(digested.Size), digested.Hash, digested.Size};
  verdict = ClassifyExamined(DataBases, libraryPath, examined);
  verdict.Digests = std::move(digested.Digests);
  return verdict;
}

}  // namespace quillon::tool
