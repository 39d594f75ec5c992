// The colours of the events the engine shows the user interface: a wheel of twelve pastel hues,
// walked in steps of 5, one colour per event. The engine's own colour record; the UI converts it
// to its toolkit's type.
//
// Threads: any thread.
#pragma once

#include <array>

struct EventColor {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 1.0f;
    friend bool operator==(const EventColor&, const EventColor&) = default;
};

// Twelve pastel hues, walked in steps of 5 by NextEventColor.
extern const std::array<std::array<float, 3>, 12> EventColorWheel;

// Any thread; never fails. Entry ((n mod 12) * 5) mod 12 of EventColorWheel with alpha 1, where
// n is a process-wide counter set to the steady clock in whole ms on the first call and
// incremented by every call.
EventColor NextEventColor();
