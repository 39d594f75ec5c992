// What the route configuration window hides of the routing table behind it is left out of the
// benchmark's frame, and the frame rasterises exactly as it did with it.
#include <gtest/gtest.h>

#include "tests/ProgramState.h"
#include "tests/services/ServicesTestSupport.h"
#include "tests/ui/DrawRaster.h"
#include "tests/ui/ImGuiFrame.h"
#include "tests/windows/SixtyFourRoutes.h"
#include "ui/CoveredWindows.h"

TEST(CoveredRouteWindows, TheRoutingTableBehindTheConfigurationWindowIsLeftOutAndTheFrameLooksTheSame) {
    TemporaryFolder temp;
    ScopedEnvironment environment{"LOCALAPPDATA"};
    ScopedEnvironment::Set("LOCALAPPDATA", temp.Path().c_str());
    const ProgramStateGuard state;
    CreateHeadlessImGuiContext();
    ShowSixtyFourRoutes();
    ImDrawData* data = nullptr;
    for (int frame = 0; frame < 4; ++frame) data = DrawSixtyFourRoutesFrame();  // placed and sized
    const int vertices = data->TotalVtxCount, indices = data->TotalIdxCount;
    const ImVec4 clear = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    const RasterImage before = RasteriseDrawData(*data, 1280, 720, clear);

    DropCoveredDrawing(*data);

    EXPECT_LT(data->TotalIdxCount, indices * 3 / 4) << "of " << indices << " indices";
    EXPECT_LT(data->TotalVtxCount, vertices * 3 / 4) << "of " << vertices << " vertices";
    const RasterDifference difference = CompareRasters(before, RasteriseDrawData(*data, 1280, 720, clear), 0);
    EXPECT_EQ(difference.largest, 0) << difference.pixelsOver << " pixels differ";
    RecordProperty("indices", std::to_string(indices) + " -> " + std::to_string(data->TotalIdxCount));
    ImGui::DestroyContext();
}
