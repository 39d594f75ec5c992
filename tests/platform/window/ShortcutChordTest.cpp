// A shortcut is seen with the modifiers its key was pressed with, however many of the user's key
// events one frame takes: a loaded machine's slow frame can take a key's press and the release
// of its modifier together, and ImGui applies a frame's input before the frame's shortcuts.
// Real SDL events through ImGui's SDL2 back end, on SDL's dummy video driver.
#include <gtest/gtest.h>

#include <SDL.h>

#include <string>
#include <vector>

#include "imgui.h"
#include "imgui_impl_sdl2.h"
#include "platform/window/FrameHost.h"
#include "tests/platform/window/DummyWindow.h"

namespace {

struct Key {
    bool down;
    SDL_Keycode key;
};

constexpr SDL_Keycode kCtrl = SDLK_LCTRL;

// Each batch of events arrives before a frame (after a first frame without input, which asks for
// the shortcuts' routes); frames run on until the queue is empty. Returns the
// shortcuts (Ctrl+Z as "^Z", Ctrl+Y as "^Y") and the plain presses of Z and Y ("Z", "Y") seen.
std::vector<std::string> ShortcutsSeen(SDL_Window* window, const std::vector<std::vector<Key>>& batches) {
    const ImGuiOnWindow imgui(window);
    Uint16 mods = KMOD_NONE;
    std::vector<std::string> seen;
    for (size_t frame = 0; frame < 32; ++frame) {
        for (const Key& k : frame > 0 && frame <= batches.size() ? batches[frame - 1] : std::vector<Key>{}) {
            if (k.key == kCtrl) mods = k.down ? KMOD_LCTRL : KMOD_NONE;
            SDL_Event event{};
            event.type = k.down ? SDL_KEYDOWN : SDL_KEYUP;
            event.key.windowID = SDL_GetWindowID(window);
            event.key.state = k.down ? SDL_PRESSED : SDL_RELEASED;
            event.key.keysym.sym = k.key;
            event.key.keysym.scancode = SDL_GetScancodeFromKey(k.key);
            event.key.keysym.mod = mods;
            EXPECT_EQ(SDL_PushEvent(&event), 1);
        }
        if (frame > batches.size() && SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) <= 0)
            break;
        Platform::PollFrameEvents([](const SDL_Event& event) { ImGui_ImplSDL2_ProcessEvent(&event); });
        ImGui_ImplSDL2_NewFrame();
        ImGui::NewFrame();
        for (ImGuiKey key : {ImGuiKey_Z, ImGuiKey_Y}) {
            const std::string name = key == ImGuiKey_Z ? "Z" : "Y";
            if (ImGui::Shortcut(ImGuiMod_Ctrl | key, ImGuiInputFlags_RouteGlobal))
                seen.push_back("^" + name);
            else if (ImGui::IsKeyPressed(key, false))
                seen.push_back(name);
        }
        ImGui::EndFrame();
    }
    return seen;
}

using ShortcutChord = DummyWindowTest;

TEST_F(ShortcutChord, KeysKeepTheModifiersTheyWerePressedWith) {
    struct Case {
        const char* what;
        std::vector<std::vector<Key>> batches;  // the events that arrive before each frame
        std::vector<std::string> seen;
    };
    const Case cases[] = {
        {"one frame takes the whole chord", {{{true, kCtrl}, {true, SDLK_y}, {false, kCtrl}, {false, SDLK_y}}}, {"^Y"}},
        {"Ctrl taken first, then Y with Ctrl's release (as xdotool lets go)",
         {{{true, kCtrl}}, {{true, SDLK_y}, {false, kCtrl}, {false, SDLK_y}}},
         {"^Y"}},
        {"Ctrl taken first, then Y let go before Ctrl",
         {{{true, kCtrl}}, {{true, SDLK_y}, {false, SDLK_y}, {false, kCtrl}}},
         {"^Y"}},
        {"undo then redo, the redo's Y taken with its Ctrl's release",
         {{{true, kCtrl}, {true, SDLK_z}, {false, kCtrl}, {false, SDLK_z}, {true, kCtrl}},
          {{true, SDLK_y}, {false, kCtrl}, {false, SDLK_y}}},
         {"^Z", "^Y"}},
        {"Y pressed, then Ctrl in the same frame",
         {{{true, SDLK_y}, {true, kCtrl}, {false, SDLK_y}, {false, kCtrl}}},
         {"Y"}},
    };
    for (const Case& c : cases) EXPECT_EQ(ShortcutsSeen(window, c.batches), c.seen) << c.what;
}

}  // namespace
