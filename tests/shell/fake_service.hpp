#pragma once

// Finding the shell's requests in the fake transport by their path.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_http_transport.hpp"

namespace corvane::testing {

inline bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Indexes of the requests whose URL ends with `path`, oldest first; only the pending ones unless
// `all` is set.
inline std::vector<std::size_t> requestsFor(const FakeHttpTransport& transport,
                                            const std::string& path, bool all = false) {
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < transport.count(); ++i) {
    const FakeHttpTransport::Sent& sent = transport.sent()[i];
    if ((all || !sent.completed) && endsWith(sent.request.url, path)) found.push_back(i);
  }
  return found;
}

inline std::size_t countFor(const FakeHttpTransport& transport, const std::string& path) {
  return requestsFor(transport, path, true).size();
}

// Completes the oldest pending request for `path`; false when there is none.
inline bool answer(FakeHttpTransport& transport, const std::string& path,
                   std::optional<std::string> body) {
  const std::vector<std::size_t> found = requestsFor(transport, path);
  if (found.empty()) return false;
  transport.complete(found.front(), std::move(body));
  return true;
}

}  // namespace corvane::testing
