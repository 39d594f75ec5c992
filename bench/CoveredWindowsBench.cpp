// Leaving out what windows in front hide, on the desktop benchmark's frame (the routing window
// over 64 routes of 4 inputs and 4 outputs, the first route's configuration window in front of
// it, the MIDI ports window), drawn headless at 1280 x 720. Each iteration puts the lists back as
// ImGui rendered them and, with cull:1, culls them; cull:0 times putting them back alone (cheaper
// to subtract than pausing the timer, which costs more than the copy).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imgui.h"
#include "tests/ui/ImGuiFrame.h"
#include "tests/windows/SixtyFourRoutes.h"
#include "ui/CoveredWindows.h"

namespace {

struct SavedList {
    ImDrawList* list = nullptr;
    ImVector<ImDrawVert> vertices;
    ImVector<ImDrawIdx> indices;
    ImVector<ImDrawCmd> commands;
};

template <typename T>
void Restore(ImVector<T>& buffer, const ImVector<T>& saved) {
    buffer.resize(saved.Size);
    std::memcpy(buffer.Data, saved.Data, static_cast<size_t>(saved.Size) * sizeof(T));
}

// ImGui's own heap, counted (its buffers do not go through operator new).
uint64_t ImGuiAllocations = 0;
void* CountedAlloc(size_t size, void*) {
    ++ImGuiAllocations;
    return std::malloc(size);
}
void CountedFree(void* block, void*) { std::free(block); }

void BM_DropCoveredDrawing(benchmark::State& state) {
    ImGuiMemAllocFunc previousAlloc = nullptr;
    ImGuiMemFreeFunc previousFree = nullptr;
    void* previousUser = nullptr;
    ImGui::GetAllocatorFunctions(&previousAlloc, &previousFree, &previousUser);
    ImGui::SetAllocatorFunctions(CountedAlloc, CountedFree);
    CreateHeadlessImGuiContext();
    ShowSixtyFourRoutes();
    ImDrawData* data = nullptr;
    for (int frame = 0; frame < 4; ++frame) data = DrawSixtyFourRoutesFrame();  // placed and sized
    std::vector<SavedList> saved;
    for (ImDrawList* list : data->CmdLists) saved.push_back({list, list->VtxBuffer, list->IdxBuffer, list->CmdBuffer});
    const ImVector<ImDrawList*> lists = data->CmdLists;
    const int vertices = data->TotalVtxCount, indices = data->TotalIdxCount;
    uint64_t culledAllocations = 0;
    for (auto _ : state) {
        for (SavedList& s : saved) {  // into the lists' own buffers, which keep their capacity as ImGui's do
            Restore(s.list->VtxBuffer, s.vertices);
            Restore(s.list->IdxBuffer, s.indices);
            Restore(s.list->CmdBuffer, s.commands);
        }
        data->CmdLists = lists;
        data->CmdListsCount = lists.Size;
        data->TotalVtxCount = vertices;
        data->TotalIdxCount = indices;
        const uint64_t allocationsBefore = ImGuiAllocations;
        if (state.range(0)) DropCoveredDrawing(*data);
        culledAllocations += ImGuiAllocations - allocationsBefore;
        benchmark::DoNotOptimize(data->TotalIdxCount);
    }
    state.counters["triangles"] = indices / 3;
    state.counters["kept"] = data->TotalIdxCount / 3;
    state.counters["vertices"] = vertices;
    state.counters["kept vertices"] = data->TotalVtxCount;
    state.counters["allocations"] =
        benchmark::Counter(static_cast<double>(culledAllocations), benchmark::Counter::kAvgIterations);
    ImGui::DestroyContext();
    ImGui::SetAllocatorFunctions(previousAlloc, previousFree, previousUser);
}
BENCHMARK(BM_DropCoveredDrawing)->ArgName("cull")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
