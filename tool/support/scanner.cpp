#include "tool/support/scanner.h"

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

FileVerdict ClassifyExamined(const std::vector<std::unique_ptr<OpenDataBase>>& dataBases, const LibraryString& name,
                             const ExaminedFile& examined) {
  FileVerdict verdict;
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

}  // namespace quillon::tool
