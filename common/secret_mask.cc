#include "common/secret_mask.h"

#include <algorithm>
#include <cctype>

namespace {

// The spellings of the markup delimiters in one notation.
struct Notation {
  std::string_view open;       // "<"
  std::string_view close;      // ">"
  std::string_view quote;      // "\""
  std::string_view apostrophe; // "'"
};

constexpr Notation kRaw{"<", ">", "\"", "'"};
constexpr Notation kEscaped{"&lt;", "&gt;", "&quot;", "&apos;"};

bool IsNameChar(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '_' || c == '-' || c == '.' || c == ':' || u >= 0x80;
}

bool IsSecretName(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("password") != std::string::npos ||
         lower.find("pwd") != std::string::npos;
}

bool At(std::string_view text, std::size_t pos, std::string_view token) {
  return text.compare(pos, token.size(), token) == 0;
}

std::size_t NameEnd(std::string_view text, std::size_t pos) {
  while (pos < text.size() && IsNameChar(text[pos])) ++pos;
  return pos;
}

class Masker {
 public:
  Masker(std::string_view text, const Notation& n) : text_(text), n_(n) {}

  std::string Run() {
    std::size_t pos = 0;
    while (pos < text_.size()) {
      if (At(text_, pos, n_.open)) {
        pos = Tag(pos);
      } else {
        out_.push_back(text_[pos++]);
      }
    }
    return std::move(out_);
  }

 private:
  // Copies one tag starting at `pos` (masking secret attribute values) and,
  // for the start tag of a secret element, masks its content up to the
  // matching end tag. Returns the position after what was consumed.
  std::size_t Tag(std::size_t pos) {
    out_.append(n_.open);
    pos += n_.open.size();
    const bool end_tag = pos < text_.size() && text_[pos] == '/';
    if (end_tag) out_.push_back(text_[pos++]);
    const std::size_t name_end = NameEnd(text_, pos);
    const std::string_view name = text_.substr(pos, name_end - pos);
    out_.append(name);
    pos = name_end;
    if (name.empty() || end_tag) return pos;

    bool self_closing = false;
    while (pos < text_.size() && !At(text_, pos, n_.close) && !At(text_, pos, n_.open)) {
      const std::size_t attr_end = NameEnd(text_, pos);
      if (attr_end > pos) {
        const std::string_view attr = text_.substr(pos, attr_end - pos);
        out_.append(attr);
        pos = AttributeValue(attr_end, IsSecretName(attr));
        continue;
      }
      self_closing = text_[pos] == '/';
      if (!std::isspace(static_cast<unsigned char>(text_[pos]))) {
        self_closing = self_closing && At(text_, pos + 1, n_.close);
      }
      out_.push_back(text_[pos++]);
    }
    if (pos >= text_.size() || !At(text_, pos, n_.close)) return pos;
    out_.append(n_.close);
    pos += n_.close.size();
    if (self_closing || !IsSecretName(name)) return pos;

    // Mask the content up to the end tag of the same name; to the end of
    // the text when there is none.
    const std::string end = std::string(n_.open) + "/" + std::string(name);
    std::size_t search = pos;
    for (;;) {
      const std::size_t at = text_.find(end, search);
      if (at == std::string_view::npos) {
        out_.append(kSecretMask);
        return text_.size();
      }
      const std::size_t after = at + end.size();
      if (after >= text_.size() || !IsNameChar(text_[after])) {
        out_.append(kSecretMask);
        return at;
      }
      search = after;
    }
  }

  // Copies "= value" after an attribute name, masking a secret value.
  std::size_t AttributeValue(std::size_t pos, bool secret) {
    std::size_t p = pos;
    while (p < text_.size() && std::isspace(static_cast<unsigned char>(text_[p]))) ++p;
    if (p >= text_.size() || text_[p] != '=') return pos;
    ++p;
    while (p < text_.size() && std::isspace(static_cast<unsigned char>(text_[p]))) ++p;
    out_.append(text_.substr(pos, p - pos));
    for (std::string_view q : {n_.quote, n_.apostrophe}) {
      if (!At(text_, p, q)) continue;
      const std::size_t value_start = p + q.size();
      std::size_t value_end = text_.find(q, value_start);
      if (value_end == std::string_view::npos) value_end = text_.size();
      out_.append(q);
      out_.append(secret ? kSecretMask
                         : text_.substr(value_start, value_end - value_start));
      if (value_end < text_.size()) out_.append(q);
      return std::min(text_.size(), value_end + q.size());
    }
    // An unquoted value runs to the next blank or the tag's end.
    std::size_t value_end = p;
    while (value_end < text_.size() &&
           !std::isspace(static_cast<unsigned char>(text_[value_end])) &&
           !At(text_, value_end, n_.close)) {
      ++value_end;
    }
    out_.append(secret ? kSecretMask : text_.substr(p, value_end - p));
    return value_end;
  }

  std::string_view text_;
  const Notation& n_;
  std::string out_;
};

// Masks the password in the user information of every "scheme://" URL.
std::string MaskUrlPasswords(std::string text) {
  std::size_t search = 0;
  for (;;) {
    const std::size_t scheme_end = text.find("://", search);
    if (scheme_end == std::string::npos) return text;
    const std::size_t authority = scheme_end + 3;
    std::size_t end = authority;
    while (end < text.size() && text[end] != '/' && text[end] != '?' && text[end] != '#' &&
           static_cast<unsigned char>(text[end]) > 0x20 && text[end] != '<' &&
           text[end] != '"' && text[end] != '\'') {
      ++end;
    }
    const std::size_t at = text.rfind('@', end == authority ? authority : end - 1);
    if (at != std::string::npos && at >= authority && at < end) {
      const std::size_t colon = text.find(':', authority);
      if (colon < at) {
        text.replace(colon + 1, at - colon - 1, kSecretMask);
        end = colon + 1 + kSecretMask.size() + (end - at);
      }
    }
    search = end;
  }
}

}  // namespace

std::string MaskSecrets(std::string_view text) {
  std::string masked = MaskUrlPasswords(Masker(text, kRaw).Run());
  if (masked.find(kEscaped.open) == std::string::npos) return masked;
  return Masker(masked, kEscaped).Run();
}
