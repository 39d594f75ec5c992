/*
 * Creates and tears down the ImGui context with its backends, fonts, style and window layout.
 * EnsureUiCreated and ReleaseUi can alternate many times in one run; UiCreated turns a repeated
 * call into a no-op. The layout path and the font bytes outlive the context, so a later creation
 * reuses them. The layout is read on creation, and written when ImGui asks for it and again on
 * release.
 */
#include "app/UiContext.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "app/UiFonts.h"
#include "formats/JsonFiles.h"
#include "formats/Settings.h"
#include "imgui.h"
#include "platform/module/ModuleFileName.h"
#include "platform/window/FrameHost.h"
#include "services/Log.h"
#include "services/Services.h"
#include "ui/Theme.h"
#include "ui/UiScale.h"
#include "windows/DefaultLayout.h"

namespace {

bool UiCreated = false;
std::string LayoutFilePath;  // computed once the app data folder is known
bool LayoutFileKnown = false;
constexpr size_t kMaxLayoutFileBytes = 8u << 20;

// The windows' layout goes through the program's own file writes, not ImGui's: ImGui rewrites
// ui.ini in place, so a crash or a full disk during the write would cut the user's layout short.
void LoadLayoutFile() {
    if (!LayoutFileKnown) return;
    std::string text;
    if (ReadRegularFileText(LayoutFilePath, kMaxLayoutFileBytes, text) == FileReadResult::Read)
        ImGui::LoadIniSettingsFromMemory(text.data(), text.size());
}

void SaveLayoutFile() {
    ImGuiIO& io = ImGui::GetIO();
    // With IniFilename null, ImGui leaves this flag for the program to clear; left set,
    // SaveLayoutWhenDue would write on every frame. Cleared before the write, so a failed save is
    // tried again only after ImGui's next request or on release.
    io.WantSaveIniSettings = false;
    if (!LayoutFileKnown) return;
    size_t size = 0;
    const char* text = ImGui::SaveIniSettingsToMemory(&size);
    if (!WriteTextFileAtomic(LayoutFilePath, std::string_view(text, size)))
        LogWarning("Could not save the window layout to " + LayoutFilePath);
}

// Font files read once and kept for the whole run: the atlas never owns or frees them, as with
// resources built into the program.
const std::string& FontBytes(const std::filesystem::path& path) {
    // Map entries stay in place as others are added, so the references returned here and the
    // pointers held by the atlas stay valid.
    static std::map<std::filesystem::path, std::string> cache;
    auto found = cache.find(path);
    if (found != cache.end()) return found->second;
    std::string bytes;
    // One read of the whole file: a character at a time costs a 20 MB font a third of a second.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    // The stream opens at its end, so tellg gives the file's size; -1 stands for a file that did
    // not open.
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : std::streamoff(-1);
    if (size > 0) {
        bytes.resize(static_cast<size_t>(size));
        in.seekg(0);
        if (!in.read(bytes.data(), size)) bytes.clear();
    }
    // A failed read is kept too, as an empty entry: that font is not tried again in this run.
    return cache.emplace(path, std::move(bytes)).first->second;
}

ImFont* AddFont(const UiFontFile& file, ImFontConfig config) {
    const std::string& bytes = FontBytes(file.path);
    if (bytes.empty()) return nullptr;
    // ImGui's default is true, and the atlas would then free memory that belongs to the cached
    // string.
    config.FontDataOwnedByAtlas = false;
    config.FontNo = file.faceIndex;
    return ImGui::GetIO().Fonts->AddFontFromMemoryTTF(const_cast<char*>(bytes.data()), static_cast<int>(bytes.size()),
                                                      16.0f, &config);
}

void LoadFonts() {
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    atlas->Clear();
    ImFont* defaultFont = nullptr;
    MonospaceFont = nullptr;
    const std::filesystem::path programFolder = Platform::ExecutableFileName().parent_path();
    // The order of the list matters: MergeMode adds glyphs to the font added last, so a merged
    // font listed after the monospace one would join that one instead of the text font.
    for (const UiFontFile& file : UiFontFiles(programFolder)) {
        ImFontConfig config;
        switch (file.role) {
            case UiFontRole::Text:
                config.GlyphExcludeRanges = reinterpret_cast<const ImWchar*>(kPrivateUseGlyphRanges);
                defaultFont = AddFont(file, config);
                break;
            case UiFontRole::Japanese:
            case UiFontRole::Music: {
                // Merging needs a font to merge into. When the text font did not load, the first
                // of these that loads stands alone and becomes the default.
                config.MergeMode = defaultFont != nullptr;
                if (file.role == UiFontRole::Japanese)
                    config.GlyphExcludeRanges = reinterpret_cast<const ImWchar*>(kPrivateUseGlyphRanges);
                if (file.role == UiFontRole::Music) {
                    // At the 16-pixel size used by AddFont, the negative y raises the glyphs by 3
                    // pixels, and a glyph narrower than 25 pixels still advances by 25.
                    config.GlyphOffset = ImVec2(0, -3);
                    config.GlyphMinAdvanceX = 25.0f;
                }
                ImFont* font = AddFont(file, config);
                if (defaultFont == nullptr) defaultFont = font;
                break;
            }
            case UiFontRole::Icons:
                config.MergeMode = true;
                config.PixelSnapH = true;
                config.GlyphOffset = ImVec2(0, 1);
                config.GlyphExcludeRanges = reinterpret_cast<const ImWchar*>(kMusicGlyphRanges);
                if (defaultFont != nullptr) (void)AddFont(file, config);
                break;
            case UiFontRole::Monospace:
                MonospaceFont = AddFont(file, config);
                break;
        }
    }
    if (defaultFont != nullptr) ImGui::GetIO().FontDefault = defaultFont;
}

void SetBaseMetrics(ImGuiStyle& style) {
    style.Alpha = 1.0f;
    style.DisabledAlpha = 0.6f;
    style.WindowPadding = ImVec2(10, 10);
    style.WindowRounding = 8.4f;
    style.WindowBorderSize = 1;
    style.WindowMinSize = ImVec2(32, 32);
    style.WindowTitleAlign = ImVec2(0, 0.5f);
    style.WindowMenuButtonPosition = ImGuiDir_Right;
    style.ChildRounding = 3;
    style.ChildBorderSize = 1;
    style.PopupRounding = 3;
    style.PopupBorderSize = 1;
    style.FramePadding = ImVec2(6, 6);
    style.FrameRounding = 3;
    style.FrameBorderSize = 1;
    style.ItemSpacing = ImVec2(8, 8);
    style.ItemInnerSpacing = ImVec2(6, 6);
    style.CellPadding = ImVec2(10, 10);
    style.IndentSpacing = 21;
    style.ColumnsMinSpacing = 6;
    style.ScrollbarSize = 14;
    style.ScrollbarRounding = 18;
    style.GrabMinSize = 10;
    style.GrabRounding = 3;
    style.TabRounding = 3;
    style.TabBorderSize = 0;
    style.ColorButtonPosition = ImGuiDir_Right;
    style.ButtonTextAlign = ImVec2(0.5f, 0.5f);
    style.SelectableTextAlign = ImVec2(0, 0);
}

// Order matters from the style on: the old base is forgotten first, so the scaling inside
// ApplyTheme does nothing; the fresh metrics and theme colours then become the new base, and only
// after that is the scale applied, once.
void LoadUiResources() {
    DpiScale = ClampDpiScale(MonitorDpiScale);
    ForgetBaseStyle();
    // An empty folder leaves the path unknown, so the next creation of the UI asks again; until
    // then the layout is neither read nor written.
    if (!LayoutFileKnown) {
        const std::filesystem::path folder = GetAppDataFolder();
        if (!folder.empty()) {
            LayoutFilePath = (folder / "ui.ini").string();
            LayoutFileKnown = true;
        }
    }
    // A null name stops ImGui from loading and saving a layout file by itself.
    ImGui::GetIO().IniFilename = nullptr;
    LoadLayoutFile();
    LoadFonts();
    SetBaseMetrics(ImGui::GetStyle());
    ApplyTheme();  // ends in ApplyUiScale, which does nothing until the base style is set
    SetBaseStyle(ImGui::GetStyle());
    ApplyUiScale(true);
}

}  // namespace

bool UiExists() { return UiCreated; }

bool EnsureUiCreated(Platform::FrameHost& window) {
    if (UiCreated) return true;
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    RegisterLayoutSettings();
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    ImGui::StyleColorsDark();
    // On failure the context goes as well and UiCreated stays false, so a later call starts from
    // nothing.
    if (!Platform::CreateFrameBackends(window)) {
        ImGui::DestroyContext();
        return false;
    }
    LoadUiResources();
    UiCreated = true;
    return true;
}

void SaveLayoutWhenDue() {
    // UiCreated is tested first because GetIO needs a live context.
    if (UiCreated && ImGui::GetIO().WantSaveIniSettings) SaveLayoutFile();
}

void ReleaseUi(Platform::FrameHost& window) {
    if (!UiCreated) return;
    // Saved without waiting for WantSaveIniSettings, since ImGui delays that request after a
    // change and the layout is lost with the context. The backends go next, while the context they
    // are attached to still exists.
    SaveLayoutFile();
    Platform::ReleaseFrameBackends(window);
    ImGui::DestroyContext();
    // The font belonged to the atlas destroyed with the context, so the pointer would dangle.
    MonospaceFont = nullptr;
    ForgetBaseStyle();
    UiCreated = false;
}
