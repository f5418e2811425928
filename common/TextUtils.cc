/*
 * Implements the text helpers declared in the header; each takes string_views and builds a new
 * string, vector or optional, so the caller's text is never altered. RemoveChars is built on
 * RemoveChar, ExtractField on TextBefore, and FindNameValue on FindNameIndex, so the value lookup
 * always agrees with the index lookup on which line matches. Apart from CountOccurrences' overflow
 * error, bad input gives an empty result, 0 or nullopt instead of an exception.
 */
#include "common/TextUtils.h"

#include <limits>
#include <stdexcept>

std::string RemoveChar(std::string_view s, char c) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    if (ch != c) out.push_back(ch);
  }
  return out;
}

std::string RemoveChars(std::string_view s, std::string_view chars) {
  std::string out(s);
  // One full pass per byte of Chars; a byte listed twice only costs another pass.
  for (char c : chars) out = RemoveChar(out, c);
  return out;
}

std::string TextBefore(std::string_view s, std::string_view sep) {
  if (sep.empty()) return std::string(s);
  const std::size_t at = s.find(sep);
  if (at == std::string_view::npos) return std::string(s);
  return std::string(s.substr(0, at));
}

std::string TextAfter(std::string_view s, std::string_view sep) {
  if (sep.empty()) return {};
  const std::size_t at = s.find(sep);
  if (at == std::string_view::npos) return {};
  return std::string(s.substr(at + sep.size()));
}

int CountOccurrences(std::string_view s, std::string_view sep) {
  if (sep.empty()) return 0;
  int count = 0;
  // Each search restarts after the end of the last match, so "aaaa" with "aa" counts 2, not 3.
  for (std::size_t at = s.find(sep); at != std::string_view::npos;
       at = s.find(sep, at + sep.size())) {
    // Checked before the increment, so count never passes INT_MAX.
    if (count == std::numeric_limits<int>::max()) {
      throw std::overflow_error("CountOccurrences: count overflow");
    }
    ++count;
  }
  return count;
}

std::string ReplaceAll(std::string_view s, std::string_view find,
                       std::string_view replacement) {
  if (s.empty() || find.empty()) return std::string(s);
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    // compare clamps at the end of S, so a partial match in the tail fails and those bytes are
    // copied one at a time; inserted replacement text is never searched again.
    if (s.compare(pos, find.size(), find) == 0) {
      out.append(replacement);
      pos += find.size();
    } else {
      out.push_back(s[pos]);
      ++pos;
    }
  }
  return out;
}

std::string ExtractField(std::string_view s, char sep, int n) {
  if (sep == '\0' || s.empty() || n < 1) return {};
  // A one-byte view over the local copy of Sep, so TextBefore can cut the field's end.
  const std::string_view sep_text(&sep, 1);
  if (n == 1) return TextBefore(s, sep_text);
  std::size_t start = 0;
  // Skips N-1 separators: for "a,b,c" and N=3, start ends at 4 and the field is "c"; N=4 finds no
  // third separator and returns empty.
  for (int i = 1; i < n; ++i) {
    const std::size_t at = s.find(sep, start);
    if (at == std::string_view::npos) return {};
    start = at + 1;
  }
  return TextBefore(s.substr(start), sep_text);
}

std::string Trim(std::string_view s) {
  std::size_t first = 0;
  std::size_t last = s.size();
  while (first < last && static_cast<unsigned char>(s[first]) <= 0x20) ++first;
  while (last > first && static_cast<unsigned char>(s[last - 1]) <= 0x20) --last;
  return std::string(s.substr(first, last - first));
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int32_t ReadInt32(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size() && s[pos] == ' ') ++pos;
  bool negative = false;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    negative = s[pos] == '-';
    ++pos;
  }
  const std::string_view rest = s.substr(pos);
  if (rest.empty()) return 0;

  std::string_view hex;
  // "0x" is tested before a lone 'x', otherwise the '0' would be taken as the prefix's only byte.
  if (rest.starts_with("0x") || rest.starts_with("0X")) {
    hex = rest.substr(2);
  } else if (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X') {
    hex = rest.substr(1);
  }
  // Only a prefix match sets hex to a view with non-null data, even when nothing follows the
  // prefix.
  if (hex.data() != nullptr) {
    if (hex.empty()) return 0;
    uint64_t value = 0;
    for (char c : hex) {
      const int d = HexDigit(c);
      if (d < 0) return 0;
      value = value * 16 + static_cast<uint64_t>(d);
      // Leading zeros never trip this limit; a ninth significant digit does.
      if (value > 0xFFFFFFFFull) return 0;
    }
    // The digits give a 32-bit pattern; the sign then negates it.
    const auto pattern = static_cast<uint32_t>(value);
    // Negation wraps modulo 2^32: "-$1" gives 0xFFFFFFFF, read as -1, and "$FFFFFFFF" is -1 as
    // well.
    const uint32_t result = negative ? 0u - pattern : pattern;
    return static_cast<int32_t>(result);
  }

  int64_t value = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
    // The bound is one above INT32_MAX so "-2147483648" survives the loop; "2147483648" is then
    // rejected by the range check.
    if (value > 2147483648LL) return 0;
  }
  if (negative) value = -value;
  if (value < std::numeric_limits<int32_t>::min() ||
      value > std::numeric_limits<int32_t>::max()) {
    return 0;
  }
  return static_cast<int32_t>(value);
}

std::vector<std::string> TextToLines(std::string_view text) {
  const std::size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  std::vector<std::string> lines;
  std::size_t start = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == '\r' || c == '\n') {
      lines.emplace_back(text.substr(start, pos - start));
      ++pos;
      // CR LF is one break: "a\r\n\nb" gives "a", "", "b".
      if (c == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
      start = pos;
    } else {
      ++pos;
    }
  }
  // Text after the last break forms a final line; a trailing break adds none.
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

std::string LinesToText(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    out.append(line);
    out.append("\r\n");
  }
  return out;
}

namespace {

char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

std::optional<std::size_t> FindNameIndex(const std::vector<std::string>& lines,
                                         std::string_view name) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // The name part is compared untrimmed, so "Key =v" does not match "Key".
    if (SameTextIgnoringCase(std::string_view(line).substr(0, eq), name)) {
      return i;
    }
  }
  return std::nullopt;
}

std::optional<std::string> FindNameValue(const std::vector<std::string>& lines,
                                         std::string_view name) {
  const std::optional<std::size_t> index = FindNameIndex(lines, name);
  if (!index) return std::nullopt;
  const std::string& line = lines.at(*index);
  // The index found guarantees this line holds an '=', so find never returns npos here.
  return line.substr(line.find('=') + 1);
}
