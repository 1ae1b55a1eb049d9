#pragma once
// A game beside a bridge: it reports its player's position ten times a second, as a game does
// (a linked Mumble client drops a link whose tick stops moving), or another of its reports (the
// players it sees) as often, on a connection of its own until it is destroyed.
#include "support/http_client.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace orvin::test {

class GameFeed {
public:
    GameFeed(std::uint16_t port, std::string body, std::string path = "/pos")
        : thread_([port, body = std::move(body), path = std::move(path)](const std::stop_token& stop) {
              HttpClient game(port);
              while (!stop.stop_requested()) {
                  game.post_json(path, body);
                  std::this_thread::sleep_for(std::chrono::milliseconds(100));
              }
          }) {}

private:
    std::jthread thread_;
};

}  // namespace orvin::test
