/*
 * Runs small ImGui frames without a display and checks what the item recorder captures from them.
 * The fixture owns both the ImGui context and the recorder; a test starts recording, draws one or
 * more frames through the fixture, then looks items up by the ids ImGui reported while drawing.
 * The tests compare those records with ImGui's own hashes and rectangles, and also cover the JSON
 * report and items in a window that is still hidden.
 */
#include "platform/window/ItemRects.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "imgui_internal.h"
#include "tests/ui/ImGuiFrame.h"

namespace {

class ItemRectsFrames : public ::testing::Test {
protected:
    void SetUp() override { CreateHeadlessImGuiContext(); }
    // Recording is switched off while the context still exists, and the recorder, a fixture
    // member, outlives both steps.
    void TearDown() override {
        Platform::StartItemRecording(nullptr);
        ImGui::DestroyContext();
    }

    // Position and size are set before Begin so the layout does not depend on earlier frames, and
    // NoSavedSettings keeps ini data out of it.
    void Frame(const std::function<void()>& draw) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(10, 20));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        ImGui::Begin("Title###items", nullptr, ImGuiWindowFlags_NoSavedSettings);
        draw();
        ImGui::End();
        ImGui::Render();
    }

    // Returns the first match, as a pointer into the recorder's list, so don't use it after
    // recording more frames or clearing the list.
    const Platform::ItemRect* Find(ImGuiID id) const {
        for (const Platform::ItemRect& item : recorder.items)
            if (item.id == id) return &item;
        return nullptr;
    }

    Platform::ItemRecorder recorder;
};

// What the desktop tests rely on: each item's id as ImGui computes it, its rectangle, its id path
// through the window's id stack, whether it is disabled, and nothing recorded without a recorder.
TEST_F(ItemRectsFrames, RecordsEachItemWithItsIdPathRectangleAndState) {
    ImGuiID button = 0, disabled = 0, pushed = 0, scope = 0;
    ImRect buttonRect;
    const auto draw = [&] {
        ImGui::Button("Play##play");
        button = ImGui::GetItemID();
        buttonRect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        ImGui::BeginDisabled();
        ImGui::Button("Stop##stop");
        disabled = ImGui::GetItemID();
        ImGui::EndDisabled();
        ImGui::PushID(7);
        scope = ImGui::GetID("");
        ImGui::Button("Row##row");
        pushed = ImGui::GetItemID();
        ImGui::PopID();
    };
    Platform::StartItemRecording(&recorder);
    Frame(draw);
    Frame(draw);  // the window's size is known from its second frame on
    // Starting again drops the records of the two warm-up frames, leaving those of the settled
    // layout.
    Platform::StartItemRecording(&recorder);
    Frame(draw);

    const Platform::ItemRect* play = Find(button);
    ASSERT_NE(play, nullptr);
    // The part of a title before ### does not enter the hash, so the window's id equals the hash
    // of "###items", which in turn seeds the button's id.
    EXPECT_EQ(play->id, ImHashStr("Play##play", 0, ImHashStr("###items")));
    EXPECT_EQ(play->label, "Play##play");
    EXPECT_EQ(play->window, "Title###items");
    EXPECT_FLOAT_EQ(play->min.x, buttonRect.Min.x);
    EXPECT_FLOAT_EQ(play->max.y, buttonRect.Max.y);
    EXPECT_FALSE(play->disabled);
    EXPECT_FALSE(play->hidden);
    ASSERT_EQ(play->path.size(), 2u);
    EXPECT_EQ(play->path.front(), ImHashStr("###items"));
    EXPECT_EQ(play->path.back(), button);

    const Platform::ItemRect* stop = Find(disabled);
    ASSERT_NE(stop, nullptr);
    EXPECT_TRUE(stop->disabled);

    const Platform::ItemRect* row = Find(pushed);
    ASSERT_NE(row, nullptr);
    // Window, pushed scope, item: PushID(7) adds the middle entry, and the item's id is seeded by
    // that entry instead of the window's.
    ASSERT_EQ(row->path.size(), 3u);
    EXPECT_NE(row->path[1], 0u);
    EXPECT_EQ(row->path[2], ImHashStr("Row##row", 0, row->path[1]));
    (void)scope;

    // Written with the screen origin added.
    const nlohmann::json report = nlohmann::json::parse(Platform::ItemRectsJson(recorder, 3, 100, 200));
    bool found = false;
    // The report covers other items too, hence the search by id; the found flag keeps the test
    // from passing when the button is absent.
    for (const nlohmann::json& item : report["items"]) {
        if (item["id"] != button) continue;
        found = true;
        EXPECT_FLOAT_EQ(item["rect"][0].get<float>(), buttonRect.Min.x + 100);
        EXPECT_FLOAT_EQ(item["rect"][1].get<float>(), buttonRect.Min.y + 200);
    }
    EXPECT_TRUE(found);

    Platform::StartItemRecording(nullptr);
    // Old records are removed first, so an empty list after the next frame shows that nothing new
    // was written.
    recorder.items.clear();
    Frame(draw);
    EXPECT_TRUE(recorder.items.empty());
    EXPECT_FALSE(ImGui::GetCurrentContext()->TestEngineHookItems);
}

// A pop-up measures its size in a first frame it does not show: its items are marked hidden there,
// so a test never takes their provisional places.
TEST_F(ItemRectsFrames, MarksItemsOfAWindowNotShownYet) {
    ImGuiID inside = 0;
    bool open = false;
    const auto draw = [&] {
        // The flag lives outside the lambda, so the pop-up is opened in the first frame only and
        // the second frame continues the same pop-up.
        if (!open) {
            ImGui::OpenPopup("##popup");
            open = true;
        }
        if (ImGui::BeginPopup("##popup")) {
            ImGui::Button("Inside");
            inside = ImGui::GetItemID();
            ImGui::EndPopup();
        }
    };
    Platform::StartItemRecording(&recorder);
    Frame(draw);
    const Platform::ItemRect* first = Find(inside);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->hidden);
    // Find takes the first match, so the check below also needs this restart to discard the hidden
    // record of the first frame.
    Platform::StartItemRecording(&recorder);
    Frame(draw);
    const Platform::ItemRect* second = Find(inside);
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(second->hidden);
}

}  // namespace
