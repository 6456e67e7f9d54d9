// Scan and append of a Paradox table: our engine against pxlib (read and
// append) and against reading the file's bytes, in the same run.
//
//   build/bench/scan_append_bench [RECORDS] [PXLIB_APPEND_RECORDS]
//
// pxlib is used here only as a yardstick; it is not part of the product.

#include <fcntl.h>
extern "C" {
#include <paradox.h>
}
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/engine/table.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// The one description of the record for both the engine and pxlib. The order must agree with
// MakeRecord, and the scans rely on ID being field 0 and Title field 1.
std::vector<pdx::FieldDef> Fields() {
  return {{"ID", pdx::FieldType::kLong, 4},
          {"Title", pdx::FieldType::kAlpha, 60},
          {"Year", pdx::FieldType::kShort, 2},
          {"Price", pdx::FieldType::kNumber, 8},
          {"Added", pdx::FieldType::kDate, 4}};
}

// The values follow from i alone, so both writers get the same records. For i = 121: ID 122,
// "Title of book number 121", year 1901, price 30.25. Quarters are exact in a double.
pdx::Record MakeRecord(int64_t i) {
  return {pdx::Value::Int(i + 1), pdx::Value::Str("Title of book number " + std::to_string(i)),
          pdx::Value::Int(1900 + i % 120), pdx::Value::Double(static_cast<double>(i % 1000) / 4),
          pdx::Value::Int(700000 + i % 30000)};
}

double EngineAppend(const std::string& dir, int64_t n) {
  auto start = Clock::now();
  pdx::Table::Create(dir, "ENGINE.DB", Fields(), 0);
  auto t = pdx::Table::Open(dir, "ENGINE.DB", true);
  for (int64_t i = 0; i < n; ++i) t->Append(MakeRecord(i));
  // Closed before the clock is read, so what closing costs counts as part of the append; so do
  // creating and opening the table.
  t->Close();
  return Seconds(start);
}

double EngineScan(const std::string& dir, int64_t* checksum) {
  auto start = Clock::now();
  auto t = pdx::Table::Open(dir, "ENGINE.DB", false);
  int64_t sum = 0;
  for (pdx::RecordId id = t->First(); id.valid(); id = t->Next(id)) {
    pdx::Record r = t->Read(id);
    // The checksum adds each ID and title length, enough to show skipped records or cut titles.
    // Two records give 1 + 22 + 2 + 22 = 47. The other fields do not enter it.
    sum += r[0].i + static_cast<int64_t>(r[1].s.size());
  }
  *checksum = sum;
  return Seconds(start);
}

// The same walk into one Record whose values keep their room, as a walk
// that reads every record (a SELECT's scan) does: no allocation per record.
double EngineScanInPlace(const std::string& dir, int64_t* checksum) {
  auto start = Clock::now();
  auto t = pdx::Table::Open(dir, "ENGINE.DB", false);
  int64_t sum = 0;
  pdx::Record r;
  for (pdx::RecordId id = t->First(); id.valid(); id = t->Next(id)) {
    t->ReadInto(id, &r);
    sum += r[0].i + static_cast<int64_t>(r[1].s.size());
  }
  *checksum = sum;
  return Seconds(start);
}

// The yardstick for the scans: the same file read in 1 MiB blocks with nothing decoded.
double RawRead(const std::string& path) {
  auto start = Clock::now();
  int fd = ::open(path.c_str(), O_RDONLY);
  std::vector<char> buf(1 << 20);
  uint64_t sum = 0;
  ssize_t r;
  while ((r = ::read(fd, buf.data(), buf.size())) > 0) sum += static_cast<uint8_t>(buf[0]);
  ::close(fd);
  // Gives sum a use, so that the compiler cannot drop the additions.
  if (sum == 42) std::puts("");
  return Seconds(start);
}

double PxlibRead(const std::string& path, int64_t* checksum) {
  auto start = Clock::now();
  pxdoc_t* doc = PX_new();
  if (PX_open_file(doc, path.c_str()) < 0) {
    std::fprintf(stderr, "pxlib cannot open %s\n", path.c_str());
    std::exit(1);
  }
  int n = PX_get_num_records(doc);
  int fields = PX_get_num_fields(doc);
  int64_t sum = 0;
  for (int i = 0; i < n; ++i) {
    pxval_t** v = PX_retrieve_record(doc, i);
    // A record pxlib cannot return adds nothing to the sum, so it shows up as a checksum warning
    // in main.
    if (v == nullptr) continue;
    sum += v[0]->value.lval + (v[1]->isnull ? 0 : v[1]->value.str.len);
    for (int k = 0; k < fields; ++k) {
      // The caller owns what pxlib returned and gives it back through the document's own free. The
      // string goes before the value that points to it, and the array of values last.
      if (v[k]->type == pxfAlpha && !v[k]->isnull) doc->free(doc, v[k]->value.str.val);
      doc->free(doc, v[k]);
    }
    doc->free(doc, v);
  }
  PX_close(doc);
  PX_delete(doc);
  *checksum = sum;
  return Seconds(start);
}

double PxlibAppend(const std::string& dir, int64_t n) {
  auto start = Clock::now();
  pxdoc_t* doc = PX_new();
  std::vector<pdx::FieldDef> defs = Fields();
  // Zeroed memory, so members not set in the loop are 0.
  auto* pf = static_cast<pxfield_t*>(std::calloc(defs.size(), sizeof(pxfield_t)));
  for (size_t k = 0; k < defs.size(); ++k) {
    pf[k].px_fname = strdup(defs[k].name.c_str());
    // Works as long as FieldType's numbers are the Paradox type codes that pxlib uses.
    pf[k].px_ftype = static_cast<char>(defs[k].type);
    pf[k].px_flen = defs[k].size;
  }
  std::string path = dir + "/PXLIB.DB";
  if (PX_create_file(doc, pf, static_cast<int>(defs.size()), path.c_str(), pxfFileTypNonIndexDB) <
      0) {
    std::fprintf(stderr, "pxlib cannot create %s\n", path.c_str());
    std::exit(1);
  }
  for (int64_t i = 0; i < n; ++i) {
    // PX_put_record takes the raw bytes of a record, so the engine's encoder prepares them; that
    // time is counted in pxlib's figure.
    std::string rec = pdx::EncodeRecord(defs, MakeRecord(i));
    PX_put_record(doc, rec.data());
  }
  PX_close(doc);
  PX_delete(doc);
  return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  int64_t n = argc > 1 ? std::atoll(argv[1]) : 1000000;
  // pxlib appends far fewer records by default than the engine, so the two appends can be compared
  // by rate but not by time.
  int64_t px_n = argc > 2 ? std::atoll(argv[2]) : 20000;
  std::string dir =
      std::filesystem::temp_directory_path() / ("pdx_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  PX_boot();

  // Comes first, because the scans, the raw read and the pxlib read all use the ENGINE.DB it
  // makes.
  double append = EngineAppend(dir, n);
  int64_t c1 = 0, c2 = 0;
  double scan = EngineScan(dir, &c1);
  int64_t c3 = 0;
  double scan_in_place = EngineScanInPlace(dir, &c3);
  double raw = RawRead(dir + "/ENGINE.DB");
  double px_read = PxlibRead(dir + "/ENGINE.DB", &c2);
  double px_append = PxlibAppend(dir, px_n);
  // Differing checksums give a warning; the figures are still printed and the exit code stays 0.
  if (c1 != c3) std::printf("warning: the scans' checksums differ\n");
  if (c1 != c2)
    std::printf("warning: checksums differ (%lld vs %lld)\n", static_cast<long long>(c1),
                static_cast<long long>(c2));

  auto rate = [](int64_t count, double s) { return static_cast<double>(count) / s; };
  uint64_t bytes = std::filesystem::file_size(dir + "/ENGINE.DB");
  std::printf("records: %lld (%.1f MB)\n", static_cast<long long>(n), bytes / 1e6);
  std::printf("engine append:  %10.0f records/s  (%.3f s)\n", rate(n, append), append);
  std::printf("pxlib append:   %10.0f records/s  (%lld records, %.3f s)\n", rate(px_n, px_append),
              static_cast<long long>(px_n), px_append);
  std::printf("engine scan:    %10.0f records/s  (%.3f s)\n", rate(n, scan), scan);
  std::printf("engine scan in place: %10.0f records/s  (%.3f s)\n", rate(n, scan_in_place),
              scan_in_place);
  std::printf("pxlib read:     %10.0f records/s  (%.3f s)\n", rate(n, px_read), px_read);
  std::printf("raw file read:  %10.0f records/s  (%.3f s)\n", rate(n, raw), raw);
  // Both sides read the same n records, so the times can be divided directly: 5 s against 0.5 s is
  // 10 x.
  std::printf("scan   / pxlib read   = %.1f x (goal >= 10)\n", px_read / scan);
  // Divides rates, as the counts differ: 1000000 records in 1 s against 20000 in 4 s is 1000000 /
  // 5000 = 200 x.
  std::printf("append / pxlib append = %.1f x (goal >= 200)\n",
              rate(n, append) / rate(px_n, px_append));
  std::printf("scan time / raw read time = %.1f\n", scan / raw);
  // Here a smaller figure is better, unlike the two ratios against pxlib.
  std::printf("scan in place time / raw read time = %.1f (goal <= 10)\n", scan_in_place / raw);
  PX_shutdown();
  std::filesystem::remove_all(dir);
  return 0;
}
