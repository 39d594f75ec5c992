// A host process for end-to-end tests of the desktop program: loads the built bundle with our test
// host, runs one plug-in instance with the given track name (its bridge under the LOCALAPPDATA the
// caller sets), and processes a block with note 60 about every 10 ms. Whenever the pitch the
// plug-in puts out for that note changes it prints "pitch N" (-1: no note) on stdout. Ends when
// stdin closes.
//
// Usage: korvane_test_host_runner BUNDLE TRACK_NAME
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "pluginterfaces/vst/ivstchannelcontextinfo.h"
#include "tests/plugin/TestHost.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s BUNDLE TRACK_NAME\n", argv[0]);
        return 2;
    }
    std::unique_ptr<TestHost::LoadedModule> module = TestHost::LoadBundle(argv[1]);
    if (!module->factory) {
        std::fprintf(stderr, "cannot load the bundle: %s\n", module->error.c_str());
        return 1;
    }
    TestHost::HostApplication host;
    TestHost::HostedInstance instance;
    if (!instance.Open(module->factory, &host).empty()) return 1;
    IAudioProcessor* processor = instance.processor;

    ChannelContext::IInfoListener* listener = nullptr;
    if (instance.controller->queryInterface(ChannelContext::IInfoListener::iid, reinterpret_cast<void**>(&listener)) ==
        kResultOk) {
        TestHost::AttributeList track;
        const std::u16string name = Wide(argv[2]);
        track.setString(ChannelContext::kChannelNameKey, reinterpret_cast<const TChar*>(name.c_str()));
        track.setInt(ChannelContext::kChannelColorKey, 0x3FA34D);
        listener->setChannelContextInfos(&track);
        listener->release();
    }

    int reported = -2;
    for (;;) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (poll(&input, 1, 10) > 0) {
            char buffer[64];
            if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
        }
        const int pitch = TestHost::Note60BlockPitch(processor, true);
        (void)TestHost::Note60BlockPitch(processor, false);
        if (pitch != reported) {
            reported = pitch;
            std::printf("pitch %d\n", pitch);
            std::fflush(stdout);
        }
    }

    instance.Close();
    return 0;
}
