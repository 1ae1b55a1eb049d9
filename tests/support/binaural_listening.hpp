#pragma once
// A listener at the origin facing ahead (+y) and a talker of noise bursts placed around it, for
// the tests that run them through bridges and a Mumble server: where she stands, the figures of
// what the listener's speakers play for each place, and what tells those places apart when the
// listener renders binaurally.
#include "support/binaural_measure.hpp"
#include "support/http_client.hpp"
#include "support/stereo_recorder.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace orvin::test {

struct Place {
    double x = 0, y = 0, z = 0;
};

// 100 units from the origin, `degrees` clockwise from ahead and `up` degrees above.
Place around_listener(double degrees, double up = 0);

// The /pos report of a player standing at `place`, facing ahead, in the cell "Inn".
std::string standing_at(const Place& place);

// 300 ms of white noise, then 100 ms of silence, over and over: the loop holds whole bursts.
std::vector<float> noise_bursts();

struct Talker {
    HttpClient& client;  // her bridge's control API
    std::string name;    // her Mumble name
};

struct DirectionsHeard {
    EarFigures right, ahead, behind, above;  // 90° right, 0°, 180°, and 30° above ahead
};

// Moves the talker to each place in turn; once the listener's mixer has her there (it takes it
// from her packets, within `patience`) and what she said before is played out, records 2 s.
DirectionsHeard hear_directions(const Talker& talker, HttpClient& listener, StereoRecorder& ears,
                                std::chrono::milliseconds patience = std::chrono::seconds(10));

// Binaural cues: on the right the right ear leads by 0.5-0.8 ms and is louder; ahead, behind
// and above no ear leads, and the spectral tilt sets ahead apart from behind and from above by
// 3 dB or more.
void expect_binaural_cues(const DirectionsHeard& heard);

// The figures, a line each, for the report of a run.
void print_directions(const char* listener, const DirectionsHeard& heard);

}  // namespace orvin::test
