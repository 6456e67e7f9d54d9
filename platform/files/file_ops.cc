#include "platform/files/file_ops.h"

#include <memory>

#include "platform/engine/error.h"
#include "platform/files/dir_search.h"

namespace files {
namespace {

using pdx::FileInfo;

constexpr size_t kCopyChunk = size_t{1} << 20;

bool SameFile(const FileInfo& a, const FileInfo& b) {
  return a.inode != 0 && a.device == b.device && a.inode == b.inode;
}

// Reads the source from its start and writes what it read to the target,
// until the source ends.
void CopyByReading(pdx::File& in, pdx::File& out) {
  std::string buf(kCopyChunk, '\0');
  for (uint64_t at = 0;;) {
    size_t got;
    try {
      got = in.Read(at, buf.size(), buf.data());
    } catch (const pdx::EngineError&) {
      throw EReadError("Stream read error");
    }
    if (got == 0) return;
    try {
      out.Write(at, std::string_view(buf.data(), got));
    } catch (const pdx::EngineError&) {
      throw EWriteError("Stream write error");
    }
    at += got;
  }
}

}  // namespace

bool FileExists(const std::string& path, pdx::Env* env) {
  return env->FileExists(path);
}

bool DirectoryExists(const std::string& path, pdx::Env* env) {
  return env->DirectoryExists(path);
}

bool CreateDir(const std::string& path, pdx::Env* env) {
  try {
    env->CreateDir(path);
    return true;
  } catch (const pdx::EngineError&) {
    return false;  // the answer this function gives: it could not
  }
}

void CopyFile(const std::string& source, const std::string& target, pdx::Env* env) {
  const FileInfo source_info = env->GetFileInfo(source);
  if (source_info.kind != FileInfo::Kind::kFile) throw EFOpenError("Cannot open file " + source);
  std::unique_ptr<pdx::File> in;
  try {
    in = env->Open(source, pdx::OpenMode::kRead);
  } catch (const pdx::EngineError&) {
    throw EFOpenError("Cannot open file " + source);
  }
  // The engine's own locks, as one of its readers that must see no write:
  // a writer or a restructure in any program refuses the copy, and none can
  // start while it runs.  The locks go with the file when the copy ends.
  if (!in->TryLock(pdx::kStructureLockByte, false) || !in->TryLock(pdx::kWriteLockByte, false)) {
    throw EFOpenError("Cannot open file " + source +
                      ": the file is busy (another program is writing it)");
  }

  // The mode bits are checked, not left to open(): run as root, open() would
  // write over a read-only file.  Copying a file onto itself would truncate
  // it before it is read, so that too cannot be created.
  const FileInfo target_info = env->GetFileInfo(target);
  if (target_info.kind != FileInfo::Kind::kNone &&
      (target_info.read_only || SameFile(target_info, source_info))) {
    throw EFCreateError("Cannot create file " + target);
  }
  std::unique_ptr<pdx::File> out;
  try {
    out = env->Open(target, pdx::OpenMode::kCreate);
  } catch (const pdx::EngineError&) {
    throw EFCreateError("Cannot create file " + target);
  }
  bool in_kernel;
  try {
    in_kernel = env->CopyContents(*in, *out);
  } catch (const pdx::EngineError&) {
    throw EWriteError("Stream write error");
  }
  if (!in_kernel) CopyByReading(*in, *out);
  // A write error the system held back (a file server's) shows up here.
  try {
    out->Sync();
  } catch (const pdx::EngineError&) {
    throw EWriteError("Stream write error");
  }
}

void LinkOrCopyFile(const std::string& source, const std::string& target, pdx::Env* env) {
  const FileInfo source_info = env->GetFileInfo(source);
  if (source_info.kind != FileInfo::Kind::kFile || source_info.symlink) {
    CopyFile(source, target, env);  // raises what a copy would
    return;
  }
  const FileInfo target_info = env->GetFileInfo(target);
  // A symbolic link in the target's place is replaced, whatever it leads to.
  const bool target_there = target_info.kind != FileInfo::Kind::kNone || target_info.symlink;
  try {
    if (target_there) {
      if (!target_info.symlink) {
        if (SameFile(target_info, source_info)) return;
        if (target_info.kind == FileInfo::Kind::kDirectory || target_info.read_only) {
          throw EFCreateError("Cannot create file " + target);
        }
      }
      // The new name is made beside the target and renamed over it, so that
      // the target is at every moment the old file or the new one.
      const std::string temp = target + ".~ln";
      env->Remove(temp);
      if (env->Link(source, temp)) {
        try {
          env->Rename(temp, target);
          return;
        } catch (const pdx::EngineError&) {
          env->Remove(temp);
          throw;
        }
      }
    } else if (env->Link(source, target)) {
      return;
    }
  } catch (const pdx::EngineError&) {
    // No second name could be made: the copy below makes the target or
    // raises the error that says why it cannot.
  }
  CopyFile(source, target, env);
}

bool DeleteFilesByMask(const std::string& mask, pdx::Env* env) {
  const size_t slash = mask.rfind('/');
  const std::string dir =
      slash == std::string::npos ? std::string() : mask.substr(0, slash == 0 ? 1 : slash);
  DirSearch search(env);
  SearchRec rec;
  for (bool found = search.FindFirst(mask, faAnyFile, &rec); found; found = search.FindNext(&rec)) {
    if (rec.Name[0] == '.' || (rec.Attr & (faDirectory | faVolumeID)) != 0) continue;
    try {
      env->Remove(JoinPath(dir, rec.Name));
    } catch (const pdx::EngineError&) {
      return false;  // the first deletion that fails stops the walk
    }
  }
  return true;
}

}  // namespace files
