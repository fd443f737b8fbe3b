/*
 * Keeps one entry per tag in a map that is shared, through a shared_ptr, with the inhibit answers
 * still to come; each answer holds only a weak pointer, so it finds nothing once the keeper is
 * gone. hold opens one request per new tag and queues its callers. granted settles the request,
 * matching it by number. release erases the entry and gives back any cookie.
 */
#include "shell/keep_awake.hpp"

#include <utility>

namespace sluice::shell {

KeepAwake::KeepAwake(IdleInhibit& inhibit) : tags_(std::make_shared<Tags>(Tags{inhibit, {}, 1})) {}

bool KeepAwake::holds(std::string_view tag) const { return tags_->held.find(tag) != tags_->held.end(); }

void KeepAwake::hold(const std::string& tag, Held held) {
  if (auto it = tags_->held.find(tag); it != tags_->held.end()) {
    // A tag already granted answers success at once; a tag still waiting on the session queues the
    // caller for the same answer.
    if (it->second.cookie != 0) return held(std::nullopt);
    it->second.waiting.push_back(std::move(held));
    return;
  }
  // Numbers start at 1 and grow with each new hold. If "a" is held (1), released and held again
  // (2), the late answer for 1 no longer matches and its cookie is given back.
  const std::uint64_t request = tags_->next_request++;
  tags_->held.emplace(tag, Tag{request, 0, {std::move(held)}});
  std::weak_ptr<Tags> weak = tags_;
  tags_->inhibit.inhibit("Sluice keeps the computer awake (" + tag + ")", [weak, tag, request](std::uint32_t cookie) {
    granted(weak.lock(), tag, request, cookie);
  });
}

void KeepAwake::granted(const std::shared_ptr<Tags>& tags, const std::string& tag, std::uint64_t request,
                        std::uint32_t cookie) {
  if (!tags) return;  // the keeper is gone (the program ends, and the session drops what it held)
  auto it = tags->held.find(tag);
  if (it == tags->held.end() || it->second.request != request) {
    // Released before the session answered: nothing may stay held.
    if (cookie != 0) tags->inhibit.uninhibit(cookie);
    return;
  }
  std::vector<Held> waiting = std::move(it->second.waiting);
  std::optional<std::string> error;
  if (cookie == 0) {
    tags->held.erase(it);
    error = "the desktop session cannot keep the computer awake";
  } else {
    it->second.cookie = cookie;
  }
  for (auto& held : waiting) held(error);
}

void KeepAwake::release(const std::string& tag) {
  auto it = tags_->held.find(tag);
  if (it == tags_->held.end()) return;
  Tag released = std::move(it->second);
  tags_->held.erase(it);
  if (released.cookie != 0) tags_->inhibit.uninhibit(released.cookie);
  // Asked for and not answered yet: the callers learn that it ends released; the cookie goes back on arrival.
  for (auto& held : released.waiting) held(std::nullopt);
}

void KeepAwake::release_all() {
  while (!tags_->held.empty()) release(tags_->held.begin()->first);
}

bool valid_keep_awake_tag(std::string_view tag) {
  // Length is checked before any character, so an empty tag or one of 65 characters is rejected at
  // once.
  if (tag.empty() || tag.size() > 64) return false;
  for (char c : tag) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.';
    if (!ok) return false;
  }
  return true;
}

}  // namespace sluice::shell
