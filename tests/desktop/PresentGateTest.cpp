#include "platform/window/PresentGate.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "services/Log.h"
#include "services/locale/Localisation.h"
#include "tests/ui/ImGuiFrame.h"
#include "ui/CoveredWindows.h"
#include "ui/Knobs.h"
#include "ui/Theme.h"
#include "windows/Notifications.h"
#include "windows/RoutePorts.h"

namespace {

// Headless frames as the main loop builds them, each asked of the gate; textures are "uploaded"
// after a presented frame as the OpenGL back end would, and left pending after a skipped one.
class PresentGateFrames : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SetLanguage("en-US"));
        CreateHeadlessImGuiContext();
        ApplyTheme();
        ImGui::GetIO().ConfigInputTrickleEventQueue = false;
        LogToasts.clear();
    }
    void TearDown() override {
        LogToasts.clear();
        ImGui::DestroyContext();
    }

    // One pass: new frame, the window drawn by draw, render; whether the gate presents it.
    bool Frame(const std::function<void()>& draw) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(600, 400));
        ImGui::Begin("##gate", nullptr, ImGuiWindowFlags_NoSavedSettings);
        draw();
        ImGui::End();
        DrawLogToasts();
        ImGui::Render();
        if (dropCovered) DropCoveredDrawing(*ImGui::GetDrawData());
        const bool presented = Platform::FrameNeedsPresent(gate, *ImGui::GetDrawData());
        if (presented) UploadTextures();
        return presented;
    }

    // Frames until one is not presented (a window settles its layout over its first frames).
    void Settle(const std::function<void()>& draw) {
        for (int i = 0; i < 8; ++i)
            if (!Frame(draw)) return;
        FAIL() << "an unchanged window never stopped presenting";
    }

    static void UploadTextures() {
        int id = 1;
        for (ImTextureData* texture : ImGui::GetPlatformIO().Textures) {
            if (texture->Status == ImTextureStatus_WantCreate || texture->Status == ImTextureStatus_WantUpdates) {
                texture->SetTexID(static_cast<ImTextureID>(id));
                texture->SetStatus(ImTextureStatus_OK);
            } else if (texture->Status == ImTextureStatus_WantDestroy) {
                texture->SetStatus(ImTextureStatus_Destroyed);
            }
            ++id;
        }
    }

    static void MoveMouse(ImVec2 pos) { ImGui::GetIO().AddMousePosEvent(pos.x, pos.y); }

public:
    Platform::PresentGate gate;
    bool dropCovered = false;  // as the main loop leaves out what windows in front hide
};

// A window nobody touches draws the same frame again and again: after the first, none is presented.
TEST_F(PresentGateFrames, AnUntouchedWindowIsPresentedOnce) {
    int value = 64;
    auto draw = [&] {
        ImGui::TextUnformatted("Routes");
        (void)DrawKnobInt("Velocity##gate", value, 0, 127, "%d", KnobSize::Regular);
    };
    EXPECT_TRUE(Frame(draw));
    Settle(draw);
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(Frame(draw)) << "frame " << i;
}

// Whatever a user could see change is presented in the very frame that draws it: input, an engine
// event's toast, a new size, the contents lost, a glyph seen first; and the frame after it, drawn
// the same again, is not.
TEST_F(PresentGateFrames, EachVisibleChangeIsPresentedInItsFrame) {
    struct Case {
        const char* name;
        std::function<void(PresentGateFrames&, ImVec2 knob)> change;
        bool settlesAfterOneFrame;
    };
    const Case cases[] = {
        {"the mouse comes over the knob", [](PresentGateFrames&, ImVec2 knob) { MoveMouse(knob); }, false},
        {"a log entry arrives as a toast",
         [](PresentGateFrames&, ImVec2) {
             LogToasts.push_back({LogLevel::Warning, "Port gone", 0, 0, true});
         },
         true},
        {"the window is resized", [](PresentGateFrames&, ImVec2) { ImGui::GetIO().DisplaySize = ImVec2(1000, 700); },
         true},
        {"the window was uncovered", [](PresentGateFrames& f, ImVec2) { Platform::InvalidatePresentGate(f.gate); },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (&c != cases) {  // each case in a fresh context
            TearDown();
            SetUp();
            gate = {};
        }
        int value = 64;
        ImVec2 knob{};
        auto draw = [&] {
            const float d = KnobDiameter(KnobSize::Regular);
            const ImVec2 at = ImGui::GetCursorScreenPos();
            knob = ImVec2(at.x + d / 2, at.y + d / 2);
            (void)DrawKnobInt("Velocity##gate", value, 0, 127, "%d", KnobSize::Regular);
        };
        MoveMouse(ImVec2(590, 390));
        (void)Frame(draw);
        Settle(draw);
        c.change(*this, knob);
        EXPECT_TRUE(Frame(draw));
        // A hover answers with the highlight at once; its tooltip may follow after a delay.
        if (c.settlesAfterOneFrame) {
            EXPECT_FALSE(Frame(draw));
        }
    }
}

// A route's activity fading behind a window in front changes nothing on screen: once its drawing
// is left out, those frames are not presented; the same change with the window moved away is.
TEST_F(PresentGateFrames, AChangeHiddenBehindAWindowInFrontIsNotPresented) {
    dropCovered = true;
    float glow = 0.2f;
    ImVec2 front(200, 100);
    auto draw = [&] {
        ImGui::TextUnformatted("Routes");
        ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(300, 200), ImVec2(340, 240),
                                                  ImGui::GetColorU32(ImVec4(0.2f, glow, 0.2f, 1.0f)));
        ImGui::SetNextWindowPos(front);
        ImGui::SetNextWindowSize(ImVec2(300, 250));
        ImGui::Begin("##front", nullptr, ImGuiWindowFlags_NoSavedSettings);
        ImGui::TextUnformatted("Route 1");
        ImGui::End();
    };
    (void)Frame(draw);
    Settle(draw);
    for (int i = 1; i <= 5; ++i) {
        glow = 0.2f + 0.1f * static_cast<float>(i);
        EXPECT_FALSE(Frame(draw)) << "frame " << i;
    }
    front = ImVec2(400, 100);
    (void)Frame(draw);
    Settle(draw);
    glow = 0.9f;
    EXPECT_TRUE(Frame(draw));
}

// Glyphs met for the first time are rasterised into the font texture: a frame whose texture still
// waits for its upload is presented even if its vertices equal the last presented frame's.
TEST_F(PresentGateFrames, PendingTextureWorkIsPresented) {
    auto draw = [] { ImGui::TextUnformatted("Korvane"); };
    (void)Frame(draw);
    Settle(draw);
    ImTextureData* texture = ImGui::GetPlatformIO().Textures[0];
    texture->SetStatus(ImTextureStatus_WantUpdates);
    EXPECT_TRUE(Frame(draw));
    EXPECT_FALSE(Frame(draw));
}

// Animations keep drawing while they change: a route's path glows for 500 ms after activity and
// a toast fades out after five seconds; every step of either is presented, the still end is not.
TEST_F(PresentGateFrames, AnimationsArePresentedUntilTheyStop) {
    uint64_t nowMs = 1000;
    const uint64_t activityMs = 1000;
    auto glow = [&] {
        ImDrawList* list = ImGui::GetWindowDrawList();
        const ImVec2 at = ImGui::GetCursorScreenPos();
        DrawRoutePathEdge(list, at, ImVec2(at.x + 200, at.y + 80), true, RoutePathGlow(nowMs, activityMs),
                          IM_COL32(90, 200, 120, 255), IM_COL32(120, 120, 120, 255));
    };
    (void)Frame(glow);
    for (nowMs = 1000; nowMs < 1500; nowMs += 50) EXPECT_TRUE(Frame(glow)) << "glow at " << nowMs - activityMs;
    nowMs = 1500;
    (void)Frame(glow);
    nowMs = 1600;
    EXPECT_FALSE(Frame(glow)) << "the glow has ended";

    auto nothing = [] {};
    // The toast is held (hovered) so that only the visible times set here count.
    LogToasts.push_back({LogLevel::Info, "Preset saved", 0, 1'000'000'000, true});
    (void)Frame(nothing);
    LogToasts[0].visibleTime = 2'000'000'000;
    LogToasts[0].hovered = true;
    EXPECT_FALSE(Frame(nothing)) << "an opaque toast does not change";
    for (int64_t ms = 5100; ms < 5700; ms += 100) {
        LogToasts[0].visibleTime = ms * 1'000'000;
        LogToasts[0].hovered = true;
        EXPECT_TRUE(Frame(nothing)) << "toast fading at " << ms << " ms";
    }
}

}  // namespace
