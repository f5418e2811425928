/*
 * Formats the collected notes and figures as an aligned text table and as JSON, both in the order
 * the figures were added. A figure passes when it has no target, or when its finite value meets
 * the limit with < or <=. AllTargetsMet requires that of every figure, whether or not it has a
 * label. Non-finite values print as null, so a failed measurement still gives valid JSON and
 * counts as a miss.
 */
#include "bench/bench_report.h"

#include <cmath>
#include <cstdio>
#include <iomanip>
#include <sstream>

namespace {

std::string Number(double value, int precision) {
  if (!std::isfinite(value)) return "null";
  std::ostringstream out;
  out << std::fixed << std::setprecision(precision) << value;
  return out.str();
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// JSON keeps two more digits than the table; counts stay whole.
int JsonPrecision(int precision) { return precision == 0 ? 0 : precision + 2; }

std::string Padded(std::string text, std::size_t width) {
  // Pads with blanks but never truncates, so a longer text pushes the following columns to the
  // right.
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

}  // namespace

bool BenchFigure::Passed() const {
  if (!target) return true;
  // NaN or infinity fails every target, so a missing measurement is reported as a miss.
  if (!std::isfinite(value)) return false;
  return target->strict ? value < target->limit : value <= target->limit;
}

bool BenchReport::AllTargetsMet() const {
  for (const BenchFigure& figure : figures_) {
    if (!figure.Passed()) return false;
  }
  return true;
}

void BenchReport::PrintTable(std::ostream& out) const {
  for (const auto& [key, value] : notes_) out << Padded(key, 18) << value << "\n";
  out << "\n" << Padded("figure", 44) << Padded("value", 18) << Padded("target", 16) << "result\n";
  std::string section;
  for (const BenchFigure& figure : figures_) {
    // Figures without a label appear only in the JSON.
    if (figure.label.empty()) continue;
    // A header is printed whenever the section differs from the last printed one, so a section
    // whose figures are not added together gets its header again.
    if (figure.section != section) {
      section = figure.section;
      out << "[" << section << "]\n";
    }
    out << "  " << Padded(figure.label, 42)
        << Padded(Number(figure.value, figure.precision) + " " + figure.unit, 18);
    if (figure.target) {
      out << Padded(std::string(figure.target->strict ? "< " : "<= ") +
                        Number(figure.target->limit, figure.precision) + " " + figure.unit,
                    16)
          << (figure.Passed() ? "PASS" : "MISS");
    }
    out << "\n";
  }
  out << "\nall targets met: " << (AllTargetsMet() ? "yes" : "no") << "\n";
}

void BenchReport::PrintJson(std::ostream& out) const {
  out << "{\n  \"run\": {";
  for (std::size_t i = 0; i < notes_.size(); ++i) {
    out << (i == 0 ? "\n" : ",\n") << "    " << JsonString(notes_[i].first) << ": " << JsonString(notes_[i].second);
  }
  out << "\n  }";

  // Sections in the order of their first figure.
  std::vector<std::string> sections;
  // A linear search keeps sections in order of first appearance: figures in burst, latency, burst
  // give burst, then latency.
  for (const BenchFigure& figure : figures_) {
    bool known = false;
    for (const std::string& s : sections) known = known || s == figure.section;
    if (!known) sections.push_back(figure.section);
  }
  for (const std::string& section : sections) {
    out << ",\n  " << JsonString(section) << ": {";
    bool first = true;
    for (const BenchFigure& figure : figures_) {
      if (figure.section != section) continue;
      out << (first ? "\n" : ",\n") << "    " << JsonString(figure.key) << ": "
          << Number(figure.value, JsonPrecision(figure.precision));
      first = false;
    }
    out << "\n  }";
  }

  out << ",\n  \"targets\": [";
  bool first = true;
  for (const BenchFigure& figure : figures_) {
    if (!figure.target) continue;
    // Each target names its figure as section.key, for example latency.median_ms.
    out << (first ? "\n" : ",\n") << "    {\"figure\": " << JsonString(figure.section + "." + figure.key)
        << ", \"value\": " << Number(figure.value, JsonPrecision(figure.precision)) << ", \"unit\": " << JsonString(figure.unit)
        << ", \"comparison\": " << JsonString(figure.target->strict ? "<" : "<=")
        << ", \"limit\": " << Number(figure.target->limit, JsonPrecision(figure.precision))
        << ", \"pass\": " << (figure.Passed() ? "true" : "false") << "}";
    first = false;
  }
  out << "\n  ],\n  \"all_targets_met\": " << (AllTargetsMet() ? "true" : "false") << "\n}\n";
}
