#include "app/ItemReport.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "formats/JsonFiles.h"
#include "platform/window/ItemRects.h"

namespace {

struct ItemReport {
    std::filesystem::path file;  // empty: no report
    Platform::ItemRecorder recorder;
    int frame = 0;
    bool recording = false;  // this frame's items are being recorded
};

ItemReport& TheItemReport() {
    static ItemReport report = [] {
        ItemReport made;
        if (const char* file = std::getenv("KORVANE_TEST_ITEMS"); file != nullptr && *file != '\0') made.file = file;
        return made;
    }();
    return report;
}

}  // namespace

void BeginItemReportFrame() {
    ItemReport& report = TheItemReport();
    if (report.file.empty()) return;
    // Only a frame that answers a request records (the file is absent); the context is made again
    // when the window is shown again, so the recorder is attached for each such frame.
    std::error_code error;
    report.recording = !std::filesystem::exists(report.file, error) && !error;
    Platform::StartItemRecording(report.recording ? &report.recorder : nullptr);
}

void EndItemReportFrame(SDL_Window* window) {
    ItemReport& report = TheItemReport();
    if (report.file.empty()) return;
    ++report.frame;
    if (!report.recording) return;
    int x = 0, y = 0;
    SDL_GetWindowPosition(window, &x, &y);
    const bool focused = (SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS) != 0;
    (void)WriteTextFileAtomic(report.file, Platform::ItemRectsJson(report.recorder, report.frame, x, y, focused));
}
