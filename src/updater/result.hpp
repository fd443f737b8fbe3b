#pragma once

#include <string>
#include <utility>
#include <variant>

namespace sluice::updater {

// A failure of the updater: one plain text, shown to the operator unchanged inside the update banner.
struct UpdateError {
  std::string text;
};

// A value or the updater's error text.
template <class T>
using Result = std::variant<T, UpdateError>;

// For operations that have no value to answer.
using Done = std::monostate;

template <class T>
const UpdateError* error_of(const Result<T>& r) {
  return std::get_if<UpdateError>(&r);
}

inline UpdateError fail(std::string text) { return UpdateError{std::move(text)}; }

}  // namespace sluice::updater
