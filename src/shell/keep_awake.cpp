#include "shell/keep_awake.hpp"

namespace sluice::shell {

std::optional<std::string> KeepAwake::hold(const std::string& tag) {
  if (holds(tag)) return std::nullopt;
  const std::uint32_t cookie = inhibit_.inhibit("Sluice keeps the computer awake (" + tag + ")");
  if (cookie == 0) return "the desktop session cannot keep the computer awake";
  held_.emplace(tag, cookie);
  return std::nullopt;
}

void KeepAwake::release(const std::string& tag) {
  auto it = held_.find(tag);
  if (it == held_.end()) return;
  const std::uint32_t cookie = it->second;
  held_.erase(it);
  inhibit_.uninhibit(cookie);
}

void KeepAwake::release_all() {
  while (!held_.empty()) release(held_.begin()->first);
}

bool valid_keep_awake_tag(std::string_view tag) {
  if (tag.empty() || tag.size() > 64) return false;
  for (char c : tag) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.';
    if (!ok) return false;
  }
  return true;
}

}  // namespace sluice::shell
