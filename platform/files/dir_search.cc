#include "platform/files/dir_search.h"

#include <vector>

#include "platform/engine/error.h"
#include "platform/files/file_ops.h"
#include "platform/text/strings.h"

namespace files {
namespace {

// Attributes that keep an entry out of a search unless the mask asks for them.
constexpr int kSpecialAttrs = faHidden | faSysFile | faDirectory | faVolumeID;

unsigned char Fold(char c) {
  return text::UpperChar1251(static_cast<unsigned char>(c));
}

// True when the rest of a pattern can match an empty rest of a name: any
// stars, or stars, "." and at least one more star.  The dot case keeps the
// Windows habit that "name.*" and "*.*" also find names without an extension
// ("TmpBase*.*" finds "TmpBase1").
bool MatchesEmpty(std::string_view pattern) {
  const size_t p = pattern.find_first_not_of('*');
  if (p == std::string_view::npos) return true;
  return pattern[p] == '.' && p + 1 < pattern.size() &&
         pattern.find_first_not_of('*', p + 1) == std::string_view::npos;
}

// The directory part and the name pattern of a search pattern.
void SplitPattern(const std::string& pattern, std::string* dir, std::string* mask) {
  const size_t slash = pattern.rfind('/');
  if (slash == std::string::npos) {
    *dir = ".";
    *mask = pattern;
  } else {
    dir->assign(pattern, 0, slash == 0 ? 1 : slash);  // the root keeps its "/"
    *mask = pattern.substr(slash + 1);
  }
}

// Attributes and size of the entry at `path`, following symbolic links (a
// link whose target is gone counts as a system entry).  False when the entry
// has gone.
bool ReadEntry(pdx::Env* env, const std::string& path, const std::string& name, SearchRec* rec) {
  using Kind = pdx::FileInfo::Kind;
  const pdx::FileInfo info = env->GetFileInfo(path);
  if (info.kind == Kind::kNone) return false;
  int attr = 0;
  if (info.kind == Kind::kDirectory) {
    attr |= faDirectory;
  } else if (info.kind == Kind::kFile) {
    attr |= faArchive;
  } else {
    attr |= faSysFile;
  }
  if (name[0] == '.' && name != "." && name != "..") attr |= faHidden;
  if (info.read_only) attr |= faReadOnly;
  rec->Name = name;
  rec->Attr = attr;
  rec->Size = info.kind == Kind::kFile ? static_cast<int64_t>(info.size) : 0;
  return true;
}

// The names of `dir` with "." and "..", which every directory holds and a
// search finds as it would on Windows; none when it cannot be read.
std::vector<std::string> ListWithDots(pdx::Env* env, const std::string& dir) {
  std::vector<std::string> names;
  try {
    names = env->ListDir(dir);
  } catch (const pdx::EngineError&) {
    return names;  // a missing directory holds nothing to find
  }
  names.insert(names.begin(), {".", ".."});
  return names;
}

}  // namespace

// The names that match are taken at FindFirst, in the order the directory
// lists them; each one's attributes are read when FindNext reaches it, so that
// entries deleted during the walk (DeleteFilesByMask does) are simply passed.
struct DirSearch::Impl {
  pdx::Env* env;
  std::string dir;
  int mask = 0;
  std::vector<std::string> names;
  size_t next = 0;
};

DirSearch::DirSearch(pdx::Env* env) : impl_(std::make_unique<Impl>()) {
  impl_->env = env;
}
DirSearch::~DirSearch() = default;

bool DirSearch::FindFirst(const std::string& pattern, int attr_mask, SearchRec* rec) {
  FindClose();
  std::string name_mask;
  SplitPattern(pattern, &impl_->dir, &name_mask);
  impl_->mask = attr_mask;
  for (std::string& name : ListWithDots(impl_->env, impl_->dir)) {
    if (MatchesMask(name, name_mask)) impl_->names.push_back(std::move(name));
  }
  return FindNext(rec);
}

bool DirSearch::FindNext(SearchRec* rec) {
  while (impl_->next < impl_->names.size()) {
    const std::string& name = impl_->names[impl_->next++];
    if (!ReadEntry(impl_->env, JoinPath(impl_->dir, name), name, rec)) continue;
    if ((rec->Attr & kSpecialAttrs & ~impl_->mask) == 0) return true;
  }
  return false;
}

void DirSearch::FindClose() {
  impl_->names.clear();
  impl_->next = 0;
}

bool MatchesMask(const std::string& name, const std::string& pattern) {
  // Greedy walk that remembers the last "*" and lets it take one more byte
  // whenever the rest fails to match.
  size_t n = 0, p = 0;
  size_t star = std::string::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_n = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || Fold(pattern[p]) == Fold(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string::npos) {
      p = star + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  return MatchesEmpty(std::string_view(pattern).substr(p));
}

std::string FindEntryIgnoringCase(const std::string& dir, const std::string& name, pdx::Env* env) {
  std::string folded_match;
  for (const std::string& entry : ListWithDots(env, dir)) {
    if (name == entry) return name;
    if (folded_match.empty() && text::SameText(name, entry)) folded_match = entry;
  }
  return folded_match;
}

}  // namespace files
