// The benchmark's figures, printed as a table for people and as JSON for
// tools. A figure may carry a target; the table shows PASS or MISS beside it.
#ifndef VELSTORE_BENCH_BENCH_REPORT_H_
#define VELSTORE_BENCH_BENCH_REPORT_H_

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

struct BenchTarget {
  bool strict = false;  // value < limit instead of value <= limit
  double limit = 0;
};

struct BenchFigure {
  std::string section;  // JSON object the figure goes into
  std::string key;      // its name there
  std::string label;    // its line in the table; empty: JSON only
  double value = 0;
  std::string unit;
  int precision = 1;
  std::optional<BenchTarget> target;

  bool Passed() const;
};

class BenchReport {
 public:
  // A text entry of the "run" section (machine, settings of the run).
  void AddNote(std::string key, std::string value) { notes_.emplace_back(std::move(key), std::move(value)); }
  void Add(BenchFigure figure) { figures_.push_back(std::move(figure)); }

  bool AllTargetsMet() const;
  void PrintTable(std::ostream& out) const;
  void PrintJson(std::ostream& out) const;

 private:
  std::vector<std::pair<std::string, std::string>> notes_;
  std::vector<BenchFigure> figures_;
};

#endif  // VELSTORE_BENCH_BENCH_REPORT_H_
