#pragma once

// An HTTP transport that sends nothing: it records each request with its completion, and the test
// completes them later, in any order, with a body or with nothing.

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "service/http_transport.hpp"

namespace corvane::testing {

class FakeHttpTransport final : public service::HttpTransport {
 public:
  struct Sent {
    service::HttpRequest request;
    std::function<void(std::optional<std::string> body)> complete;
    bool completed = false;
  };

  // Decides isValidUrl; every text is a URL unless the test says otherwise.
  std::function<bool(const std::string& text)> urlCheck = [](const std::string&) { return true; };

  bool isValidUrl(const std::string& text) const override { return urlCheck(text); }

  void send(service::HttpRequest request,
            std::function<void(std::optional<std::string> body)> complete) override {
    sent_.push_back({std::move(request), std::move(complete), false});
  }

  // Every request sent so far, completed or not, in the order they were sent.
  const std::vector<Sent>& sent() const { return sent_; }
  const service::HttpRequest& request(std::size_t index) const { return at(index).request; }
  std::size_t count() const { return sent_.size(); }

  std::size_t pendingCount() const {
    std::size_t pending = 0;
    for (const Sent& sent : sent_) pending += sent.completed ? 0 : 1;
    return pending;
  }

  // Completes request `index` with `body` (nothing: no data came). Each request completes once.
  void complete(std::size_t index, std::optional<std::string> body) {
    Sent& sent = at(index);
    if (sent.completed) throw std::logic_error("request completed twice");
    sent.completed = true;
    // Moved out first: the completion may send new requests, which reallocates the list.
    auto complete = std::move(sent.complete);
    complete(std::move(body));
  }

  // Completes every pending request, oldest first, with nothing (the service is gone).
  void failAll() {
    for (std::size_t index = 0; index < sent_.size(); ++index) {
      if (!sent_[index].completed) complete(index, std::nullopt);
    }
  }

 private:
  Sent& at(std::size_t index) {
    if (index >= sent_.size()) throw std::out_of_range("no such request");
    return sent_[index];
  }
  const Sent& at(std::size_t index) const {
    if (index >= sent_.size()) throw std::out_of_range("no such request");
    return sent_[index];
  }

  std::vector<Sent> sent_;
};

}  // namespace corvane::testing
