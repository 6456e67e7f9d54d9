// The structure check over many small tables: a description of SMALL
// tables and one of LARGE tables (each three fields, a key, an index, five
// records), checked when every table is new, when nothing changes (every
// table compared; keys and indexes as described are left as they are) and
// when every table's text field is widened (every table altered).  A check's cost should grow with
// its tables, not with their square: the ratio LARGE / SMALL of each check
// is printed beside LARGE / SMALL itself (goal: at most 10 x for 10 times
// the tables).
//
//   build/many_tables_bench [SMALL [LARGE]]

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_util.h"
#include "platform/db/session.h"
#include "platform/engine/table.h"
#include "structure/description_format.h"
#include "structure/structure_check.h"

namespace {

using bench::Clock;
using bench::Seconds;

std::string TableName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "T%05d", i);
  return name;
}

void WriteDescription(const std::string& path, int tables, int name_size) {
  std::ofstream out(path, std::ios::binary);
  for (int i = 0; i < tables; ++i) {
    out << structure::FormatTableLine(TableName(i), "Table " + std::to_string(i)) << "\r\n"
        << "--------------------------------------------------------------\r\n"
        << structure::FormatFieldLine("ID", "Integer", "", true) << "\r\n"
        << structure::FormatFieldLine("Name", "String", std::to_string(name_size), false) << "\r\n"
        << structure::FormatFieldLine("Year", "SmallInt", "", false) << "\r\n"
        << "[Indexes]\r\nBYNAME=Name\r\n\r\n";
  }
}

void FillTables(const std::string& dir, int tables) {
  for (int i = 0; i < tables; ++i) {
    auto t = pdx::Table::Open(dir, TableName(i) + ".DB", true);
    for (int r = 1; r <= 5; ++r) {
      t->Append({pdx::Value::Int(r), pdx::Value::Str("Name " + std::to_string(r * 37 % 11)),
                 pdx::Value::Int(1900 + r)});
    }
    t->Close();
  }
}

struct Times {
  double wall = 0;
  double cpu = 0;
};

Times TimeCheck(const std::string& ini, const std::string& alias) {
  db::TSession session;
  session.SetSessionName("Main");
  bench::QuietCheckView view;
  const auto start = Clock::now();
  const double cpu = bench::CpuSecondsSoFar();
  if (!structure::StructureCheck(view, session).SyncStructure(ini, alias, false)) {
    bench::Die("no description " + ini);
  }
  return {Seconds(start), bench::CpuSecondsSoFar() - cpu};
}

struct Run {
  Times create, same, alter;
};

Run RunAt(const std::string& root, const std::string& alias, int tables) {
  const std::string dir = root + "/" + alias;
  std::filesystem::create_directories(dir);
  const std::string ini = dir + "/bookdb.ini";
  Run run;
  WriteDescription(ini, tables, 20);
  run.create = TimeCheck(ini, alias);
  FillTables(dir, tables);
  run.same = TimeCheck(ini, alias);
  WriteDescription(ini, tables, 30);
  run.alter = TimeCheck(ini, alias);
  std::filesystem::remove_all(dir);
  return run;
}

void Print(const char* what, const Times& small, const Times& large) {
  std::printf("%-26s %8.3f s %8.3f s -> %5.1f x   (processor %7.3f s %7.3f s -> %5.1f x)\n", what,
              small.wall, large.wall, large.wall / small.wall, small.cpu, large.cpu,
              large.cpu / small.cpu);
}

}  // namespace

int main(int argc, char** argv) {
  const int small = argc > 1 ? std::atoi(argv[1]) : 200;
  const int large = argc > 2 ? std::atoi(argv[2]) : 2000;
  const std::string root =
      std::filesystem::temp_directory_path() / ("pdx_many_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(root);
  const std::string conf = root + "/pdx.conf";
  std::ofstream(conf) << "[Small]\nPATH=" << root << "/Small\n[Large]\nPATH=" << root << "/Large\n";
  setenv("PDX_CONFIG", conf.c_str(), 1);

  const Run s = RunAt(root, "Small", small);
  const Run l = RunAt(root, "Large", large);
  std::printf("tables: %d and %d (%.0f x); goal: each check <= 10 x\n", small, large,
              static_cast<double>(large) / small);
  Print("check, every table new:", s.create, l.create);
  Print("check, nothing to change:", s.same, l.same);
  Print("check, every table altered:", s.alter, l.alter);
  std::filesystem::remove_all(root);
  return 0;
}
