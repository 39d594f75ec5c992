// The state files' saves belong to the UI thread: in debug builds a save from any other thread
// stops the program instead of racing the UI thread over the records it writes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "engine/shaping/UiThread.h"
#include "formats/EditorState.h"
#include "formats/PortConfig.h"
#include "formats/RemoteControl.h"
#include "formats/Settings.h"
#include "tests/formats/TempFolder.h"

namespace {

#ifndef NDEBUG
TEST(UiThreadSavesTest, SavesOffTheUiThreadStopTheProgram) {
    TempFolder temp;
    const auto folder = temp.path();
    const std::pair<const char*, std::function<bool()>> saves[] = {
        {"SaveSettings", [&] { return SaveSettings(folder); }},
        {"SaveEditorState", [&] { return SaveEditorState(folder); }},
        {"SaveRemoteControl", [&] { return SaveRemoteControl(folder); }},
        {"SavePortConfig", [&] { return SavePortConfig(folder); }},
    };
    MarkUiThread();
    for (const auto& [name, save] : saves) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(save());  // on the UI thread
        EXPECT_DEATH(std::thread([&] { (void)save(); }).join(),
                     std::string(name) + " runs on a thread other than the UI thread");
    }
    ForgetUiThread();
}
#endif

}  // namespace
