/*
 * Turns a request path into table keys and answers the first entry that decodes. normalize_path
 * strips the query, the fragment and slashes, and decodes percent escapes into valid UTF-8; serve
 * then tries four keys in order and labels the body with content_type.
 */
#include "assets/serve.hpp"

#include "assets/content_type.hpp"

namespace sluice::assets {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "%" is decoded only when two hex digits follow it; a "%4" at the end, or "%zz", is copied
    // as it stands, byte by byte.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Replaces every maximal ill-formed subsequence by U+FFFD (the usual lossy UTF-8 decoding).
std::string utf8_lossy(std::string_view in) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(in[k]); };
  while (i < in.size()) {
    const unsigned char b = byte(i);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    std::size_t length = 0;
    // Narrowing the second byte's range rejects overlong forms after 0xE0 and 0xF0, surrogates
    // after 0xED, and code points above U+10FFFF after 0xF4.
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    }
    if (length == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t valid = 1;  // bytes of the sequence that are well formed so far
    while (valid < length && i + valid < in.size()) {
      const unsigned char c = byte(i + valid);
      const bool ok = valid == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
      if (!ok) break;
      ++valid;
    }
    if (valid == length) {
      out.append(in.substr(i, length));
    } else {
      out += kReplacement;
    }
    // An incomplete sequence becomes one U+FFFD and skips only its well-formed prefix, so E2 82
    // followed by "A" gives U+FFFD and then "A".
    i += valid;
  }
  return out;
}

}  // namespace

std::string normalize_path(std::string_view url_path) {
  std::string_view path = url_path.substr(0, url_path.find_first_of("?#"));
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = utf8_lossy(percent_decode(path));
  const auto first = decoded.find_first_not_of('/');
  // All leading slashes are removed, so "//a" and "/a" name the same key; a path of only slashes
  // becomes empty and then "index.html".
  decoded.erase(0, first == std::string::npos ? decoded.size() : first);
  if (decoded.empty()) decoded = "index.html";
  return decoded;
}

std::variant<Response, std::string> serve(const AssetTable& table, std::string_view url_path) {
  const std::string path = normalize_path(url_path);
  // For "/docs/" the path is "docs" and the keys are "/docs", "/docs.html", "/docs/index.html",
  // then "/index.html", which answers any route that names no file.
  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
  for (const std::string& key : candidates) {
    if (auto body = table.get(key)) {
      Response response{std::move(*body), {}, key};
      response.content_type = std::string(content_type(response.body, key));
      return response;
    }
  }
  return "asset not found: " + path;
}

}  // namespace sluice::assets
