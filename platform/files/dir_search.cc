#include "platform/files/dir_search.h"

#include <dirent.h>
#include <sys/stat.h>

#include <vector>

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
    *dir = slash == 0 ? "/" : pattern.substr(0, slash);
    *mask = pattern.substr(slash + 1);
  }
}

// Attributes and size of the entry at `path`, following symbolic links (a
// link whose target is gone counts as a system entry).  False when the entry
// has gone.
bool ReadEntry(const std::string& path, const std::string& name, SearchRec* rec) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 && lstat(path.c_str(), &st) != 0) return false;
  int attr = 0;
  if (S_ISDIR(st.st_mode)) {
    attr |= faDirectory;
  } else if (S_ISREG(st.st_mode)) {
    attr |= faArchive;
  } else {
    attr |= faSysFile;
  }
  if (name[0] == '.' && name != "." && name != "..") attr |= faHidden;
  if ((st.st_mode & S_IWUSR) == 0) attr |= faReadOnly;
  rec->Name = name;
  rec->Attr = attr;
  rec->Size = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
  return true;
}

}  // namespace

// The names that match are taken at FindFirst, in the order the directory
// lists them; each one's attributes are read when FindNext reaches it, so that
// entries deleted during the walk (DeleteFilesByMask does) are simply passed.
struct DirSearch::Impl {
  std::string dir;
  int mask = 0;
  std::vector<std::string> names;
  size_t next = 0;
};

DirSearch::DirSearch() : impl_(std::make_unique<Impl>()) {}
DirSearch::~DirSearch() = default;

bool DirSearch::FindFirst(const std::string& pattern, int attr_mask, SearchRec* rec) {
  FindClose();
  std::string name_mask;
  SplitPattern(pattern, &impl_->dir, &name_mask);
  impl_->mask = attr_mask;
  DIR* d = opendir(impl_->dir.c_str());
  if (d == nullptr) return false;
  while (const dirent* e = readdir(d)) {
    if (MatchesMask(e->d_name, name_mask)) impl_->names.emplace_back(e->d_name);
  }
  closedir(d);
  return FindNext(rec);
}

bool DirSearch::FindNext(SearchRec* rec) {
  while (impl_->next < impl_->names.size()) {
    const std::string& name = impl_->names[impl_->next++];
    if (!ReadEntry(JoinPath(impl_->dir, name), name, rec)) continue;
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

std::string FindEntryIgnoringCase(const std::string& dir, const std::string& name) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return std::string();
  std::string folded_match;
  while (const dirent* e = readdir(d)) {
    if (name == e->d_name) {
      folded_match = name;
      break;
    }
    if (folded_match.empty() && text::SameText(name, e->d_name)) folded_match = e->d_name;
  }
  closedir(d);
  return folded_match;
}

}  // namespace files
