/*
 * Feeds hand-made SDL events to TakeIntoBatch and checks where it splits them. One test compares
 * the batch sizes for whole queues; the other hands each batch to a headless ImGui tab bar, one
 * frame a batch, and counts the clicks that land. In both, a refused event stays in the queue and
 * opens the next batch, so no event is dropped or reordered.
 */
#include "platform/window/InputBatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/ui/ImGuiFrame.h"

namespace {

SDL_Event Motion(int x, int y) {
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.x = x;
    event.motion.y = y;
    return event;
}

SDL_Event Button(bool down) {
    SDL_Event event{};
    event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.button = SDL_BUTTON_LEFT;
    event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    return event;
}

SDL_Event Key() {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    return event;
}

// The queue as the main loop takes it: each pass takes events while they go into its batch.
std::vector<size_t> BatchSizes(const std::vector<SDL_Event>& queue) {
    std::vector<size_t> sizes;
    size_t next = 0;
    while (next < queue.size()) {
        // Each pass needs a fresh batch, and a fresh batch must take its first event: were that
        // refused, next would stay put and this loop would never end.
        Platform::InputBatch batch;
        size_t taken = 0;
        while (next < queue.size() && Platform::TakeIntoBatch(batch, queue[next])) {
            ++next;
            ++taken;
        }
        sizes.push_back(taken);
    }
    return sizes;
}

TEST(InputBatch, APressAfterAMotionWaitsForTheNextFrame) {
    struct Case {
        const char* name;
        std::vector<SDL_Event> queue;
        std::vector<size_t> batches;
    };
    // In the case of two clicks, the first motion is taken and the press after it refused (1); the
    // press, its release and the second motion go together (3); the last press again follows a
    // motion, so it goes alone (1).
    const Case cases[] = {
        {"moved onto a target and clicked", {Motion(3, 3), Motion(6, 6), Button(true), Button(false)}, {2, 2}},
        {"clicked in place", {Button(true), Button(false)}, {2}},
        {"a drag: press, then motion and release", {Button(true), Motion(6, 6), Button(false)}, {3}},
        {"two clicks, each after a move", {Motion(1, 1), Button(true), Button(false), Motion(2, 2), Button(true)},
         {1, 3, 1}},
        {"keys and motion only", {Key(), Motion(1, 1), Key(), Motion(2, 2)}, {4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BatchSizes(c.queue), c.batches);
    }
}

// Why: a tab (an item that allows overlap) is hovered only from the frame after the pointer reached
// it. The pointer's arrival and a press in one frame lose the click; batched as above, it lands.
TEST(InputBatch, ATabTakesAClickThatArrivedWithTheMotion) {
    // The unbatched run is the control: it expects the click to be lost, which shows that the
    // batching is what makes it land.
    for (const bool batched : {false, true}) {
        SCOPED_TRACE(batched ? "batched" : "all in one frame");
        CreateHeadlessImGuiContext();
        // Starts the pointer off the strip, so that no tab is hovered before the queue's motions.
        ImGui::GetIO().AddMousePosEvent(-1, -1);
        int clicks = 0;
        ImVec2 tabCenter;
        auto frame = [&] {
            ImGui::NewFrame();
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(400, 200));
            ImGui::Begin("strip", nullptr, ImGuiWindowFlags_NoSavedSettings);
            if (ImGui::BeginTabBar("##tabs")) {
                (void)ImGui::TabItemButton("First");
                if (ImGui::TabItemButton("Second")) ++clicks;
                const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
                tabCenter = ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2);
                ImGui::EndTabBar();
            }
            ImGui::End();
            ImGui::Render();
        };
        // tabCenter is set only inside frame(), so these have to run before the queue is built
        // from it.
        frame();
        frame();
        const std::vector<SDL_Event> queue = {Motion(static_cast<int>(tabCenter.x) - 3, static_cast<int>(tabCenter.y)),
                                              Motion(static_cast<int>(tabCenter.x), static_cast<int>(tabCenter.y)),
                                              Button(true), Button(false)};
        size_t next = 0;
        while (next < queue.size()) {
            Platform::InputBatch batch;
            // Unbatched, the whole queue goes in before a single frame; batched, the two motions
            // get one frame and the press and release the next.
            while (next < queue.size() && (!batched || Platform::TakeIntoBatch(batch, queue[next]))) {
                const SDL_Event& event = queue[next++];
                if (event.type == SDL_MOUSEMOTION)
                    ImGui::GetIO().AddMousePosEvent(static_cast<float>(event.motion.x), static_cast<float>(event.motion.y));
                else
                    ImGui::GetIO().AddMouseButtonEvent(ImGuiMouseButton_Left, event.type == SDL_MOUSEBUTTONDOWN);
            }
            frame();
        }
        // ImGui takes one press or release of a button a frame, so the release is still waiting
        // when the queue is empty.
        for (int i = 0; i < 3; ++i) frame();
        EXPECT_EQ(clicks, batched ? 1 : 0);
        ImGui::DestroyContext();
    }
}

}  // namespace
