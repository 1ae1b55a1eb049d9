#pragma once
// A game beside a bridge: it reports its player's position ten times a second, as a game does
// (a linked Mumble client drops a link whose tick stops moving).
#include "support/http_client.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace orvin::test {

class GameFeed {
public:
    GameFeed(std::uint16_t port, std::string position_body)
        : thread_([port, body = std::move(position_body)](const std::stop_token& stop) {
              HttpClient game(port);
              while (!stop.stop_requested()) {
                  game.post_json("/pos", body);
                  std::this_thread::sleep_for(std::chrono::milliseconds(100));
              }
          }) {}

private:
    std::jthread thread_;
};

}  // namespace orvin::test
