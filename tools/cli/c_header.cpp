#include "c_header.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>

#include "pakmora.h"

namespace pakmora_cli {

namespace {

// The names each entry defines beside its index constant.
const char *const kEntrySuffixes[] = {"_TYPE", "_WIDTH", "_HEIGHT", "_BPP", "_STORED"};

// The header's own names, after the prefix.
const char *const kHeaderNames[] = {
    "_H",       "_COUNT",     "_PACK_SIZE",       "_PACK_HASH",
    "_ENTRIES", "_PACK_DATA", "_PACK_ATTRIBUTES", "_PACK_IMPLEMENTATION"};

bool is_alpha(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Upper case, every byte but letters and digits made '_'.
std::string identifier_part(const std::string &text) {
  std::string s;
  for (unsigned char c : text) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    s += is_alpha(c) || is_digit(c) ? char(c) : '_';
  }
  return s;
}

bool all_free(const std::set<std::string> &taken, const std::string &constant) {
  if (taken.count(constant)) return false;
  for (const char *suffix : kEntrySuffixes)
    if (taken.count(constant + suffix)) return false;
  return true;
}

// Appends printf-style text of any length.
void append(std::string &s, const char *format, ...) {
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (n > 0) {
    const size_t at = s.size();
    s.resize(at + size_t(n) + 1);
    std::vsnprintf(&s[at], size_t(n) + 1, format, again);
    s.resize(at + size_t(n));
  }
  va_end(again);
}

}  // namespace

bool is_c_identifier(const std::string &text) {
  if (text.empty() || !(is_alpha(text[0]) || text[0] == '_')) return false;
  for (unsigned char c : text)
    if (!is_alpha(c) && !is_digit(c) && c != '_') return false;
  return true;
}

std::string default_prefix(const std::string &pack_path) {
  std::string name = pack_path;
  size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  std::string prefix = identifier_part(name);
  if (prefix.empty()) return "PACK";
  return is_alpha(static_cast<unsigned char>(prefix[0])) ? prefix : "PACK_" + prefix;
}

std::vector<std::string> entry_constants(const std::string &prefix,
                                         const std::vector<HeaderEntry> &entries) {
  std::set<std::string> taken;
  for (const char *name : kHeaderNames) taken.insert(prefix + name);
  std::vector<std::string> constants;
  for (const HeaderEntry &e : entries) {
    const std::string base = prefix + "_" + (e.name.empty() ? "UNNAMED" : identifier_part(e.name));
    std::string constant = base;
    for (unsigned n = 2; !all_free(taken, constant); ++n) constant = base + "_" + std::to_string(n);
    taken.insert(constant);
    for (const char *suffix : kEntrySuffixes) taken.insert(constant + suffix);
    constants.push_back(constant);
  }
  return constants;
}

std::string c_string_literal(const std::string &bytes) {
  std::string s = "\"";
  for (unsigned char c : bytes) {
    const bool after_star = !s.empty() && s.back() == '*';
    if (c == '"' || c == '\\' || c == '?') {
      s += '\\';
      s += char(c);
    } else if (c >= 0x20 && c < 0x7f && !(c == '/' && after_star)) {
      s += char(c);
    } else {
      append(s, "\\%03o", unsigned(c));
    }
  }
  return s + "\"";
}

namespace {

// A file name as it stands in the opening comment: control bytes (a line
// break in a name would start a line of its own, which a reader of the
// header takes for one of its defines) as \xNN; every other byte as it is
// ("*/" cannot come from a name without folders).
std::string comment_text(const std::string &name) {
  std::string s;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f)
      append(s, "\\x%02x", unsigned(c));
    else
      s += char(c);
  }
  return s;
}

}  // namespace

std::string c_header_text(const HeaderRequest &r) {
  const std::string &p = r.prefix;
  const std::vector<std::string> constants = entry_constants(p, r.entries);
  size_t width = 0;
  for (const std::string &c : constants) width = c.size() > width ? c.size() : width;

  std::string s;
  append(s, "/* %s: made by `pakmora header` (pakmora %s) from %s.\n",
         comment_text(r.header_name).c_str(), PAKMORA_VERSION, comment_text(r.pack_label).c_str());
  s += " * Do not edit: it is made again from the pack.\n";
  s += " *\n";
  append(s, " * %s_PACK_HASH is the XXH3-64 hash (seed 0) of all %s_PACK_SIZE bytes of the\n",
         p.c_str(), p.c_str());
  s += " * pack file, header included; a device compares it with the pack it finds.\n";
  append(s, " * %s_<NAME> is an entry's index in the pack's table; _TYPE, _WIDTH,\n", p.c_str());
  s += " * _HEIGHT, _BPP (bytes per pixel of the pixels a read gives) and _STORED\n";
  s += " * (payload bytes as stored) follow it.\n";
  s += " *\n";
  s += " * Entries: index, constant, stored name.\n";
  for (size_t i = 0; i < constants.size(); ++i)
    append(s, " * %5zu  %-*s  %s\n", i, int(width), constants[i].c_str(),
           c_string_literal(r.entries[i].name).c_str());
  s += " */\n";
  append(s, "#ifndef %s_H\n#define %s_H\n\n#include <stdint.h>\n\n", p.c_str(), p.c_str());
  append(s, "#define %s_PACK_SIZE UINT32_C(%" PRIu64 ")\n", p.c_str(), r.pack_size);
  append(s, "#define %s_PACK_HASH UINT64_C(0x%016" PRIx64 ")\n", p.c_str(), r.hash);
  append(s, "#define %s_COUNT %zu\n", p.c_str(), r.entries.size());
  for (size_t i = 0; i < constants.size(); ++i) {
    const HeaderEntry &e = r.entries[i];
    const char *c = constants[i].c_str();
    append(s, "\n#define %s %zu\n", c, i);
    append(s, "#define %s_TYPE %d\n#define %s_WIDTH %d\n#define %s_HEIGHT %d\n", c, e.type, c,
           e.width, c, e.height);
    append(s, "#define %s_BPP %d\n#define %s_STORED %" PRIu32 "\n", c, e.bytes_per_pixel, c,
           e.stored);
  }
  s += "\n/* Every entry in table order:\n";
  append(s, " * X(constant, index, \"name\", type, width, height, bpp, stored). */\n");
  append(s, "#define %s_ENTRIES(X)", p.c_str());
  for (size_t i = 0; i < constants.size(); ++i) {
    const HeaderEntry &e = r.entries[i];
    append(s, " \\\n  X(%s, %zu, %s, %d, %d, %d, %d, %" PRIu32 ")", constants[i].c_str(), i,
           c_string_literal(e.name).c_str(), e.type, e.width, e.height, e.bytes_per_pixel,
           e.stored);
  }
  s += "\n";

  if (r.embed) {
    const char *pc = p.c_str();
    const bool section = !r.section.empty();
    append(s, "\n/* The pack itself, %s_PACK_SIZE bytes, %u-byte aligned", pc, r.align);
    if (section) append(s, ", in section %s", r.section.c_str());
    s += ".\n";
    append(s, " * Define %s_PACK_IMPLEMENTATION in one source file before including this\n", pc);
    append(s, " * header to place the bytes there; define %s_PACK_ATTRIBUTES to place\n", pc);
    s += " * them with another compiler's syntax. */\n";
    s += "#ifdef __cplusplus\nextern \"C\" {\n#endif\n";
    append(s, "extern const uint8_t %s_PACK_DATA[%s_PACK_SIZE];\n", pc, pc);
    s += "#ifdef __cplusplus\n}\n#endif\n";
    append(s, "#ifdef %s_PACK_IMPLEMENTATION\n#ifndef %s_PACK_ATTRIBUTES\n", pc, pc);
    s += "#if defined(__GNUC__) || defined(__clang__)\n";
    append(s, "#define %s_PACK_ATTRIBUTES __attribute__((aligned(%u)", pc, r.align);
    if (section) append(s, ", section(\"%s\")", r.section.c_str());
    s += "))\n";
    if (!section) {
      append(s, "#elif defined(__cplusplus)\n#define %s_PACK_ATTRIBUTES alignas(%u)\n", pc,
             r.align);
      append(s,
             "#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L\n"
             "#define %s_PACK_ATTRIBUTES _Alignas(%u)\n",
             pc, r.align);
      append(s, "#elif defined(_MSC_VER)\n#define %s_PACK_ATTRIBUTES __declspec(align(%u))\n", pc,
             r.align);
    }
    s += "#else\n";
    append(s, "#error \"define %s_PACK_ATTRIBUTES: %u-byte alignment%s%s for this compiler\"\n", pc,
           r.align, section ? ", section " : "", r.section.c_str());
    s += "#endif\n#endif\n";
    s += "#ifdef __cplusplus\nextern \"C\"\n#endif\n";
    append(s, "%s_PACK_ATTRIBUTES const uint8_t %s_PACK_DATA[%s_PACK_SIZE] = {", pc, pc, pc);
    const std::vector<uint8_t> &bytes = *r.embed;
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (i % 16 == 0) s += "\n   ";
      append(s, " 0x%02x,", unsigned(bytes[i]));
    }
    s += "\n};\n#endif\n";
  }
  append(s, "\n#endif /* %s_H */\n", p.c_str());
  return s;
}

bool parse_header_hash(const std::string &text, uint64_t &pack_size, uint64_t &hash) {
  // "#define P_PACK_SIZE UINT32_C(n)" and "#define P_PACK_HASH UINT64_C(0x...)",
  // both of one prefix, each at the start of a line (not within the
  // opening comment's text).
  const std::string size_key = "_PACK_SIZE UINT32_C(", hash_key = "_PACK_HASH UINT64_C(0x";
  size_t at = 0;
  while ((at = text.find("#define ", at)) != std::string::npos) {
    const bool line_start = at == 0 || text[at - 1] == '\n';
    at += 8;
    if (!line_start) continue;
    size_t end = text.find(size_key, at);
    size_t line_end = text.find('\n', at);
    if (end == std::string::npos || end > line_end) continue;
    const std::string prefix = text.substr(at, end - at);
    if (!is_c_identifier(prefix)) continue;
    unsigned long long size = 0, value = 0;
    if (std::sscanf(text.c_str() + end + size_key.size(), "%llu)", &size) != 1) continue;
    const std::string hash_line = "\n#define " + prefix + hash_key;
    size_t h = text.find(hash_line);
    if (h == std::string::npos) continue;
    const char *digits = text.c_str() + h + hash_line.size();
    if (std::strspn(digits, "0123456789abcdefABCDEF") != 16 || digits[16] != ')') continue;
    if (std::sscanf(digits, "%16llx", &value) != 1) continue;
    pack_size = size;
    hash = value;
    return true;
  }
  return false;
}

}  // namespace pakmora_cli
